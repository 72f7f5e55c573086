#!/usr/bin/python3
"""Recording N loopback RTSP cameras: our recording graphs beside ffmpeg.

Each camera is a GStreamer RTSP server of its own (rtsp_file_camera.py)
playing one 1080p H.264 clip (4 Mbit/s, 30 pictures a second, a key frame
every 2 s) in a loop without re-encoding. The clip is made once with ffmpeg
and kept in $XDG_CACHE_HOME/qv_bench (default ~/.cache/qv_bench).

For every N the cameras are recorded three ways, one after the other:
  recording           qv_recording_graph_bench: N graphs in one process,
                      motion analysis off
  recording+motion    the same with motion analysis on
  ffmpeg              one `ffmpeg -rtsp_transport tcp -i URL -c copy -f segment
                      -segment_time 60 -reset_timestamps 1 out%03d.mov` per camera
Clients start --stagger seconds apart. After a warm-up that begins when the
last one started, the CPU time (user + system, from /proc/PID/stat) of the
recorder process, or the sum over the ffmpeg processes, is taken over the
measured window; RSS is read at the window's end. The recorder also reports
the longest lateness of a 10 ms timer on its service thread, the CPU time of
each of its threads and what its cameras delivered. The machine's load (the
load average and the busy cores over each window) is printed with every row,
as other work on a shared machine inflates stalls more than CPU time.

    run_recording_graph_bench.py <build dir> [--cameras 1,4,16] [--warmup 10]
        [--window 60] [--stagger 0.25] [--sides recording,motion,ffmpeg]
        [--rtsp-client own|ffmpeg] [--chrt PRIORITY] [--json FILE] [--perf DIR]

--rtsp-client chooses the recorder's RTSP client (default: its own).
--chrt runs the recorder under SCHED_FIFO at that priority (needs the right
to), to tell its own stalls from time the scheduler gave to other work.

With --perf, `perf record -g` follows the recorder over each window and its
report goes to DIR/<side>-<N>.perf.data.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLK_TCK = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024

CLIP_SECONDS = 60
CLIP_FPS = 30
CLIP_NAME = "recording_graph_1080p30_4M_gop60_%ds.h264" % CLIP_SECONDS
GOAL_RATIO = 0.5


def log(text):
    print(text, file=sys.stderr, flush=True)


def clip_path():
    cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
    folder = os.path.join(cache, "qv_bench")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, CLIP_NAME)
    if os.path.exists(path):
        return path
    log("making the clip %s (once)" % path)
    partial = path + ".partial"
    # Noise keeps the encoder from reaching 4 Mbit/s with far fewer bits; an
    # access unit delimiter in front of every picture lets the camera split
    # the stream without parsing it.
    subprocess.run(
        ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=1920x1080:r=%d,noise=alls=12:allf=t" % CLIP_FPS, "-t", str(CLIP_SECONDS),
         "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
         "-b:v", "4M", "-maxrate", "4M", "-bufsize", "8M",
         "-x264-params", "bframes=0:keyint=%d:min-keyint=%d:scenecut=0:aud=1" % (2 * CLIP_FPS, 2 * CLIP_FPS),
         "-bsf:v", "h264_mp4toannexb", "-f", "h264", partial],
        check=True)
    os.rename(partial, path)
    return path


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cameras:
    """One RTSP server per camera, each on a port of its own."""

    def __init__(self, clip, count):
        self.procs = []
        self.urls = []
        for _ in range(count):
            port = free_port()
            proc = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(HERE, "rtsp_file_camera.py"), "--port", str(port),
                 "--clip", clip, "--fps", str(CLIP_FPS)],
                stdout=subprocess.PIPE, text=True)
            self.procs.append(proc)
            self.urls.append("rtsp://127.0.0.1:%d/h264" % port)
        for proc in self.procs:
            if proc.stdout.readline().strip() != "READY":
                self.stop()
                raise RuntimeError("a camera did not start")

    def stop(self):
        for proc in self.procs:
            proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def cpu_seconds(pid):
    """User + system CPU time of a process (all its threads), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # Fields 14 and 15 of proc(5), counted from the state (field 3).
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def rss_kb(pid):
    with open("/proc/%d/statm" % pid) as f:
        return int(f.read().split()[1]) * PAGE_KB


def machine_busy():
    """(busy, total) jiffies of all cores from /proc/stat."""
    with open("/proc/stat") as f:
        values = [int(v) for v in f.readline().split()[1:]]
    idle = values[3] + values[4]
    return sum(values) - idle, sum(values)


class Load:
    """The machine's load over a window: busy cores and the load average."""

    def __init__(self):
        self.start = machine_busy()

    def finish(self):
        busy, total = machine_busy()
        cores = os.cpu_count() or 1
        share = (busy - self.start[0]) / max(1, total - self.start[1])
        with open("/proc/loadavg") as f:
            loadavg = float(f.read().split()[0])
        return {"busy_cores": round(share * cores, 2), "cores": cores, "loadavg_1min": loadavg}


def run_ffmpeg(urls, args, work):
    procs = []
    folders = []
    began = time.monotonic()
    try:
        for k, url in enumerate(urls):
            folder = os.path.join(work, "ffmpeg-%d-%02d" % (len(urls), k))
            os.makedirs(folder)
            folders.append(folder)
            procs.append(subprocess.Popen(
                ["ffmpeg", "-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i", url, "-c", "copy",
                 "-f", "segment", "-segment_time", "60", "-reset_timestamps", "1",
                 os.path.join(folder, "out%03d.mov")],
                stdout=subprocess.DEVNULL))
            time.sleep(args.stagger)
        time.sleep(args.warmup)
        for proc in procs:
            if proc.poll() is not None:
                raise RuntimeError("ffmpeg stopped early (%s)" % proc.returncode)
        load = Load()
        start = time.monotonic()
        cpu0 = sum(cpu_seconds(p.pid) for p in procs)
        time.sleep(args.window)
        cpu1 = sum(cpu_seconds(p.pid) for p in procs)
        window = time.monotonic() - start
        rss = sum(rss_kb(p.pid) for p in procs)
        machine = load.finish()
        for proc in procs:
            if proc.poll() is not None:
                raise RuntimeError("ffmpeg stopped early (%s)" % proc.returncode)
    finally:
        # SIGINT lets ffmpeg finish its open movie.
        for proc in procs:
            proc.send_signal(signal.SIGINT)
        for proc in procs:
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    written = sum(os.path.getsize(os.path.join(f, n)) for f in folders for n in os.listdir(f))
    # What the movies hold over the whole run, a check that the cameras kept up.
    mbits = written * 8 / 1e6 / (time.monotonic() - began) / len(urls)
    return {"cpu_s": cpu1 - cpu0, "window_s": window, "rss_kb": rss, "machine": machine,
            "bytes_written": written, "mbits_per_camera": mbits}


def run_recorder(urls, args, work, analysis, side):
    program = os.path.join(args.build, "bench", "RecordingGraph", "qv_recording_graph_bench")
    storage = os.path.join(work, "recorder-%s-%d" % (side, len(urls)))
    os.makedirs(storage)
    command = [program, "--storage", storage, "--analysis", "on" if analysis else "off",
               "--warmup-s", str(args.warmup), "--window-s", str(args.window),
               "--stagger-ms", str(int(args.stagger * 1000)), "--rtsp-client", args.rtsp_client] + urls
    if args.chrt:
        # chrt execs the program: the pid is the program's.
        command = ["chrt", "-f", str(args.chrt)] + command
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    perf = None
    result = None
    try:
        for line in proc.stdout:
            line = line.strip()
            if line == "WINDOW START":
                load = Load()
                start = time.monotonic()
                cpu0 = cpu_seconds(proc.pid)
                if args.perf:
                    os.makedirs(args.perf, exist_ok=True)
                    perf = subprocess.Popen(
                        ["perf", "record", "-q", "-g", "-p", str(proc.pid), "-o",
                         os.path.join(args.perf, "%s-%d.perf.data" % (side, len(urls)))],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            elif line == "WINDOW END":
                cpu1 = cpu_seconds(proc.pid)
                window = time.monotonic() - start
                rss = rss_kb(proc.pid)
                machine = load.finish()
                if perf is not None:
                    perf.send_signal(signal.SIGINT)
                    perf.wait()
                    perf = None
                # The recorder holds still until its figures are taken.
                proc.stdin.close()
            elif line.startswith("RESULT "):
                result = json.loads(line[len("RESULT "):])
        code = proc.wait()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        if perf is not None:
            perf.kill()
            perf.wait()
    if code != 0 or result is None:
        raise RuntimeError("qv_recording_graph_bench failed (%s)" % code)
    if result["cameras_receiving"] != len(urls):
        log("  warning: only %d of %d cameras were receiving at the window's end" % (
            result["cameras_receiving"], len(urls)))
    result.update({"cpu_s": cpu1 - cpu0, "window_s": window, "rss_kb": rss, "machine": machine})
    return result


def per_camera_percent(row, n):
    return 100.0 * row["cpu_s"] / row["window_s"] / n


def print_table(rows):
    print()
    print("%3s  %-17s %12s %9s %10s %10s %9s %8s  %s" % (
        "N", "side", "CPU %/camera", "RSS MB", "stall ms", "fps/camera", "Mbit/s", "ratio",
        "machine (busy cores, load)"))
    for n in sorted({r["n"] for r in rows}):
        mine = {r["side"]: r for r in rows if r["n"] == n}
        ffmpeg = mine.get("ffmpeg")
        for side in ("recording", "motion", "ffmpeg"):
            r = mine.get(side)
            if r is None:
                continue
            pct = per_camera_percent(r, n)
            ratio = "%.2f" % (pct / per_camera_percent(ffmpeg, n)) if ffmpeg else "-"
            stall = "%.1f" % r["max_stall_ms"] if "max_stall_ms" in r else "-"
            fps = "%.1f" % r["fps_per_camera"] if "fps_per_camera" in r else "-"
            mbits = "%.2f" % r["mbits_per_camera"] if "mbits_per_camera" in r else "-"
            m = r["machine"]
            print("%3d  %-17s %12.2f %9.1f %10s %10s %9s %8s  %.1f/%d, %.1f" % (
                n, {"recording": "recording", "motion": "recording+motion", "ffmpeg": "ffmpeg -c copy"}[side],
                pct, r["rss_kb"] / 1024.0, stall, fps, mbits, ratio, m["busy_cores"], m["cores"],
                m["loadavg_1min"]))
    print()
    for n in sorted({r["n"] for r in rows}):
        mine = {r["side"]: r for r in rows if r["n"] == n}
        if "recording" in mine and "ffmpeg" in mine:
            ratio = per_camera_percent(mine["recording"], n) / per_camera_percent(mine["ffmpeg"], n)
            verdict = "met" if ratio <= GOAL_RATIO else "missed by %.0f%%" % (100 * (ratio / GOAL_RATIO - 1))
            print("N=%-3d recording / ffmpeg CPU = %.2f (goal <= %.1f: %s)" % (n, ratio, GOAL_RATIO, verdict))
    print()
    for r in rows:
        if "threads" in r:
            busiest = sorted(r["threads"].items(), key=lambda kv: -kv[1])[:8]
            print("N=%-3d %-9s CPU s by thread: %s" % (
                r["n"], r["side"], ", ".join("%s %.2f" % kv for kv in busiest)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--cameras", default="1,4,16")
    parser.add_argument("--warmup", type=float, default=10)
    parser.add_argument("--window", type=float, default=60)
    parser.add_argument("--stagger", type=float, default=0.25)
    parser.add_argument("--sides", default="recording,motion,ffmpeg")
    parser.add_argument("--rtsp-client", default="own", choices=["own", "ffmpeg"])
    parser.add_argument("--chrt", type=int)
    parser.add_argument("--json")
    parser.add_argument("--perf")
    args = parser.parse_args()
    counts = [int(c) for c in args.cameras.split(",")]
    sides = args.sides.split(",")

    clip = clip_path()
    work = tempfile.mkdtemp(prefix="qv_recording_graph_bench.")
    cameras = None
    rows = []
    try:
        cameras = Cameras(clip, max(counts))
        for n in counts:
            urls = cameras.urls[:n]
            for side in sides:
                log("N=%d %s ..." % (n, side))
                if side == "ffmpeg":
                    row = run_ffmpeg(urls, args, work)
                else:
                    row = run_recorder(urls, args, work, side == "motion", side)
                row.update({"n": n, "side": side})
                rows.append(row)
                log("  %.2f%% of a core per camera" % per_camera_percent(row, n))
    finally:
        if cameras is not None:
            cameras.stop()
        shutil.rmtree(work, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=1)
    print_table(rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
