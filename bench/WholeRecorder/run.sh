#!/bin/bash
# The whole recorder against loopback RTSP cameras, beside ffmpeg copying the
# same streams into one-minute segments. Three runs of the same length:
#   ours-motion  qvrecorder, motion analysis on (one picture in five)
#   ours-plain   qvrecorder, motion analysis off
#   ffmpeg       one `ffmpeg -c copy -f segment` process per camera
#   ffmpeg-keyframes  (only when asked for) as ffmpeg, each process also
#                decoding the key frames (one picture in five) and scaling
#                them to half size, as a segmenter that analyses would:
#                the peer of ours-motion
#   ours-own     (only when asked for) qvrecorder without analysis, the
#                cameras on the system's own RTSP client instead of FFmpeg's
#   ours-own-motion  (only when asked for) the same with motion analysis on
#   base-plain   (only when asked for) as ours-plain, with the qvrecorder of
#                another build (QV_BENCH_BASE, a build folder): the same
#                machine and cameras before and after a change
# Each camera is a GStreamer RTSP server playing a 1080p H.264 movie of
# 4 Mbit/s at 25 pictures a second; the servers' own CPU is not counted.
#
#   run.sh <build dir> [seconds per run, 600] [cameras, 16]
#
# Environment: QV_BENCH_WORK (work folder, kept; default a new temporary one,
# removed at the end), QV_BENCH_PORT (first camera port, default 21554),
# QV_BENCH_RUNS (the runs to make, default "ours-motion ours-plain ffmpeg"),
# QV_BENCH_ROUNDS (how many times to make them all, alternating; default 1:
# the report then gives each round's ratios and their median),
# QV_BENCH_BASE (the build folder whose qvrecorder base-plain runs).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-600}
cameras=${3:-16}
port0=${QV_BENCH_PORT:-21554}
runs=${QV_BENCH_RUNS:-ours-motion ours-plain ffmpeg}
rounds=${QV_BENCH_ROUNDS:-1}
recorder="$build/src/app/recorder/qvrecorder"
seed="$build/bench/WholeRecorder/qv_whole_recorder_seed"
interval=5
if [ -n "${QV_BENCH_WORK:-}" ]; then
    work=$QV_BENCH_WORK
    mkdir -p "$work"
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/qv_whole_recorder.XXXXXX")
    trap 'rm -rf "$work"' EXIT
fi
base_recorder=""
if [[ " $runs " == *" base-plain "* ]]; then
    base_recorder="$(cd "${QV_BENCH_BASE:?base-plain needs QV_BENCH_BASE}" && pwd)/src/app/recorder/qvrecorder"
fi
for tool in "$recorder" "$seed" $base_recorder; do
    [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 2; }
done
echo "work folder $work; $cameras cameras, $seconds s per run; $(nproc) cores"

# The movie the cameras play: one minute encoded, then repeated without
# re-encoding for a little longer than a run. A key frame every 5 pictures:
# the recorder decodes key frames only for its analysis.
if [ ! -s "$work/clip.mp4" ]; then
    echo "encoding the 1080p clip..."
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25" -t 60 -c:v libx264 -preset veryfast \
        -b:v 4M -maxrate 4M -bufsize 4M -pix_fmt yuv420p \
        -x264-params "bframes=0:keyint=5:min-keyint=5:scenecut=0" -movflags +faststart "$work/clip.mp4"
fi
loops=$(( (seconds + 120) / 60 ))
if [ ! -s "$work/movie-$loops.mp4" ]; then
    ffmpeg -v error -y -stream_loop "$loops" -i "$work/clip.mp4" -c copy -movflags +faststart \
        "$work/movie-$loops.mp4"
fi
movie="$work/movie-$loops.mp4"

camera_pids=()
start_cameras() {
    camera_pids=()
    for ((i = 0; i < cameras; ++i)); do
        "$here/file_camera.py" --port $((port0 + i)) --file "$movie" >"$work/camera-$i.txt" 2>&1 &
        camera_pids+=($!)
    done
    for ((i = 0; i < cameras; ++i)); do
        for _ in $(seq 100); do grep -q READY "$work/camera-$i.txt" && break; sleep 0.1; done
        grep -q READY "$work/camera-$i.txt" || { echo "camera $i did not start:" >&2; cat "$work/camera-$i.txt" >&2; stop_cameras; exit 1; }
    done
}
stop_cameras() {
    for pid in "${camera_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${camera_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    camera_pids=()
}
url() { echo "rtsp://127.0.0.1:$(($1 + port0))/cam"; }

# Samples every $interval s: elapsed seconds, CPU ticks (user + system) and
# RSS in kB summed over the given processes, the load average and how many
# of the processes were still there.
sample() {
    local out=$1; shift
    local begin=$(date +%s.%N)
    echo "elapsed ticks rss_kb load1 alive" >"$out"
    while true; do
        local ticks=0 rss=0 alive=0
        for pid in "$@"; do
            [ -r "/proc/$pid/stat" ] || continue
            alive=$((alive + 1))
            local stat; stat=$(cut -d')' -f2- "/proc/$pid/stat")
            ticks=$((ticks + $(echo "$stat" | awk '{print $12 + $13}')))
            rss=$((rss + $(awk '/^VmRSS/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
        done
        [ $alive -gt 0 ] || break
        echo "$(echo "$(date +%s.%N) - $begin" | bc) $ticks $rss $(cut -d' ' -f1 /proc/loadavg) $alive" >>"$out"
        sleep $interval
    done
}

# Per-thread CPU ticks of a process, busiest first: ticks, thread id, name.
threads() {
    local pid=$1
    for task in /proc/$pid/task/*; do
        local stat; stat=$(cat "$task/stat" 2>/dev/null) || continue
        local name=${stat#*(}; name=${name%%)*}
        echo "$(echo "${stat##*)}" | awk '{print $12 + $13}') ${task##*/} $name"
    done | sort -rn | head -15
}

# Where a process spends its time, sampled for 30 s by perf when it is there.
profile() {
    local pid=$1 dir=$2
    command -v perf >/dev/null || return 0
    perf record -q -F 199 -g -p "$pid" -o "$dir/perf.data" -- sleep 30 >/dev/null 2>&1 || return 0
    perf report -q -i "$dir/perf.data" --stdio --no-children -g none --sort dso,sym --percent-limit 0.7 \
        2>/dev/null | grep -v '^$' | head -40 >"$dir/perf.txt"
    perf report -q -i "$dir/perf.data" --stdio --no-children -g none --sort dso --percent-limit 0.5 \
        2>/dev/null | grep -v '^$' | head -20 >"$dir/perf-dso.txt"
    rm -f "$dir/perf.data"
}

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("",0)); print(s.getsockname()[1])'; }

run_ours() {
    local name=$1 motion=$2 driver=${3:-} recorder=${4:-$recorder}
    local dir="$work/$name"
    rm -rf "$dir"; mkdir -p "$dir"
    local http; http=$(free_port)
    local args=(--data "$dir/data" --http-port "$http" --https-port $((http + 1)))
    export XDG_STATE_HOME="$dir/state" XDG_DATA_HOME="$dir/unused"
    # The first start makes the configuration; the cameras join it while the
    # program is down.
    "$recorder" "${args[@]}" >"$dir/first.txt" 2>&1 &
    local pid=$!
    for _ in $(seq 300); do grep -q "local access token in" "$dir/first.txt" && break; sleep 0.1; done
    kill -TERM $pid; wait $pid || true
    local urls=()
    for ((i = 0; i < cameras; ++i)); do urls+=("$(url $i)"); done
    "$seed" ${driver:+"--rtsp-driver=$driver"} "$dir/data/qv_storage" "$motion" "${urls[@]}"
    start_cameras
    "$recorder" "${args[@]}" >"$dir/console.txt" 2>&1 &
    pid=$!
    sample "$dir/samples.txt" $pid &
    local sampler=$!
    # A profile in the middle of the run, when the recording is steady.
    local half=$((seconds / 2))
    sleep $((half > 45 ? half - 15 : half))
    [ $half -gt 45 ] && profile $pid "$dir"
    sleep $((seconds - (half > 45 ? half + 15 : half)))
    threads $pid >"$dir/threads.txt"
    kill -TERM $pid; wait $pid || true
    wait $sampler || true
    stop_cameras
    unset XDG_STATE_HOME XDG_DATA_HOME
    count_movies "$dir" "$dir/data/qv_storage"
}

# run_ffmpeg <name> [keyframes]: with "keyframes", each process also
# decodes the key frames (the decoder skips the rest) and scales them to half
# size into nothing, beside the copy into segments.
run_ffmpeg() {
    local dir="$work/$1" keyframes=${2:-}
    rm -rf "$dir"; mkdir -p "$dir"
    start_cameras
    local pids=()
    for ((i = 0; i < cameras; ++i)); do
        mkdir -p "$dir/cam$i"
        if [ -n "$keyframes" ]; then
            ffmpeg -nostdin -v error -rtsp_transport tcp -skip_frame nokey -i "$(url $i)" \
                -map 0:v -c copy -f segment -segment_time 60 "$dir/cam$i/out%03d.mov" \
                -map 0:v -vf scale=iw/2:ih/2 -f null - >"$dir/cam$i.txt" 2>&1 &
        else
            ffmpeg -nostdin -v error -rtsp_transport tcp -i "$(url $i)" -c copy -f segment -segment_time 60 \
                "$dir/cam$i/out%03d.mov" >"$dir/cam$i.txt" 2>&1 &
        fi
        pids+=($!)
    done
    sample "$dir/samples.txt" "${pids[@]}" &
    local sampler=$!
    sleep "$seconds"
    for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" || true; done
    wait $sampler || true
    stop_cameras
    count_movies "$dir" "$dir"
}

# movies.txt: one line per movie file: folder, size, then ffprobe's
# nb_frames, start_time and duration of the video stream.
count_movies() {
    local dir=$1 folder=$2
    find "$folder" -name '*.mov' | sort | while read -r file; do
        local probe; probe=$(ffprobe -v error -select_streams v:0 \
            -show_entries stream=nb_frames,start_time,duration -of default=nw=1 "$file" 2>/dev/null | tr '\n' ' ')
        echo "$(dirname "$file") $(stat -c %s "$file") $probe"
    done >"$dir/movies.txt"
    # The recordings themselves are not kept: a run writes about 5 GB.
    find "$folder" -name '*.mov' -delete
}

# Each round makes every run once, in the order given, so that ours and the
# peers alternate; with more than one round each run's folder is named
# <run>.r<round>.
folders=()
for ((round = 1; round <= rounds; ++round)); do
    for run in $runs; do
        name=$run
        [ "$rounds" -gt 1 ] && name="$run.r$round"
        echo "$(date -u +%H:%M:%S) $name..."
        case $run in
        ours-motion) run_ours "$name" 1 ;;
        ours-plain) run_ours "$name" 0 ;;
        ffmpeg) run_ffmpeg "$name" ;;
        ffmpeg-keyframes) run_ffmpeg "$name" keyframes ;;
        ours-own) run_ours "$name" 0 2 ;;
        ours-own-motion) run_ours "$name" 1 2 ;;
        base-plain) run_ours "$name" 0 "" "$base_recorder" ;;
        *) echo "unknown run $run" >&2; exit 2 ;;
        esac
        folders+=("$name")
    done
done

/usr/bin/python3 "$here/report.py" "$work" "${folders[@]}" | tee "$work/report.txt"
