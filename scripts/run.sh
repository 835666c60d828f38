#!/usr/bin/env bash
# Installs what is missing, builds Vantorel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "$(nproc)"
if [ -x "$BUILD_DIR/src/app/Vantorel" ]; then
  exec "$BUILD_DIR/src/app/Vantorel" "$@"
fi
exec "$BUILD_DIR/tools/convert/vantorel-convert" examples/sales.xml "$@"
