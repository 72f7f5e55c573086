#!/usr/bin/python3
"""A cheap RTSP camera for the recording benchmark: a GStreamer RTSP server
on 127.0.0.1 that plays an H.264 clip in a loop without re-encoding.

The clip is an Annex-B elementary stream with an access unit delimiter in
front of every picture (x264's aud=1); it is mapped once and each picture is
pushed as it is, stamped at the clip's frame rate, so the looped stream keeps
a steady clock. identity sync=true paces the pictures in real time. The
mount /h264 is shared: every client joins the one running stream.

    rtsp_file_camera.py --port PORT --clip FILE [--fps 30]
"""

import argparse
import mmap
import os
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "peers"))
import rtsp_serving  # noqa: E402

AUD_START = b"\x00\x00\x00\x01\x09"


def access_units(data):
    """Offsets [start, end) of each access unit, split at its delimiter."""
    starts = []
    pos = data.find(AUD_START)
    while pos >= 0:
        starts.append(pos)
        pos = data.find(AUD_START, pos + len(AUD_START))
    return [(s, e) for s, e in zip(starts, starts[1:] + [len(data)])]


class Player:
    """Feeds one appsrc: picture after picture, the clip over and over."""

    def __init__(self, data, units, fps):
        self.data = data
        self.units = units
        self.duration = Gst.SECOND // fps
        self.index = 0

    def need_data(self, src, _length):
        start, end = self.units[self.index % len(self.units)]
        buf = Gst.Buffer.new_wrapped(bytes(self.data[start:end]))
        buf.pts = buf.dts = self.index * self.duration
        buf.duration = self.duration
        self.index += 1
        src.emit("push-buffer", buf)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--clip", required=True)
    parser.add_argument("--fps", type=int, default=30)
    args = parser.parse_args()

    Gst.init(None)
    with open(args.clip, "rb") as f:
        data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    units = access_units(data)
    if not units:
        print("no access unit delimiters in " + args.clip, file=sys.stderr)
        return 2

    server = rtsp_serving.make_server(args.port)
    factory = rtsp_serving.shared_factory(
        "( appsrc name=src is-live=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au,framerate=%d/1 "
        "! identity sync=true ! h264parse "
        "! rtph264pay name=pay0 pt=96 config-interval=-1 )" % args.fps)

    def configure(_factory, media):
        src = media.get_element().get_by_name("src")
        src.connect("need-data", Player(data, units, args.fps).need_data)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory("/h264", factory)
    return rtsp_serving.run(server, args.port)


if __name__ == "__main__":
    sys.exit(main())
