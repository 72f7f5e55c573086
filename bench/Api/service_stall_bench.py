#!/usr/bin/python3
"""What clients can make the service thread of a running qvrecorder wait for.

Runs the given qvrecorder binary on its own data with one MJPEG camera
(ffmpeg, 25 pictures a second), watches the camera's live video through the
API, and measures while it plays:

  1. one unauthenticated request of 600 KB of header lines without a colon:
     the largest gap between live pictures, the slowest other request, and
     the error log lines and bytes it caused;
  2. 1000 requests with a malformed Authorization: the same figures;
  3. requests per second, one connection each, with the local access
     token and with a user's password;
  4. deleting a camera while the event picture folder holds an old folder of
     100,000 pictures: the reply time, the largest gap and the slowest other
     request.

The program is only ever asked over HTTP, so any build of it can be compared
with any other. Usage:
  service_stall_bench.py PROGRAM [--port N] [--camera-port N] [--keep]
"""
import argparse
import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PICTURE_RATE = 25
NO_COLON_BYTES = 600 * 1024
BAD_LOGINS = 1000
RATE_REQUESTS = 1000
OLD_PICTURES = 100000
# A path every build answers without a log line.
PING_PATH = "/qvnvr/system/system"
USER = "bench"
PASSWORD = "bench-pw-1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


class Recorder:
    def __init__(self, program, root, port):
        self.root = root
        self.console = os.path.join(root, "console.txt")
        env = dict(os.environ, XDG_STATE_HOME=os.path.join(root, "state"),
                   XDG_DATA_HOME=os.path.join(root, "unused"))
        with open(self.console, "w") as out:
            self.process = subprocess.Popen(
                [program, "--data", os.path.join(root, "data"), "--http-port", str(port),
                 "--https-port", "0"], stdout=out, stderr=subprocess.STDOUT, env=env)
        deadline = time.time() + 60
        while "local access token in" not in self.read_console():
            if time.time() > deadline or self.process.poll() is not None:
                raise SystemExit("qvrecorder did not start:\n" + self.read_console())
            time.sleep(0.1)
        self.port = int(re.search(r"listening on http://127\.0\.0\.1:(\d+)/",
                                  self.read_console()).group(1))
        with open(os.path.join(root, "data", "local_access_token")) as f:
            self.token = f.read().strip()
        self.log_folder = os.path.join(root, "state", "Trevalo")
        self.events = os.path.join(root, "data", "qv_storage", "Events")

    def read_console(self):
        with open(self.console, errors="replace") as f:
            return f.read()

    def log_size(self):
        lines = size = 0
        for name in ("error.log", "error.log.1"):
            path = os.path.join(self.log_folder, name)
            if os.path.exists(path):
                with open(path, "rb") as f:
                    data = f.read()
                lines += data.count(b"\n")
                size += len(data)
        return lines, size

    def request(self, method, path, body=None, auth=None, timeout=60):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {"Authorization": auth or basic("", self.token)}
        if body is not None:
            headers["Content-Type"] = "application/json"
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        data = reply.read()
        connection.close()
        return reply.status, data

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(60)
        except subprocess.TimeoutExpired:
            self.process.kill()


class LiveReader(threading.Thread):
    """Notes the arrival time of each picture of the camera's live video."""

    def __init__(self, recorder, camera):
        super().__init__(daemon=True)
        self.arrivals = []
        # Long enough to outlast any hold-up of the service thread.
        self.sock = socket.create_connection(("127.0.0.1", recorder.port), timeout=600)
        self.sock.sendall((f"GET /qvnvr/video/live/video/{camera} HTTP/1.1\r\nHost: x\r\n"
                           f"Authorization: {basic('', recorder.token)}\r\n\r\n").encode())
        self.done = False

    def run(self):
        tail = b""
        while not self.done:
            try:
                data = self.sock.recv(65536)
            except OSError:
                break
            if not data:
                break
            now = time.monotonic()
            text = tail + data
            count = text.count(b"X-SN: ")
            self.arrivals.extend([now] * count)
            tail = text[-8:] if count == 0 else text[text.rfind(b"X-SN: ") + 6:][-8:]

    def largest_gap(self, start, end):
        # The window's end counts as an arrival: a stream held up to the end
        # (or ended) shows its gap too.
        times = [t for t in self.arrivals if start <= t <= end] + [end]
        gaps = [b - a for a, b in zip(times, times[1:])]
        return max(gaps) if gaps else float("nan"), len(times) - 1


class Pinger(threading.Thread):
    """Asks a cheap path over and over; notes how long each answer took."""

    def __init__(self, recorder):
        super().__init__(daemon=True)
        self.recorder = recorder
        self.samples = []
        self.done = False

    def run(self):
        while not self.done:
            start = time.monotonic()
            try:
                self.recorder.request("GET", PING_PATH, timeout=600)
            except OSError:
                pass
            self.samples.append((start, time.monotonic() - start))
            time.sleep(0.005)

    def slowest(self, start, end):
        return max((took for at, took in self.samples if start <= at + took and at <= end), default=0.0)


def exchange(port, data):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        reply = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        except OSError:
            pass
        return reply


def rate(recorder, auth, count):
    # The server answers one request per connection.
    start = time.monotonic()
    ok = 0
    for _ in range(count):
        connection = http.client.HTTPConnection("127.0.0.1", recorder.port, timeout=30)
        connection.request("GET", PING_PATH, headers={"Authorization": auth})
        reply = connection.getresponse()
        reply.read()
        ok += reply.status == 200
        connection.close()
    return count / (time.monotonic() - start), ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--camera-port", type=int, default=0)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="qv-stall-")
    camera_port = args.camera_port or free_port()
    camera = subprocess.Popen(
        ["/bin/sh", "-c",
         f"while :; do ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=s=320x240:r={PICTURE_RATE} "
         f"-f mpjpeg -listen 1 http://127.0.0.1:{camera_port}/; sleep 0.1; done"],
        start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    recorder = Recorder(os.path.abspath(args.program), root, args.port or free_port())
    results = {}
    try:
        status, body = recorder.request("POST", "/qvnvr/devices", json.dumps(
            {"DeviceType": " IpCamera.mjpeg", "Name": "Gate",
             "StreamUri": f"http://127.0.0.1:{camera_port}/", "Schedule": 1}))
        camera_id = int(re.search(rb'"id":\s*"(-?\d+)"', body).group(1)) if b'"id"' in body else 1
        status, body = recorder.request("POST", "/qvnvr/users", json.dumps(
            {"Name": USER, "Password": PASSWORD, "Role": 1}))
        if b'"success": "true"' not in body:
            raise SystemExit(f"user not added: {status} {body!r}")
        deadline = time.time() + 30
        reader = None
        while time.time() < deadline:
            reader = LiveReader(recorder, camera_id)
            reader.start()
            time.sleep(2)
            if len(reader.arrivals) > PICTURE_RATE:
                break
            reader.done = True
            reader.sock.close()
        if len(reader.arrivals) <= PICTURE_RATE:
            raise SystemExit("no live pictures:\n" + recorder.read_console()[-3000:])
        pinger = Pinger(recorder)
        pinger.start()

        start = time.monotonic()
        time.sleep(3)
        results["quiet: largest gap ms"] = reader.largest_gap(start, time.monotonic())[0] * 1000
        results["quiet: slowest request ms"] = pinger.slowest(start, time.monotonic()) * 1000

        # 1. The 600 KB head of lines without a colon.
        head = b"GET /qvnvr/video/live/video/1 HTTP/1.1\r\n"
        while len(head) < NO_COLON_BYTES:
            head += b"abcdefghijklmnopqrstuvwxyz\r\n"
        head += b"\r\n"
        lines, size = recorder.log_size()
        start = time.monotonic()
        reply = exchange(recorder.port, head)
        took = time.monotonic() - start
        time.sleep(1.5)
        after_lines, after_size = recorder.log_size()
        results["600 KB head: answer"] = reply.split(b"\r\n", 1)[0].decode(errors="replace")
        results["600 KB head: answered in ms"] = took * 1000
        results["600 KB head: largest gap ms"] = reader.largest_gap(start - 0.2, start + took + 0.5)[0] * 1000
        results["600 KB head: slowest other request ms"] = pinger.slowest(start, start + took + 0.5) * 1000
        results["600 KB head: log lines"] = after_lines - lines
        results["600 KB head: log bytes"] = after_size - size

        # 2. Refused logins.
        bad = b"GET /qvnvr/devices HTTP/1.1\r\nHost: x\r\nAuthorization: Digest what\r\n\r\n"
        lines, size = recorder.log_size()
        start = time.monotonic()
        refused = sum(exchange(recorder.port, bad).startswith(b"HTTP/1.1 401") for _ in range(BAD_LOGINS))
        took = time.monotonic() - start
        time.sleep(1.5)
        after_lines, after_size = recorder.log_size()
        results["bad logins: refused"] = f"{refused} of {BAD_LOGINS}"
        results["bad logins: took ms"] = took * 1000
        results["bad logins: largest gap ms"] = reader.largest_gap(start, start + took)[0] * 1000
        results["bad logins: log lines"] = after_lines - lines
        results["bad logins: log bytes"] = after_size - size
        # Anything held back by the refusals passes before the rates.
        time.sleep(2)

        # 3. Requests per second, token against password.
        results["requests/s with the token"], ok = rate(recorder, basic("", recorder.token), RATE_REQUESTS)
        results["requests/s with the token: answered 200"] = ok
        results["requests/s with a password"], ok = rate(recorder, basic(USER, PASSWORD), RATE_REQUESTS)
        results["requests/s with a password: answered 200"] = ok

        # 4. A camera deleted while an old folder of pictures waits to go.
        for number in range(4):
            os.makedirs(os.path.join(recorder.events, str(number)), exist_ok=True)
        old = os.path.join(recorder.events, "0")
        picture = b"\xff\xd8" + b"\x55" * 2000 + b"\xff\xd9"
        for number in range(OLD_PICTURES):
            with open(os.path.join(old, f"{number}.jpg"), "wb") as f:
                f.write(picture)
        status, body = recorder.request("POST", "/qvnvr/devices", json.dumps(
            {"DeviceType": " IpCamera.mjpeg", "Name": "Spare",
             "StreamUri": "http://127.0.0.1:9/", "Schedule": 1}))
        spare = int(re.findall(rb'"id":\s*"(-?\d+)"', body)[-1]) if b'"id"' in body else 2
        # The pictures reach the disk first, so that the deletion's own
        # configuration write does not wait for them.
        os.sync()
        time.sleep(1)
        start = time.monotonic()
        status, body = recorder.request("DELETE", f"/qvnvr/devices/{spare}", timeout=300)
        took = time.monotonic() - start
        results["delete camera: answer"] = f"{status} {body.decode(errors='replace').strip()[:60]}"
        results["delete camera: answered in ms"] = took * 1000
        deadline = time.time() + 180
        while os.path.exists(old) and time.time() < deadline:
            time.sleep(0.05)
        results["delete camera: old pictures gone after ms"] = (time.monotonic() - start) * 1000
        results["delete camera: largest gap ms"] = reader.largest_gap(start - 0.2, time.monotonic())[0] * 1000
        results["delete camera: slowest other request ms"] = pinger.slowest(start, time.monotonic()) * 1000
        pinger.done = True
        reader.done = True
    finally:
        recorder.stop()
        os.killpg(camera.pid, signal.SIGKILL)
        camera.wait()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
        for key, value in results.items():
            print(f"{key}: {value:.1f}" if isinstance(value, float) else f"{key}: {value}")


if __name__ == "__main__":
    sys.exit(main())
