#!/usr/bin/env python3
"""Writes a large .xlsx for bench/run-xlsx-bench.sh.

    bench/generate_xlsx.py ROWS OUTPUT [SEED]

One data sheet of ROWS rows by 12 columns (100,000 rows give about 1.2
million cells and a worksheet part of about 50 MB): shared strings, numbers,
dates, booleans, formulas (shared ones among them), about 40 cell formats
and a merge every 500 rows; and a small second sheet. The same arguments
give the same bytes.
"""
import random
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def column(c):
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def main():
    rows = int(sys.argv[1])
    out = sys.argv[2]
    rnd = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    words = ["alpha", "beta", "gamma", "delta", "R&D", "north", "south", "east", "west", "total"]
    strings = [f"{rnd.choice(words)} {i}" for i in range(5000)]
    fonts = '<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>'
    fills = ('<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
             '<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/></patternFill></fill>'
             '<fill><patternFill patternType="solid"><fgColor theme="4" tint="0.3999"/></patternFill></fill></fills>')
    borders = ('<borders count="2"><border/><border><left style="thin"/><right style="thin"/><top style="thin"/>'
               '<bottom style="medium"/></border></borders>')
    xfs = ['<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>']
    formats = [0, 2, 4, 10, 14, 22, 164, 3]
    for k in range(39):
        fmt = formats[k % len(formats)]
        xfs.append(f'<xf numFmtId="{fmt}" fontId="{k % 2}" fillId="{k % 4 if k % 4 != 1 else 0}" borderId="{k % 2}" '
                   f'applyNumberFormat="1" applyFont="1" applyFill="1" applyBorder="1" applyAlignment="1">'
                   f'<alignment horizontal="{["left", "center", "right"][k % 3]}"/></xf>')
    styles = (f'<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="{MAIN}">'
              '<numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd\\ hh:mm"/></numFmts>'
              f'{fonts}{fills}{borders}<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              f'<cellXfs count="{len(xfs)}">{"".join(xfs)}</cellXfs>'
              '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>')
    date_styles = [k + 1 for k in range(39) if formats[k % len(formats)] in (14, 22, 164)]
    other_styles = [k + 1 for k in range(39) if formats[k % len(formats)] not in (14, 22, 164)]

    parts = []
    merges = []
    parts.append(f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{MAIN}" xmlns:r="{REL}">'
                 '<cols><col min="1" max="1" width="20" customWidth="1"/><col min="2" max="12" width="12.5" customWidth="1"/></cols><sheetData>')
    for r in range(1, rows + 1):
        cells = []
        for c in range(1, 13):
            ref = f"{column(c)}{r}"
            kind = (c + r) % 12
            if r == 1:
                cells.append(f'<c r="{ref}" s="1" t="s"><v>{c}</v></c>')
            elif kind in (0, 1, 2):
                cells.append(f'<c r="{ref}" t="s"><v>{rnd.randrange(len(strings))}</v></c>')
            elif kind in (3, 4, 5):
                cells.append(f'<c r="{ref}" s="{rnd.choice(other_styles)}"><v>{rnd.randrange(1, 10**6) / 100}</v></c>')
            elif kind == 6:
                cells.append(f'<c r="{ref}" s="{rnd.choice(date_styles)}"><v>{rnd.randrange(30000, 46000) + rnd.randrange(24) / 24}</v></c>')
            elif kind == 7:
                cells.append(f'<c r="{ref}" t="b"><v>{r % 2}</v></c>')
            elif kind == 8 and c > 1:
                cells.append(f'<c r="{ref}"><f>{column(c - 1)}{r}*2+SUM($B$2:B{r})</f><v>{r}</v></c>')
            elif kind == 9:
                cells.append(f'<c r="{ref}" s="{rnd.choice(other_styles)}"><v>{rnd.randrange(-500, 500)}</v></c>')
            else:
                cells.append(f'<c r="{ref}" t="s"><v>{rnd.randrange(len(strings))}</v></c>')
        parts.append(f'<row r="{r}" spans="1:12">{"".join(cells)}</row>')
        if r % 500 == 0:
            merges.append(f'<mergeCell ref="K{r}:L{r}"/>')
    parts.append('</sheetData>')
    if merges:
        parts.append(f'<mergeCells count="{len(merges)}">{"".join(merges)}</mergeCells>')
    parts.append('</worksheet>')
    sheet = "".join(parts)

    sst = "".join(f"<si><t>{s.replace('&', '&amp;')}</t></si>" for s in strings)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
                   '<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml",
                   f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"><sheets><sheet name="Data" sheetId="1" r:id="rId1"/>'
                   '<sheet name="Notes" sheetId="2" r:id="rId2"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{REL}/worksheet" Target="worksheets/sheet2.xml"/>'
                   f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>'
                   f'<Relationship Id="rId4" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", sheet)
        z.writestr("xl/worksheets/sheet2.xml",
                   f'<worksheet xmlns="{MAIN}"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>')
        z.writestr("xl/styles.xml", styles)
        z.writestr("xl/sharedStrings.xml", f'<sst xmlns="{MAIN}" count="{len(strings)}" uniqueCount="{len(strings)}">{sst}</sst>')
    print(f"cells {rows * 12} sheet-bytes {len(sheet)}")


if __name__ == "__main__":
    main()
