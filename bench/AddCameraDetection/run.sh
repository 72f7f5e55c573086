#!/bin/bash
# Driver detection of a GStreamer RTSP camera through the add-camera wizard:
# the time from Next on the credentials page (then "Detect Compatible
# Driver") until the detection sheet lists a driver, against the floor of
# the recorder's detector driven directly with curl (create, then ask for
# its status every 50 ms until it reports a driver). Goal: the wizard within
# 1.2 times the floor (its polls come 1.0 s after each reply).
#
#   bench/AddCameraDetection/run.sh <build dir> [runs, 3]
#
# Needs python3-gi with the GStreamer RTSP server. The camera listens on a
# port the system picks, which is typed with the address.
# Environment: QV_BENCH_WORK (work folder, kept; default a new temporary
# one, removed at the end).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
recorder="$build/src/app/recorder/qvrecorder"
bin="$build/bench/AddCameraDetection/qv_add_camera_detection_bench"
camera="$here/../../tests/peers/rtsp_gst_camera.py"
[ -x "$recorder" ] || { echo "missing $recorder: build first" >&2; exit 2; }
[ -x "$bin" ] || { echo "missing $bin: build first" >&2; exit 2; }
if [ -n "${QV_BENCH_WORK:-}" ]; then
    work=$QV_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv_add_camera_detection.XXXXXX")
fi
pid=
cam=
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    [ -z "$cam" ] || kill "$cam" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

/usr/bin/python3 "$camera" --port 0 >"$work/camera.txt" 2>"$work/camera.err" &
cam=$!
for _ in $(seq 100); do [ -s "$work/camera.txt" ] && break; sleep 0.1; done
camport=$(head -1 "$work/camera.txt")
[ -n "$camport" ] || { echo "the RTSP camera did not start" >&2; cat "$work/camera.err" >&2; exit 1; }

rm -rf "$work/recorder"
mkdir -p "$work/recorder"
XDG_STATE_HOME="$work/recorder/state" XDG_DATA_HOME="$work/recorder/unused" \
    "$recorder" --data "$work/recorder/data" --system-picked-ports >"$work/recorder/console.txt" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "local access token in" "$work/recorder/console.txt" && break; sleep 0.1; done
http=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/recorder/console.txt" | head -1)
[ -n "$http" ] || { echo "qvrecorder did not start" >&2; cat "$work/recorder/console.txt" >&2; exit 1; }
token=$(tr -d '\r\n' <"$work/recorder/data/local_access_token")
echo "$(date -u +%H:%M:%S) $runs runs each; load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "-- the floor: curl creating the detector and asking for its status every 50 ms"
QV_BENCH_PASSWORD=$token /usr/bin/python3 - "$http" "$runs" "$camport" <<'PY'
import json, os, subprocess, sys, time
port, runs, camport = sys.argv[1], int(sys.argv[2]), sys.argv[3]
config = 'user = ":%s"\n' % os.environ["QV_BENCH_PASSWORD"]
def api(method, path, body=None):
    command = ["curl", "-s", "-K", "-", "-X", method, "http://127.0.0.1:%s/qvnvr%s" % (port, path)]
    if body is not None:
        command[4:4] = ["-d", body]
    return json.loads(subprocess.run(command, input=config.encode(), capture_output=True, check=True).stdout)
times = []
for run in range(runs):
    start = time.perf_counter()
    created = api("POST", "/cameratypes/detect", json.dumps({"Address": "http://127.0.0.1:%s" % camport}))
    detector = created["id"]
    while True:
        status = api("GET", "/cameratypes/detect/%s" % detector)
        if status.get("found"):
            break
        if time.perf_counter() - start > 300:
            sys.exit("run %d: no driver within 300 s" % run)
        time.sleep(0.05)
    ms = (time.perf_counter() - start) * 1000
    print("run %d %.0f ms %s" % (run, ms, status["found"][0]["friendlyType"]))
    sys.stdout.flush()
    times.append(ms)
    api("DELETE", "/cameratypes/detect/%s" % detector)
times.sort()
print("median %.0f ms min %.0f ms" % (times[len(times) // 2], times[0]))
PY

echo "-- the wizard: Next, Detect, until the sheet lists a driver"
QV_BENCH_PASSWORD=$token "$bin" 127.0.0.1 "$http" "127.0.0.1:$camport" "$runs"
