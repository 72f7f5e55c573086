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
# Each round runs the tiles, then ffmpeg, each on fresh cameras, and prints
# the ratio tiles / ffmpeg and the load average beside each figure; after
# the rounds, the median ratio (goal 1.0 or less) and whether every tile
# showed its camera's 25 pictures a second in every round.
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
# Environment: QV_BENCH_ROUNDS (rounds of tiles then ffmpeg, default 3),
# QV_BENCH_WARMUP (seconds left out at the start, default 15),
# QV_BENCH_PORT (first camera port, default 22554), QV_BENCH_WORK (work
# folder, kept; default a new temporary one, removed at the end),
# QV_BENCH_SCREENSHOT (a PNG of the grid at the end of each tiles run, the
# last one kept).
# Needs xvfb-run, ffmpeg with libx264, curl, python3-gi with the GStreamer
# RTSP server library.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../tile_bench.sh
. "$here/../tile_bench.sh"
build=$(cd "${1:-build}" && pwd)
seconds=${2:-60}
cameras=${3:-16}
rounds=${QV_BENCH_ROUNDS:-3}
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
bench_need_programs xvfb-run ffmpeg curl
bench_work_folder qv_tile_grid

camera_pids=()
recorder_pid=""
ffmpeg_pids=()
cleanup() {
    for pid in "${ffmpeg_pids[@]}" $recorder_pid "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${QV_BENCH_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
echo "work folder $work; $cameras cameras, $rounds rounds of $seconds s after $warmup s of warm-up; $(nproc) cores"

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
    bench_wait_cameras "$cameras"
}
stop_cameras() {
    for pid in "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${camera_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    camera_pids=()
}
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])'; }

load() { cut -d' ' -f1-3 /proc/loadavg; }

# The tiles: their figures into $work/tiles-<round>.txt.
run_tiles() {
    local round=$1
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
    bench_on_display "$work/tiles-$round.txt" "$work/tiles-log-$round.txt" \
        "$bench" "$http" "$token_file" "$seconds" "$warmup" "${ids[@]}"
    kill -TERM "$recorder_pid"; wait "$recorder_pid" || true
    recorder_pid=""
    stop_cameras
    rm -rf "$dir/data"
}

# ffmpeg, for the same time: its CPU (percent of one core) into
# $work/ffmpeg-<round>.txt.
run_ffmpeg() {
    local round=$1
    start_cameras
    for ((i = 0; i < cameras; ++i)); do
        ffmpeg -nostdin -v error -i "$(url $i)" -f null - >"$work/ffmpeg-$i.txt" 2>&1 &
        ffmpeg_pids+=($!)
    done
    sleep "$warmup"
    local at_start=0 at_end=0 alive=0 begin span
    for pid in "${ffmpeg_pids[@]}"; do at_start=$((at_start + $(bench_cpu_ticks "$pid"))); done
    begin=$(date +%s.%N)
    sleep "$seconds"
    for pid in "${ffmpeg_pids[@]}"; do
        [ -r "/proc/$pid/stat" ] && alive=$((alive + 1))
        at_end=$((at_end + $(bench_cpu_ticks "$pid")))
    done
    span=$(echo "$(date +%s.%N) - $begin" | bc)
    kill "${ffmpeg_pids[@]}" 2>/dev/null || true
    for pid in "${ffmpeg_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    ffmpeg_pids=()
    stop_cameras
    echo "$at_end $at_start $span $alive" | awk -v tc="$ticks_per_second" '{ printf "%.1f %d\n", 100 * ($1 - $2) / tc / $3, $4 }' \
        >"$work/ffmpeg-$round.txt"
}

rm -f "$work/rounds.txt"
for ((round = 1; round <= rounds; ++round)); do
    echo "$(date -u +%H:%M:%S) round $round: tiles... (load $(load))"
    run_tiles "$round"
    echo "$(date -u +%H:%M:%S) round $round: ffmpeg... (load $(load))"
    run_ffmpeg "$round"
    echo "$(date -u +%H:%M:%S) round $round done (load $(load))"
    grep -E '^(cpu_percent|rss_kb|shown_per_second)' "$work/tiles-$round.txt"
    awk -v rate="$rate" -v n="$cameras" -v round="$round" -v rounds="$work/rounds.txt" '
        FNR == NR { ff = $1; alive = $2; next }
        /^cpu_percent/ { tiles = $2 }
        /^tile / { ++seen; if ($8 < rate * 0.95) ++slow }
        END {
            ratio = ff > 0 ? tiles / ff : 0
            ok = seen == n && slow == 0
            printf "round %d: tiles cpu %.1f %%, ffmpeg cpu %.1f %% of one core (%d of %d still running), ratio %.2f, every tile at %d/s: %s\n",
                round, tiles, ff, alive, n, ratio, rate, ok ? "yes" : "no (" slow + 0 " of " seen + 0 " below)"
            printf "%.1f %.1f %.4f %d\n", tiles, ff, ratio, ok >> rounds
        }' "$work/ffmpeg-$round.txt" "$work/tiles-$round.txt"
done

# The median of each column over the rounds.
awk -v rate="$rate" '
    function median(v, count,   i, j, t, m) {
        for (i = 2; i <= count; ++i)
            for (j = i; j > 1 && v[j - 1] > v[j]; --j) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        m = int((count + 1) / 2)
        return count % 2 ? v[m] : (v[m] + v[m + 1]) / 2
    }
    { tiles[++n] = $1; ff[n] = $2; ratio[n] = $3; low = n == 1 || $3 < low ? $3 : low; high = $3 > high ? $3 : high
      if (!$4) ok = "no" }
    END {
        printf "median over %d rounds: tiles cpu %.1f %%, ffmpeg cpu %.1f %% of one core, cpu ratio tiles/ffmpeg %.2f (goal 1.0 or less; rounds %.2f to %.2f)\n",
            n, median(tiles, n), median(ff, n), median(ratio, n), low, high
        printf "every tile at its camera rate (%d, within 5 %%) in every round: %s\n", rate, ok == "no" ? "no" : "yes"
    }' "$work/rounds.txt"
