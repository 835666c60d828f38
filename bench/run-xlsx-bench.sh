#!/usr/bin/env bash
# Times vantorel-convert on a generated .xlsx (100,000 x 12 cells, a worksheet
# part of about 50 MB) against merely inflating that part and tokenising it
# with libxml2, and prints peak memory and the time of --list.
#
#   bench/run-xlsx-bench.sh [--rows N] [--runs N] [--seed N]
#
#   --rows N   data rows (default 100000)
#   --runs N   runs per program; the best counts (default 5)
#   --seed N   generator seed (default 1)
#
# Builds Release in build-bench/; the workbook goes to bench/data/
# (git-ignored). Targets: convert / (unzip -p | xmllint --stream) <= 1.0,
# peak memory <= 3x the uncompressed worksheet part, --list under 50 ms.
# xlsx2csv (Debian package xlsx2csv, values only) is timed beside them when
# it is installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"
data="$here/data"

rows=100000
runs=5
seed=1
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-xlsx-bench.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

for tool in unzip xmllint /usr/bin/time python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-xlsx-bench.sh: needs $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_GUI=OFF \
    -DVANTOREL_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target vantorel-convert -j2 >/dev/null
convert="$build/tools/convert/vantorel-convert"

mkdir -p "$data"
book="$data/xlsx-$rows-$seed.xlsx"
[ -f "$book" ] || python3 "$here/generate_xlsx.py" "$rows" "$book" "$seed" >/dev/null
part=xl/worksheets/sheet1.xml
part_bytes=$(unzip -p "$book" "$part" | wc -c)
echo "workbook: $book ($(stat -c %s "$book") bytes; worksheet part $part_bytes bytes)"

# Best wall time (seconds) and peak memory (KB) of a command over $runs runs.
best() {
  local best_s="" best_kb="" out
  for _ in $(seq "$runs"); do
    /usr/bin/time -o "$data/time.txt" -f "%e %M" "$@" >/dev/null 2>/dev/null
    out=$(tail -1 "$data/time.txt")
    local s=${out% *} kb=${out#* }
    if [ -z "$best_s" ] || awk "BEGIN{exit !($s < $best_s)}"; then best_s=$s; fi
    if [ -z "$best_kb" ] || [ "$kb" -lt "$best_kb" ]; then best_kb=$kb; fi
  done
  echo "$best_s $best_kb"
}

read -r conv_s conv_kb < <(best "$convert" "$book" --sheet-index 1 -o /dev/null)
read -r lint_s _ < <(best sh -c "unzip -p '$book' '$part' | xmllint --stream --noout -")
read -r list_s _ < <(best "$convert" "$book" --list)

ratio=$(awk "BEGIN{printf \"%.2f\", $conv_s / $lint_s}")
memory=$(awk "BEGIN{printf \"%.2f\", $conv_kb * 1024 / $part_bytes}")
printf '%-44s %8s s\n' "vantorel-convert --sheet-index 1" "$conv_s"
printf '%-44s %8s s\n' "unzip -p | xmllint --stream --noout" "$lint_s"
printf '%-44s %8s s\n' "vantorel-convert --list" "$list_s"
if command -v xlsx2csv >/dev/null 2>&1; then
  read -r csv_s _ < <(best xlsx2csv -s 1 "$book")
  printf '%-44s %8s s\n' "xlsx2csv -s 1 (values only, for comparison)" "$csv_s"
fi
echo "time ratio convert/xmllint: $ratio (target <= 1.0)"
echo "peak memory: $conv_kb KB = ${memory}x the worksheet part (target <= 3)"
echo "--list: $list_s s (target < 0.05)"
