#!/usr/bin/python3
"""Answers a recorder's two storage lists from files: the recorded stretches
(video/rec/info) and the device events (deviceevents); anything else is 404.
Binds 127.0.0.1 on the given port (0: one the system picks) and prints the
port on its first line."""
import argparse
import http.server
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--segments", required=True)
    parser.add_argument("--events", required=True)
    args = parser.parse_args()
    bodies = {}
    with open(args.segments, "rb") as f:
        bodies["/qvnvr/video/rec/info/"] = f.read()
    with open(args.events, "rb") as f:
        bodies["/qvnvr/deviceevents/"] = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            for prefix, body in bodies.items():
                if self.path.startswith(prefix):
                    self.send_response(200)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
