#!/usr/bin/python3
"""A recorder's REST API in small, for the recorder client's login tests.

Usage: recorder_stub.py PORT [--tls CERT KEY] [--delay SECONDS] [--cameras N]

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. With --tls it speaks HTTPS
with the given certificate and key; with --delay it waits that long before
it answers a camera list; with --cameras its camera list holds N cameras.

Every request needs HTTP Basic credentials: without them, or with a password
other than "secret", the answer is 401 with a challenge. The user name
chooses the answer:
  admin    the recorder: a camera list of two cameras, system information
           with "role" 1, an empty map list and one recording storage
  garbage  a reply that is not HTTP, then the connection closes
  badjson  200 application/json whose body is not JSON
  html     200 text/html
  busy     429 with "Retry-After: 120", as a recorder holding logins back
/seen answers without credentials: a JSON list of [path, carried credentials]
for every request before it.
Each connection serves one request ("Connection: close").
"""

import base64
import json
import socket
import ssl
import sys
import threading
import time

PASSWORD = "secret"

CAMERAS = [{"Id": "1", "Name": "Stub gate"}, {"Id": "2", "Name": "Stub yard"}]
SYSTEM = {"role": "1", "name": "stub"}
STORAGES = [{"Id": "1", "IsRecording": "1", "Available": "10", "Capacity": "100"}]

seen = []
seen_lock = threading.Lock()


def answer(status, reason, body=b"", content_type="application/json", extra=""):
    head = (f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(body)}\r\n"
            f"Content-Type: {content_type}\r\nConnection: close\r\n{extra}\r\n")
    return head.encode() + body


def challenge():
    return answer(401, "Unauthorized", b"", "text/plain", 'WWW-Authenticate: Basic realm="qvnvr"\r\n')


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
        if len(data) > 65536:
            return None
    return data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")


def credentials(headers):
    value = headers.get("authorization", "")
    if not value.startswith("Basic "):
        return None, None
    try:
        user, _, password = base64.b64decode(value[6:]).decode().partition(":")
    except ValueError:
        return None, None
    return user, password


def reply_for(path, user, delay, cameras):
    if user == "garbage":
        return b"this is not a reply\r\n\r\n"
    if user == "badjson":
        return answer(200, "OK", b"[{\"Id\": ")
    if user == "html":
        return answer(200, "OK", b"<html>maintenance</html>", "text/html")
    if user == "busy":
        return answer(429, "Too Many Requests", b'{"success": false, "message": "too many logins"}',
                      extra="Retry-After: 120\r\n")
    if path == "/qvnvr/devices":
        time.sleep(delay)
        return answer(200, "OK", cameras)
    if path == "/qvnvr/system/system":
        return answer(200, "OK", json.dumps(SYSTEM).encode())
    if path == "/qvnvr/map/info":
        return answer(200, "OK", b"[]")
    if path == "/qvnvr/storage":
        return answer(200, "OK", json.dumps(STORAGES).encode())
    return answer(404, "Not Found", b"{}")


def serve(conn, context, delay, cameras):
    try:
        conn.settimeout(30)
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
    except (OSError, ssl.SSLError):
        conn.close()
        return
    with conn:
        try:
            lines = read_head(conn)
            if not lines:
                return
            parts = lines[0].split(" ")
            path = parts[1] if len(parts) > 1 else "/"
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            user, password = credentials(headers)
            if path == "/seen":
                with seen_lock:
                    conn.sendall(answer(200, "OK", json.dumps(seen).encode()))
                return
            with seen_lock:
                seen.append([path, "authorization" in headers])
            if user is None or password != PASSWORD:
                conn.sendall(challenge())
            else:
                conn.sendall(reply_for(path, user, delay, cameras))
        except (OSError, ssl.SSLError):
            pass


def main():
    args = sys.argv[1:]
    port = int(args[0])
    context = None
    delay = 0.0
    cameras = CAMERAS
    i = 1
    while i < len(args):
        if args[i] == "--tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args[i + 1], args[i + 2])
            i += 3
        elif args[i] == "--delay":
            delay = float(args[i + 1])
            i += 2
        elif args[i] == "--cameras":
            cameras = [{"Id": str(n), "Name": "Camera %d" % n} for n in range(1, int(args[i + 1]) + 1)]
            i += 2
        else:
            sys.exit(f"unknown argument {args[i]}")
    cameras = json.dumps(cameras).encode()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, context, delay, cameras), daemon=True).start()


if __name__ == "__main__":
    main()
