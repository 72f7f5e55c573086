"""Serving GStreamer RTSP mounts on 127.0.0.1, shared by the loopback
cameras of the tests and the benchmarks: the server, a shared mount, and the
run that prints READY (or the bound port) once it listens and ends on SIGTERM or SIGINT."""

import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, GstRtspServer  # noqa: E402


def make_server(port):
    """An RTSP server for 127.0.0.1:port (listening only once run)."""
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(port))
    return server


def shared_factory(launch):
    """A mount playing the launch line; later clients join the running stream."""
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    return factory


def run(server, port, report_port=False):
    """Listens, prints READY (with report_port, the port it is bound to,
    which the system picked when `port` is 0) and serves until SIGTERM or
    SIGINT. The exit status: 0, or 3 when the port cannot be listened on."""
    if server.attach(None) == 0:
        print("cannot listen on port %d" % port, file=sys.stderr)
        return 3
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    print(server.get_bound_port() if report_port else "READY", flush=True)
    loop.run()
    return 0
