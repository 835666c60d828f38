#!/usr/bin/env bash
# Exit statuses, messages and output files of vantorel-convert.
set -u
TOOL=$1
EXAMPLES=$2
FIXTURES=$3
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
fails=0

check() {  # name expected-status expected-stderr-substring -- command...
    local name=$1 want=$2 errpart=$3
    shift 4
    "$@" >"$TMP/out" 2>"$TMP/err"
    local got=$?
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: status $got, wanted $want"; cat "$TMP/err"; fails=$((fails + 1)); return
    fi
    if [ -n "$errpart" ] && ! grep -qF -- "$errpart" "$TMP/err"; then
        echo "FAIL $name: stderr lacks '$errpart':"; cat "$TMP/err"; fails=$((fails + 1)); return
    fi
    if [ "$want" != 0 ] && [ "$(wc -l <"$TMP/err")" -gt 2 ]; then
        echo "FAIL $name: error message longer than expected"; cat "$TMP/err"; fails=$((fails + 1)); return
    fi
    echo "ok   $name"
}

check "list" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --list
printf 'Q1\nRegions\nNotes ss:Protected=1\n' | diff - "$TMP/out" || { echo "FAIL list output"; fails=$((fails + 1)); }

check "default sheet" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml"
head -1 "$TMP/out" | grep -qF 'dim fn As FolderItem = GetExcelFileName("Untitled")' || { echo "FAIL default sheet output"; fails=$((fails + 1)); }
grep -qF 'xl.AddConditionalFormat("R4C2:R6C4")' "$TMP/out" || { echo "FAIL default is not the first sheet"; fails=$((fails + 1)); }
cp "$TMP/out" "$TMP/first"

check "sheet by index" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet-index 2
grep -qF 'xl.SetCellValue(2, 2, "North")' "$TMP/out" || { echo "FAIL sheet-index output"; fails=$((fails + 1)); }
cp "$TMP/out" "$TMP/second"
check "sheet by name" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet Regions
cmp -s "$TMP/out" "$TMP/second" || { echo "FAIL --sheet differs from --sheet-index"; fails=$((fails + 1)); }
check "standard input" 0 "" -- bash -c "'$TOOL' - < '$EXAMPLES/sales.xml'"
cmp -s "$TMP/out" "$TMP/first" || { echo "FAIL stdin output differs"; fails=$((fails + 1)); }

check "output file" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" -o "$TMP/code.txt"
cmp -s "$TMP/code.txt" "$TMP/first" || { echo "FAIL -o content"; fails=$((fails + 1)); }
[ -s "$TMP/out" ] && { echo "FAIL -o also wrote to stdout"; fails=$((fails + 1)); }

check "sheet by its own name" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet Notes
cp "$TMP/out" "$TMP/notes"
check "sheet by its listed name" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet "Notes ss:Protected=1"
cmp -s "$TMP/out" "$TMP/notes" || { echo "FAIL --sheet by ss:Name differs from the listed name"; fails=$((fails + 1)); }

# A workbook exported by LibreOffice: prefixed tags, OpenFormula formulas.
LO=$FIXTURES/libreoffice/types.xml
check "prefixed list" 0 "" -- "$TOOL" "$LO" --list
printf 'Types\nR&amp;D\nJan &amp; Feb\nQ1 &quot;draft&quot;\n日本 シート\n' | diff - "$TMP/out" || { echo "FAIL prefixed list output"; fails=$((fails + 1)); }
check "sheet named with an entity" 0 "" -- "$TOOL" "$LO" --sheet 'R&amp;D'
cp "$TMP/out" "$TMP/rd"
grep -qF 'xl.SetCellValue(2, 2, 1000)' "$TMP/rd" || { echo "FAIL R&D output"; fails=$((fails + 1)); }
[ -s "$TMP/err" ] && { echo "FAIL warning without untranslated formulas"; cat "$TMP/err"; fails=$((fails + 1)); }
check "sheet named as read" 0 "" -- "$TOOL" "$LO" --sheet 'R&D'
cmp -s "$TMP/out" "$TMP/rd" || { echo "FAIL --sheet 'R&D' differs from 'R&amp;D'"; fails=$((fails + 1)); }
check "untranslated formulas warned about" 0 "worksheet 'Types': 1 of 11 OpenFormula formulas" -- "$TOOL" "$LO" -o "$TMP/types.txt"
[ "$(wc -l <"$TMP/err")" -eq 1 ] || { echo "FAIL warning is not one line"; cat "$TMP/err"; fails=$((fails + 1)); }
grep -qF 'xl.SetCellFormula(3, 2, "=RC[-1]*2")' "$TMP/types.txt" || { echo "FAIL translated formula"; fails=$((fails + 1)); }

echo "keep me" >"$TMP/keep.txt"
check "missing sheet name" 1 "no worksheet named 'Nope'" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet Nope -o "$TMP/keep.txt"
check "sheet index too large" 1 "no worksheet number 9" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet-index 9 -o "$TMP/keep.txt"
check "missing file" 1 "$TMP/none.xml: cannot open" -- "$TOOL" "$TMP/none.xml" -o "$TMP/keep.txt"
printf 'PK\003\004 not a spreadsheet' >"$TMP/junk.xls"
check "no worksheet" 1 "$TMP/junk.xls: no worksheet found" -- "$TOOL" "$TMP/junk.xls" -o "$TMP/keep.txt"
[ "$(cat "$TMP/keep.txt")" = "keep me" ] || { echo "FAIL output file touched on failure"; fails=$((fails + 1)); }
ls "$TMP" | grep -q 'tmp-' && { echo "FAIL temporary file left behind"; fails=$((fails + 1)); }
check "unwritable output" 1 "cannot create" -- "$TOOL" "$EXAMPLES/sales.xml" -o "$TMP/no/such/dir/x.txt"

check "no arguments" 2 "no workbook file given" -- "$TOOL"
check "unknown option" 2 "unknown option '--frobnicate'" -- "$TOOL" "$EXAMPLES/sales.xml" --frobnicate
check "bad index" 2 "--sheet-index needs a whole number" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet-index 0
check "both selectors" 2 "give --sheet or --sheet-index once" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet a --sheet-index 1
check "list with output" 2 "--list takes no other options" -- "$TOOL" "$EXAMPLES/sales.xml" --list -o x
check "help" 0 "" -- "$TOOL" --help
grep -q "^Usage: vantorel-convert" "$TMP/out" || { echo "FAIL help text"; fails=$((fails + 1)); }
check "version" 0 "" -- "$TOOL" --version
grep -qE "^vantorel-convert [0-9]+\.[0-9]+\.[0-9]+$" "$TMP/out" || { echo "FAIL version text"; fails=$((fails + 1)); }

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all passed"
