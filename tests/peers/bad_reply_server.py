#!/usr/bin/python3
"""A server that misbehaves in its numbered replies, for the mail and FTP
threads' reply readers.

Usage: bad_reply_server.py PORT MODE

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. Every connection gets, in
place of a greeting:
  close-after-continuation  "220-x" and the connection closed
  flood                     "220-" continuation lines without end
  long-line                 "220" and bytes without a line end, without end
  trickle                   "220-x" lines, one byte every 0.2 s
  silent                    nothing, ever (the connection stays open)
  banner                    another protocol's banner ("SSH-2.0-...")
Each connection is served on a thread of its own; a client that goes ends
its thread.
"""

import socket
import sys
import threading
import time

BANNER = b"SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3 \x1b[31mforged\r\n"


def serve(conn, mode):
    try:
        if mode == "close-after-continuation":
            conn.sendall(b"220-x\r\n")
        elif mode == "flood":
            line = b"220-" + b"y" * 60 + b"\r\n"
            block = line * 1000
            while True:
                conn.sendall(block)
        elif mode == "long-line":
            conn.sendall(b"220")
            while True:
                conn.sendall(b"z" * 65536)
        elif mode == "trickle":
            while True:
                for byte in b"220-x\r\n":
                    conn.sendall(bytes([byte]))
                    time.sleep(0.2)
        elif mode == "silent":
            while conn.recv(4096):
                pass
        elif mode == "banner":
            conn.sendall(BANNER)
            while conn.recv(4096):
                pass
    except OSError:
        pass
    finally:
        conn.close()


def main():
    port, mode = int(sys.argv[1]), sys.argv[2]
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", port))
    sock.listen(16)
    print(sock.getsockname()[1], flush=True)
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    main()
