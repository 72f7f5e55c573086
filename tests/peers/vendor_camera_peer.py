#!/usr/bin/python3
"""An HTTP camera of one vendor for end-to-end tests, on python3's standard library.

Answers on 127.0.0.1 what a camera of that vendor answers, as the drivers'
requests expect it:
  sony:    /image (multipart motion-JPEG stream), /command/inquiry.cgi?inq=presetposition
           (PresetPos=1,2,5&PresetName=1,home,2,door,5,gate), /command/ptzf.cgi?relative=DDSS,
           /command/presetposition.cgi?PresetCall=N
  mobotix: /cgi-bin/image.jpg?size=WxH&quality=Q&textdisplay=disable and /record/current.jpg
           (a JPEG each), /server/events/ (an event list page), /simulated (a JPEG)
  cnb:     /cgi-bin/Param.cgi?action=list (a parameter list), ?action=update&... ("OK"),
           /jpg/image.jpg (a JPEG), /cnb-cgi/ptzCtl?cmd=N[&ps=4&ts=4|&pr=N] ("OK")
  jvc:     /api/video?encode=jpeg[&framerate=N] (a JPEG), /api/param?camera.motion.* and
           ?camera.positionN.status=goto ("OK")
Anything else answers 404. A query the vendor's camera would not take (an
unknown command, direction or preset) answers 400. With --user and
--password every request needs them (HTTP Basic; 401 with a challenge
otherwise). Each request is appended to --log as one line: the path and
query, then " auth" when it carried the right credentials, " noauth" when
none, " badauth" when wrong ones.

    vendor_camera_peer.py PORT --vendor {sony,mobotix,cnb,jvc} --jpeg FILE [--log FILE]
                          [--user U --password P]

PORT 0 binds a free port and prints it as the first line on stdout.
"""

import argparse
import base64
import http.server
import os
import re
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_camera_serving  # noqa: E402

SONY_PRESETS = b"PresetPos=1,2,5&PresetName=1,home,2,door,5,gate"
CNB_PARAMETERS = (b"root.Brand.Brand=CNB\r\nroot.Brand.ProdShortName=XNET-4000\r\n"
                  b"root.Image.Resolution=640x480\r\nroot.Event.EnableFlag=0\r\n")
MOBOTIX_EVENTS = b"<html><body><h1>Events</h1><ul><li>E000001 2024-01-01 12:00:00 MD</li></ul></body></html>"


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None
    jpeg = b""

    def log_message(self, *unused):
        pass

    def send(self, status, content_type, data, extra=()):
        http_camera_serving.send(self, status, content_type, data, extra)

    def authorisation(self):
        header = self.headers.get("Authorization")
        if header is None:
            return "noauth"
        if self.args.user is None:
            return "auth"
        expected = base64.b64encode(("%s:%s" % (self.args.user, self.args.password)).encode()).decode()
        return "auth" if header.strip() == "Basic " + expected else "badauth"

    def multipart(self):
        http_camera_serving.multipart_jpeg(self, self.jpeg, 2000, 0.1)

    def ok(self):
        self.send(200, "text/plain", b"OK\r\n")

    def bad(self):
        self.send(400, "text/plain", b"Bad Request\r\n")

    def picture(self):
        self.send(200, "image/jpeg", self.jpeg)

    def sony(self, path, query):
        if path == "/image":
            self.multipart()
        elif path == "/command/inquiry.cgi" and query == "inq=presetposition":
            self.send(200, "text/plain", SONY_PRESETS)
        elif path == "/command/ptzf.cgi":
            known = re.fullmatch(r"relative=(0[1-46-9]03|1[01]04)", query)
            self.ok() if known else self.bad()
        elif path == "/command/presetposition.cgi":
            known = re.fullmatch(r"PresetCall=([125])", query)
            self.ok() if known else self.bad()
        else:
            self.send(404, "text/plain", b"Not Found\r\n")

    def mobotix(self, path, query):
        if path == "/cgi-bin/image.jpg":
            known = re.fullmatch(r"size=\d+x\d+&quality=(40|55|70)&textdisplay=disable", query)
            self.picture() if known else self.bad()
        elif path in ("/record/current.jpg", "/simulated"):
            self.picture()
        elif path == "/server/events/":
            self.send(200, "text/html", MOBOTIX_EVENTS)
        else:
            self.send(404, "text/plain", b"Not Found\r\n")

    def cnb(self, path, query):
        if path == "/cgi-bin/Param.cgi" and query == "action=list":
            self.send(200, "text/plain", CNB_PARAMETERS)
        elif path == "/cgi-bin/Param.cgi" and query == "action=update&event.enableflag=1":
            self.ok()
        elif path == "/jpg/image.jpg":
            self.picture()
        elif path == "/cnb-cgi/ptzCtl":
            known = re.fullmatch(r"cmd=(6[579]|7[13579]|5[35])&ps=4&ts=4|cmd=255|cmd=102&pr=\d+", query)
            self.ok() if known else self.bad()
        else:
            self.send(404, "text/plain", b"Not Found\r\n")

    def jvc(self, path, query):
        if path == "/api/video":
            known = re.fullmatch(r"encode=jpeg(&framerate=([1-9]|10))?", query)
            self.picture() if known else self.bad()
        elif path == "/api/param":
            step = r"camera\.motion\.(pan|tilt|zoom)=[+-]5\.00"
            known = (re.fullmatch(step + "(&" + step + ")?", query)
                     or re.fullmatch(r"camera\.position([1-9]|10)\.status=goto", query))
            self.ok() if known else self.bad()
        else:
            self.send(404, "text/plain", b"Not Found\r\n")

    def do_GET(self):
        state = self.authorisation()
        with open(self.args.log, "a") as log:
            log.write("%s %s\n" % (self.path, state))
        if self.args.user is not None and state != "auth":
            self.send(401, "text/html", b"<html><body>401 Unauthorized</body></html>",
                      [("WWW-Authenticate", 'Basic realm="%s camera"' % self.args.vendor)])
            return
        url = urllib.parse.urlsplit(self.path)
        getattr(self, self.args.vendor)(url.path, url.query)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--vendor", choices=("sony", "mobotix", "cnb", "jvc"), required=True)
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--log", default="/dev/null")
    parser.add_argument("--user")
    parser.add_argument("--password")
    Camera.args = parser.parse_args()
    with open(Camera.args.jpeg, "rb") as f:
        Camera.jpeg = f.read()
    return http_camera_serving.serve(Camera, Camera.args.port)


if __name__ == "__main__":
    sys.exit(main())
