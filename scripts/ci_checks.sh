#!/usr/bin/env bash
# The checks that need no build, run first so a slip fails in seconds:
# formatting, the layering of targets and includes, the process-wide state
# of the recorder and the viewer, and the peer labels of tests.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
step() {
  local name=$1; shift
  local t0; t0=$(date +%s)
  if "$@"; then
    echo "checks: $name passed ($(( $(date +%s) - t0 )) s)"
  else
    echo "checks: $name FAILED"; status=1
  fi
}
format() {
  local files
  files=$(git ls-files '*.cpp' '*.h' | grep -v '^tests/data/' || true)
  [ -z "$files" ] && return 0
  # shellcheck disable=SC2086
  printf '%s\n' $files | xargs -P "$(nproc)" -n 50 clang-format --dry-run -Werror
}
step clang-format format
step layering /usr/bin/python3 scripts/check_layering.py .
step process-state /usr/bin/python3 scripts/check_process_state.py .
step process-state-checker /usr/bin/python3 tests/process_state/check_process_state_test.py
step peer-labels /usr/bin/python3 scripts/check_peer_labels.py .
step layering-checker /usr/bin/python3 tests/layering/check_layering_test.py
step skips-checker /usr/bin/python3 tests/skips/check_skips_test.py
exit $status
