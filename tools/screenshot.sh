#!/usr/bin/env bash
# Starts the main window on a virtual display, opens a workbook, converts one
# worksheet and writes a PNG picture of each page.
#
#   tools/screenshot.sh [WORKBOOK [SHEET_ROW [OUTPUT_FOLDER]]]
#
# Defaults: examples/sales.xml, row 0 (the first worksheet), build/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."

WORKBOOK=${1:-examples/sales.xml}
ROW=${2:-0}
BUILD_DIR=${BUILD_DIR:-build}
OUT=${3:-$BUILD_DIR/screenshots}

if [ ! -f "$BUILD_DIR/build.ninja" ] && [ ! -f "$BUILD_DIR/Makefile" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$BUILD_DIR" --target vantorel-screenshot -j "$(nproc)"

# The X platform on a virtual display, so the pictures show what a desktop
# shows (fonts, style), not the headless renderer.
xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" \
  env QT_QPA_PLATFORM=xcb "$BUILD_DIR/src/app/vantorel-screenshot" "$WORKBOOK" "$ROW" "$OUT"
