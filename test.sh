#!/usr/bin/env bash
# Builds everything and runs every test with ctest.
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
#   BUILD_TARGETS  what to build (default: everything)
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
WAIT_JOBS=${WAIT_JOBS:-$(( JOBS > 8 ? JOBS : 8 ))}
STAGE=${STAGE:-$BUILD_DIR}
# shellcheck disable=SC2086
cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" ${BUILD_TARGETS:+--target $BUILD_TARGETS}
cd "$BUILD_DIR"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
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
skipped=$(grep -cE '\(Skipped\)$' "$log" || true)
failed=$(grep -cE '\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception|Not Run)\)$' "$log" || true)
echo "test.sh: $STAGE: $selected of $all tests selected ($((all - selected)) left out by label);" \
     "$skipped skipped when run, $failed failed"
exit $status
