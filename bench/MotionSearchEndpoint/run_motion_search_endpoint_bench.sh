#!/bin/sh
# Motion search through the REST endpoint over one hour of moving-box
# recordings (60 one-minute H.264 movies, 640 x 360 at 10 pictures a second,
# a key frame every 2 s: the tests' gray scene, slightly grainy, with a white
# box that crosses it in the first 23 s of each minute and then stands, so
# each minute holds one event that ends; made once with ffmpeg and kept in a
# cache folder), beside ffmpeg decoding the key frames of the same files
# with a scene-change filter. The endpoint's search runs in the idle
# scheduling class, so on a busy machine its wall time also measures the
# other load; CPU seconds compare fairly.
#   run_motion_search_endpoint_bench.sh <build dir> [cache folder]
set -eu
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/qv_motion_search_endpoint_bench_box}
mkdir -p "$cache"
for i in $(seq -w 0 59); do
    [ -s "$cache/box_$i.mov" ] || echo "$i"
done | xargs -r -P 2 -I{} sh -c '
    out="$1/box_$2.mov"
    ffmpeg -nostdin -v error -y \
        -filter_complex "color=c=gray:s=640x360:r=10,noise=alls=4,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/10/TB[bg];color=c=white:s=64x64:r=10[box];[bg][box]overlay=x='"'"'min(t*25\,576)'"'"':y=150" \
        -t 60 -c:v libx264 -preset veryfast -crf 26 -pix_fmt yuv420p \
        -x264-params "bframes=0:keyint=20:min-keyint=20:scenecut=0" -f mov "$out.part" && mv "$out.part" "$out"
' sh "$cache" {}
/usr/bin/python3 - "$build/bench/MotionSearchEndpoint/qv_motion_search_endpoint_bench" "$cache" <<'PY'
import glob, os, resource, subprocess, sys, tempfile, time
bench, cache = sys.argv[1], sys.argv[2]
files = sorted(glob.glob(os.path.join(cache, "box_*.mov")))
assert len(files) == 60, f"{len(files)} recordings in {cache}"
hours = len(files) * 60 / 3600.0

def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

def timed(commands):
    cpu0, t0 = children_cpu(), time.monotonic()
    out = ""
    for c in commands:
        out += subprocess.run(c, check=True, capture_output=True, text=True).stdout
    return time.monotonic() - t0, children_cpu() - cpu0, out

print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
rows = {}
with tempfile.TemporaryDirectory() as work:
    wall, cpu, out = timed([[bench, os.path.join(work, "bench")] + files])
print("ours:", out.strip())
# The bench program copies and catalogues the files before it starts the
# clock; its own figures are the search's.
fields = out.split()
rows["motion search endpoint"] = (float(fields[fields.index("wall_s") + 1]), float(fields[fields.index("cpu_s") + 1]))
scene = "scale=240:180,format=gray,select='gt(scene\\,0.01)'"
rows["ffmpeg key frames + scene"] = timed(
    [["ffmpeg", "-nostdin", "-v", "error", "-skip_frame", "nokey", "-i", f, "-vf", scene, "-f", "null", "-"]
     for f in files])[:2]
rows["ffmpeg ... -threads 1"] = timed(
    [["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-skip_frame", "nokey", "-i", f, "-vf", scene,
      "-f", "null", "-"] for f in files])[:2]
print(f"load average after: {os.getloadavg()[0]:.1f}")
print()
print(f"{'':28s} {'wall s/h':>9s} {'cpu s/h':>9s}")
for name, (wall, cpu) in rows.items():
    print(f"{name:28s} {wall / hours:9.2f} {cpu / hours:9.2f}")
ours = rows["motion search endpoint"]
for name in ("ffmpeg key frames + scene", "ffmpeg ... -threads 1"):
    ref = rows[name]
    print(f"ours / {name:26s} wall {ours[0] / ref[0]:.2f}  cpu {ours[1] / ref[1]:.2f}")
PY
