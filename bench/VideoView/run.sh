#!/bin/bash
# Sixteen video views decoding and painting 720p25 H.264 offscreen against
# the floor of decoding the same movie: sixteen `ffmpeg -re -i MOVIE -f null -`
# for the same time, one after the other in the same run. Prints CPU (user +
# system, percent of one core) of both and their ratio, the pictures the
# views dropped, and the latency from a sample's arrival at its view to the
# paint that shows it.
#
#   bench/VideoView/run.sh BUILD [SECONDS] [VIEWS]
#
# The movie (20 s of 1280 x 720 at 25 pictures a second, a key frame every
# 2 s, no B-frames, about 3 Mbit/s) is made once with ffmpeg's libx264.
set -euo pipefail
build=$1 seconds=${2:-20} views=${3:-16}
bin="$build/bench/VideoView/qv_video_view_bench"
movie="$build/bench/VideoView/movie_720p25.mp4"
ticks=$(getconf CLK_TCK)

if [ ! -s "$movie" ]; then
    ffmpeg -v error -y -f lavfi -i "testsrc2=s=1280x720:r=25,noise=alls=6:allf=t" -t 20 \
        -c:v libx264 -preset veryfast -b:v 3M -maxrate 3M -bufsize 6M -g 50 -bf 0 -pix_fmt yuv420p "$movie"
fi

cpu_ticks() {  # utime + stime of a process
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}

# Ours: one process, every view.
out=$(QT_QPA_PLATFORM=offscreen "$bin" "$movie" "$views" "$seconds" 2>/dev/null)
echo "$out"
ours_cpu=$(echo "$out" | awk '/^cpu_seconds/ {print $2}')
ours_span=$(echo "$out" | awk '/^cpu_seconds/ {print $4}')

# The floor: one ffmpeg per view, paced at the movie's rate, looping.
pids=()
for ((i = 0; i < views; i++)); do
    ffmpeg -v error -nostdin -re -stream_loop -1 -i "$movie" -f null - &
    pids+=($!)
done
sleep "$seconds"
floor_cpu=0
for pid in "${pids[@]}"; do floor_cpu=$((floor_cpu + $(cpu_ticks "$pid"))); done
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true

awk -v oc="$ours_cpu" -v os="$ours_span" -v fc="$floor_cpu" -v t="$ticks" -v s="$seconds" 'BEGIN {
    ocp = 100 * oc / os; fcp = 100 * fc / t / s
    printf "video views  cpu %.1f %%\n", ocp
    printf "ffmpeg floor cpu %.1f %%\n", fcp
    if (fcp > 0) printf "cpu ratio %.2f (goal 1.3 or less)\n", ocp / fcp
}'
