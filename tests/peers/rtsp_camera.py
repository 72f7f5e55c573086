#!/usr/bin/python3
"""An RTSP camera for the tests: GStreamer's RTSP server on 127.0.0.1.

Usage: rtsp_camera.py PORT [options]     (PORT 0: the system picks one)
       rtsp_camera.py --check     exits 0 when every element it uses exists

  --path PATH          the stream's path (default /stream)
  --video KIND         h264 (default), jpeg or none
  --audio              adds a G.711 mu-law audio stream (payload type 0)
  --user NAME          demands credentials for this user ...
  --password TEXT      ... with this password (any characters)
  --auth METHOD        digest (default) or basic: the challenge the camera
                       answers an unauthenticated request with
  --log-requests FILE  appends one line per DESCRIBE, SETUP, PLAY and
                       TEARDOWN request it handles (the method name), written
                       out at once, so that a test can count them

Once it listens, the camera prints the port it is bound to as the first line
on stdout. The server runs until it gets SIGTERM or SIGINT. Every stream is generated
(videotestsrc, audiotestsrc); the H.264 stream carries its parameter sets in
the SDP (sprop-parameter-sets) and in band.
"""

import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = {
    "h264": "videotestsrc is-live=true pattern=ball "
    "! video/x-raw,width=320,height=240,framerate=15/1 "
    "! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 "
    "! rtph264pay name=pay{n} pt=96 config-interval=1",
    "jpeg": "videotestsrc is-live=true "
    "! video/x-raw,format=I420,width=320,height=240,framerate=10/1 "
    "! jpegenc ! rtpjpegpay name=pay{n} pt=26",
}
AUDIO = (
    "audiotestsrc is-live=true wave=sine "
    "! audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay{n} pt=0"
)
ROLE = "camera-user"
LOGGED_REQUESTS = ["describe", "setup", "play", "teardown"]
ELEMENTS = ["videotestsrc", "x264enc", "rtph264pay", "jpegenc", "rtpjpegpay", "audiotestsrc", "mulawenc",
            "rtppcmupay"]


def launch_text(video, audio):
    parts = []
    if video != "none":
        parts.append(VIDEO[video].format(n=len(parts)))
    if audio:
        parts.append(AUDIO.format(n=len(parts)))
    if not parts:
        sys.exit("rtsp_camera.py: nothing to stream")
    return "( " + " ".join(parts) + " )"


def log_requests(server, path):
    """Writes the method of every logged request to the file at path."""
    log = open(path, "a", buffering=1)

    def on_request(_client, _context, method):
        log.write(method + "\n")

    def on_client(_server, client):
        for name in LOGGED_REQUESTS:
            client.connect(name + "-request", on_request, name.upper())

    server.connect("client-connected", on_client)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int, nargs="?")
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--path", default="/stream")
    parser.add_argument("--video", default="h264", choices=["h264", "jpeg", "none"])
    parser.add_argument("--audio", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--auth", default="digest", choices=["digest", "basic"])
    parser.add_argument("--log-requests")
    args = parser.parse_args()

    Gst.init(None)
    if args.check:
        missing = [name for name in ELEMENTS if Gst.ElementFactory.find(name) is None]
        if missing:
            print("missing GStreamer elements: " + ", ".join(missing))
        return 1 if missing else 0
    if args.port is None:
        sys.exit("rtsp_camera.py: no port")

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch_text(args.video, args.audio))
    factory.set_shared(True)

    if args.user is not None:
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", ROLE)
        # One method at a time: PyGObject cannot combine the method values.
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        permissions = Gst.Structure.from_string(
            ROLE + ", media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
        )[0]
        factory.add_role_from_structure(permissions)

    if args.log_requests:
        log_requests(server, args.log_requests)

    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        sys.exit("rtsp_camera.py: cannot listen on 127.0.0.1:%d" % args.port)

    print(server.get_bound_port(), flush=True)

    loop = GLib.MainLoop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signum, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
