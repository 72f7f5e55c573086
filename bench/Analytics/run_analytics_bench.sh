#!/bin/sh
# Makes a 1080p H.264 clip (a key frame every 5 pictures) in a temporary
# folder, runs the analytics benchmarks with interleaved repetitions and
# prints the medians, the share of a core for sixteen cameras at 5 pictures a
# second, and the ratios ours / ffmpeg.
#   run_analytics_bench.sh <build dir> [repetitions]
set -eu
build=${1:-build}
reps=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_analytics_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25" -t 20 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -x264-params "bframes=0:keyint=5:min-keyint=5:scenecut=0" \
    -bsf:v h264_mp4toannexb -f h264 "$work/clip.h264"
QV_ANALYTICS_CLIP="$work/clip.h264" "$build/bench/Analytics/qv_analytics_bench" \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/out.json" \
    --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$work/out.json" <<'PY'
import json, sys
rows = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
def per_item_ms(name):  # median real time per picture
    b = rows[name]
    return 1000.0 / b["items_per_second"]
for name in rows:
    print(f"{name:32s} {per_item_ms(name):8.3f} ms per picture")
one = per_item_ms("BM_OneCameraPicture")
sixteen = per_item_ms("BM_SixteenCamerasOneCore")
print()
print(f"16 cameras x 5 pictures/s on one core: {sixteen:.3f} ms per picture, {sixteen * 80 / 10:.1f}% of a core")
print(f"ours / ffmpeg (as given, its own threads) {one / per_item_ms('BM_FfmpegProgram'):.2f}")
print(f"ours / ffmpeg -threads 1                  {one / per_item_ms('BM_FfmpegProgramOneThread'):.2f}")
PY
