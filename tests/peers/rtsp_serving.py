"""Serving GStreamer RTSP mounts on 127.0.0.1, shared by the loopback
cameras of the tests and the benchmarks: the server, a shared mount, and the
run that prints READY (or the bound port) once it listens and ends on SIGTERM or SIGINT."""

import os
import signal
import subprocess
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


SERVING_CHILD = "QV_RTSP_SERVING_CHILD"


def respawning(with_port):
    """Runs this script again as a child that serves, and starts the child
    again on the port it was bound to whenever a signal it did not ask for
    ends it. GStreamer's RTSP server of this distribution aborts the whole
    process on an assertion that some request sequences reach (fixed in later
    versions); a camera that goes away for good would fail a test that is not
    about it. Each restart is written to stderr.

    with_port(arguments, port) gives the script's arguments with the port
    replaced. Returns None in the child, which then serves; in the
    supervisor, the exit status to end with once the child ended on its own
    or after SIGTERM or SIGINT (which it passes on)."""
    if os.environ.get(SERVING_CHILD):
        return None
    environment = dict(os.environ, **{SERVING_CHILD: "1"})
    state = {"child": None, "stopping": False}

    def stop(signum, _frame):
        state["stopping"] = True
        if state["child"] is not None:
            state["child"].send_signal(signum)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    arguments = sys.argv
    port = None
    while True:
        child = subprocess.Popen([sys.executable] + arguments, stdout=subprocess.PIPE, env=environment, text=True)
        state["child"] = child
        line = child.stdout.readline()
        if port is None:
            if not line:
                return child.wait()
            port = line.strip()
            print(port, flush=True)
            arguments = with_port(sys.argv, port)
        status = child.wait()
        if state["stopping"] or status >= 0:
            return max(status, 0)
        print("the RTSP server died of signal %d; serving port %s again" % (-status, port), file=sys.stderr,
              flush=True)
