#!/bin/bash
# The viewer's live sources with no display against the floor of reading the
# same streams: sixteen `curl -N` to /dev/null. Both read the same URLs for the
# same time; the report gives CPU (user + system, percent of one core) and
# resident memory (summed over the curl processes) and their ratio.
#
#   QV_BENCH_PASSWORD=... bench/ViewerSources/run.sh BUILD SECONDS USER URL...
#
# The URLs are the live video URLs of a recorder's cameras
# (".../qvnvr/video/live/video/<id>?uuid=..."), one per source; give the
# same URL several times for sixteen sources of fewer cameras. The password
# comes from the environment, never a command line: the bench program reads
# it there, curl through a config on stdin. run_recorder.sh sets up the
# issue's scale (sixteen 1080p cameras of one qvrecorder) and calls this.
set -euo pipefail
build=$1 seconds=$2 user=$3
password=${QV_BENCH_PASSWORD:-}
shift 3
urls=("$@")
bin="$build/bench/ViewerSources/qv_viewer_sources_bench"
ticks=$(getconf CLK_TCK)

cpu_ticks() {  # utime + stime of a process
    awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0
}
rss_kb() {
    awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0
}

# Ours: one process, all sources.
QV_BENCH_PASSWORD=$password "$bin" "$seconds" "$user" "${urls[@]}" > /tmp/qv_viewer_sources.out &
ours=$!
sleep $((seconds - 2))
ours_rss=$(rss_kb $ours)
ours_cpu=$(cpu_ticks $ours)
wait $ours
cat /tmp/qv_viewer_sources.out

# The floor: one curl per URL.
pids=()
for url in "${urls[@]}"; do
    printf 'user = "%s:%s"\n' "$user" "$password" |
        curl -sN --anyauth -K - -o /dev/null "$url" &
    pids+=($!)
done
sleep $((seconds - 2))
curl_cpu=0 curl_rss=0
for pid in "${pids[@]}"; do
    curl_cpu=$((curl_cpu + $(cpu_ticks "$pid")))
    curl_rss=$((curl_rss + $(rss_kb "$pid")))
done
kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true

span=$((seconds - 2))
awk -v oc="$ours_cpu" -v cc="$curl_cpu" -v om="$ours_rss" -v cm="$curl_rss" -v t="$ticks" -v s="$span" 'BEGIN {
    ocp = 100 * oc / t / s; ccp = 100 * cc / t / s
    printf "viewer sources  cpu %.1f %%  rss %d KiB\n", ocp, om
    printf "curl floor      cpu %.1f %%  rss %d KiB\n", ccp, cm
    if (ccp > 0) printf "cpu ratio %.2f (goal 1.5 or less)\n", ocp / ccp
    if (cm > 0) printf "rss ratio %.2f\n", om / cm
}'
