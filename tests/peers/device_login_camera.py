#!/usr/bin/python3
"""A camera's start-up answers, for the device client's login tests.

Usage: device_login_camera.py PORT

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. The path chooses the answer:
  /init        Basic authentication (user "admin", password "secret"); 200
               with a small JSON body once authenticated
  /plain401    401 without a challenge (a camera that refuses outright)
  /missing     404 with a short body
  /malformed   a reply that is not HTTP, then the connection closes
Each connection serves one request ("Connection: close").
"""

import base64
import socket
import sys
import threading

USER = "admin"
PASSWORD = "secret"


def answer(status, reason, body=b"", extra=""):
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n"
            f"Content-Type: application/json\r\nConnection: close\r\n{extra}\r\n")
    return head.encode() + body


def serve(conn):
    with conn:
        conn.settimeout(10)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
            if len(data) > 65536:
                return
        lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        path = parts[1] if len(parts) > 1 else "/"
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        if path == "/init":
            expected = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            if headers.get("authorization") == expected:
                reply = answer(200, "OK", b'{"model":"stub"}')
            else:
                reply = answer(401, "Unauthorized", b"denied", 'WWW-Authenticate: Basic realm="cam"\r\n')
        elif path == "/plain401":
            reply = answer(401, "Unauthorized", b"no entry")
        elif path == "/missing":
            reply = answer(404, "Not Found", b"no such page")
        elif path == "/malformed":
            reply = b"this is not a reply\r\n\r\n"
        else:
            reply = answer(404, "Not Found")
        conn.sendall(reply)


def main():
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 0
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
