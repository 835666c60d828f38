#!/usr/bin/env bash
# Times the main window converting the big worksheet of a generated workbook,
# next to vantorel-convert on the same worksheet, and prints a table.
#
#   bench/run-window-bench.sh [--rows N] [--columns N] [--runs N] [--seed N]
#
#   --rows N     data rows of the workbook (default 64000)
#   --columns N  columns (default 24); 64000 x 24 gives about 111 MB and
#                1.4 million cells
#   --runs N     runs per program; the best time counts (default 3)
#   --seed N     generator seed (default 1)
#
# Times are best-of wall times; the processor times (best of the runs) are
# shown too, as they vary less on a machine that is doing other work.
#
# Builds Release with the GUI in build-bench-gui/ (or $BUILD_DIR). The
# workbook goes to bench/data/ (git-ignored) and is reused when already
# there (the same file as run-bench.sh's 1x). The window runs on a virtual X display (xvfb-run)
# when there is one, else on Qt's offscreen platform. Targets checked: time
# to the first screen of code <= 1.5x the converter's time, time until the
# window is idle <= 2x, the window process's peak memory <= 4x the file.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench-gui"}
data="$here/data"

rows=64000
columns=24
runs=3
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift ;;
    --columns) columns=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    -h|--help) sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-window-bench.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

for tool in /usr/bin/time cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-window-bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantorel-convert vantorel-genbook vantorel-windowbench -j2 >/dev/null
convert="$build/tools/convert/vantorel-convert"
genbook="$build/bench/vantorel-genbook"
windowbench="$build/bench/vantorel-windowbench"

display=(env QT_QPA_PLATFORM=offscreen)
if command -v xvfb-run >/dev/null 2>&1; then
  display=(xvfb-run --auto-servernum --server-args="-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb)
fi

mkdir -p "$data"
file="$data/genbook-${rows}x${columns}-s${seed}.xml"
info="$file.cells"
if [ ! -s "$file" ] || [ ! -s "$info" ]; then
  echo "Generating $rows rows x $columns columns -> $file" >&2
  "$genbook" "$rows" "$columns" "$file" "$seed" >"$info"
fi
bytes=$(stat -c %s "$file" 2>/dev/null || stat -f %z "$file")
cells=$(awk '{ print $2 }' "$info")
timefile=$(mktemp "$data/time.XXXXXX")
trap 'rm -f "$timefile"' EXIT

# The generated workbook's big sheet is its first one.
conv_s="" conv_cpu="" conv_kb=0
for ((i = 1; i <= runs; i++)); do
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$timefile" "$convert" "$file" --sheet-index 1 >/dev/null
  t1=$(date +%s%N)
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timefile")
  cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$timefile")
  echo "  convert run $i: ${s} s (cpu ${cpu} s), ${kb} KB" >&2
  if [ -z "$conv_s" ] || awk -v x="$s" -v y="$conv_s" 'BEGIN { exit !(x < y) }'; then conv_s=$s; fi
  if [ -z "$conv_cpu" ] || awk -v x="$cpu" -v y="$conv_cpu" 'BEGIN { exit !(x < y) }'; then conv_cpu=$cpu; fi
  [ "$kb" -gt "$conv_kb" ] && conv_kb=$kb
done

# key=value line -> value of one key
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
# the smaller of two times; the first may be empty (no run yet)
least() { if [ -z "$1" ] || awk -v x="$2" -v y="$1" 'BEGIN { exit !(x < y) }'; then echo "$2"; else echo "$1"; fi; }

screen_s="" screen_cpu="" idle_cpu="" idle_s="" win_kb=0 load_s="" again_s="" again_kb=0 last=""
for ((i = 1; i <= runs; i++)); do
  line=$("${display[@]}" "$windowbench" "$file" 0 2>/dev/null | grep '^load_s=')
  echo "  window run $i: $line" >&2
  # Each time is the best of its own over the runs, as for the converter.
  screen_s=$(least "$screen_s" "$(field "$line" screen_s)")
  idle_s=$(least "$idle_s" "$(field "$line" idle_s)")
  load_s=$(least "$load_s" "$(field "$line" load_s)")
  again_s=$(least "$again_s" "$(field "$line" again_s)")
  screen_cpu=$(least "$screen_cpu" "$(field "$line" screen_cpu_s)")
  idle_cpu=$(least "$idle_cpu" "$(field "$line" idle_cpu_s)")
  kb=$(field "$line" peak_kb)
  [ "$kb" -gt "$win_kb" ] && win_kb=$kb
  kb=$(field "$line" again_peak_kb)
  [ "$kb" -gt "$again_kb" ] && again_kb=$kb
  last=$line
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v x="$1" -v lim="$2" 'BEGIN { print (x <= lim) ? "ok" : "MISSED" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%d", k / 1024 }'; }
screen_x=$(ratio "$screen_s" "$conv_s")
idle_x=$(ratio "$idle_s" "$conv_s")
mem_x=$(awk -v k="$win_kb" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')

echo
echo "main window vs vantorel-convert, best of $runs, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc 2>/dev/null || sysctl -n hw.ncpu) CPUs"
echo "workbook: $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $cells cells; code: $(field "$last" code_bytes) bytes, $(field "$last" lines) lines, wrapped=$(field "$last" wrapped)"
printf '%-28s %10s %10s %10s\n' "" seconds cpu_s MB
printf '%-28s %10s %10s %10s\n' "vantorel-convert" "$conv_s" "$conv_cpu" "$(mb "$conv_kb")"
printf '%-28s %10s %10s %10s\n' "window: load workbook" "$load_s" "" ""
printf '%-28s %10s %10s %10s\n' "window: to first screen" "$screen_s" "$screen_cpu" ""
printf '%-28s %10s %10s %10s\n' "window: until idle" "$idle_s" "$idle_cpu" "$(mb "$win_kb")"
printf '%-28s %10s %10s %10s\n' "window: 3rd conversion" "$again_s" "" "$(mb "$again_kb")"
echo
echo "first screen / convert: ${screen_x}x  target <= 1.5x  $(verdict "$screen_x" 1.5)   (processor time: $(ratio "$screen_cpu" "$conv_cpu")x)"
echo "until idle / convert:   ${idle_x}x  target <= 2x    $(verdict "$idle_x" 2)   (processor time: $(ratio "$idle_cpu" "$conv_cpu")x)"
echo "window peak / file:     ${mem_x}x  target <= 4x    $(verdict "$mem_x" 4)"
echo "resident KB at start, loaded, after conversions 1-3: $(field "$last" rss_kb)"
