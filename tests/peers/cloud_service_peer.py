#!/usr/bin/python3
"""A stand-in for the recorder's cloud service, its token service and the
storage upload endpoint, over HTTPS.

Usage: cloud_service_peer.py PORT OUTDIR CERT KEY ANSWERS

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) with CERT and
KEY and prints the port as its first line of output. Every request is
recorded as OUTDIR/N.json (method, path, query, headers, body), N counting
requests from 1. ANSWERS is a JSON file mapping a request path (without its
query) to the text to answer with status 200; other paths are answered 200
with "{}".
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
        parts = urlsplit(self.path)
        with lock:
            count += 1
            number = count
        record = {"method": self.command, "path": parts.path, "query": parts.query,
                  "headers": {k: v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace")}
        base = os.path.join(self.server.outdir, str(number))
        with open(base + ".json.tmp", "w") as f:
            json.dump(record, f)
        os.rename(base + ".json.tmp", base + ".json")
        reply = self.server.answers.get(parts.path, "{}").encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(reply)
        self.close_connection = True


def main():
    port, outdir, cert, key, answers = sys.argv[1:6]
    server = ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    server.outdir = outdir
    with open(answers) as f:
        server.answers = json.load(f)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
