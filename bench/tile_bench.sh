# What the tile benchmarks' run.sh scripts share (sourced, not run): their
# work folder, waiting for their loopback cameras, the CPU time of a process
# and the tiles' display. Expects `work` to be set by bench_work_folder
# before the others are used.

# Sets `work`: $QV_BENCH_WORK (made if missing, kept), or a new temporary
# folder named after $1 (the caller removes it).
bench_work_folder() {
    if [ -n "${QV_BENCH_WORK:-}" ]; then
        work=$QV_BENCH_WORK
        mkdir -p "$work"
    else
        work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    fi
}

# Fails unless every program named is on PATH.
bench_need_programs() {
    local program
    for program in "$@"; do
        command -v "$program" >/dev/null || { echo "missing $program" >&2; exit 2; }
    done
}

# Waits up to 30 s for each of the first $1 cameras to write READY into
# $work/camera-<i>.txt; exits with its log when one does not.
bench_wait_cameras() {
    local i
    for ((i = 0; i < $1; ++i)); do
        for _ in $(seq 300); do grep -q READY "$work/camera-$i.txt" && break; sleep 0.1; done
        grep -q READY "$work/camera-$i.txt" || { echo "camera $i did not start:" >&2; cat "$work/camera-$i.txt" >&2; exit 1; }
    done
}

# User + system CPU ticks of process $1 so far (0 once it is gone).
bench_cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }

# Runs a tile program on a display of its own (Xvfb, 1280 x 1024):
#   bench_on_display OUT LOG PROGRAM ARGS...
# its standard output into OUT, its log into LOG; exits with the log's end
# when it fails. Variables set before the call (VAR=value bench_on_display)
# reach the program.
bench_on_display() {
    local out=$1 log=$2
    shift 2
    xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@" >"$out" 2>"$log" ||
        { echo "the tiles failed:" >&2; tail -20 "$log" >&2; exit 1; }
}
