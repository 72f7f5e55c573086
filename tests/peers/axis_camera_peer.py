#!/usr/bin/python3
"""An Axis camera for end-to-end tests, on python3's standard library.

Serves one VAPIX generation on 127.0.0.1; the paths of newer generations
answer 404, as on an older camera:
  3: /axis-cgi/param.cgi?action=list, /axis-cgi/mjpg/video.cgi (MJPEG stream),
     /axis-cgi/com/ptz.cgi, /axis-cgi/jpg/image.cgi
  2: /axis-cgi/view/param.cgi?action=list, /axis-cgi/jpg/image.cgi, /axis-cgi/com/ptz.cgi
  1: /axis-cgi/jpg/image.cgi only
Paths of newer generations and unknown paths answer --unknown-status (404
unless told; some old firmware answers 200 with a page). The parameter list reports --sources video sources, two resolutions, a model
name, and with --ptz PTZ keys with a preset list (1 Door, 2 Gate). Pictures
are the JPEG file given with --jpeg. Each request's path and query is appended
to --log, one line each.

    axis_camera_peer.py PORT --generation {1,2,3} [--sources N] [--ptz] --jpeg FILE --log FILE
                        [--unknown-status 404]

PORT 0 binds a free port and prints it as the first line on stdout.
"""

import argparse
import http.server
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import http_camera_serving  # noqa: E402


class Camera(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    args = None
    jpeg = b""

    def log_message(self, *unused):
        pass

    def send(self, status, content_type, data):
        http_camera_serving.send(self, status, content_type, data)

    def not_found(self):
        # Some old firmware answers an unknown CGI with a page and status 200.
        status = self.args.unknown_status
        self.send(status, "text/html", b"<html><head><title>%d</title></head><body><h1>No such page</h1>"
                                       b"</body></html>" % status)

    def parameter_list(self):
        lines = ["root.Brand.Brand=AXIS",
                 "root.Brand.ProdShortName=AXIS Q6000-E",
                 "root.ImageSource.NbrOfSources=%d" % self.args.sources,
                 "root.Properties.Image.Resolution=640x480,320x240",
                 "root.Motion.M0.Name=DefaultWindow",
                 "root.Audio.A0.Enabled=no"]
        if self.args.ptz:
            lines += ["root.PTZ.BoaProtPTZOperator=password",
                      "root.PTZ.PresetPos.P1.Label=Door",
                      "root.PTZ.PresetPos.P1.Pan=10",
                      "root.PTZ.PresetPos.P2.Label=Gate"]
        return ("\r\n".join(lines) + "\r\n").encode()

    def mjpeg(self):
        http_camera_serving.multipart_jpeg(self, self.jpeg, 200, 0.05)

    def do_GET(self):
        with open(self.args.log, "a") as log:
            log.write(self.path + "\n")
        url = urllib.parse.urlsplit(self.path)
        generation = self.args.generation
        if url.path == "/axis-cgi/param.cgi" and generation == 3:
            self.send(200, "text/plain", self.parameter_list())
        elif url.path == "/axis-cgi/view/param.cgi" and generation == 2:
            self.send(200, "text/plain", self.parameter_list())
        elif url.path == "/axis-cgi/mjpg/video.cgi" and generation == 3:
            self.mjpeg()
        elif url.path == "/axis-cgi/jpg/image.cgi":
            self.send(200, "image/jpeg", self.jpeg)
        elif url.path == "/axis-cgi/com/ptz.cgi" and generation >= 2:
            self.send(200, "text/plain", b"")
        else:
            self.not_found()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--generation", type=int, choices=(1, 2, 3), default=3)
    parser.add_argument("--sources", type=int, default=1)
    parser.add_argument("--ptz", action="store_true")
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--log", default="/dev/null")
    parser.add_argument("--unknown-status", type=int, default=404)
    Camera.args = parser.parse_args()
    with open(Camera.args.jpeg, "rb") as f:
        Camera.jpeg = f.read()
    return http_camera_serving.serve(Camera, Camera.args.port)


if __name__ == "__main__":
    sys.exit(main())
