#!/bin/bash
# A 4 x 4 grid of tiles bound to sixteen cameras of a running qvrecorder, on a
# display of its own (Xvfb), against sixteen ffmpeg processes decoding the
# same camera streams, one after the other in the same run:
#   tiles   qv_tile_grid_bench: sixteen tiles fetching their cameras' live
#           video from the recorder, decoding and painting it; its CPU (user
#           + system, percent of one core, after a warm-up), peak and final
#           RSS and the pictures each tile showed per second (measured by the
#           program itself from /proc/self; the recorder is another process
#           and is not counted)
#   ffmpeg  `ffmpeg -v error -i rtsp://CAMERA -f null -` per camera, straight
#           from the cameras, for the same time; its CPU from /proc
# Prints the ratio tiles / ffmpeg (goal 1.3 or less) and whether every tile
# showed its camera's 25 pictures a second.
#
#   ninja -C build qv_tile_grid_bench qvrecorder
#   bench/TileGrid/run.sh BUILD [SECONDS, 60] [CAMERAS, 16]
#
# Each camera is a loopback GStreamer RTSP server (bench/WholeRecorder/
# file_camera.py) playing 1280 x 720 H.264 at 25 pictures a second (about
# 3 Mbit/s, a key frame every 2 s, no B-frames), made once with ffmpeg's
# libx264; the cameras' own CPU is not counted. The recorder records them
# always, motion analysis off.
#
# Environment: QV_BENCH_WARMUP (seconds left out at the start, default 15),
# QV_BENCH_PORT (first camera port, default 22554), QV_BENCH_WORK (work
# folder, kept; default a new temporary one, removed at the end).
# Needs xvfb-run, ffmpeg with libx264, curl, python3-gi with the GStreamer
# RTSP server library.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
cameras=${3:-16}
warmup=${QV_BENCH_WARMUP:-15}
port0=${QV_BENCH_PORT:-22554}
rate=25
bench="$build/bench/TileGrid/qv_tile_grid_bench"
recorder="$build/src/app/recorder/qvrecorder"
camera_script="$here/../WholeRecorder/file_camera.py"
ticks_per_second=$(getconf CLK_TCK)
for tool in "$bench" "$recorder"; do
    [ -x "$tool" ] || { echo "missing $tool: build qv_tile_grid_bench and qvrecorder first" >&2; exit 2; }
done
for program in xvfb-run ffmpeg curl; do
    command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 2; }
done
if [ -n "${QV_BENCH_WORK:-}" ]; then
    work=$QV_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv_tile_grid.XXXXXX")
fi

camera_pids=()
recorder_pid=""
ffmpeg_pids=()
cleanup() {
    for pid in "${ffmpeg_pids[@]}" $recorder_pid "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
echo "work folder $work; $cameras cameras, $seconds s after $warmup s of warm-up; $(nproc) cores"

# The movie: 20 s encoded once, repeated without re-encoding for longer
# than a run.
clip="$work/clip_720p25.mp4"
if [ ! -s "$clip" ]; then
    echo "encoding the 720p clip..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=$rate,noise=alls=6:allf=t" -t 20 \
        -c:v libx264 -preset veryfast -b:v 3M -maxrate 3M -bufsize 6M -g 50 -bf 0 -pix_fmt yuv420p \
        -movflags +faststart "$clip"
fi
loops=$(((warmup + seconds + 60) / 20 + 1))
movie="$work/movie-$loops.mp4"
[ -s "$movie" ] || ffmpeg -v error -y -stream_loop "$loops" -i "$clip" -c copy -movflags +faststart "$movie"

url() { echo "rtsp://127.0.0.1:$(($1 + port0))/cam"; }
start_cameras() {
    camera_pids=()
    for ((i = 0; i < cameras; ++i)); do
        "$camera_script" --port $((port0 + i)) --file "$movie" >"$work/camera-$i.txt" 2>&1 &
        camera_pids+=($!)
    done
    for ((i = 0; i < cameras; ++i)); do
        for _ in $(seq 100); do grep -q READY "$work/camera-$i.txt" && break; sleep 0.1; done
        grep -q READY "$work/camera-$i.txt" || { echo "camera $i did not start:" >&2; cat "$work/camera-$i.txt" >&2; exit 1; }
    done
}
stop_cameras() {
    for pid in "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${camera_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    camera_pids=()
}
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# 1. The tiles.
echo "$(date -u +%H:%M:%S) tiles..."
start_cameras
dir="$work/recorder"
rm -rf "$dir"; mkdir -p "$dir"
http=$(free_port)
XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/unused" \
    "$recorder" --data "$dir/data" --http-port "$http" --https-port $((http + 1)) >"$dir/console.txt" 2>&1 &
recorder_pid=$!
for _ in $(seq 300); do grep -q "local access token in" "$dir/console.txt" && break; sleep 0.1; done
token_file=$(sed -n 's/.*local access token in //p' "$dir/console.txt" | head -1)
[ -s "$token_file" ] || { echo "the recorder did not start:" >&2; cat "$dir/console.txt" >&2; exit 1; }
ids=()
for ((i = 0; i < cameras; ++i)); do
    # The token goes to curl on its standard input, not its command line.
    reply=$(printf 'user = ":%s"\n' "$(cat "$token_file")" | curl -s --max-time 20 -K - -X POST \
        -d "{\"DeviceType\": \" IpCamera.rtsp\", \"Name\": \"Bench $((i + 1))\", \"StreamUri\": \"$(url $i)\", \"Schedule\": 1, \"ServerMotionDetection\": 0}" \
        "http://127.0.0.1:$http/qvnvr/devices")
    id=$(echo "$reply" | sed -n 's/.*"id": "\(-\?[0-9]\+\)".*/\1/p' | head -1)
    [ -n "$id" ] && [ "$id" -ge 0 ] || { echo "cannot add camera $i: $reply" >&2; exit 1; }
    ids+=("$id")
done
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb \
    "$bench" "$http" "$token_file" "$seconds" "$warmup" "${ids[@]}" >"$work/tiles.txt" 2>"$work/tiles-log.txt" ||
    { echo "the grid failed:" >&2; tail -20 "$work/tiles-log.txt" >&2; exit 1; }
kill -TERM "$recorder_pid"; wait "$recorder_pid" || true
recorder_pid=""
stop_cameras
rm -rf "$dir/data"
cat "$work/tiles.txt"

# 2. ffmpeg, on fresh cameras, for the same time.
echo "$(date -u +%H:%M:%S) ffmpeg..."
start_cameras
for ((i = 0; i < cameras; ++i)); do
    ffmpeg -nostdin -v error -i "$(url $i)" -f null - >"$work/ffmpeg-$i.txt" 2>&1 &
    ffmpeg_pids+=($!)
done
sleep "$warmup"
at_start=0
for pid in "${ffmpeg_pids[@]}"; do at_start=$((at_start + $(cpu_ticks "$pid"))); done
begin=$(date +%s.%N)
sleep "$seconds"
at_end=0
alive=0
for pid in "${ffmpeg_pids[@]}"; do
    [ -r "/proc/$pid/stat" ] && alive=$((alive + 1))
    at_end=$((at_end + $(cpu_ticks "$pid")))
done
span=$(echo "$(date +%s.%N) - $begin" | bc)
kill "${ffmpeg_pids[@]}" 2>/dev/null || true
for pid in "${ffmpeg_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
ffmpeg_pids=()
stop_cameras

awk -v tc="$ticks_per_second" -v d=$((at_end - at_start)) -v s="$span" -v alive="$alive" -v n="$cameras" \
    -v rate="$rate" '
    /^cpu_percent/ { tiles = $2 }
    /^tile / { ++tiles_seen; if ($8 < rate * 0.95) ++slow }
    END {
        ff = 100 * d / tc / s
        printf "tiles  cpu %.1f %% of one core\n", tiles
        printf "ffmpeg cpu %.1f %% of one core (%d of %d still running at the end)\n", ff, alive, n
        if (ff > 0) printf "cpu ratio tiles/ffmpeg %.2f (goal 1.3 or less)\n", tiles / ff
        printf "every tile at its camera rate (%d, within 5 %%): %s\n", rate,
            (tiles_seen == n && slow == 0) ? "yes" : "no (" slow + 0 " of " tiles_seen + 0 " below)"
    }' "$work/tiles.txt"
