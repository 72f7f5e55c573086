#!/usr/bin/python3
"""An HTTP peer playing cameras and a recorder for the input-stream tests.

Usage: stream_camera_peer.py PORT DATA_DIR

Listens on 127.0.0.1:PORT (PORT 0: a port the system picks) and prints the
port it listens on as its first line of output; DATA_DIR is tests/data. The
path chooses what is sent (query parameters in brackets):
  /samples     the recorder's multipart sample stream: a text/plain media-type
               part, then for each of the three pictures of
               quicktime/tiny_64x48.h264 an H.264 part, an audio part and a
               JPEG part carrying its capture time in a "QVTI" segment
               [hold=1: keep the connection open afterwards;
                overlays=each: every JPEG part carries X-Overlays]
  /mjpeg       a camera MJPEG stream of jpeg/testsrc_320x240_420.jpg
               [n=3 parts, length=1 with Content-Length, boundary=myboundary,
                hold=0, id=: echoed in an X-Id part header]
  /bare        JPEG pictures back to back without framing; the first two in
               one write [n=2, hold=1, picture=small: quicktime/tiny_32x24_1.jpg;
               gate=1: all n pictures in one write, then for each /release
               the first 16 bytes of another picture, which never completes]
  /snapshot    one JPEG picture with Content-Length (also any /snap/... path)
  /denied      401 without a challenge
  /denied-hold the head of a 401 whose body never ends (the peer holds the
               connection until the client closes it)
  /guarded     while access is denied (see /access; the start): 401 without
               a challenge; else one picture, as /mjpeg?n=1 [kind=snapshot:
               as /snapshot]
  /access      switches /guarded [mode=deny or allow]
  /open        the number of connections held open at the moment
  /missing     404
  /live        the reply of a live-session pre-request [delay_ms=0 before the
               reply; gate=1: the reply waits for a /release; kind=html: a page
               naming "../snap/pic.jpg" in an img element; kind=id: the text
               "liveid=abc123"]
  /count       a JSON map of path -> requests seen (and of whole request
               targets with their query)
  /release     lets one waiting (or the next) gated step go on, so that a test
               decides when the peer sends, instead of racing a delay
  /reset       forgets the counts and any /release not yet used, and denies
               access to /guarded
Every reply ends with the connection ("Connection: close").
"""

import json
import os
import socket
import sys
import threading
import time
import urllib.parse

counts = {}
counts_lock = threading.Lock()
access_allowed = False
open_connections = 0
DATA = {}
# One permit per /release; a gated step takes one.
releases = threading.Semaphore(0)
# How long a gated step waits for its /release before it goes on anyway.
GATE_LIMIT_S = 60


def annexb_units(data):
    """NAL units of an H.264 Annex B stream, without start codes."""
    units = []
    i = 0
    starts = []
    while True:
        j = data.find(b"\x00\x00\x01", i)
        if j < 0:
            break
        starts.append(j + 3)
        i = j + 3
    for k, s in enumerate(starts):
        end = starts[k + 1] - 3 if k + 1 < len(starts) else len(data)
        unit = data[s:end]
        while unit.endswith(b"\x00"):
            unit = unit[:-1]
        units.append(unit)
    return units


def load_data(folder):
    with open(os.path.join(folder, "jpeg", "testsrc_320x240_420.jpg"), "rb") as f:
        DATA["jpeg"] = f.read()
    with open(os.path.join(folder, "quicktime", "tiny_32x24_1.jpg"), "rb") as f:
        DATA["small_jpeg"] = f.read()
    with open(os.path.join(folder, "quicktime", "tiny_64x48.h264"), "rb") as f:
        units = annexb_units(f.read())
    DATA["sps"] = next(u for u in units if u[0] & 0x1F == 7)
    DATA["pps"] = next(u for u in units if u[0] & 0x1F == 8)
    DATA["slices"] = [u for u in units if u[0] & 0x1F in (1, 5)]


def with_time(jpeg, text):
    """The picture with a "QVTI" comment segment after its start-of-image."""
    segment = b"\xff\xfe" + (len(text) + 6).to_bytes(2, "big") + b"QVTI" + text.encode()
    return b"\xff\xd8" + segment + jpeg[2:]


def part(content_type, body, extra=b""):
    return (b"\r\n--myboundary\r\nContent-Type: " + content_type + b"\r\n" + extra +
            b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


def sample_stream(overlays_each=False):
    import base64
    media = (b"X-MediaType: H264\r\nX-Width: 64\r\nX-Height: 48\r\n"
             b"X-SPS: " + base64.b64encode(DATA["sps"]) + b"\r\n"
             b"X-PPS: " + base64.b64encode(DATA["pps"]) + b"\r\n"
             b"X-Sign: QVNVR\r\n")
    out = [part(b"text/plain", media)]
    for n, unit in enumerate(DATA["slices"]):
        data = len(unit).to_bytes(4, "big") + unit
        # The first picture names capture time, check value and serial
        # number; the others only the time.
        if n == 0:
            info = "2018-01-01T00:00:01.000Z 0 42"
        else:
            info = "2018-01-01T00:00:0%d.000Z" % (n + 1)
        body = ("X-H264-Sample: %02d %07d %s " % (len(info), len(data), info)).encode() + data
        out.append(part(b"application/octet-stream", body))
        audio = bytes([0xFF]) * 160
        atime = "2018-01-01T00:00:0%d.500Z" % (n + 1)
        body = ("X-Audio-Basic-Sample: %02d %07d %s " % (len(atime), len(audio), atime)).encode() + audio
        out.append(part(b"application/octet-stream", body))
        picture = with_time(DATA["small_jpeg"], "2018-01-01T00:00:0%d.250Z" % (n + 1))
        extra = b"X-SN: %d\r\n" % (100 + n)
        if n == 0 or overlays_each:
            extra += b'X-Overlays: {"overlays":[]}\r\n'
        out.append(part(b"image/jpeg", picture, extra))
    return out


def hold(conn):
    """Keeps the connection open until the client goes away."""
    global open_connections
    with counts_lock:
        open_connections += 1
    conn.settimeout(0.05)
    try:
        while True:
            try:
                if not conn.recv(1024):
                    return
            except socket.timeout:
                continue
            except OSError:
                return
    finally:
        with counts_lock:
            open_connections -= 1


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    line = data.split(b"\r\n", 1)[0].decode("latin-1")
    parts = line.split(" ")
    return parts[1] if len(parts) >= 2 else "/"


def reply(conn, status, content_type, body):
    head = ("HTTP/1.1 %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" %
            (status, content_type, len(body))).encode()
    conn.sendall(head + body)


def wait_for_release():
    with counts_lock:
        gate = releases
    gate.acquire(timeout=GATE_LIMIT_S)


def release_one():
    with counts_lock:
        releases.release()


def reset():
    global releases, access_allowed
    with counts_lock:
        counts.clear()
        releases = threading.Semaphore(0)
        access_allowed = False


def set_access(allowed):
    global access_allowed
    with counts_lock:
        access_allowed = allowed


def send_mjpeg(conn, boundary, n, extra=b"", with_length=True):
    conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n"
                 b"Content-Type: multipart/x-mixed-replace; boundary=" + boundary + b"\r\n\r\n")
    for _ in range(n):
        head = b"--" + boundary + b"\r\nContent-Type: image/jpeg\r\n" + extra
        if with_length:
            head += b"Content-Length: " + str(len(DATA["jpeg"])).encode() + b"\r\n"
        conn.sendall(head + b"\r\n" + DATA["jpeg"] + b"\r\n")
    if not with_length:
        # A part without length ends at the next boundary.
        conn.sendall(b"--" + boundary + b"\r\n")


def serve(conn):
    target = read_request(conn)
    if target is None:
        return
    url = urllib.parse.urlsplit(target)
    query = dict(urllib.parse.parse_qsl(url.query))
    path = url.path
    with counts_lock:
        counts[path] = counts.get(path, 0) + 1
        if url.query:
            counts[target] = counts.get(target, 0) + 1

    if path == "/samples":
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n"
                     b"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n")
        # The first part's leading CR LF completes the head's empty line.
        for piece in sample_stream(query.get("overlays") == "each"):
            conn.sendall(piece)
        if query.get("hold") == "1":
            hold(conn)
    elif path == "/mjpeg":
        extra = b"X-Id: " + query["id"].encode() + b"\r\n" if "id" in query else b""
        send_mjpeg(conn, query.get("boundary", "myboundary").encode(), int(query.get("n", "3")), extra,
                   query.get("length", "1") == "1")
        if query.get("hold", "0") == "1":
            hold(conn)
    elif path == "/bare":
        n = int(query.get("n", "2"))
        conn.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: image/jpeg\r\n\r\n")
        picture = DATA["small_jpeg"] if query.get("picture") == "small" else DATA["jpeg"]
        pictures = [picture] * n
        if query.get("gate") == "1":
            # One write, so that the client finds every picture in one read
            # (one segment on the loopback interface).
            conn.sendall(b"".join(pictures))
            while True:
                wait_for_release()
                conn.sendall(picture[:16])
        if n >= 2:
            conn.sendall(pictures[0] + pictures[1])
            pictures = pictures[2:]
        for p in pictures:
            conn.sendall(p)
        if query.get("hold", "1") == "1":
            hold(conn)
    elif path == "/snapshot" or path.startswith("/snap/"):
        reply(conn, "200 OK", "image/jpeg", DATA["jpeg"])
    elif path == "/guarded":
        with counts_lock:
            allowed = access_allowed
        if not allowed:
            reply(conn, "401 Unauthorized", "text/plain", b"no access\n")
        elif query.get("kind") == "snapshot":
            reply(conn, "200 OK", "image/jpeg", DATA["jpeg"])
        else:
            send_mjpeg(conn, b"myboundary", 1)
    elif path == "/access":
        set_access(query.get("mode") == "allow")
        reply(conn, "200 OK", "text/plain", b"ok\n")
    elif path == "/denied":
        reply(conn, "401 Unauthorized", "text/plain", b"no access\n")
    elif path == "/denied-hold":
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\n"
                     b"Content-Length: 1000\r\n\r\nno access\n")
        hold(conn)
    elif path == "/open":
        with counts_lock:
            body = str(open_connections).encode()
        reply(conn, "200 OK", "text/plain", body)
    elif path == "/missing":
        reply(conn, "404 Not Found", "text/plain", b"not here\n")
    elif path == "/live":
        time.sleep(int(query.get("delay_ms", "0")) / 1000.0)
        if query.get("gate") == "1":
            wait_for_release()
        if query.get("kind", "html") == "id":
            reply(conn, "200 OK", "text/plain", b"liveid=abc123\n")
        else:
            reply(conn, "200 OK", "text/html",
                  b'<html><body><img  src = "../snap/pic.jpg" alt="live"></body></html>\n')
    elif path == "/count":
        with counts_lock:
            body = json.dumps(counts, sort_keys=True).encode()
        reply(conn, "200 OK", "application/json", body)
    elif path == "/release":
        release_one()
        reply(conn, "200 OK", "text/plain", b"ok\n")
    elif path == "/reset":
        reset()
        reply(conn, "200 OK", "text/plain", b"ok\n")
    else:
        reply(conn, "404 Not Found", "text/plain", b"unknown\n")


def handle(conn):
    try:
        serve(conn)
    except OSError:
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    port = int(sys.argv[1])
    load_data(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(64)
    # The port actually bound (the system's choice for PORT 0), once the
    # socket listens: a test that passed 0 reads it from here.
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
