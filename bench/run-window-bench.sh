#!/usr/bin/env bash
# Times the main window converting the big worksheet of a generated workbook,
# next to vantorel-convert on the same worksheet, and prints a table; with
# --xlsx, also on a generated .xlsx workbook, in the same run.
#
#   bench/run-window-bench.sh [--rows N] [--columns N] [--runs N] [--seed N]
#                             [--xlsx] [--xlsx-rows N]
#
#   --rows N       data rows of the 2003 workbook (default 64000)
#   --columns N    its columns (default 24); 64000 x 24 gives about 111 MB
#                  and 1.4 million cells
#   --runs N       runs per program; the best time counts (default 3)
#   --seed N       generator seed (default 1)
#   --xlsx         also time an .xlsx workbook (bench/generate_xlsx.py:
#                  12 columns, a worksheet part of about 50 MB for 100,000
#                  rows), and check it against the converter on it plus the
#                  window's own share measured on the 2003 workbook
#   --xlsx-rows N  data rows of the .xlsx (default 100000)
#
# Times are best-of wall times; the processor times (best of the runs) are
# shown too, as they vary less on a machine that is doing other work. The
# programs take turns, run by run, so that a machine that slows down or
# speeds up during the run affects them alike.
#
# Builds Release with the GUI in build-bench-gui/ (or $BUILD_DIR). The
# workbooks go to bench/data/ (git-ignored) and are reused when already
# there (the same files as run-bench.sh's 1x and run-xlsx-bench.sh's). The
# window runs on a virtual X display (xvfb-run) when there is one, else on
# Qt's offscreen platform. Targets checked on the 2003 workbook: time to the
# first screen of code <= 1.5x the converter's time, time until the window is
# idle <= 2x, the window process's peak memory <= 4x the file. On the .xlsx,
# from the start of the load: time to the first screen and time until idle
# each <= the converter's time on the .xlsx + the window's own share (the
# window's time minus the converter's, on the 2003 workbook in the same run);
# peak memory <= the converter's peak + the window's share in MB (measured
# the same way); the busy wheel never standing still for more than 0.3 s
# during the load and the conversion.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${BUILD_DIR:-"$root/build-bench-gui"}
data="$here/data"

rows=64000
columns=24
runs=3
seed=1
xlsx=0
xlsx_rows=100000
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift ;;
    --columns) columns=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --xlsx) xlsx=1 ;;
    --xlsx-rows) xlsx_rows=$2; xlsx=1; shift ;;
    -h|--help) sed -n '2,37p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-window-bench.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

needed=(/usr/bin/time cmake)
[ "$xlsx" = 1 ] && needed+=(python3 unzip)
for tool in "${needed[@]}"; do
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

if [ "$xlsx" = 1 ]; then
  # The same name as run-xlsx-bench.sh gives it.
  book="$data/xlsx-$xlsx_rows-$seed.xlsx"
  book_info="$book.cells"
  if [ ! -s "$book" ] || [ ! -s "$book_info" ]; then
    echo "Generating $xlsx_rows rows x 12 columns -> $book" >&2
    python3 "$here/generate_xlsx.py" "$xlsx_rows" "$book" "$seed" >"$book_info"
  fi
  book_bytes=$(stat -c %s "$book" 2>/dev/null || stat -f %z "$book")
  book_cells=$(awk '{ print $2 }' "$book_info")
  part_bytes=$(unzip -p "$book" xl/worksheets/sheet1.xml | wc -c)
fi

timefile=$(mktemp "$data/time.XXXXXX")
trap 'rm -f "$timefile"' EXIT

# key=value line -> value of one key
field() { tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k { print $2 }'; }
# the smaller (or larger) of two numbers; the first may be empty (no run yet)
least() { if [ -z "$1" ] || awk -v x="$2" -v y="$1" 'BEGIN { exit !(x < y) }'; then echo "$2"; else echo "$1"; fi; }
most() { if [ -z "$1" ] || awk -v x="$2" -v y="$1" 'BEGIN { exit !(x > y) }'; then echo "$2"; else echo "$1"; fi; }

# One run of the converter on worksheet 1 of $2, its figures kept as the
# best so far in the variables prefixed $1_.
convert_once() {
  local p=$1 f=$2 t0 t1 s kb cpu v
  t0=$(date +%s%N)
  /usr/bin/time -v -o "$timefile" "$convert" "$f" --sheet-index 1 -o /dev/null >/dev/null
  t1=$(date +%s%N)
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timefile")
  cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$timefile")
  echo "  $p convert: ${s} s (cpu ${cpu} s), ${kb} KB" >&2
  v=${p}_conv_s; printf -v "$v" %s "$(least "${!v}" "$s")"
  v=${p}_conv_cpu; printf -v "$v" %s "$(least "${!v}" "$cpu")"
  v=${p}_conv_kb; printf -v "$v" %s "$(most "${!v}" "$kb")"
}

# One run of the window on its first worksheet, likewise. Each time is the
# best of its own over the runs, as for the converter; the memory and the
# longest stand-still of the busy wheel are the largest seen.
window_once() {
  local p=$1 f=$2 line v k
  line=$("${display[@]}" "$windowbench" "$f" 0 2>/dev/null | grep '^load_s=')
  echo "  $p window: $line" >&2
  for k in load_s list_s screen_s idle_s again_s screen_cpu_s idle_cpu_s; do
    v=${p}_${k}; printf -v "$v" %s "$(least "${!v}" "$(field "$line" "$k")")"
  done
  for k in peak_kb again_peak_kb stall_ms load_stall_ms; do
    v=${p}_${k}; printf -v "$v" %s "$(most "${!v}" "$(field "$line" "$k")")"
  done
  printf -v "${p}_last" %s "$line"
}

for p in old new; do
  for k in conv_s conv_cpu conv_kb load_s list_s screen_s idle_s again_s screen_cpu_s idle_cpu_s peak_kb \
    again_peak_kb stall_ms load_stall_ms last; do
    printf -v "${p}_${k}" %s ""
  done
done

# "old": the 2003 workbook; "new": the .xlsx. The generated 2003 workbook's
# big sheet is its first one, and so is the .xlsx's.
for ((i = 1; i <= runs; i++)); do
  convert_once old "$file"
  window_once old "$file"
  if [ "$xlsx" = 1 ]; then
    convert_once new "$book"
    window_once new "$book"
  fi
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v x="$1" -v lim="$2" 'BEGIN { print (x <= lim + 1e-9) ? "ok" : "MISSED" }'; }
mb() { awk -v k="$1" 'BEGIN { printf "%d", k / 1024 }'; }
# One row of a result table: its name, then seconds, processor seconds, MB.
row() { printf '%-28s %10s %10s %10s\n' "$@"; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
plus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
cpus=$(nproc 2>/dev/null || sysctl -n hw.ncpu)
load=$(uptime | sed 's/.*load average[s]*: //')
screen_x=$(ratio "$old_screen_s" "$old_conv_s")
idle_x=$(ratio "$old_idle_s" "$old_conv_s")
mem_x=$(awk -v k="$old_peak_kb" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')

echo
echo "main window vs vantorel-convert, best of $runs, $(date -u +%Y-%m-%dT%H:%MZ), $cpus CPUs"
echo "workbook: $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $cells cells; code: $(field "$old_last" code_bytes) bytes, $(field "$old_last" lines) lines, wrapped=$(field "$old_last" wrapped)"
row "" seconds cpu_s MB
row "vantorel-convert" "$old_conv_s" "$old_conv_cpu" "$(mb "$old_conv_kb")"
row "window: load workbook" "$old_load_s" "" ""
row "window: to first screen" "$old_screen_s" "$old_screen_cpu_s" ""
row "window: until idle" "$old_idle_s" "$old_idle_cpu_s" "$(mb "$old_peak_kb")"
row "window: 3rd conversion" "$old_again_s" "" "$(mb "$old_again_peak_kb")"
echo
echo "first screen / convert: ${screen_x}x  target <= 1.5x  $(verdict "$screen_x" 1.5)   (processor time: $(ratio "$old_screen_cpu_s" "$old_conv_cpu")x)"
echo "until idle / convert:   ${idle_x}x  target <= 2x    $(verdict "$idle_x" 2)   (processor time: $(ratio "$old_idle_cpu_s" "$old_conv_cpu")x)"
echo "window peak / file:     ${mem_x}x  target <= 4x    $(verdict "$mem_x" 4)"
echo "busy wheel still at most: load $old_load_stall_ms ms, conversion $old_stall_ms ms"
echo "resident KB at start, loaded, after conversions 1-3: $(field "$old_last" rss_kb)"

if [ "$xlsx" = 1 ]; then
  # The window's own share: what it takes beyond the converter on the 2003
  # workbook, in seconds, measured in this run. The window's time runs from
  # the start of the load, as the converter's does (it reads the file too):
  # load + first screen, load + until idle. Likewise its peak memory beyond
  # the converter's, in MB.
  old_open_screen=$(plus "$old_load_s" "$old_screen_s")
  old_open_idle=$(plus "$old_load_s" "$old_idle_s")
  new_open_screen=$(plus "$new_load_s" "$new_screen_s")
  new_open_idle=$(plus "$new_load_s" "$new_idle_s")
  share_screen=$(minus "$old_open_screen" "$old_conv_s")
  share_idle=$(minus "$old_open_idle" "$old_conv_s")
  share_kb=$((old_peak_kb - old_conv_kb))
  limit_screen=$(plus "$new_conv_s" "$share_screen")
  limit_idle=$(plus "$new_conv_s" "$share_idle")
  limit_kb=$((new_conv_kb + share_kb))
  stall_s=$(awk -v a="$new_stall_ms" -v b="$new_load_stall_ms" 'BEGIN { printf "%.3f", (a > b ? a : b) / 1000 }')

  echo
  echo "main window vs vantorel-convert on an .xlsx, best of $runs, same run"
  echo "workbook: $(awk -v b="$book_bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB (worksheet part $(awk -v b="$part_bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB), $book_cells cells; code: $(field "$new_last" code_bytes) bytes, $(field "$new_last" lines) lines, wrapped=$(field "$new_last" wrapped)"
  row "" seconds cpu_s MB
  row "vantorel-convert" "$new_conv_s" "$new_conv_cpu" "$(mb "$new_conv_kb")"
  row "window: open to list shown" "$new_list_s" "" ""
  row "window: to first screen" "$new_screen_s" "$new_screen_cpu_s" ""
  row "window: until idle" "$new_idle_s" "$new_idle_cpu_s" "$(mb "$new_peak_kb")"
  row "window: 3rd conversion" "$new_again_s" "" "$(mb "$new_again_peak_kb")"
  echo
  echo "window's own share (2003 workbook above, from the start of the load): first screen $share_screen s, until idle $share_idle s, peak $(mb "$share_kb") MB"
  echo "open to first screen: $new_open_screen s  target <= $new_conv_s + $share_screen = $limit_screen s  $(verdict "$new_open_screen" "$limit_screen")"
  echo "open until idle:      $new_open_idle s  target <= $new_conv_s + $share_idle = $limit_idle s  $(verdict "$new_open_idle" "$limit_idle")   (the window's share here: $(minus "$new_open_idle" "$new_conv_s") s)"
  echo "window peak:          $(mb "$new_peak_kb") MB  target <= $(mb "$new_conv_kb") + $(mb "$share_kb") = $(mb "$limit_kb") MB  $(verdict "$new_peak_kb" "$limit_kb")"
  echo "busy wheel still at most: load $new_load_stall_ms ms, conversion $new_stall_ms ms  target <= 300 ms  $(verdict "$stall_s" 0.3)"
  echo "resident KB at start, loaded, after conversions 1-3: $(field "$new_last" rss_kb)"
fi
echo "load average at the end: $load"
