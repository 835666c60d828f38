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
printf 'Q1\nRegions\nNotes\n' | diff - "$TMP/out" || { echo "FAIL list output"; fails=$((fails + 1)); }

check "default sheet" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml"
head -1 "$TMP/out" | grep -qF 'dim fn As FolderItem = GetExcelFileName("Untitled")' || { echo "FAIL default sheet output"; fails=$((fails + 1)); }
grep -qF 'xl.AddConditionalFormat("R4C2:R6C4")' "$TMP/out" || { echo "FAIL default is not the first sheet"; fails=$((fails + 1)); }
cp "$TMP/out" "$TMP/first"

check "sheet by index" 0 "" -- "$TOOL" "$EXAMPLES/sales.xml" --sheet-index 2
grep -qF 'xl.SetCellValue(2, 2, "North")' "$TMP/out" || { echo "FAIL sheet-index output"; fails=$((fails + 1)); }
grep -qF 'xl.SetCellFormula(3, 4, "=FALSE")' "$TMP/out" || { echo "FAIL the Active column"; fails=$((fails + 1)); }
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
grep -q 'SetCell' "$TMP/notes" || { echo "FAIL Notes has no cells"; fails=$((fails + 1)); }

# A workbook exported by LibreOffice: prefixed tags, OpenFormula formulas.
LO=$FIXTURES/libreoffice/types.xml
check "prefixed list" 0 "" -- "$TOOL" "$LO" --list
printf 'Types\nR&D\nJan & Feb\nQ1 "draft"\n日本 シート\n' | diff - "$TMP/out" || { echo "FAIL prefixed list output"; fails=$((fails + 1)); }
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

# The option forms of GNU tools. Each line: status, a part of the message,
# where the code goes ("-" standard output, "f" the file f.txt, "" none) and
# the arguments after the workbook (split at blanks; @ stands for $TMP).
while IFS='|' read -r want errpart into args; do
    rm -f "$TMP/f.txt"
    # shellcheck disable=SC2086
    check "forms: $args" "$want" "$errpart" -- "$TOOL" "$EXAMPLES/sales.xml" ${args//@/$TMP}
    [ "$into" = "-" ] && { cmp -s "$TMP/out" "$TMP/second" || { echo "FAIL forms: $args: standard output"; fails=$((fails + 1)); }; }
    [ "$into" = "f" ] && { cmp -s "$TMP/f.txt" "$TMP/second" && [ ! -s "$TMP/out" ] || { echo "FAIL forms: $args: f.txt"; fails=$((fails + 1)); }; }
done <<'EOF'
0||-|--sheet Regions
0||-|--sheet=Regions
0||-|--sheet-index=2
0||-|--sheet-ind 2
0||f|--sheet Regions -o @/f.txt
0||f|--sheet Regions -o@/f.txt
0||f|--output=@/f.txt --sheet-index 2
0||f|--out @/f.txt --sheet=Regions
0||-|--sheet=Regions -o -
0||-|--sheet-index=2 --output=-
2|option '--s' is ambiguous (--sheet, --sheet-index)||--s Regions
2|option '--list' takes no value||--list=yes
2|unknown option '--sheets'||--sheets=2
2|--sheet-index needs a whole number of 1 or more, not ''||--sheet-index=
2|-o needs a file name||--sheet=Regions -o
2|give -o once||-o - -o @/f.txt
2|give no --sheet, --sheet-index or -o with it||--all-sheets=@/all --sheet Q1
EOF
[ -e "$TMP/all" ] && { echo "FAIL a usage error made the --all-sheets folder"; fails=$((fails + 1)); }

# --all-sheets: one file per worksheet, named after its place and its name
# made safe; one line per file on standard output.
check "all sheets" 0 "" -- "$TOOL" "$LO" --all-sheets "$TMP/all"
printf '%s\n' "$TMP/all/01-Types.txt" "$TMP/all/02-R&D.txt" "$TMP/all/03-Jan & Feb.txt" \
    "$TMP/all/04-Q1 \"draft\".txt" "$TMP/all/05-日本 シート.txt" | diff - "$TMP/out" || { echo "FAIL all sheets: lines"; fails=$((fails + 1)); }
cmp -s "$TMP/all/02-R&D.txt" "$TMP/rd" || { echo "FAIL all sheets: the code of R&D differs from --sheet"; fails=$((fails + 1)); }
long=$(printf 'é%.0s' $(seq 60))  # 120 bytes
{
    printf '<Workbook><Styles></Styles>'
    for name in 'a/b' '..hidden' 'tab&#9;bell&#7;' "$long" '' '/' x x 9 10; do
        printf '<Worksheet ss:Name="%s"><Table/></Worksheet>' "$name"
    done
    printf '</Workbook>'
} >"$TMP/names.xml"
check "all sheets: safe names" 0 "" -- "$TOOL" "$TMP/names.xml" --all-sheets="$TMP/names/"
printf '%s\n' 01-a_b.txt 02-hidden.txt 03-tab_bell_.txt "04-$(printf 'é%.0s' $(seq 50)).txt" 05-Sheet.txt 06-_.txt 07-x.txt \
    08-x.txt 09-9.txt 10-10.txt | diff - <(ls "$TMP/names" | LC_ALL=C sort) || { echo "FAIL all sheets: safe names"; fails=$((fails + 1)); }
# A sheet that cannot be written is told; the others are still written.
rm -rf "$TMP/all" && mkdir -p "$TMP/all/02-Regions.txt"
check "all sheets: one fails" 1 "1 of 3 worksheets were not written" -- "$TOOL" "$EXAMPLES/sales.xml" --all-sheets "$TMP/all"
grep -qF "$TMP/all/02-Regions.txt: " "$TMP/err" || { echo "FAIL all sheets: the failed sheet is not named"; cat "$TMP/err"; fails=$((fails + 1)); }
[ -s "$TMP/all/01-Q1.txt" ] && [ -s "$TMP/all/03-Notes.txt" ] || { echo "FAIL all sheets: the others were not written"; fails=$((fails + 1)); }
[ "$(wc -l <"$TMP/out")" = 2 ] || { echo "FAIL all sheets: not one line per file written"; fails=$((fails + 1)); }
check "all sheets: folder under a file" 1 "cannot make the folder" -- "$TOOL" "$EXAMPLES/sales.xml" --all-sheets "$TMP/keep.txt/x"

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
    VANTOREL_FAULT=exception "$FAULTY" "$EXAMPLES/sales.xml" --all-sheets "$TMP/faults/all" >"$TMP/out" 2>"$TMP/err"
    [ $? = 1 ] && grep -qF "3 of 3 worksheets were not written" "$TMP/err" || { echo "FAIL fault in every sheet"; cat "$TMP/err"; fails=$((fails + 1)); }
    [ "$(grep -c "a fault made by the test" "$TMP/err")" = 3 ] || { echo "FAIL not every sheet was tried"; cat "$TMP/err"; fails=$((fails + 1)); }
    [ -z "$(ls -A "$TMP/faults/all")" ] || { echo "FAIL failed sheets left files:"; ls -A "$TMP/faults/all"; fails=$((fails + 1)); }
    check "no fault asked for" 0 "" -- "$FAULTY" "$EXAMPLES/sales.xml"
    cmp -s "$TMP/out" "$TMP/first" || { echo "FAIL the faulty build's output differs"; fails=$((fails + 1)); }
fi

if [ "$fails" -ne 0 ]; then echo "$fails failure(s)"; exit 1; fi
echo "all passed"
