#!/bin/sh
# Makes a 60 s 1080p H.264 clip (one key frame a second) in a temporary
# folder, runs the codec benchmarks with interleaved repetitions and prints
# the medians and the ratios ours / reference.
#   run_codecs_bench.sh <build dir> [repetitions]
set -eu
build=${1:-build}
reps=${2:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_codecs_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -y -f lavfi -i "testsrc2=s=1920x1080:r=25" -t 60 \
    -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -x264-params "bframes=0:keyint=25:min-keyint=25:scenecut=0" \
    -bsf:v h264_mp4toannexb -f h264 "$work/clip.h264"
QV_CODECS_CLIP="$work/clip.h264" "$build/bench/Codecs/qv_codecs_bench" \
    --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$work/out.json" \
    --benchmark_out_format=json >/dev/null
/usr/bin/python3 - "$work/out.json" <<'PY'
import json, sys
rows = {b["run_name"].replace("/real_time", ""): b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def t(name):  # median real time in ms
    b = rows[name]
    scale = {"ms": 1, "us": 1e-3, "ns": 1e-6}[b["time_unit"]]
    return b["real_time"] * scale
for name, b in rows.items():
    extra = f'  {b["fps"]:.1f} fps' if "fps" in b else ""
    print(f"{name:45s} {t(name):10.3f} ms{extra}")
print()
ours = t("BM_KeyFrames_Ours")
print(f"key frames: ours / ffmpeg program      {ours / t('BM_KeyFrames_FfmpegProgram'):.2f}")
print(f"key frames: ours / libavcodec          {ours / t('BM_KeyFrames_Libavcodec'):.2f}")
start = t("BM_JpegScaled_DjpegStartup")
for d in (8, 4):
    o, dj = t(f"BM_JpegScaled_Ours/{d}"), t(f"BM_JpegScaled_Djpeg/{d}")
    lib = t(f"BM_JpegScaled_LibjpegLikeDjpeg/{d}")
    print(f"JPEG 1/{d}: ours / djpeg program {o / dj:.3f} (djpeg {dj:.1f} ms, of which start-up alone "
          f"{start:.1f} ms); ours / libjpeg as djpeg runs it {o / lib:.2f}")
print(f"analysis input: ours / libavcodec decode {t('BM_AnalysisInput_Ours') / t('BM_AnalysisInput_LibavcodecDecodeOnly'):.2f}")
PY
