#!/usr/bin/env bash
# Builds a libFuzzer target with clang in build-fuzz/ and runs it.
#
#   fuzz/run-fuzz.sh [SECONDS] [--update | --xlsx] [--keep-going] [-- extra libFuzzer flags]
#
# Without an option the conversion engine's target runs; with --update the
# update engine's (packet, records, preferences text), with --xlsx the .xlsx
# package reader's (zip packages and their parts, seeds in fuzz/corpus-xlsx/).
#
# SECONDS defaults to 60. New inputs go to fuzz-corpus/convert/ (or
# fuzz-corpus/update/; git-ignored), crash, timeout and out-of-memory inputs
# to fuzz-corpus/artifacts/. The checked-in seeds (fuzz/corpus/,
# fuzz/corpus-update/) are read but never written.
#
# --keep-going runs libFuzzer's fork mode with one worker and carries on past
# crashes, time-outs and out-of-memory inputs instead of stopping at the first.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build="$root/build-fuzz"
work="$root/fuzz-corpus"

seconds=60
keep_going=0
target=convert
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --keep-going) keep_going=1 ;;
    --update) target=update ;;
    --xlsx) target=xlsx ;;
    --) shift; extra=("$@"); break ;;
    *[!0-9]*|'') echo "usage: $0 [SECONDS] [--update | --xlsx] [--keep-going] [-- libFuzzer flags]" >&2; exit 2 ;;
    *) seconds=$1 ;;
  esac
  shift
done

export CC=${CC:-clang} CXX=${CXX:-clang++}
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTOREL_FUZZ=ON -DVANTOREL_BUILD_GUI=OFF -DVANTOREL_BUILD_TESTS=OFF
fi
if [ "$target" = update ]; then
  seeds="$here/corpus-update"
  dict="$here/update.dict"
elif [ "$target" = xlsx ]; then
  seeds="$here/corpus-xlsx"
  dict="$here/spreadsheet.dict"
else
  seeds="$here/corpus"
  dict="$here/spreadsheet.dict"
fi
cmake --build "$build" --target "vantorel-fuzz-$target" -j2

mkdir -p "$work/$target" "$work/artifacts"
flags=(
  -max_len=65536 -timeout=10 -rss_limit_mb=2048
  -max_total_time="$seconds" -print_final_stats=1
  -dict="$dict"
  -artifact_prefix="$work/artifacts/"
)
if [ "$keep_going" -eq 1 ]; then
  flags+=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
echo "Fuzzing vantorel-fuzz-$target for $seconds s; new inputs in $work/$target"
exec "$build/fuzz/vantorel-fuzz-$target" "${flags[@]}" "${extra[@]}" "$work/$target" "$seeds"
