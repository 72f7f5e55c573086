#!/usr/bin/python3
"""A TCP peer for the raw TCP loader tests.

Usage: tcp_echo_peer.py PORT

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. The first line a client sends
chooses the behaviour (the line itself is echoed like everything else in
"echo"):
  echo   every byte received is sent back, until the client closes
  close  the connection is closed at once
  flood  2 MiB of data are sent and the connection stays open
"""

import socket
import sys
import threading


def handle(conn):
    try:
        data = b""
        while b"\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        mode = data.split(b"\n", 1)[0].strip()
        if mode == b"echo":
            conn.sendall(data)
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                conn.sendall(chunk)
        elif mode == b"flood":
            conn.sendall(b"y" * (2 * 1024 * 1024))
            while conn.recv(4096):
                pass
        # "close" and anything else: close at once
    except OSError:
        pass
    finally:
        conn.close()


def main():
    port = int(sys.argv[1])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    # The port actually bound (the system's choice for PORT 0), once the
    # socket listens: a test that passed 0 reads it from here.
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
