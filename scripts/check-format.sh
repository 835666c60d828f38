#!/usr/bin/env bash
# Checks the layout of every tracked C++ file against .clang-format (the file
# at the top of the tree, or the one in the file's own folder where there is
# one, as in the update engine's folders). Files are given to clang-format in
# batches; any difference fails the check. Run `scripts/check-format.sh --fix`
# to reformat the files in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

mode=(--dry-run --Werror)
if [ "${1:-}" = "--fix" ]; then
  mode=(-i)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/check-format.sh [--fix]" >&2
  exit 2
fi

if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r -n 50 "$CLANG_FORMAT" "${mode[@]}"; then
  echo "format: the files above differ from .clang-format; run scripts/check-format.sh --fix" >&2
  exit 1
fi
if [ "${mode[0]}" = "-i" ]; then
  echo "format: every tracked C++ file reformatted"
else
  echo "format: every tracked C++ file follows .clang-format"
fi
