#!/usr/bin/python3
"""A Panasonic network camera for end-to-end tests, on python3's standard library.

Speaks one model family on 127.0.0.1:
  new: /Get?Func=Model&Kind=1 answers "ModelName:" and "Function:" lines;
       /nphMotionJpeg?Resolution=&Quality=&Framerate= an endless MJPEG stream;
       /nphAudio?Mode=Mixed an endless G.711 mu-law stream (silence);
       /Set?Func=Pan|Tilt|Zoom&Kind=0&DegMode=|ZoomMode= one PTZ step;
       /nphControlCamera?Direction=Preset&PresetOperation=Move&Data=N a preset.
  old: /Get?Func=Model&Kind=1 answers the "ModelName:" line alone;
       /cgi-bin/getinfo?FILE=1 answers blank-separated "KEY:value" tokens with
       NAME; /cgi-bin/getuid?FILE=2&vcodec=jpeg answers "UID=<session>";
       /cgi-bin/jpeg?connect=start&framerate=5&resolution=&UID= an endless
       MJPEG stream, only for the session id it handed out (403 otherwise);
       /cgi-bin/directctrl?rpan=&rtilt=|rzoom= PTZ; /cgi-bin/camctrl?preset=N.
Other paths answer 404, and a command whose arguments are out of the model's
range answers 400. With --user and --password every request needs those
Basic credentials (401 with a challenge otherwise).

Each request is appended to --log as one JSON object a line: method, path
with query, whether an Authorization header came ("auth": "none", "good" or
"bad") and the status answered.

    panasonic_camera_peer.py PORT --family {new,old} --model NAME [--function CODE]
                             --jpeg FILE [--user U --password P] [--log FILE]

PORT 0 binds a free port and prints it as the first line on stdout.
"""

import argparse
import base64
import http.server
import json
import sys
import threading
import time
import urllib.parse

BOUNDARY = "panasonicframe"
SESSION = "51207"


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None
    jpeg = b""
    log_lock = threading.Lock()

    def log_message(self, *unused):
        pass

    def record(self, auth, status):
        with self.log_lock, open(self.args.log, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path, "auth": auth,
                                  "status": status}) + "\n")

    def send(self, status, content_type, data):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        if status == 401:
            self.send_header("WWW-Authenticate", 'Basic realm="Panasonic network device"')
        self.end_headers()
        self.wfile.write(data)

    def authorization(self):
        header = self.headers.get("Authorization")
        if header is None:
            return "none"
        expected = "Basic " + base64.b64encode(
            ("%s:%s" % (self.args.user or "", self.args.password or "")).encode()).decode()
        return "good" if header == expected else "bad"

    def stream(self, content_type, chunk, period):
        # Logged as it starts: a stream ends only when the client goes.
        self.record(self.auth, 200)
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            while True:
                self.wfile.write(chunk)
                self.wfile.flush()
                time.sleep(period)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def mjpeg(self):
        part = ("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                % (BOUNDARY, len(self.jpeg))).encode() + self.jpeg + b"\r\n"
        self.stream("multipart/x-mixed-replace; boundary=" + BOUNDARY, part, 0.1)

    def answer(self, url, query):
        """The status, or None when a stream was sent."""
        one = {k: v[0] for k, v in query.items()}
        if self.args.family == "new":
            if url.path == "/Get" and one.get("Func") == "Model" and one.get("Kind") == "1":
                lines = ["ModelName:" + self.args.model]
                if self.args.function is not None:
                    lines.append("Function:" + self.args.function)
                return self.text(200, "\r\n".join(lines) + "\r\n")
            if url.path == "/nphMotionJpeg":
                if one.get("Resolution") not in ("320", "640") or \
                        one.get("Quality") not in ("Motion", "Standard", "Clarity") or \
                        not one.get("Framerate", "").isdigit():
                    return self.text(400, "bad arguments")
                self.mjpeg()
                return None
            if url.path == "/nphAudio" and one.get("Mode") == "Mixed":
                self.stream("audio/basic", b"\xff" * 800, 0.1)
                return None
            if url.path == "/Set" and one.get("Kind") == "0":
                moves = {("Tilt", "DegMode"): ("8", "2"), ("Pan", "DegMode"): ("4", "6"),
                         ("Zoom", "ZoomMode"): ("4", "6")}
                for (func, key), values in moves.items():
                    if one.get("Func") == func and one.get(key) in values:
                        return self.text(200, "OK")
                return self.text(400, "bad arguments")
            if url.path == "/nphControlCamera" and one.get("Direction") == "Preset":
                if one.get("PresetOperation") == "Move" and one.get("Data", "") in [str(i) for i in range(1, 10)]:
                    return self.text(200, "OK")
                return self.text(400, "bad arguments")
        else:
            # The older models answer the model query of the newer ones too.
            if url.path == "/Get" and one.get("Func") == "Model" and one.get("Kind") == "1":
                return self.text(200, "ModelName:%s\r\n" % self.args.model)
            if url.path == "/cgi-bin/getinfo" and one.get("FILE") == "1":
                return self.text(200, "TYPE:NW\r\nNAME:%s VERSION:2.10 MAC:00-80-45-00-00-01\r\n"
                                 % self.args.model)
            if url.path == "/cgi-bin/getuid" and one.get("FILE") == "2":
                return self.text(200, "UID=%s\r\nCODEC=jpeg\r\n" % SESSION)
            if url.path == "/cgi-bin/jpeg":
                if one.get("UID") != SESSION:
                    return self.text(403, "no session")
                if one.get("resolution") not in ("320", "640") or one.get("connect") != "start":
                    return self.text(400, "bad arguments")
                self.mjpeg()
                return None
            if url.path == "/cgi-bin/directctrl":
                speeds = ("-80", "0", "80")
                if ("rzoom" in one and one["rzoom"] in ("-1", "0", "1")) or \
                        (one.get("rpan") in speeds and one.get("rtilt") in speeds):
                    return self.text(200, "OK")
                return self.text(400, "bad arguments")
            if url.path == "/cgi-bin/camctrl":
                if one.get("preset", "") in [str(i) for i in range(1, 10)]:
                    return self.text(200, "OK")
                return self.text(400, "bad arguments")
        return self.text(404, "Not Found")

    def text(self, status, body):
        self.send(status, "text/plain", body.encode())
        return status

    def do_GET(self):
        self.auth = self.authorization()
        if self.args.user is not None and self.auth != "good":
            self.send(401, "text/html", b"<html><body>401 Unauthorized</body></html>")
            self.record(self.auth, 401)
            return
        url = urllib.parse.urlsplit(self.path)
        status = self.answer(url, urllib.parse.parse_qs(url.query, keep_blank_values=True))
        if status is not None:
            self.record(self.auth, status)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--family", choices=("new", "old"), required=True)
    parser.add_argument("--model", required=True)
    parser.add_argument("--function")
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--log", default="/dev/null")
    Camera.args = parser.parse_args()
    with open(Camera.args.jpeg, "rb") as f:
        Camera.jpeg = f.read()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", Camera.args.port), Camera)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
