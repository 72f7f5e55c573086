#!/usr/bin/python3
"""An HTTP server that records posted multipart forms, for the error-report tests.

Usage: form_recorder_peer.py PORT OUTPUT

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port as its first line of output. Each POST is parsed with Python's own
multipart reader (email.parser) and written to OUTPUT as JSON: the path, the
Content-Type header and the form's fields in order as [name, value] pairs.
It answers 200 with "ticket created".
"""

import email.parser
import email.policy
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer

OUTPUT = sys.argv[2]


class Handler(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        content_type = self.headers.get("Content-Type", "")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        fields = []
        if message.is_multipart():
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                fields.append([name, part.get_payload(decode=True).decode("utf-8")])
        with open(OUTPUT, "w") as f:
            json.dump({"path": self.path, "contentType": content_type, "fields": fields,
                       "defects": [str(d) for d in message.defects]}, f)
        reply = b"ticket created"
        self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = HTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
