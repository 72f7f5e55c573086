#!/usr/bin/python3
"""A JPEG snapshot camera over HTTP, for end-to-end tests.

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. Every GET, whatever its path,
is answered with one whole JPEG picture, the next of a moving test pattern
(ffmpeg's lavfi source, made once at start), so a client that fetches the
picture again and again sees it move.

    jpeg_snapshot_camera.py PORT [--source LAVFI] [--pictures N]
"""

import argparse
import http.server
import os
import subprocess
import sys
import tempfile
import threading

import http_camera_serving


def make_pictures(source, count):
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", source,
                        "-frames:v", str(count), "-q:v", "5", os.path.join(folder, "p%03d.jpg")],
                       check=True)
        names = sorted(os.listdir(folder))
        return [open(os.path.join(folder, name), "rb").read() for name in names]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--source", default="testsrc2=s=320x240:r=10")
    parser.add_argument("--pictures", type=int, default=50)
    args = parser.parse_args()
    pictures = make_pictures(args.source, args.pictures)
    lock = threading.Lock()
    state = {"next": 0}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with lock:
                picture = pictures[state["next"] % len(pictures)]
                state["next"] += 1
            http_camera_serving.send(self, 200, "image/jpeg", picture)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
