#!/usr/bin/python3
"""A whole camera-type detection against a running qvrecorder.

Runs the given qvrecorder binary on its own data with one recording MJPEG
camera (ffmpeg, 25 pictures a second) whose live video it watches, and a
Python HTTP camera (tests/peers/detect_http_camera.py) that answers at the
snapshot and MJPEG paths of several catalogue models, with Basic and Digest
authentication. It then starts a detection through the API and measures, over
every snapshot and stream probe of the catalogue:

  - the wall time from the start request until the status says completed;
  - the recorder's CPU time over the same span (user + system, /proc);
  - the largest gap between live pictures of the recording camera during
    the detection, next to the largest gap in as long a span before it.

Goals: under 30 s wall time, under 2 s of CPU, and a largest gap no more
than 200 ms above the one without a detection. Usage:
  detection_bench.py PROGRAM [--keep]
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PICTURE_RATE = 25
USER = "adm"
PASSWORD = "p@ss:w0rd"
HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA = os.path.join(HERE, "..", "..", "tests", "peers", "detect_http_camera.py")
PICTURE = os.path.join(HERE, "..", "..", "tests", "data", "jpeg", "testsrc_320x240_420.jpg")
DETECTION_LIMIT = 300

# The recorder under test and the live-picture reader of the service-stall
# benchmark.
sys.path.insert(0, os.path.join(HERE, "..", "Api"))
from service_stall_bench import LiveReader, Recorder, free_port  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="qv-detect-")
    mjpeg_port = free_port()
    mjpeg = subprocess.Popen(
        ["/bin/sh", "-c",
         f"while :; do ffmpeg -nostdin -loglevel error -re -f lavfi -i testsrc=s=320x240:r={PICTURE_RATE} "
         f"-f mpjpeg -listen 1 http://127.0.0.1:{mjpeg_port}/; sleep 0.1; done"],
        start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    camera = subprocess.Popen(
        ["/usr/bin/python3", CAMERA, "0", "--picture", PICTURE, "--user", USER, "--password", PASSWORD,
         "--snapshot", "/imagep/picture.jpg=basic", "--snapshot", "/cgi-bin/video.jpg=digest",
         "--snapshot", "/jpg/image.jpg=basic", "--mjpeg", "/cgi/mjpg/mjpeg.cgi=digest",
         "--mjpeg", "/video.cgi=basic"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    camera_port = int(camera.stdout.readline())
    recorder = Recorder(os.path.abspath(args.program), root, free_port())
    try:
        status, body = recorder.request("POST", "/qvnvr/devices", json.dumps(
            {"DeviceType": " IpCamera.mjpeg", "Name": "Gate",
             "StreamUri": f"http://127.0.0.1:{mjpeg_port}/", "Schedule": 1}))
        camera_id = int(re.search(rb'"id":\s*"(-?\d+)"', body).group(1)) if b'"id"' in body else 1
        reader = None
        deadline = time.time() + 30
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

        cpu_before = cpu_seconds(recorder.process.pid)
        started = time.monotonic()
        status, body = recorder.request("POST", "/qvnvr/cameratypes/detect", json.dumps(
            {"Address": f"127.0.0.1:{camera_port}", "UserName": USER, "Password": PASSWORD}))
        job = json.loads(body)["id"]
        reply = {}
        while time.monotonic() - started < DETECTION_LIMIT:
            status, body = recorder.request("GET", f"/qvnvr/cameratypes/detect/{job}")
            reply = json.loads(body)
            if reply.get("completed") == "true":
                break
            time.sleep(0.05)
        ended = time.monotonic()
        cpu = cpu_seconds(recorder.process.pid) - cpu_before
        wall = ended - started
        # The same span right before the detection, for comparison.
        quiet_gap, quiet_pictures = reader.largest_gap(max(started - wall, started - 60), started)
        busy_gap, busy_pictures = reader.largest_gap(started, ended)
        found = reply.get("found") or []
        print(f"drivers probed:            {reply.get('current')} of {reply.get('max')}, "
              f"completed {reply.get('completed')}")
        print(f"drivers found:             {len(found)}")
        print(f"detection wall time:       {wall:.2f} s (goal < 30 s)")
        print(f"recorder CPU during it:    {cpu:.2f} s (goal < 2 s)")
        print(f"largest live gap, quiet:   {quiet_gap * 1000:.0f} ms over {quiet_pictures} pictures")
        print(f"largest live gap, probing: {busy_gap * 1000:.0f} ms over {busy_pictures} pictures "
              f"(goal < quiet + 200 ms)")
        reader.done = True
    finally:
        recorder.stop()
        camera.terminate()
        camera.wait()
        os.killpg(mjpeg.pid, signal.SIGTERM)
        mjpeg.wait()
        if args.keep:
            print("data kept in", root)
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
