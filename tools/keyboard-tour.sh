#!/usr/bin/env bash
# Drives the built Vantorel by keyboard alone on a virtual display and takes
# a picture after each step: started with a workbook, the list, the code page
# (Ctrl+Tab, Alt+E over a selection), Escape back, a file handed over by a
# second start, the "already running" message, Open Recent and About.
#
#   tools/keyboard-tour.sh [OUTPUT_FOLDER]
#
# Needs Xvfb, xdotool and ImageMagick (scripts/install-deps.sh). Uses the
# build in $BUILD_DIR (default build) and folders of its own for the
# preferences and the lock, so your own are not touched. The steps wait
# fixed times; on a slow machine (a sanitizer build) set STEP=2.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
OUT=$(realpath -m "${1:-$BUILD_DIR/keyboard-tour}")
if [ -z "${DISPLAY_READY:-}" ]; then
  mkdir -p "$OUT"
  exec xvfb-run --auto-servernum --server-args="-screen 0 1024x768x24" env DISPLAY_READY=1 "$0" "$OUT"
fi

APP=$PWD/$BUILD_DIR/src/app/Vantorel
STEP=${STEP:-1}
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
export XDG_RUNTIME_DIR=$HOME_DIR/run XDG_DATA_HOME=$HOME_DIR/data QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

n=0
shot() { sleep "$STEP"; n=$((n + 1)); import -window root "$OUT/$(printf %02d "$n")-$1.png"; echo "$OUT/$(printf %02d "$n")-$1.png"; }
key() { xdotool key --delay 150 "$@"; sleep "$STEP"; }
# There is no window manager to give the window the keyboard back after a
# dialog closes; this does.
focus() { xdotool windowfocus "$WINDOW"; sleep 0.5; }

"$APP" "$PWD/examples/sales.xml" &
PID=$!
sleep $((5 * STEP))
WINDOW=$(xdotool search --name '^Vantorel$' | head -1)
focus
shot started-with-a-file
key Tab Tab
shot list-has-the-keyboard
key Down Return
shot code-page
key ctrl+Tab
shot ctrl-tab-left-the-code-area
key shift+Tab
key shift+Down shift+Down alt+e
shot alt-e-over-a-selection
# The first Escape closes the menu, the second leaves the menu bar, the third
# goes back.
key Escape Escape Escape
shot escape-went-back
"$APP" "$PWD/tests/app/data/two-sheets.xml"
shot handed-over-by-a-second-start
"$APP" &
sleep $((3 * STEP))
shot already-running
key Return
focus
key alt+f Down
key Right
shot open-recent
key Escape Escape
key alt+h Return
shot about
key Return
kill "$PID"
wait "$PID" || true
