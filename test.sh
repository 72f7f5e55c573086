#!/usr/bin/env bash
# Builds everything and runs every test with ctest.
#   ./test.sh          build, then run the tests
#   ./test.sh build    build only
#   ./test.sh tests    run the tests of a build made before
# Settings, from the environment:
#   BUILD_DIR   build folder (default: build)
#   CMAKE_ARGS  extra configure arguments
#   CTEST_ARGS  extra ctest arguments; given, all tests run in one ctest with
#               them, else the tests that compute run first, one per core,
#               and the tests labelled peer or slow, which mostly wait on
#               real peers and real time, after them with WAIT_JOBS at once
#   JOBS        build and test jobs (default: the number of cores)
#   WAIT_JOBS   peer and slow tests at once (default: one per core, and at
#               least 8, since they mostly wait: four per core on two cores);
#               the tests that keep two cores busy count twice, and those
#               that measure pauses of the service run alone. The longest
#               start first, so none is left to run alone at the end. (No
#               load limit: the load average ctest would read lags by a
#               minute and left cores idle.)
#   STAGE       the name the summary line gives (default: the build folder)
#   BUILD_TARGETS  what to build (default: everything, the benchmarks too)
#   BESIDE      a command run beside the tests at the idle scheduling class
#               (it gets only the processor time the tests leave), such as
#               the build of the next stage: CI overlaps the tests that wait
#               with the next compile this way. Its output goes to a log
#               printed when it ends; its failure fails this run.
# Every test program reports the tests it skipped (QV_SKIP_REPORT); the
# summary names them, and under CI a skip that .ci/allowed-skips.txt does
# not allow fails the run (scripts/check_skips.py). The summary also gives
# the peak memory in use on the machine while the tests ran.
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD
./scripts/setup.sh

what=${1:-all}
case "$what" in
  all | build | tests) ;;
  *) echo "test.sh: unknown argument '$what' (want build or tests)" >&2; exit 2 ;;
esac

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
WAIT_JOBS=${WAIT_JOBS:-$(( JOBS > 8 ? JOBS : 8 ))}
STAGE=${STAGE:-$BUILD_DIR}

if [ "$what" != tests ]; then
  # shellcheck disable=SC2086
  cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$BUILD_DIR" -j "$JOBS" --target ${BUILD_TARGETS:-all qv_benchmarks}
fi
[ "$what" = build ] && exit 0

cd "$BUILD_DIR"
log=$(mktemp)
beside_log=$(mktemp)
memory_log=$(mktemp)
beside_pid=""
memory_pid=""
cleanup() {
  [ -n "$memory_pid" ] && kill "$memory_pid" 2>/dev/null || true
  [ -n "$beside_pid" ] && kill -- "-$beside_pid" 2>/dev/null || true
  rm -f "$log" "$beside_log" "$memory_log"
}
trap cleanup EXIT

# The work beside the tests runs in a process group of its own at the idle
# scheduling class: a test that wants a core always gets it at once.
if [ -n "${BESIDE:-}" ]; then
  echo "test.sh: $STAGE: beside the tests: $BESIDE"
  (cd "$root" && exec setsid chrt --idle 0 bash -c "$BESIDE") >"$beside_log" 2>&1 &
  beside_pid=$!
fi

# The memory in use on the whole machine (what the tests, their peers and
# the work beside them hold), read each second; the peak is reported.
memory_used() { awk '/^MemTotal:/ {t=$2} /^MemAvailable:/ {a=$2} END {print t-a}' /proc/meminfo; }
(
  peak=0
  while :; do
    used=$(memory_used)
    [ "$used" -gt "$peak" ] && { peak=$used; echo "$peak" >"$memory_log"; }
    sleep 1
  done
) &
memory_pid=$!
memory_start=$(memory_used)
memory_total=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)

export QV_SKIP_REPORT=$PWD/skip-report.txt
rm -f "$QV_SKIP_REPORT"

status=0
run_ctest() {
  ctest --output-on-failure "$@" 2>&1 | tee -a "$log"
  return "${PIPESTATUS[0]}"
}
count() { ctest -N "$@" | sed -n 's/^Total Tests: //p'; }

all=$(count)
if [ -n "${CTEST_ARGS:-}" ]; then
  # shellcheck disable=SC2086
  selected=$(count ${CTEST_ARGS})
  # shellcheck disable=SC2086
  run_ctest -j "$JOBS" ${CTEST_ARGS} || status=1
else
  selected=$all
  run_ctest -j "$JOBS" -LE 'peer|slow' || status=1
  run_ctest -j "$WAIT_JOBS" -L 'peer|slow' || status=1
fi

if [ -n "$beside_pid" ]; then
  beside_status=0
  wait "$beside_pid" || beside_status=$?
  beside_pid=""
  echo "test.sh: $STAGE: the work beside the tests printed:"
  cat "$beside_log"
  if [ "$beside_status" -ne 0 ]; then
    echo "test.sh: $STAGE: the work beside the tests FAILED (exit status $beside_status)"
    status=1
  fi
fi

kill "$memory_pid" 2>/dev/null || true
wait "$memory_pid" 2>/dev/null || true
memory_pid=""
memory_peak=$(cat "$memory_log" 2>/dev/null || echo "$memory_start")
gib() { awk -v k="$1" 'BEGIN {printf "%.1f GiB", k / 1048576}'; }

# A stage that selected tests must have run them: ctest prints a closing
# line per run ("100% tests passed, 0 tests failed out of N").
ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | awk '{s += $1} END {print s + 0}')
if [ "$selected" -eq 0 ] || [ "$ran" -eq 0 ]; then
  echo "test.sh: $STAGE: no test ran ($selected selected)"
  status=1
fi

skip_status=0
skip_lines=$(/usr/bin/python3 "$root/scripts/check_skips.py" "$QV_SKIP_REPORT" "$root/.ci/allowed-skips.txt" "$STAGE") ||
  skip_status=$?
printf '%s\n' "$skip_lines" | sed '$d'
skipped=$(printf '%s\n' "$skip_lines" | tail -n 1)
[ "$skip_status" -ne 0 ] && status=1
# Tests ctest itself skipped (a skip mark outside CI, a missing program).
ctest_skipped=$(grep -cE '\(Skipped\)$' "$log" || true)
failed=$(grep -cE '\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)\)$' "$log" || true)
echo "test.sh: $STAGE: peak memory in use while the tests ran: $(gib "$memory_peak") of $(gib "$memory_total")" \
     "($(gib "$memory_start") at the start)"
echo "test.sh: $STAGE: $selected of $all tests selected ($((all - selected)) left out by label), $ran run;" \
     "$skipped skipped by the test itself, $ctest_skipped by ctest; $failed failed"
exit $status
