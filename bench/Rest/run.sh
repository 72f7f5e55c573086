#!/bin/bash
# GET /qvnvr/system/system on a running qvrecorder, 50 connections that keep
# the connection open (HTTP/1.1), beside a minimal Boost.Beast server that
# sends the same reply bytes. Both are loaded by qv_rest_load (one client
# thread; each server on one I/O thread, as the service runs), alternating
# for a number of rounds so that other load on the machine falls on both.
#
#   run.sh <build dir> [seconds per run, 5] [rounds, 3] [connections, 50]
#
# Prints each run and the medians: requests per second, 99th-percentile
# latency, and the ratio peer / ours of requests per second (= ours / peer
# of time per request; below 1 we are faster).
#
# Environment: QV_BENCH_PATH (the request path, default /qvnvr/system/system)
# and QV_BENCH_CAMERAS (cameras written into the configuration before the
# recorder starts, default 0), e.g. the cameras list:
#   QV_BENCH_PATH=/qvnvr/devices QV_BENCH_CAMERAS=16 bench/Rest/run.sh build
set -eu
build=$(cd "${1:-build}" && pwd)
seconds=${2:-5}
rounds=${3:-3}
connections=${4:-50}
recorder="$build/src/app/recorder/qvrecorder"
load="$build/bench/Rest/qv_rest_load"
seed="$build/bench/WholeRecorder/qv_whole_recorder_seed"
path=${QV_BENCH_PATH:-/qvnvr/system/system}
cameras=${QV_BENCH_CAMERAS:-0}
for tool in "$recorder" "$load"; do
    [ -x "$tool" ] || { echo "missing $tool: build first" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/qv_rest_bench.XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http=$(free_port)
export XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/unused"
if [ "$cameras" -gt 0 ]; then
    [ -x "$seed" ] || { echo "missing $seed: build first" >&2; exit 2; }
    # The first start makes the configuration; the cameras join it while the
    # program is down. Nothing answers at their addresses: they stay
    # connecting, which the list does not show.
    "$recorder" --data "$work/data" --http-port "$http" --https-port 0 >"$work/first.txt" 2>&1 &
    first=$!
    for _ in $(seq 300); do grep -q "local access token in" "$work/first.txt" && break; sleep 0.1; done
    kill -TERM $first; wait $first || true
    urls=()
    for ((i = 0; i < cameras; ++i)); do urls+=("rtsp://127.0.0.1:9/cam$i"); done
    "$seed" "$work/data/qv_storage" 0 "${urls[@]}"
fi
"$recorder" --data "$work/data" --http-port "$http" --https-port 0 >"$work/console.txt" 2>&1 &
pids+=($!)
for _ in $(seq 300); do grep -q "local access token in" "$work/console.txt" && break; sleep 0.1; done
token_file=$(sed -n 's/^qvrecorder: local access token in //p' "$work/console.txt")
[ -s "$token_file" ] || { echo "qvrecorder did not start:" >&2; cat "$work/console.txt" >&2; exit 1; }
auth="Basic $(printf ':%s' "$(cat "$token_file")" | base64 -w0)"
for _ in $(seq 50); do
    curl -sf -o "$work/body.json" -H "Authorization: $auth" "http://127.0.0.1:$http$path" && break
    sleep 0.2
done
[ -s "$work/body.json" ] || { echo "no reply from qvrecorder" >&2; exit 1; }

coproc PEER { "$load" peer "$work/body.json" application/json; }
pids+=($PEER_PID)
read -r _ peer_port <&"${PEER[0]}"

echo "$connections connections, $seconds s per run, $rounds rounds; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
echo "reply: $(wc -c <"$work/body.json") bytes of JSON"
ours_rps=(); peer_rps=(); ours_p99=(); peer_p99=()
for ((r = 0; r < rounds; ++r)); do
    o=$("$load" load "$http" "$path" "$auth" "$connections" "$seconds")
    p=$("$load" load "$peer_port" "$path" - "$connections" "$seconds")
    echo "ours: $o"
    echo "peer: $p"
    ours_rps+=("$(echo "$o" | awk '{print $2}')"); ours_p99+=("$(echo "$o" | awk '{print $4}')")
    peer_rps+=("$(echo "$p" | awk '{print $2}')"); peer_p99+=("$(echo "$p" | awk '{print $4}')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
or=$(median "${ours_rps[@]}"); pr=$(median "${peer_rps[@]}")
op=$(median "${ours_p99[@]}"); pp=$(median "${peer_p99[@]}")
printf '%-44s %10s %8s\n' "" "req/s" "p99 ms"
printf '%-44s %10s %8s\n' "qvrecorder GET $path" "$or" "$op"
printf '%-44s %10s %8s\n' "Boost.Beast, same bytes" "$pr" "$pp"
echo "ratio ours/peer (time per request): $(echo "scale=2; $pr / $or" | bc)"
