#!/usr/bin/env bash
# Checks the layout (.clang-format) of the C++ lines that the last commit
# changed against its first parent, plus any uncommitted change. Lines nobody
# touched are never checked, so older files need no mass reformatting. With
# no parent commit to compare with (a single-commit clone), there is nothing
# to check; a merge commit brings in commits that were checked on their own
# and is not checked again. Another base can be given, which is then checked
# in any case: scripts/check-format.sh origin/main
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
base=${1:-HEAD^}

if ! git rev-parse --verify -q "$base^{commit}" >/dev/null 2>&1; then
  echo "format: no $base to compare with, nothing to check"
  exit 0
fi
if [ $# -eq 0 ] && git rev-parse --verify -q "HEAD^2" >/dev/null 2>&1; then
  echo "format: the last commit is a merge, nothing to check"
  exit 0
fi

# "file first:last" for each run of added or changed lines.
ranges=$(git diff -U0 --no-color --no-ext-diff --diff-filter=ACMR "$base" -- '*.cpp' '*.h' | awk '
  /^\+\+\+ b\// { file = substr($0, 7); next }
  /^@@/ {
    split($3, added, ",")
    first = substr(added[1], 2)
    count = (added[2] == "") ? 1 : added[2]
    if (count > 0) print file, first ":" first + count - 1
  }')

if [ -z "$ranges" ]; then
  echo "format: no changed C++ lines"
  exit 0
fi

status=0
for file in $(printf '%s\n' "$ranges" | cut -d' ' -f1 | sort -u); do
  lines=()
  while read -r f range; do
    [ "$f" = "$file" ] && lines+=("--lines=$range")
  done <<<"$ranges"
  "$CLANG_FORMAT" --dry-run --Werror "${lines[@]}" "$file" || status=1
done
if [ $status -ne 0 ]; then
  echo "format: changed lines above differ from .clang-format; run clang-format on them" >&2
fi
exit $status
