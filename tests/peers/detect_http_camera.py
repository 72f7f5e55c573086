#!/usr/bin/python3
"""An HTTP camera that answers at the picture paths of several camera models.

Serves "/" (a small page, so the address answers HTTP), one JPEG picture per
request at each --snapshot path and an endless MJPEG stream of the same
picture (10 pictures a second) at each --mjpeg path. Each path is given as
PATH=AUTH, AUTH being "none", "basic" or "digest" (RFC 7616, MD5, qop
"auth"): the path then answers only requests that carry --user and
--password in that scheme, and a 401 challenge of that scheme otherwise.
--redirect PATH=URL answers PATH with a 302 to URL. Any other path is 404.
Every request is appended to --request-log as one line: the path, a blank
and the scheme of its Authorization header ("-" without one).

    detect_http_camera.py PORT --picture FILE [--snapshot PATH=AUTH]...
        [--mjpeg PATH=AUTH]... [--redirect PATH=URL]... [--user U --password P]
        [--request-log FILE]

PORT 0: a port the system picks; the port is printed as the first line.
"""

import argparse
import base64
import hashlib
import http.server
import os
import socketserver
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_picture_serving  # noqa: E402

BOUNDARY = "qvdetectframe"
REALM = "camera"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def parse_digest(value):
    fields = {}
    rest = value
    while rest:
        rest = rest.lstrip(" ,")
        if "=" not in rest:
            break
        name, rest = rest.split("=", 1)
        name = name.strip().lower()
        if rest.startswith('"'):
            end = rest.find('"', 1)
            fields[name] = rest[1:end]
            rest = rest[end + 1:]
        else:
            end = rest.find(",")
            fields[name] = rest[:end] if end >= 0 else rest
            rest = rest[end + 1:] if end >= 0 else ""
    return fields


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--snapshot", action="append", default=[])
    parser.add_argument("--mjpeg", action="append", default=[])
    parser.add_argument("--redirect", action="append", default=[])
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--request-log")
    args = parser.parse_args()
    with open(args.picture, "rb") as f:
        picture = f.read()
    snapshots = dict(item.split("=", 1) for item in args.snapshot)
    streams = dict(item.split("=", 1) for item in args.mjpeg)
    redirects = dict(item.split("=", 1) for item in args.redirect)
    log_lock = threading.Lock()
    nonce = os.urandom(12).hex()
    opaque = os.urandom(6).hex()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def authorized(self, scheme):
            header = self.headers.get("Authorization", "")
            if scheme == "none":
                return True
            if scheme == "basic":
                expected = base64.b64encode((args.user + ":" + args.password).encode()).decode()
                return header == "Basic " + expected
            if not header.startswith("Digest "):
                return False
            fields = parse_digest(header[len("Digest "):])
            if fields.get("username") != args.user or fields.get("nonce") != nonce:
                return False
            if fields.get("opaque") != opaque or fields.get("qop") != "auth":
                return False
            ha1 = md5("%s:%s:%s" % (args.user, REALM, args.password))
            ha2 = md5("GET:%s" % fields.get("uri", ""))
            expected = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, fields.get("nc", ""),
                                                    fields.get("cnonce", ""), ha2))
            return fields.get("uri") == self.path and fields.get("response") == expected

        def challenge(self, scheme):
            self.send_response(401)
            if scheme == "basic":
                self.send_header("WWW-Authenticate", 'Basic realm="%s"' % REALM)
            else:
                self.send_header("WWW-Authenticate",
                                 'Digest realm="%s", qop="auth", nonce="%s", opaque="%s", algorithm=MD5'
                                 % (REALM, nonce, opaque))
            self.send_header("Content-Type", "text/html")
            body = b"<html><body>401 Unauthorized</body></html>"
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            header = self.headers.get("Authorization", "")
            if args.request_log:
                with log_lock, open(args.request_log, "a") as log:
                    log.write("%s %s\n" % (self.path, header.split(" ", 1)[0] if header else "-"))
            path = urllib.parse.urlsplit(self.path).path
            if path == "/":
                self.reply(200, b"<html><body>camera</body></html>", "text/html")
                return
            if path in redirects:
                self.send_response(302)
                self.send_header("Location", redirects[path])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            scheme = snapshots.get(path) or streams.get(path)
            if scheme is None:
                self.reply(404, b"<html><body>Not Found</body></html>", "text/html")
                return
            if not self.authorized(scheme):
                self.challenge(scheme)
                return
            if path in snapshots:
                self.reply(200, picture, "image/jpeg")
                return
            http_picture_serving.send_mjpeg(self, picture, BOUNDARY)

        def reply(self, status, body, content_type="text/plain"):
            http_picture_serving.reply(self, status, body, content_type)

    # TCPServer, not HTTPServer: that one looks its own name up in the DNS.
    class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
        daemon_threads = True
        allow_reuse_address = True
        request_queue_size = 64

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
