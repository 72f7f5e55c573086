#!/bin/sh
# Motion search over one hour of 1080p recordings (60 one-minute H.264 movies
# of a still, slightly grainy test pattern that a white box crosses in the
# first 20 s of each minute, 10 pictures a second, a key frame every 2 s,
# made once with ffmpeg and kept in a cache folder), beside ffmpeg decoding the key frames of the same
# files and scaling them to 240 x 180 gray, all in the normal scheduling
# class (the recorder runs its searches in the idle class, where the wall
# time depends on everything else the machine does). CPU seconds compare
# fairly on a busy machine; wall seconds show what a user waits.
#   run_motion_search_bench.sh <build dir> [cache folder]
set -eu
build=${1:-build}
cache=${2:-${TMPDIR:-/tmp}/qv_motion_search_bench_1080p}
mkdir -p "$cache"
# Each movie is written beside its name and renamed when complete, so an
# interrupted run never leaves a cut movie in the cache.
for i in $(seq -w 0 59); do
    [ -s "$cache/rec_$i.mov" ] || echo "$i"
done | xargs -r -P 4 -I{} sh -c '
    out="$1/rec_$2.mov"
    n=${2#0}
    ffmpeg -nostdin -v error -y \
        -filter_complex "smptehdbars=s=1920x1080:r=10,noise=alls=4,trim=end_frame=1,loop=loop=-1:size=1,setpts=N/10/TB[bg];color=c=white:s=200x200:r=10[box];[bg][box]overlay=x='"'"'80*min(t\,20)'"'"':y=$((200 + n * 37 % 600))" \
        -t 60 -c:v libx264 -preset veryfast -crf 26 -pix_fmt yuv420p \
        -x264-params "bframes=0:keyint=20:min-keyint=20:scenecut=0" -f mov "$out.part" && mv "$out.part" "$out"
' sh "$cache" {}
/usr/bin/python3 - "$build/bench/MotionSearch/qv_motion_search_bench" "$cache" <<'PY'
import glob, os, resource, subprocess, sys, time
bench, cache = sys.argv[1], sys.argv[2]
files = sorted(glob.glob(os.path.join(cache, "rec_*.mov")))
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

def ffmpeg(extra):
    return [["ffmpeg", "-nostdin", "-v", "error"] + extra +
            ["-skip_frame", "nokey", "-i", f, "-vf", "scale=240:180,format=gray", "-f", "null", "-"]
            for f in files]

print(f"load average before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
rows = {}
wall, cpu, out = timed([[bench] + files])
print("ours:", out.strip())
rows["motion search (ours)"] = (wall, cpu)
rows["ffmpeg (its own threads)"] = timed(ffmpeg([]))[:2]
rows["ffmpeg -threads 1"] = timed(ffmpeg(["-threads", "1"]))[:2]
print(f"load average after: {os.getloadavg()[0]:.1f}")
print()
print(f"{'':28s} {'wall s/h':>9s} {'cpu s/h':>9s} {'share of a core':>16s}")
for name, (wall, cpu) in rows.items():
    print(f"{name:28s} {wall / hours:9.1f} {cpu / hours:9.1f} {100 * cpu / wall:15.0f}%")
ours = rows["motion search (ours)"]
for name in ("ffmpeg (its own threads)", "ffmpeg -threads 1"):
    ref = rows[name]
    print(f"ours / {name:24s} wall {ours[0] / ref[0]:.2f}  cpu {ours[1] / ref[1]:.2f}")
PY
