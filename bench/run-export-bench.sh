#!/usr/bin/env bash
# Times vantorel-convert on a LibreOffice-shaped export that spans the whole
# grid (vantorel-genexport) against a generated workbook of about the same
# size written the usual way (vantorel-genbook), and prints a table.
#
#   bench/run-export-bench.sh [--filler N] [--runs N]
#
#   --filler N  empty rows per sheet of the export (default 500000: two
#               sheets, about 56 MB)
#   --runs N    runs per measurement; the best time counts (default 3)
#
# Builds Release in build-bench/ like run-bench.sh; files go to bench/data/.
# For each workbook: --list, then the conversion of the first sheet, each
# under /usr/bin/time -v (best wall time, largest resident set size).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"
data="$here/data"

filler=500000
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --filler) filler=$2; shift ;;
    --runs) runs=$2; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-export-bench.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVANTOREL_BUILD_GUI=OFF -DVANTOREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantorel-convert vantorel-genbook vantorel-genexport -j2 >/dev/null
convert="$build/tools/convert/vantorel-convert"

mkdir -p "$data"
export_file="$data/genexport-$filler.xml"
[ -s "$export_file" ] || "$build/bench/vantorel-genexport" "$filler" "$export_file" >/dev/null
bytes=$(stat -c %s "$export_file")
# A usual workbook of about the same size: about 1740 bytes per row of 24 columns.
rows=$(( bytes / 1740 ))
[ "$rows" -lt 3 ] && rows=3
usual_file="$data/genbook-${rows}x24-s1.xml"
[ -s "$usual_file" ] || "$build/bench/vantorel-genbook" "$rows" 24 "$usual_file" 1 >"$usual_file.cells"

timefile=$(mktemp "$data/time.XXXXXX")
trap 'rm -f "$timefile"' EXIT
best() {  # prints "seconds peak_MB" for the best of $runs runs of "$@"
  local best_s="" peak=0 i t0 t1 s kb
  for ((i = 1; i <= runs; i++)); do
    t0=$(date +%s%N)
    /usr/bin/time -v -o "$timefile" "$@" >/dev/null 2>/dev/null
    t1=$(date +%s%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
    kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timefile")
    if [ -z "$best_s" ] || awk -v x="$s" -v y="$best_s" 'BEGIN { exit !(x < y) }'; then best_s=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best_s $((peak / 1024))"
}

printf '%-10s %8s %10s %9s %11s %10s\n' workbook MB list_s list_MB convert_s convert_MB
for f in "$export_file" "$usual_file"; do
  mb=$(awk -v b="$(stat -c %s "$f")" 'BEGIN { printf "%.1f", b / 1e6 }')
  read -r ls lm < <(best "$convert" "$f" --list)
  read -r cs cm < <(best "$convert" "$f")
  name=export; [ "$f" = "$usual_file" ] && name=usual
  printf '%-10s %8s %10s %9s %11s %10s\n' "$name" "$mb" "$ls" "$lm" "$cs" "$cm"
done
