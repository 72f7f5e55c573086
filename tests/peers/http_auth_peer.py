#!/usr/bin/python3
"""A small HTTP/1.1 server playing a camera for the URL loader tests.

Usage: http_auth_peer.py PORT

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output. The path chooses the
behaviour:
  /echo        200 whose body is the request as received (head and body)
  /basic       Basic authentication (user "admin", password "secret")
  /digest      Digest authentication (RFC 7616, MD5, qop "auth", opaque)
  /both        offers Basic and Digest in two header lines; says which was used
  /sha256      offers Basic and a Digest challenge with algorithm SHA-256;
               says which was used
  /sha512      offers only a Digest challenge with algorithm SHA-512-256
  /trickle     sends a response head one byte every 50 ms for 90 s, never
               ending it
  /slowbody    200 without Content-Length, then 30 body bytes 50 ms apart
  /slowstream  the same as a multipart stream (multipart/x-mixed-replace)
  /slowbytes   the same as a stream of bytes (application/octet-stream)
  /tricklebody 200 application/json with Content-Length 1800, then one body
               byte every 50 ms
  /tricklexml  200 text/xml without Content-Length, then one body byte every
               50 ms for 90 s
  /trickleuntyped  the same without Content-Type
  /plain401    401 without any challenge
  /chunked401  Digest authentication whose 401 has a chunked body
  /close401    Basic authentication whose 401 has no length (ended by closing)
  /chunked     200 with a chunked body ("hello" " world")
  /stream      200 application/octet-stream with a chunked body of 3 MiB
               ("s" bytes in 32 KiB chunks), as a camera's endless stream
               would send it, then the last chunk; the connection stays open
               until the client closes it
  /nolength    200 without Content-Length, body ended by closing
  /silent      reads the request and never answers
  /big         200 without Content-Length, then endless data
  /count       200 whose body is a JSON map of path -> requests seen
Every successful authenticated answer carries the Authorization scheme used in
the body. Each connection serves one request ("Connection: close").
"""

import hashlib
import json
import socket
import sys
import threading
import time

USER = "admin"
PASSWORD = "secret"
REALM = "cam@example"
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"

counts = {}
counts_lock = threading.Lock()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def sha256(text):
    return hashlib.sha256(text.encode()).hexdigest()


def parse_params(text):
    """auth-params of an Authorization value (quoted values may hold commas)."""
    params = {}
    i = 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            i += 1
            value = ""
            while i < len(text) and text[i] != '"':
                if text[i] == "\\":
                    i += 1
                value += text[i]
                i += 1
            i += 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value = text[i:end].strip()
            i = end
        params[name] = value
    return params


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None, None, None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    return lines[0], headers, head + b"\r\n\r\n" + rest


def respond(conn, status, reason, body=b"", extra=()):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for line in extra:
        head += line + "\r\n"
    head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    conn.sendall(head.encode() + body)


def basic_ok(headers):
    import base64

    value = headers.get("authorization", "")
    scheme, _, token = value.partition(" ")
    if scheme.lower() != "basic":
        return False
    try:
        return base64.b64decode(token).decode() == USER + ":" + PASSWORD
    except Exception:
        return False


def digest_ok(method, headers, h=md5, algorithm=None, opaque=OPAQUE):
    value = headers.get("authorization", "")
    scheme, _, rest = value.partition(" ")
    if scheme.lower() != "digest":
        return False
    p = parse_params(rest)
    if p.get("username") != USER or p.get("realm") != REALM or p.get("nonce") != NONCE:
        return False
    if p.get("opaque") != opaque or p.get("qop") != "auth" or p.get("nc") != "00000001":
        return False
    if p.get("algorithm") != algorithm:
        return False
    ha1 = h("%s:%s:%s" % (USER, REALM, PASSWORD))
    ha2 = h("%s:%s" % (method, p.get("uri", "")))
    expected = h("%s:%s:%s:%s:%s:%s" % (ha1, NONCE, p["nc"], p.get("cnonce", ""), "auth", ha2))
    return p.get("response") == expected


DIGEST_CHALLENGE = 'WWW-Authenticate: Digest realm="%s", qop="auth,auth-int", nonce="%s", opaque="%s"' % (
    REALM,
    NONCE,
    OPAQUE,
)
BASIC_CHALLENGE = 'WWW-Authenticate: Basic realm="%s"' % REALM


def handle(conn):
    try:
        request_line, headers, raw = read_request(conn)
        if request_line is None:
            return
        method, path = request_line.split(" ")[0:2]
        path = path.split("?")[0]
        with counts_lock:
            counts[path] = counts.get(path, 0) + 1
        used = headers.get("authorization", "none").split(" ")[0].encode()
        if path == "/echo":
            respond(conn, 200, "OK", raw)
        elif path == "/basic":
            if basic_ok(headers):
                respond(conn, 200, "OK", used)
            else:
                respond(conn, 401, "Unauthorized", b"", [BASIC_CHALLENGE])
        elif path == "/digest":
            if digest_ok(method, headers):
                respond(conn, 200, "OK", used)
            else:
                respond(conn, 401, "Unauthorized", b"", [DIGEST_CHALLENGE])
        elif path == "/both":
            if digest_ok(method, headers) or basic_ok(headers):
                respond(conn, 200, "OK", used)
            else:
                respond(conn, 401, "Unauthorized", b"", [BASIC_CHALLENGE, DIGEST_CHALLENGE])
        elif path == "/sha256":
            if digest_ok(method, headers, sha256, "SHA-256", None):
                respond(conn, 200, "OK", b"Digest SHA-256")
            elif basic_ok(headers):
                respond(conn, 200, "OK", used)
            else:
                respond(conn, 401, "Unauthorized", b"",
                        [BASIC_CHALLENGE,
                         'WWW-Authenticate: Digest realm="%s", nonce="%s", algorithm=SHA-256, qop="auth"'
                         % (REALM, NONCE)])
        elif path == "/sha512":
            respond(conn, 401, "Unauthorized", b"",
                    ['WWW-Authenticate: Digest realm="%s", nonce="%s", algorithm=SHA-512-256, qop="auth"'
                     % (REALM, NONCE)])
        elif path == "/slowbody":
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            for _ in range(30):
                time.sleep(0.05)
                conn.sendall(b"b")
        elif path in ("/slowstream", "/slowbytes"):
            kind = (b"multipart/x-mixed-replace; boundary=b" if path == "/slowstream"
                    else b"application/octet-stream")
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: " + kind + b"\r\nConnection: close\r\n\r\n")
            for _ in range(30):
                time.sleep(0.05)
                conn.sendall(b"b")
        elif path in ("/tricklebody", "/tricklexml", "/trickleuntyped"):
            head = {"/tricklebody": b"Content-Type: application/json\r\nContent-Length: 1800\r\n",
                    "/tricklexml": b"Content-Type: text/xml\r\n",
                    "/trickleuntyped": b""}[path]
            conn.sendall(b"HTTP/1.1 200 OK\r\n" + head + b"Connection: close\r\n\r\n")
            for _ in range(1800):
                conn.sendall(b"a")
                time.sleep(0.05)
        elif path == "/trickle":
            conn.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            for _ in range(1800):
                conn.sendall(b"a")
                time.sleep(0.05)
        elif path == "/chunked401":
            if digest_ok(method, headers):
                respond(conn, 200, "OK", used)
            else:
                conn.sendall(("HTTP/1.1 401 Unauthorized\r\n%s\r\nTransfer-Encoding: chunked\r\n"
                              "Connection: close\r\n\r\n" % DIGEST_CHALLENGE).encode()
                             + b"6\r\ndenied\r\n0\r\n\r\n")
        elif path == "/close401":
            if basic_ok(headers):
                respond(conn, 200, "OK", used)
            else:
                conn.sendall(("HTTP/1.1 401 Unauthorized\r\n%s\r\nConnection: close\r\n\r\n"
                              % BASIC_CHALLENGE).encode() + b"denied")
        elif path == "/plain401":
            respond(conn, 401, "Unauthorized", b"denied")
        elif path == "/chunked":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                         b"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
        elif path == "/stream":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         b"Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
            chunk = b"8000\r\n" + b"s" * 0x8000 + b"\r\n"
            for _ in range(96):
                conn.sendall(chunk)
            conn.sendall(b"0\r\n\r\n")
            while conn.recv(4096):
                pass
        elif path == "/nolength":
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            conn.sendall(b"first part;")
            conn.sendall(b"second part")
        elif path == "/silent":
            while conn.recv(4096):
                pass
        elif path == "/big":
            conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            block = b"x" * 65536
            while True:
                conn.sendall(block)
        elif path == "/count":
            with counts_lock:
                body = json.dumps(counts).encode()
            respond(conn, 200, "OK", body)
        else:
            respond(conn, 404, "Not Found")
    except OSError:
        pass
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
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
