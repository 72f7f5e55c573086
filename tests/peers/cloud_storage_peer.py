#!/usr/bin/python3
"""A stand-in for the cloud-storage upload endpoint, over HTTPS.

Usage: cloud_storage_peer.py PORT OUTDIR CERT KEY STATUSES

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) with CERT and
KEY and prints the port as its first line of output. Every request is
recorded as OUTDIR/N.json (method, path, query, headers) and OUTDIR/N.body
(the body as received), N counting requests from 1. STATUSES is a comma list
of the status codes to answer, in order; the last one answers every later
request.
"""

import json
import os
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

lock = threading.Lock()
count = 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.answer()

    def do_GET(self):
        self.answer()

    def answer(self):
        global count
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        with lock:
            count += 1
            number = count
        statuses = self.server.statuses
        status = statuses[min(number, len(statuses)) - 1]
        parts = urlsplit(self.path)
        base = os.path.join(self.server.outdir, str(number))
        with open(base + ".body", "wb") as f:
            f.write(body)
        record = {"method": self.command, "path": parts.path, "query": parts.query,
                  "headers": {k: v for k, v in self.headers.items()}}
        with open(base + ".json.tmp", "w") as f:
            json.dump(record, f)
        os.rename(base + ".json.tmp", base + ".json")
        reply = b'{"kind":"storage#object"}'
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)
        self.close_connection = True


def main():
    port, outdir, cert, key, statuses = sys.argv[1:6]
    server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.outdir = outdir
    server.statuses = [int(s) for s in statuses.split(",")]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
