#!/usr/bin/python3
"""Reads the folders run.sh wrote and prints one block per run and the ratios
of ours to the peers: with several rounds (folders <run>.r<round>) each
round's ratio and their median.

    report.py <work folder> <run folder>...
"""

import os
import statistics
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
    # Per run (the folder name without its round), per round.
    cpu = {}
    rss75 = {}
    rssMax = {}
    for run in runs:
        folder = os.path.join(work, run)
        base, _, round_text = run.partition(".r")
        round_number = int(round_text) if round_text.isdigit() else 1
        rows = samples(folder)
        if len(rows) < 3:
            print(f"{run}: too few samples")
            continue
        steady = [r for r in rows if r[0] >= STEADY] or rows
        first, last = steady[0], rows[-1]
        cores = (last[1] - first[1]) / tck / max(last[0] - first[0], 1e-9)
        whole = (rows[-1][1] - rows[0][1]) / tck / max(rows[-1][0] - rows[0][0], 1e-9)
        rss = [r[2] for r in steady]
        rss0 = rss[0]
        cpu.setdefault(base, {})[round_number] = cores
        rss75.setdefault(base, {})[round_number] = rss0
        rssMax.setdefault(base, {})[round_number] = max(rss)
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
    def ratios(ours, peer):
        """Each round's ratio of ours to the peer (rounds both made) and
        their median; None when there is none."""
        if ours not in cpu or peer not in cpu:
            return None
        each = [cpu[ours][k] / cpu[peer][k] for k in sorted(cpu[ours]) if cpu[peer].get(k, 0) > 0]
        if not each:
            return None
        return statistics.median(each), each

    def line(title, ours, peer, goal=None):
        found = ratios(ours, peer)
        if found is None:
            return
        median, each = found
        rounds = f" (rounds {', '.join(f'{r:.2f}' for r in each)})" if len(each) > 1 else ""
        verdict = f" (goal {goal} or less: {'met' if median <= goal else 'missed'})" if goal is not None else ""
        print(f"{title}: {median:.2f}{rounds}{verdict}")

    print()
    line("ours without analysis / the base build's CPU", "ours-plain", "base-plain")
    line("ours without analysis / ffmpeg CPU", "ours-plain", "ffmpeg", 1.0)
    line("ours with analysis / ffmpeg CPU", "ours-motion", "ffmpeg")
    line("ours with analysis / ffmpeg also decoding key frames at half size, CPU", "ours-motion",
         "ffmpeg-keyframes", 0.5)
    if "ours-motion" in rss75:
        median = statistics.median(rss75["ours-motion"].values()) / 1024
        most = max(rssMax["ours-motion"].values()) / 1024
        print(f"ours with analysis, RSS at {STEADY} s: {median:.0f} MB (median), "
              f"at most {most:.0f} MB after it in any round (goal 200 MB or less: {'met' if most <= 200 else 'missed'})")
    line("ours without analysis, own RTSP client / ffmpeg CPU", "ours-own", "ffmpeg", 0.3)
    line("ours with analysis, own RTSP client / ffmpeg CPU", "ours-own-motion", "ffmpeg")

if __name__ == "__main__":
    main()
