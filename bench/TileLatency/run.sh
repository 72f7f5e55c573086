#!/bin/bash
# Camera-to-tile latency through the embedded recorder: the time from the
# moment a camera makes a picture to the moment a tile of the viewer has
# painted it and handed it to the display, for sixteen 720p cameras shown in
# a 4 x 4 grid on a display of its own (Xvfb). Goal: p99 under 100 ms.
#
#   ninja -C build qv_tile_latency_bench
#   bench/TileLatency/run.sh BUILD [SECONDS, 60] [CAMERAS, 16]
#
# Each camera is a loopback GStreamer RTSP server (clock_camera.py) that
# makes 1280 x 720 pictures live at 25 a second, draws the wall-clock time in
# milliseconds into the top left corner of each as a block code just before
# it goes to the encoder, and encodes it at once (x264 tuned for zero
# latency: no B-frames, no look-ahead, one slice; 3 Mbit/s high profile, a
# key frame every 2 s). qv_tile_latency_bench starts the recorder service on
# a thread of its own as the viewer starts its embedded recorder, adds the
# cameras to it over its REST API (recorded always, motion analysis off),
# and shows them in tiles that reach the recorder over HTTP on 127.0.0.1 as
# the viewer's tiles do. It reads the code back from the picture each tile
# painted; latency = the time the window update that painted it ended - the
# code's time, on the machine's one wall clock, over every tile after a
# warm-up. A code that does not read cleanly (a cell neither black nor
# white, a wrong guard or CRC) is counted as a misread, not measured.
#
# Prints, besides the bench's own lines (qv_tile_latency_bench's header):
# the load average before and after, the cameras' CPU, and whether p99 is
# under 100 ms. The stages split the latency at the points visible from
# outside the viewer's code: the camera's encoding (its log), camera output
# to the sample reaching the tile's video view (the recorder, its HTTP
# stream and the viewer's network and hand-over to the main thread), the
# view's queue and decoding, the wait for the paint, and the paint's flush.
#
# Environment:
#   QV_BENCH_WARMUP       seconds left out at the start (default 15)
#   QV_BENCH_RTSP_DRIVER  the cameras' RtspDriver: 1 FFmpeg's RTSP client, 2
#                         the recorder's own (default none: FFmpeg's, as for
#                         a generic RTSP camera added with the defaults)
#   QV_BENCH_CAMERA_NICE  the cameras' niceness (default 10: they stand for
#                         devices of their own and yield the CPU to the
#                         recorder and the viewer; their encoding time is
#                         measured either way)
#   QV_BENCH_PORT         first camera port (default 23554)
#   QV_BENCH_WORK         work folder, kept (default a new temporary one,
#                         removed at the end)
# Needs xvfb-run, ffmpeg, python3-gi with the GStreamer RTSP server library
# and x264enc (gstreamer1.0-plugins-ugly).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tile_bench.sh
. "$here/../tile_bench.sh"
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
cameras=${3:-16}
warmup=${QV_BENCH_WARMUP:-15}
port0=${QV_BENCH_PORT:-23554}
camera_nice=${QV_BENCH_CAMERA_NICE:-10}
goal_ms=100
bench="$build/bench/TileLatency/qv_tile_latency_bench"
camera_script="$here/clock_camera.py"
ticks_per_second=$(getconf CLK_TCK)
[ -x "$bench" ] || { echo "missing $bench: build qv_tile_latency_bench first" >&2; exit 2; }
bench_need_programs xvfb-run ffmpeg
bench_work_folder qv_tile_latency

camera_pids=()
cleanup() {
    for pid in "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
echo "work folder $work; $cameras cameras, $seconds s after $warmup s of warm-up; $(nproc) cores"

# What the cameras show under their code: 2 s of a moving test pattern with
# a little sensor noise, raw, played in a loop.
background="$work/background_720p.yuv"
[ -s "$background" ] || ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=2:allf=t" \
    -frames:v 50 -pix_fmt yuv420p -f rawvideo "$background"

rm -f "$work"/frames-*.txt "$work"/camera-*.txt
rm -rf "$work/recorder"
urls=()
for ((i = 0; i < cameras; ++i)); do
    nice -n "$camera_nice" "$camera_script" --port $((port0 + i)) --background "$background" --frames "$work/frames-$i.txt" \
        >"$work/camera-$i.txt" 2>&1 &
    camera_pids+=($!)
    urls+=("rtsp://127.0.0.1:$((port0 + i))/cam")
done
bench_wait_cameras "$cameras"
camera_ticks() {
    local sum=0
    for pid in "${camera_pids[@]}"; do sum=$((sum + $(bench_cpu_ticks "$pid"))); done
    echo "$sum"
}

echo "$(date -u +%H:%M:%S) load before: $(cut -d' ' -f1-3 /proc/loadavg)"
# The cameras' CPU over the counted span, measured beside the bench.
(
    sleep $((warmup + 5))
    a=$(camera_ticks); t0=$(date +%s.%N)
    sleep $((seconds - 5 > 1 ? seconds - 5 : 1))
    b=$(camera_ticks); t1=$(date +%s.%N)
    echo "$b $a $t1 $t0" | awk -v tc="$ticks_per_second" '{ printf "%.0f\n", 100 * ($1 - $2) / tc / ($3 - $4) }' \
        >"$work/camera-cpu.txt"
    echo "$(cut -d' ' -f1-3 /proc/loadavg)" >"$work/load-during.txt"
) &
watcher=$!
XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
    bench_on_display "$work/tiles.txt" "$work/tiles-log.txt" \
    "$bench" ${QV_BENCH_RTSP_DRIVER:+--rtsp-driver "$QV_BENCH_RTSP_DRIVER"} "$work" "$seconds" "$warmup" "${urls[@]}"
wait "$watcher"
echo "$(date -u +%H:%M:%S) load after: $(cut -d' ' -f1-3 /proc/loadavg)" \
    "(near the end of the counted span: $(cat "$work/load-during.txt" 2>/dev/null || echo ?))"
cat "$work/tiles.txt"
echo "cameras cpu $(cat "$work/camera-cpu.txt" 2>/dev/null || echo ?) % of one core (all $cameras)"
awk -v goal="$goal_ms" -v n="$cameras" '
    /^tile / { ++tiles; if ($6 == 0) ++idle }
    /^latency_ms/ { p99 = $9; pictures = $3 }
    /^stage from_camera_output/ { sent = $10 }
    END {
        printf "tiles measured: %d of %d%s\n", tiles - idle, n, idle ? " (" idle " showed nothing)" : ""
        printf "p99 under %d ms: %s (p99 %.1f ms over %d pictures; from the cameras\x27 encoder output %.1f ms)\n",
            goal, (pictures > 0 && p99 < goal && tiles == n && idle == 0) ? "yes" : "no", p99, pictures, sent
    }' "$work/tiles.txt"
