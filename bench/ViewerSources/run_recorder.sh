#!/bin/bash
# The issue's scale for run.sh: sixteen live sources of one qvrecorder, each
# the live video of a camera playing a 1080p H.264 movie of 4 Mbit/s at 25
# pictures a second (a loopback GStreamer RTSP server per camera, as in
# bench/WholeRecorder), read by the viewer's sources with no display and then
# by sixteen `curl -N`.
#
#   run_recorder.sh <build dir> [seconds per run, 60] [cameras, 16]
#
# Environment: QV_BENCH_WORK (work folder, kept; default a new temporary
# one, removed at the end). The recorder, the cameras and the clip are not
# counted; only the readers are.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
cameras=${3:-16}
recorder="$build/src/app/recorder/qvrecorder"
[ -x "$recorder" ] || { echo "missing $recorder: build first" >&2; exit 2; }
[ -x "$build/bench/ViewerSources/qv_viewer_sources_bench" ] || { echo "missing the bench program" >&2; exit 2; }
if [ -n "${QV_BENCH_WORK:-}" ]; then
    work=$QV_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv_viewer_sources.XXXXXX")
fi
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# One minute encoded at 4 Mbit/s with a key frame a second, repeated without
# re-encoding for longer than both runs and the start.
if [ ! -s "$work/clip.mp4" ]; then
    echo "encoding the 1080p clip..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25" -t 60 -c:v libx264 -preset veryfast \
        -b:v 4M -maxrate 4M -bufsize 4M -pix_fmt yuv420p \
        -x264-params "bframes=0:keyint=25:min-keyint=25:scenecut=0" -movflags +faststart "$work/clip.mp4"
fi
loops=$(( (2 * seconds + 180) / 60 ))
if [ ! -s "$work/movie-$loops.mp4" ]; then
    ffmpeg -v error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy -movflags +faststart \
        "$work/movie-$loops.mp4"
fi

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

camera_ports=()
for ((i = 0; i < cameras; ++i)); do
    port=$(free_port)
    "$here/../WholeRecorder/file_camera.py" --port "$port" --file "$work/movie-$loops.mp4" >"$work/camera-$i.txt" 2>&1 &
    pids+=($!)
    camera_ports+=("$port")
done
for ((i = 0; i < cameras; ++i)); do
    for _ in $(seq 100); do grep -q READY "$work/camera-$i.txt" && break; sleep 0.1; done
    grep -q READY "$work/camera-$i.txt" || { echo "camera $i did not start" >&2; cat "$work/camera-$i.txt" >&2; exit 1; }
done

rm -rf "$work/recorder"
mkdir -p "$work/recorder"
XDG_STATE_HOME="$work/recorder/state" XDG_DATA_HOME="$work/recorder/unused" \
    "$recorder" --data "$work/recorder/data" --system-picked-ports --http-port 47001 --https-port 0 \
    >"$work/recorder/console.txt" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q "local access token in" "$work/recorder/console.txt" && break; sleep 0.1; done
http=$(sed -n 's|.*listening on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/recorder/console.txt" | head -1)
[ -n "$http" ] || { echo "qvrecorder did not start" >&2; cat "$work/recorder/console.txt" >&2; exit 1; }
token=$(tr -d '\r\n' <"$work/recorder/data/local_access_token")
api() {  # method path [body]: the token through a config on stdin
    printf 'user = ":%s"\n' "$token" | curl -s -K - -X "$1" ${3:+-d "$3"} "http://127.0.0.1:$http$2"
}

urls=()
ids=()
for ((i = 0; i < cameras; ++i)); do
    reply=$(api POST /qvnvr/devices "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Cam $i\", \"StreamUri\": \"rtsp://127.0.0.1:${camera_ports[$i]}/cam\", \"ServerMotionDetection\": 0}")
    id=$(echo "$reply" | sed -n 's/.*"id": "\([0-9]*\)".*/\1/p')
    [ -n "$id" ] || { echo "camera $i not added: $reply" >&2; exit 1; }
    ids+=("$id")
    # The recorder API's live request (101) for this camera.
    urls+=("http://127.0.0.1:$http/qvnvr/video/live/video/$id?uuid=bench-$i&audio=1")
done
# Every camera delivers 1080p video before the runs begin.
for ((i = 0; i < cameras; ++i)); do
    for _ in $(seq 300); do
        api GET "/qvnvr/status/camera/${ids[$i]}" | grep -q '"resolution": "1920x1080"' && break
        sleep 0.2
    done
done
echo "$(date -u +%H:%M:%S) $cameras cameras of 1920x1080 H.264 at 4 Mbit/s; $seconds s per run; load $(cut -d' ' -f1-3 /proc/loadavg)"

QV_BENCH_PASSWORD=$token "$here/run.sh" "$build" "$seconds" "" "${urls[@]}"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
