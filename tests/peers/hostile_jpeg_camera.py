#!/usr/bin/python3
"""An HTTP camera that answers every path with one large JPEG picture.

The picture is --picture padded with comment segments (COM, FF FE) after its
start marker to about --bytes bytes: still one well-formed JPEG, so every
snapshot, stream and start-up request of every camera model "works". For the
tests of what camera-type detection may hold.

    hostile_jpeg_camera.py PORT --picture FILE [--bytes N]

PORT 0: a port the system picks; the port is printed as the first line.
"""

import argparse
import http.server
import os
import socketserver
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_picture_serving  # noqa: E402

SEGMENT_PAYLOAD = 65533  # a segment's length field counts itself: at most 65535


def padded(picture, size):
    padding = bytearray()
    while len(picture) + len(padding) + 4 <= size:
        payload = min(SEGMENT_PAYLOAD, size - len(picture) - len(padding) - 4)
        padding += b"\xff\xfe" + (payload + 2).to_bytes(2, "big") + b"\x00" * payload
    return picture[:2] + bytes(padding) + picture[2:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--picture", required=True)
    parser.add_argument("--bytes", type=int, default=1000000)
    args = parser.parse_args()
    with open(args.picture, "rb") as f:
        picture = padded(f.read(), args.bytes)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length > 0:
                self.rfile.read(min(length, 1 << 20))
            http_picture_serving.reply(self, 200, picture, "image/jpeg")
            self.close_connection = True

        do_GET = answer
        do_POST = answer
        do_PUT = answer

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
