#!/usr/bin/python3
"""A loopback RTSP camera that plays an H.264 movie file in real time.

    file_camera.py --port PORT --file MOVIE.mp4

Serves rtsp://127.0.0.1:PORT/cam (RTP payload type 96) over UDP and
interleaved TCP; every client shares one playback that starts with the first.
Prints READY once it listens.
"""

import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers"))
import rtsp_serving  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--file", required=True)
    args = parser.parse_args()

    Gst.init(None)
    server = rtsp_serving.make_server(args.port)
    location = args.file.replace("\\", "\\\\").replace('"', '\\"')
    server.get_mount_points().add_factory(
        "/cam", rtsp_serving.shared_factory('( filesrc location="%s" ! qtdemux ! h264parse '
                                            '! rtph264pay name=pay0 pt=96 config-interval=-1 )' % location))
    return rtsp_serving.run(server, args.port)


if __name__ == "__main__":
    sys.exit(main())
