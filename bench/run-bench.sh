#!/usr/bin/env bash
# Times vantorel-convert against libxml2's streaming parser (xmllint --stream)
# on generated workbooks of 1x, 2x and 4x size and prints a table.
#
#   bench/run-bench.sh [--rows N] [--columns N] [--runs N] [--seed N] [--keep]
#
#   --rows N     data rows of the 1x workbook (default 64000)
#   --columns N  columns of every workbook (default 24); 64000 x 24 gives
#                about 111 MB and 1.5 million cells
#   --runs N     runs per program and size; the best time counts (default 3)
#   --seed N     generator seed (default 1)
#   --keep       keep the 4x workbook (it is deleted after measuring)
#
# Builds Release in build-bench/. Workbooks go to bench/data/ (git-ignored)
# and are reused when already there. Targets checked: convert/xmllint time
# ratio <= 0.3, peak memory <= 1.5x the file size, each doubling of the input
# <= 2.2x the convert time. The two programs take turns run by run; the
# processor time (user + system, best run) of both is printed too: on a
# shared machine it varies much less than the wall time.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-bench"
data="$here/data"

rows=64000
columns=24
runs=3
seed=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --rows) rows=$2; shift ;;
    --columns) columns=$2; shift ;;
    --runs) runs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "run-bench.sh: unknown argument '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done

for tool in xmllint /usr/bin/time cmake; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-bench.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DVANTOREL_BUILD_GUI=OFF -DVANTOREL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target vantorel-convert vantorel-genbook -j2 >/dev/null
convert="$build/tools/convert/vantorel-convert"
genbook="$build/bench/vantorel-genbook"

mkdir -p "$data"
timefile=$(mktemp "$data/time.XXXXXX")
trap 'rm -f "$timefile"' EXIT

# run_one LABEL PREFIX CMD...: runs CMD once with standard output discarded
# and keeps, in PREFIX_S, PREFIX_CPU and PREFIX_KB, the best wall time in
# seconds, the best user + system time and the largest maximum resident set
# size seen so far.
run_one() {
  local label=$1 prefix=$2; shift 2
  local -n best_s="${prefix}_S" best_cpu="${prefix}_CPU" peak_kb="${prefix}_KB"
  local t0 t1 s kb cpu
  t0=$(date +%s%N)
  if ! /usr/bin/time -v -o "$timefile" "$@" >/dev/null; then
    echo "run-bench.sh: $label failed: $*" >&2
    exit 1
  fi
  t1=$(date +%s%N)
  s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$timefile")
  cpu=$(awk -F': ' '/User time|System time/ { t += $2 } END { printf "%.3f", t }' "$timefile")
  if [ -z "$best_s" ] || awk -v x="$s" -v y="$best_s" 'BEGIN { exit !(x < y) }'; then best_s=$s; fi
  if [ -z "$best_cpu" ] || awk -v x="$cpu" -v y="$best_cpu" 'BEGIN { exit !(x < y) }'; then best_cpu=$cpu; fi
  [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  echo "  $label: ${s} s, cpu ${cpu} s, ${kb} KB" >&2
}

declare -a NAMES FILES MB CELLS CONV XML RATIO CPURATIO CONVKB XMLKB MULT
for scale in 1 2 4; do
  r=$((rows * scale))
  file="$data/genbook-${r}x${columns}-s${seed}.xml"
  info="$file.cells"
  if [ ! -s "$file" ] || [ ! -s "$info" ]; then
    echo "Generating ${scale}x: $r rows x $columns columns -> $file" >&2
    "$genbook" "$r" "$columns" "$file" "$seed" >"$info"
  fi
  bytes=$(stat -c %s "$file")
  cells=$(awk '{ print $2 }' "$info")
  echo "${scale}x: $(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }') MB, $cells cells" >&2
  # The two programs take turns, so that a machine whose speed drifts (other
  # programs starting or ending) affects both alike.
  C_S="" C_CPU="" C_KB=0 X_S="" X_CPU="" X_KB=0
  for ((i = 1; i <= runs; i++)); do
    run_one "convert ${scale}x run $i" C "$convert" "$file"
    run_one "xmllint ${scale}x run $i" X xmllint --stream --noout "$file"
  done
  conv_s=$C_S conv_kb=$C_KB conv_cpu=$C_CPU
  xml_s=$X_S xml_kb=$X_KB xml_cpu=$X_CPU

  NAMES+=("${scale}x")
  MB+=("$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')")
  CELLS+=("$cells")
  CONV+=("$conv_s")
  XML+=("$xml_s")
  RATIO+=("$(awk -v a="$conv_s" -v b="$xml_s" 'BEGIN { printf "%.2f", a / b }')")
  CPURATIO+=("$(awk -v a="$conv_cpu" -v b="$xml_cpu" 'BEGIN { printf "%.2f", a / b }')")
  CONVKB+=("$conv_kb")
  XMLKB+=("$xml_kb")
  MULT+=("$(awk -v k="$conv_kb" -v b="$bytes" 'BEGIN { printf "%.2f", k * 1024 / b }')")
  if [ "$scale" -eq 4 ] && [ "$keep" -eq 0 ]; then rm -f "$file" "$info"; fi
done

verdict() { awk -v x="$1" -v lim="$2" 'BEGIN { print (x <= lim) ? "ok" : "MISSED" }'; }

echo
echo "vantorel-convert vs xmllint --stream, best of $runs, $(date -u +%Y-%m-%dT%H:%MZ), $(nproc) CPUs"
printf '%-5s %9s %10s %11s %11s %8s %10s %12s %9s %12s\n' size MB cells convert_s xmllint_s ratio cpu_ratio \
  convert_MB mem/file xmllint_MB
for i in 0 1 2; do
  printf '%-5s %9s %10s %11s %11s %8s %10s %12s %8sx %12s\n' "${NAMES[$i]}" "${MB[$i]}" "${CELLS[$i]}" \
    "${CONV[$i]}" "${XML[$i]}" "${RATIO[$i]}" "${CPURATIO[$i]}" "$((CONVKB[$i] / 1024))" "${MULT[$i]}" \
    "$((XMLKB[$i] / 1024))"
done
s12=$(awk -v a="${CONV[0]}" -v b="${CONV[1]}" 'BEGIN { printf "%.2f", b / a }')
s24=$(awk -v a="${CONV[1]}" -v b="${CONV[2]}" 'BEGIN { printf "%.2f", b / a }')
echo
worst_ratio=$(printf '%s\n' "${RATIO[@]}" | sort -g | tail -1)
worst_mult=$(printf '%s\n' "${MULT[@]}" | sort -g | tail -1)
worst_cpu=$(printf '%s\n' "${CPURATIO[@]}" | sort -g | tail -1)
echo "time ratio convert/xmllint (worst): $worst_ratio  target <= 0.3  $(verdict "$worst_ratio" 0.3)"
echo "processor time ratio (worst):       $worst_cpu"
echo "peak memory / file size (worst):    ${worst_mult}x target <= 1.5x $(verdict "$worst_mult" 1.5)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "convert time 1x->2x: ${s12}x  2x->4x: ${s24}x  target <= 2.2x each  $(verdict "$(printf '%s\n' "$s12" "$s24" | sort -g | tail -1)" 2.2)"
