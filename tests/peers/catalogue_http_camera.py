#!/usr/bin/python3
"""An HTTP camera for the camera-model catalogue's end-to-end tests.

Serves one JPEG picture per request at the --jpeg path and an endless MJPEG
(multipart/x-mixed-replace) stream of the same picture at 10 pictures a
second at the --mjpeg path. With --user and --password a request is served
only when its query carries user=USER and pwd=PASSWORD (after
percent-decoding, compared exactly), as cameras of that kind check them;
otherwise the reply is 401. Every request target is appended to the
--request-log file, one a line.

    catalogue_http_camera.py PORT --picture FILE --jpeg PATH --mjpeg PATH
                             [--user U --password P] [--request-log FILE]

PORT 0: a port the system picks; the port is printed as the first line.
"""

import argparse
import http.server
import os
import socketserver
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_picture_serving  # noqa: E402

BOUNDARY = "qvcatalogueframe"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--mjpeg", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--request-log")
    args = parser.parse_args()
    with open(args.picture, "rb") as f:
        picture = f.read()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            if args.request_log:
                with log_lock, open(args.request_log, "a") as log:
                    log.write(self.path + "\n")
            target = urllib.parse.urlsplit(self.path)
            if target.path not in (args.jpeg, args.mjpeg):
                self.reply(404, b"")
                return
            if args.user is not None:
                # keep_blank_values: an empty password is a value too.
                query = urllib.parse.parse_qs(target.query, keep_blank_values=True)
                if query.get("user") != [args.user] or query.get("pwd") != [args.password or ""]:
                    self.reply(401, b"")
                    return
            if target.path == args.jpeg:
                self.reply(200, picture, "image/jpeg")
                return
            http_picture_serving.send_mjpeg(self, picture, BOUNDARY)

        def reply(self, status, body, content_type="text/plain"):
            http_picture_serving.reply(self, status, body, content_type)

    # TCPServer, not HTTPServer: that one looks its own name up in the DNS.
    class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
