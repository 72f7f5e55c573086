#!/usr/bin/python3
"""Reads the folders run.sh wrote and prints one block per run and the ratio
of ours without analysis to ffmpeg.

    report.py <work folder> <run>...
"""

import os
import sys

RATE = 25  # pictures a second of the cameras' movie
# Seconds left out at the start of CPU and RSS figures: the first minute,
# until the first one-minute movies are written and every buffer is full.
STEADY = 75


def samples(folder):
    rows = []
    with open(os.path.join(folder, "samples.txt")) as f:
        next(f)
        for line in f:
            t, ticks, rss, load, *alive = line.split()
            rows.append((float(t), int(ticks), int(rss), float(load), int(alive[0]) if alive else 1))
    # A sample taken while some of the processes had already ended counts
    # only the others: the figures stop at the last one with all of them.
    most = max((r[4] for r in rows), default=1)
    while rows and rows[-1][4] < most:
        rows.pop()
    return rows


def movies(folder):
    """(folder, pictures, seconds, bytes) per movie; 0 pictures when ffprobe
    could not read it."""
    files = []
    path = os.path.join(folder, "movies.txt")
    if not os.path.exists(path):
        return files
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2:
                continue
            fields = dict(p.split("=", 1) for p in parts[2:] if "=" in p)
            try:
                pictures = int(fields.get("nb_frames", "0"))
                seconds = float(fields.get("duration", "0"))
            except ValueError:
                pictures, seconds = 0, 0.0
            files.append((parts[0], pictures, seconds, int(parts[1])))
    return files


def main():
    work, runs = sys.argv[1], sys.argv[2:]
    tck = os.sysconf("SC_CLK_TCK")
    cpu = {}
    rss75 = {}
    for run in runs:
        folder = os.path.join(work, run)
        rows = samples(folder)
        if len(rows) < 3:
            print(f"{run}: too few samples")
            continue
        steady = [r for r in rows if r[0] >= STEADY] or rows
        first, last = steady[0], rows[-1]
        cores = (last[1] - first[1]) / tck / max(last[0] - first[0], 1e-9)
        whole = (rows[-1][1] - rows[0][1]) / tck / max(rows[-1][0] - rows[0][0], 1e-9)
        cpu[run] = cores
        rss = [r[2] for r in steady]
        rss0 = rss[0]
        rss75[run] = rss0
        spread = (max(rss) - min(rss)) / rss0 * 100 if rss0 else 0
        loads = [r[3] for r in rows]
        files = movies(folder)
        cams = len({f[0] for f in files})
        pictures = sum(f[1] for f in files)
        seconds = sum(f[2] for f in files)
        lost = sum(max(0, round(f[2] * RATE) - f[1]) for f in files)
        unreadable = sum(1 for f in files if f[1] == 0)
        size = sum(f[3] for f in files)
        run_seconds = rows[-1][0]
        print(f"== {run}")
        print(f"  CPU after the first {STEADY} s : {cores * 100:7.1f} % of one core ({whole * 100:.1f} % over the whole run)")
        print(f"  RSS at {STEADY} s           : {rss0 / 1024:7.1f} MB; after it min {min(rss) / 1024:.1f}, max {max(rss) / 1024:.1f}, "
              f"end {rss[-1] / 1024:.1f} MB; spread {spread:.1f} % ({'flat' if spread <= 5 else 'NOT flat'} within 5 %)")
        print(f"  files written          : {len(files)} in {cams} camera folders, {size / 1e9:.2f} GB, {unreadable} unreadable")
        sent = RATE * run_seconds * max(cams, 1)
        print(f"  pictures recorded      : {pictures}, {pictures / sent * 100:.2f} % of {RATE} a second per camera "
              f"over the {run_seconds:.0f} s run ({sent:.0f})")
        print(f"  movie time             : {seconds:.0f} s, {seconds / max(run_seconds, 1) / max(cams, 1) * 100:.1f} % "
              f"of the run per camera")
        print(f"  pictures lost in files : {lost} (each file's duration x {RATE} minus its pictures, when positive)")
        print(f"  load average (1 min)   : mean {sum(loads) / len(loads):.1f}, min {min(loads):.1f}, max {max(loads):.1f}")
        for name, title in (("threads.txt", "busiest threads at the end (CPU ticks, thread id, name)"),
                            ("perf-dso.txt", "perf, 30 s in the middle, by library"),
                            ("perf.txt", "perf, 30 s in the middle, by function")):
            path = os.path.join(folder, name)
            if os.path.exists(path) and os.path.getsize(path) > 0:
                print(f"  {title}:")
                with open(path) as f:
                    for line in f:
                        print("    " + line.rstrip())
    if "ours-plain" in cpu and "base-plain" in cpu and cpu["base-plain"] > 0:
        print(f"\nours without analysis / the base build's CPU: {cpu['ours-plain'] / cpu['base-plain']:.3f}; "
              f"RSS at 75 s: {rss75['ours-plain'] / 1024:.0f} MB against {rss75['base-plain'] / 1024:.0f} MB")
    if "ours-plain" in cpu and "ffmpeg" in cpu and cpu["ffmpeg"] > 0:
        ratio = cpu["ours-plain"] / cpu["ffmpeg"]
        print(f"\nours without analysis / ffmpeg CPU: {ratio:.2f} (goal 1.0 or less: {'met' if ratio <= 1.0 else 'missed'})")
    if "ours-motion" in cpu and "ffmpeg" in cpu and cpu["ffmpeg"] > 0:
        print(f"ours with analysis / ffmpeg CPU:    {cpu['ours-motion'] / cpu['ffmpeg']:.2f}")
    if "ours-motion" in cpu and "ffmpeg-keyframes" in cpu and cpu["ffmpeg-keyframes"] > 0:
        ratio = cpu["ours-motion"] / cpu["ffmpeg-keyframes"]
        print(f"ours with analysis / ffmpeg also decoding key frames at half size, CPU: {ratio:.2f} "
              f"(goal 0.5 or less: {'met' if ratio <= 0.5 else 'missed'}); "
              f"RSS at {STEADY} s: {rss75['ours-motion'] / 1024:.0f} MB (goal 200 MB or less)")
    if "ours-own" in cpu and "ffmpeg" in cpu and cpu["ffmpeg"] > 0:
        ratio = cpu["ours-own"] / cpu["ffmpeg"]
        print(f"ours without analysis, own RTSP client / ffmpeg CPU: {ratio:.2f} "
              f"(goal 0.3 or less: {'met' if ratio <= 0.3 else 'missed'})")
    if "ours-own-motion" in cpu and "ffmpeg" in cpu and cpu["ffmpeg"] > 0:
        print(f"ours with analysis, own RTSP client / ffmpeg CPU:    {cpu['ours-own-motion'] / cpu['ffmpeg']:.2f}")


if __name__ == "__main__":
    main()
