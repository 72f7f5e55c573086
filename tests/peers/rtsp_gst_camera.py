#!/usr/bin/python3
"""A camera for end-to-end tests: a GStreamer RTSP server on 127.0.0.1.

Serves /h264 (x264enc, RTP payload type 96), /h264_audio (the same with
G.711 mu-law audio, payload type 0), /jpeg (jpegenc, RFC 2435 payload type
26), /cam/realmonitor (H.264, for URLs with a query such as
/cam/realmonitor?channel=1&subtype=0) and /h264_key60 (H.264 with a key
frame every 60 s) and /ball_left (H.264 of a ball that moves in the left half
of the picture only, the right half black and still) over UDP and interleaved TCP. Every mount but /h264_key60
is shared: later clients join the running stream; each client of
/h264_key60 gets a stream of its own that begins with a key frame. Each --path adds
that path as one more H.264 mount (a camera's own path form, such as
/live/ch00_0). With --user and
--password every request needs Digest authentication. With --request-log
every request's method is appended to that file, one a line. Once it
listens, it prints the port it is bound to as the first line on stdout
(--port 0: a port the system picks). The server runs in a child process
that is started again on the same port if it dies of a signal.

    rtsp_gst_camera.py --port PORT [--user U --password P] [--request-log FILE] [--path PATH ...]
    rtsp_gst_camera.py --check      exits 0 when every element is available
"""

import argparse
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import Gst, GstRtsp, GstRtspServer  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rtsp_serving  # noqa: E402

ELEMENTS = ["videotestsrc", "compositor", "x264enc", "rtph264pay", "jpegenc", "rtpjpegpay", "audiotestsrc", "mulawenc",
            "rtppcmupay"]

H264_VIDEO = ("videotestsrc is-live=true pattern=ball "
              "! video/x-raw,width=320,height=240,framerate=15/1 "
              "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 bframes=0 "
              "! video/x-h264,profile=baseline "
              "! rtph264pay name=pay0 pt=96 config-interval=1")
H264 = "( " + H264_VIDEO + " )"
# 15 pictures a second, a key frame every 900.
H264_KEY_60S = "( " + H264_VIDEO.replace("key-int-max=15", "key-int-max=900") + " )"
G711 = ("audiotestsrc is-live=true wave=sine "
        "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0")

# The moving ball in the left 160 columns over a still black picture.
BALL_LEFT = ("( compositor name=mix sink_1::xpos=0 sink_1::ypos=0 "
             "! video/x-raw,width=320,height=240,framerate=15/1 "
             + H264_VIDEO[H264_VIDEO.index("! x264enc"):] + " "
             "videotestsrc is-live=true pattern=black ! video/x-raw,width=320,height=240,framerate=15/1 ! mix. "
             "videotestsrc is-live=true pattern=ball ! video/x-raw,width=160,height=240,framerate=15/1 ! mix. )")

PIPELINES = {
    "/h264": H264,
    "/h264_audio": "( " + H264_VIDEO + " " + G711 + " )",
    "/cam/realmonitor": H264,
    "/jpeg": "( videotestsrc is-live=true "
             "! video/x-raw,format=I420,width=320,height=240,framerate=10/1 "
             "! jpegenc quality=70 ! rtpjpegpay name=pay0 pt=26 )",
    "/h264_key60": H264_KEY_60S,
    "/ball_left": BALL_LEFT,
}
UNSHARED = {"/h264_key60"}


def missing_elements():
    return [name for name in ELEMENTS if Gst.ElementFactory.find(name) is None]


def with_port(arguments, port):
    """The arguments with the value of --port replaced."""
    replaced = list(arguments)
    replaced[replaced.index("--port") + 1] = port
    return replaced


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int)
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--request-log")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--path", action="append", default=[])
    args = parser.parse_args()

    Gst.init(None)
    missing = missing_elements()
    if args.check:
        if missing:
            print("missing GStreamer elements: " + ", ".join(missing))
            return 1
        return 0
    if missing or args.port is None:
        print("cannot serve: " + (", ".join(missing) or "no port"), file=sys.stderr)
        return 2
    supervised = rtsp_serving.respawning(with_port)
    if supervised is not None:
        return supervised

    server = rtsp_serving.make_server(args.port)

    permissions = None
    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
        auth.add_digest(args.user, args.password or "", token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        permissions = GstRtspServer.RTSPPermissions()
        permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
        permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)

    mounts = server.get_mount_points()
    pipelines = dict(PIPELINES)
    for path in args.path:
        pipelines[path] = H264
    for path, launch in pipelines.items():
        factory = rtsp_serving.shared_factory(launch)
        if path in UNSHARED:
            factory.set_shared(False)
        if permissions is not None:
            factory.set_permissions(permissions)
        mounts.add_factory(path, factory)

    if args.request_log:
        log = open(args.request_log, "a", buffering=1)

        def logged(method):
            def handler(client, context):
                log.write(method + "\n")
            return handler

        def on_client(server, client):
            for method in ("options", "describe", "setup", "play", "set-parameter"):
                client.connect(method + "-request", logged(method.upper().replace("-", "_")))

        server.connect("client-connected", on_client)

    return rtsp_serving.run(server, args.port, report_port=True)


if __name__ == "__main__":
    sys.exit(main())
