#!/bin/bash
# A recorder client's login and first camera list from a qvrecorder with 256
# cameras: the time until the list is merged into the client's model, and
# the memory, against the floor of the same request made with curl and
# parsed with python3's json. Goal: under 200 ms on loopback.
#
#   bench/RecorderLogin/run.sh <build dir> [cameras, 256] [runs, 20]
#
# Environment: QV_BENCH_WORK (work folder, kept; default a new temporary
# one, removed at the end). The recorder runs with a data folder of its own;
# its cameras point at a closed port, so they only add to the list.
set -eu
build=$(cd "${1:-build}" && pwd)
cameras=${2:-256}
runs=${3:-20}
recorder="$build/src/app/recorder/qvrecorder"
bin="$build/bench/RecorderLogin/qv_recorder_login_bench"
[ -x "$recorder" ] || { echo "missing $recorder: build first" >&2; exit 2; }
[ -x "$bin" ] || { echo "missing $bin: build first" >&2; exit 2; }
if [ -n "${QV_BENCH_WORK:-}" ]; then
    work=$QV_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv_recorder_login.XXXXXX")
fi
pid=
cleanup() {
    [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$work/recorder"
mkdir -p "$work/recorder"
XDG_STATE_HOME="$work/recorder/state" XDG_DATA_HOME="$work/recorder/unused" \
    "$recorder" --data "$work/recorder/data" --system-picked-ports --http-port 47001 --https-port 0 \
    >"$work/recorder/console.txt" 2>&1 &
pid=$!
for _ in $(seq 300); do grep -q "local access token in" "$work/recorder/console.txt" && break; sleep 0.1; done
http=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/recorder/console.txt" | head -1)
[ -n "$http" ] || { echo "qvrecorder did not start" >&2; cat "$work/recorder/console.txt" >&2; exit 1; }
token=$(tr -d '\r\n' <"$work/recorder/data/local_access_token")
api() {  # method path [body]: the token through a config on stdin
    printf 'user = ":%s"\n' "$token" | curl -s -K - -X "$1" ${3:+-d "$3"} "http://127.0.0.1:$http$2"
}
for ((i = 0; i < cameras; ++i)); do
    reply=$(api POST /qvnvr/devices "{\"DeviceType\": \" IpCamera.mjpeg\", \"Name\": \"Cam $i\", \"StreamUri\": \"http://127.0.0.1:9/cam$i\"}")
    echo "$reply" | grep -q '"id"' || { echo "camera $i not added: $reply" >&2; exit 1; }
done
listed=$(api GET /qvnvr/devices | grep -c '"Id"' || true)
echo "$(date -u +%H:%M:%S) qvrecorder with $listed cameras; $runs runs each; load $(cut -d' ' -f1-3 /proc/loadavg)"

echo "-- the recorder client (login to a merged camera model)"
QV_BENCH_PASSWORD=$token "$bin" 127.0.0.1 "$http" "$runs" | tail -2

echo "-- the floor: curl fetching the list, python3's json parsing it"
QV_BENCH_PASSWORD=$token /usr/bin/python3 - "$http" "$runs" <<'PY'
import json, os, resource, subprocess, sys, time
port, runs = sys.argv[1], int(sys.argv[2])
config = 'user = ":%s"\n' % os.environ["QV_BENCH_PASSWORD"]
times = []
for run in range(runs):
    start = time.perf_counter()
    body = subprocess.run(["curl", "-s", "-K", "-", "http://127.0.0.1:%s/qvnvr/devices" % port],
                          input=config.encode(), capture_output=True, check=True).stdout
    cameras = json.loads(body)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print("median %.2f ms min %.2f ms (%d cameras)" % (times[len(times) // 2], times[0], len(cameras)))
print("peak rss python %d KiB curl %d KiB" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                                            resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
PY
