#!/usr/bin/python3
"""An MJPEG camera over HTTP whose pictures ffmpeg makes, for end-to-end tests.

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output, then nothing else on stdout.
Each client, whatever it asks for, gets what ffmpeg's own HTTP server sends
("ffmpeg -f mpjpeg -listen 1"): a 200 reply of type application/octet-stream
with a chunked body (RFC 9112, section 7.1) holding ffmpeg's multipart JPEG
stream (boundary "ffmpeg") of the lavfi source, in real time. Unlike that
server it keeps listening, so a client may come back at any moment and
nothing else can take the port meanwhile.

The ffmpeg of each client runs in this program's process group: a signal to
the group (SIGSTOP, SIGKILL) reaches every stream. ffmpeg's messages go to
stderr.

    mjpeg_ffmpeg_camera.py PORT [--source LAVFI]
"""

import argparse
import socket
import subprocess
import sys
import threading

DEFAULT_SOURCE = "testsrc=s=320x240:r=10"
HEAD = (b"HTTP/1.1 200 OK\r\n"
        b"Content-Type: application/octet-stream\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n")


def read_request_head(conn):
    data = b""
    while b"\r\n\r\n" not in data and b"\n\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return False
        data += chunk
        if len(data) > 65536:
            return False
    return True


def serve(conn, source):
    ffmpeg = None
    try:
        if not read_request_head(conn):
            return
        conn.sendall(HEAD)
        ffmpeg = subprocess.Popen(
            ["ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i", source, "-f", "mpjpeg",
             "pipe:1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        while True:
            data = ffmpeg.stdout.read1(65536)
            if not data:
                break
            conn.sendall(b"%x\r\n" % len(data) + data + b"\r\n")
        conn.sendall(b"0\r\n\r\n")
    except OSError:
        pass  # the client went away
    finally:
        if ffmpeg is not None:
            ffmpeg.kill()
            ffmpeg.wait()
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--source", default=DEFAULT_SOURCE)
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.source), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
