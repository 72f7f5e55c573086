#!/usr/bin/env bash
# Builds and starts the application: the viewer with its embedded recorder
# when a display is available, else the recorder service on its own.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    cmake --build "$BUILD_DIR" -j "$(nproc)" --target qvviewer
    exec "$BUILD_DIR/src/ui/app/program/qvviewer" "$@"
fi
echo "run.sh: no display (\$DISPLAY and \$WAYLAND_DISPLAY unset): starting the recorder service qvrecorder on its own" >&2
cmake --build "$BUILD_DIR" -j "$(nproc)" --target qvrecorder
exec "$BUILD_DIR/src/app/recorder/qvrecorder" "$@"
