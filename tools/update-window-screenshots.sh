#!/usr/bin/env bash
# Writes a PNG picture of the update window in each main stage (choosing,
# downloading, ready to install, failed), on a virtual display.
#
#   tools/update-window-screenshots.sh [OUTPUT_FOLDER]
#
# Default: build/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
OUT=${1:-$BUILD_DIR/screenshots}

if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" --target update-window-screenshots -j "$(nproc)"

xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb "$BUILD_DIR/src/tend_ui/update-window-screenshots" "$OUT"
