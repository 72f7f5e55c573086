#!/usr/bin/env bash
# Builds everything and runs every test with ctest.
#   BUILD_DIR   build folder (default: build)
#   CMAKE_ARGS  extra configure arguments
#   CTEST_ARGS  extra ctest arguments
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DQV_WERROR=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"
cd "$BUILD_DIR"
# shellcheck disable=SC2086
ctest --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
