#!/usr/bin/env bash
# Exit statuses, messages and output files of vantorel-convert.
set -u
TOOL=$1
EXAMPLES=$2
FIXTURES=$3
FAULTY=${4:-}  # the converter built with faults to switch on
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
printf 'not a spreadsheet' >"$TMP/junk.xls"
check "no worksheet" 1 "$TMP/junk.xls: no worksheet found" -- "$TOOL" "$TMP/junk.xls" -o "$TMP/keep.txt"
[ "$(cat "$TMP/keep.txt")" = "keep me" ] || { echo "FAIL output file touched on failure"; fails=$((fails + 1)); }
# A zip that is not a workbook package.
printf 'PK\003\004 not a spreadsheet' >"$TMP/junk.xlsx"
check "damaged zip" 1 "$TMP/junk.xlsx: the zip package is damaged or cut short" -- "$TOOL" "$TMP/junk.xlsx" -o "$TMP/keep.txt"
[ "$(cat "$TMP/keep.txt")" = "keep me" ] || { echo "FAIL output file touched on failure"; fails=$((fails + 1)); }
ls "$TMP" | grep -q 'tmp-' && { echo "FAIL temporary file left behind"; fails=$((fails + 1)); }
check "unwritable output" 1 "cannot create" -- "$TOOL" "$EXAMPLES/sales.xml" -o "$TMP/no/such/dir/x.txt"

# Output targets that are not plain new files.
check "device written in place" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" -o /dev/null
[ -c /dev/null ] || { echo "FAIL /dev/null is no longer a device"; fails=$((fails + 1)); }
if [ -e /dev/full ]; then
    check "full device" 1 "/dev/full: cannot write: No space left on device" -- "$TOOL" "$EXAMPLES/sales.xml" -o /dev/full
    [ -c /dev/full ] || { echo "FAIL /dev/full is no longer a device"; fails=$((fails + 1)); }
fi
echo "earlier lines" >"$TMP/log.txt"
check "standard output named as the output" 0 "" -- bash -c "'$TOOL' '$EXAMPLES/sales.xml' -o /dev/stdout >>'$TMP/log.txt'"
{ echo "earlier lines"; cat "$TMP/first"; } | cmp -s - "$TMP/log.txt" || { echo "FAIL -o /dev/stdout did not append"; fails=$((fails + 1)); }
check "standard output is a pipe" 0 "" -- bash -c "'$TOOL' '$EXAMPLES/sales.xml' -o /dev/stdout | cat >'$TMP/piped.txt'"
cmp -s "$TMP/piped.txt" "$TMP/first" || { echo "FAIL -o /dev/stdout into a pipe"; fails=$((fails + 1)); }
cp "$EXAMPLES/sales.xml" "$TMP/self.xml"
ln -s self.xml "$TMP/alias.bas"
check "output is the workbook" 1 "self.xml: is the workbook being converted" -- "$TOOL" "$TMP/self.xml" -o "$TMP/self.xml"
check "output links to the workbook" 1 "is the workbook being converted" -- "$TOOL" "$TMP/self.xml" -o "$TMP/alias.bas"
check "output is standard input's file" 1 "is the workbook being converted" -- bash -c "'$TOOL' - -o '$TMP/self.xml' <'$TMP/self.xml'"
cmp -s "$TMP/self.xml" "$EXAMPLES/sales.xml" || { echo "FAIL the workbook was overwritten"; fails=$((fails + 1)); }
echo old >"$TMP/real.bas"
chmod 600 "$TMP/real.bas"
ln -s real.bas "$TMP/link.bas"
check "output through a link" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" -o "$TMP/link.bas"
[ -L "$TMP/link.bas" ] || { echo "FAIL the link was replaced"; fails=$((fails + 1)); }
cmp -s "$TMP/real.bas" "$TMP/first" || { echo "FAIL the link's target was not written"; fails=$((fails + 1)); }
[ "$(stat -c %a "$TMP/real.bas" 2>/dev/null || stat -f %Lp "$TMP/real.bas")" = 600 ] || { echo "FAIL permissions not kept"; fails=$((fails + 1)); }
mkdir "$TMP/folder.bas"
check "output is a folder" 1 "folder.bas: is a folder" -- "$TOOL" "$EXAMPLES/sales.xml" -o "$TMP/folder.bas"

# A workbook cut short: said once, and what is there is still converted.
head -c 5000 "$EXAMPLES/sales.xml" >"$TMP/cut.xml"
check "truncated list" 0 "cut.xml: the workbook looks truncated" -- "$TOOL" "$TMP/cut.xml" --list
[ "$(cat "$TMP/out")" = "Q1" ] || { echo "FAIL truncated list output"; cat "$TMP/out"; fails=$((fails + 1)); }
[ "$(grep -c truncated "$TMP/err")" = 1 ] || { echo "FAIL truncation not said exactly once"; fails=$((fails + 1)); }
check "truncated conversion" 0 "the workbook looks truncated" -- "$TOOL" "$TMP/cut.xml"
grep -qF 'xl.SetCellValue(' "$TMP/out" || { echo "FAIL truncated sheet lost its cells"; fails=$((fails + 1)); }

# Names with terminal control characters are escaped on a terminal only.
printf '<Workbook><Worksheet ss:Name="a\033[31mred\\ \302\233 \233 Zo\303\253"><Table/></Worksheet></Workbook>' >"$TMP/esc.xml"
check "list to a pipe is raw" 0 "" -- "$TOOL" "$TMP/esc.xml" --list
printf 'a\033[31mred\\ \302\233 \233 Zo\303\253\n' | cmp -s - "$TMP/out" || { echo "FAIL raw list"; fails=$((fails + 1)); }
if command -v script >/dev/null && script -qc true /dev/null >/dev/null 2>&1; then
    script -qc "'$TOOL' '$TMP/esc.xml' --list 2>/dev/null" /dev/null >"$TMP/tty" 2>&1
    grep -qF "$(printf 'a\\x1B[31mred\\\\ \\u009B \\x9B Zo\303\253')" "$TMP/tty" || { echo "FAIL list on a terminal not escaped:"; cat -v "$TMP/tty"; fails=$((fails + 1)); }
    grep -q "$(printf '\033')" "$TMP/tty" && { echo "FAIL escape character reached the terminal"; fails=$((fails + 1)); }
fi

check "no arguments" 2 "no workbook file given" -- "$TOOL"
check "unknown option" 2 "unknown option '--frobnicate'" -- "$TOOL" "$EXAMPLES/sales.xml" --frobnicate
check "bad index" 2 "--sheet-index needs a whole number" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet-index 0
check "both selectors" 2 "give --sheet or --sheet-index once" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet a --sheet-index 1
check "list with output" 2 "--list takes no other options" -- "$TOOL" "$EXAMPLES/sales.xml" --list -o x
check "help" 0 "" -- "$TOOL" --help
grep -q "^Usage: vantorel-convert" "$TMP/out" || { echo "FAIL help text"; fails=$((fails + 1)); }
check "version" 0 "" -- "$TOOL" --version
grep -qE "^vantorel-convert [0-9]+\.[0-9]+\.[0-9]+$" "$TMP/out" || { echo "FAIL version text"; fails=$((fails + 1)); }

# Excel workbooks (.xlsx): listed and converted from a file or standard input,
# as the spreadsheet application's own 2003 export of the same workbook is; a
# package that cannot be read fails with one line and writes nothing.
SAMPLES="$FIXTURES/xlsx-samples"
check "xlsx list" 0 "" -- "$TOOL" "$SAMPLES/xlsave_sheet_visibility.xlsx" --list
printf 'Visible\nHidden\nVeryHidden\n' | diff - "$TMP/out" || { echo "FAIL xlsx list output"; fails=$((fails + 1)); }
"$TOOL" "$SAMPLES/xlsave_sheet_visibility.xml" --sheet VeryHidden >"$TMP/xml-code"
check "xlsx sheet by name" 0 "" -- "$TOOL" "$SAMPLES/xlsave_sheet_visibility.xlsx" --sheet VeryHidden
cmp -s "$TMP/out" "$TMP/xml-code" || { echo "FAIL xlsx code differs from the 2003 export's"; fails=$((fails + 1)); }
check "xlsx from standard input" 0 "" -- bash -c "'$TOOL' - --sheet-index 3 < '$SAMPLES/xlsave_sheet_visibility.xlsx'"
cmp -s "$TMP/out" "$TMP/xml-code" || { echo "FAIL xlsx from stdin differs"; fails=$((fails + 1)); }
head -c 400 "$SAMPLES/xlsave_sheet_visibility.xlsx" >"$TMP/cut.xlsx"
echo "kept" >"$TMP/xlsx-out.txt"
check "xlsx cut short" 1 "the zip package is damaged or cut short" -- "$TOOL" "$TMP/cut.xlsx" -o "$TMP/xlsx-out.txt"
[ "$(cat "$TMP/xlsx-out.txt")" = kept ] || { echo "FAIL a bad package changed the output file"; fails=$((fails + 1)); }
printf '\320\317\021\340\241\261\032\341' >"$TMP/old.xls"
head -c 600 /dev/zero >>"$TMP/old.xls"
printf 'W\0o\0r\0k\0b\0o\0o\0k\0' >>"$TMP/old.xls"
check "binary xls" 1 "is in the Excel 97-2003 binary format; save it as .xlsx or XML Spreadsheet 2003" -- "$TOOL" "$TMP/old.xls" --list

# A failure half-way through the writing, memory running out or any other,
# is reported with status 1 and leaves the output file as it was.
if [ -n "$FAULTY" ]; then
    mkdir "$TMP/faults"
    for fault in bad_alloc:"out of memory" exception:"a fault made by the test"; do
        echo "kept" >"$TMP/faults/code.txt"
        check "fault $fault" 1 "${fault#*:}" -- env VANTOREL_FAULT="${fault%%:*}" "$FAULTY" "$EXAMPLES/sales.xml" -o "$TMP/faults/code.txt"
        [ "$(cat "$TMP/faults/code.txt")" = kept ] || { echo "FAIL ${fault%%:*} changed the output file"; fails=$((fails + 1)); }
        [ "$(ls -A "$TMP/faults")" = code.txt ] || { echo "FAIL ${fault%%:*} left files behind:"; ls -A "$TMP/faults"; fails=$((fails + 1)); }
    done
    check "no fault asked for" 0 "" -- "$FAULTY" "$EXAMPLES/sales.xml"
    cmp -s "$TMP/out" "$TMP/first" || { echo "FAIL the faulty build's output differs"; fails=$((fails + 1)); }
fi

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all passed"
