// OpenFormula formulas (as LibreOffice saves them) in R1C1 form, checked on
// the engine's translation and on the reference's.

#include "OpenFormula.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

struct Case {
    const char* formula;
    std::int64_t row, col;
    const char* expected;
    bool translated;
};

// Cell C2 unless stated otherwise.
const Case kCases[] = {
    // Relative, absolute and mixed references.
    {"of:=[.B2]*2", 2, 3, "=RC[-1]*2", true},
    {"of:=[.C2]", 2, 3, "=RC", true},
    {"of:=[.$B$2]", 2, 3, "=R2C2", true},
    {"of:=[.B$3]", 2, 3, "=R3C[-1]", true},
    {"of:=[.$B4]", 2, 3, "=R[2]C2", true},
    {"of:=[.$B$2]+[.B$3]+[.$B4]", 5, 3, "=R2C2+R3C[-1]+R[-1]C2", true},
    {"of:=[.a10]", 2, 3, "=R[8]C[-2]", true},
    {"of:=[.XFD1048576]", 1, 1, "=R[1048575]C[16383]", true},
    {"of:=[.AA1]", 1, 1, "=RC[26]", true},
    // Ranges, whole columns and whole rows.
    {"of:=SUM([.B2:.B6])", 3, 3, "=SUM(R[-1]C[-1]:R[3]C[-1])", true},
    {"of:=SUM([.$A$1:.B2])", 2, 3, "=SUM(R1C1:RC[-1])", true},
    {"of:=SUM([.A:.B])", 2, 3, "=SUM(C[-2]:C[-1])", true},
    {"of:=SUM([.$2:.4])", 2, 3, "=SUM(R2:R[2])", true},
    // Other sheets: quoted names keep their quotes and entity references,
    // including non-ASCII names and a doubled quote.
    {"of:=[$'R&amp;D'.B2]", 2, 3, "='R&amp;D'!RC[-1]", true},
    {"of:=SUM([$'Jan &amp; Feb'.B2:.B4])", 7, 3, "=SUM('Jan &amp; Feb'!R[-5]C[-1]:R[-3]C[-1])", true},
    {"of:=[$'\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xB7\xE3\x83\xBC\xE3\x83\x88'.A1]", 11, 3,
     "='\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xB7\xE3\x83\xBC\xE3\x83\x88'!R[-10]C[-2]", true},
    {"of:=['it''s'.A1]", 1, 1, "='it''s'!RC", true},
    {"of:=[Sheet2.A1]+[$Sheet2.$A$1]", 1, 1, "=Sheet2!RC+Sheet2!R1C1", true},
    {"of:=SUM([$Sheet2.A1:$Sheet2.B2])", 1, 1, "=SUM(Sheet2!RC:R[1]C[1])", true},
    // ";" between arguments, but not inside string literals; array rows.
    {"of:=IF([.B2]&gt;0;&quot;pos&quot;;&quot;neg&quot;)", 4, 3, "=IF(R[-2]C[-1]&gt;0,&quot;pos&quot;,&quot;neg&quot;)",
     true},
    {"of:=CONCATENATE(&quot;a;b&quot;;&quot;;&quot;;[.A2])", 10, 3,
     "=CONCATENATE(&quot;a;b&quot;,&quot;;&quot;,R[-8]C[-2])", true},
    {"of:=&quot;[.A1] and &quot;&quot;x;y&quot;&quot;&quot;", 1, 1,
     "=&quot;[.A1] and &quot;&quot;x;y&quot;&quot;&quot;", true},
    {"of:=SUM({1;2|3;4})", 1, 1, "=SUM({1,2;3,4})", true},
    // Numbers, names, operators and error values stay.
    {"of:=TRUE()", 8, 3, "=TRUE()", true},
    {"of:=#N/A", 9, 3, "=#N/A", true},
    {"of:=IFERROR(1/0;#DIV/0!)&amp;Total_1+1.5E3", 1, 1, "=IFERROR(1/0,#DIV/0!)&amp;Total_1+1.5E3", true},
    {"OF:=[.A1]", 1, 1, "=RC", true},
    // No R1C1 form: kept as written without "of:".
    {"of:=SUM([.B2]~[.B3])", 12, 3, "=SUM([.B2]~[.B3])", false},
    {"of:=SUM([.A1:.C3]![.B2:.D4])", 1, 1, "=SUM([.A1:.C3]![.B2:.D4])", false},
    {"of:=['file:///x.ods'#$Sheet1.A1]", 1, 1, "=['file:///x.ods'#$Sheet1.A1]", false},
    {"of:=SUM([$Sheet1.A1:$Sheet3.B2])", 1, 1, "=SUM([$Sheet1.A1:$Sheet3.B2])", false},
    {"of:=[.#REF!]+1;2", 1, 1, "=[.#REF!]+1;2", false},
    {"of:=[.ABCD1]", 1, 1, "=[.ABCD1]", false},
    {"of:=[.A0]", 1, 1, "=[.A0]", false},
    {"of:=[.A1:.B]", 1, 1, "=[.A1:.B]", false},
    {"of:=[.A1", 1, 1, "=[.A1", false},
    {"of:=[]", 1, 1, "=[]", false},
};

}  // namespace

TEST(OpenFormula, TranslatesToR1C1OrKeepsTheFormula) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.formula);
        ASSERT_TRUE(IsOpenFormula(c.formula));
        std::string engine, reference;
        EXPECT_EQ(TranslateOpenFormula(c.formula, c.row, c.col, engine), c.translated);
        EXPECT_EQ(engine, c.expected);
        EXPECT_EQ(ref::RefTranslateOpenFormula(c.formula, c.row, c.col, reference), c.translated);
        EXPECT_EQ(reference, c.expected);
    }
    EXPECT_FALSE(IsOpenFormula("=R1C1"));
    EXPECT_FALSE(IsOpenFormula("of:SUM(1)"));
}

TEST(OpenFormula, CellsTranslateAtTheirOwnPlaceAndCountWhatIsKept) {
    // The second row starts at 4; the formula cell moves to column 5 by its
    // index, and a merge in front moves the next one.
    const std::string rows =
        "<Row><Cell ss:Formula=\"of:=[.B1]+1\"><Data ss:Type=\"Number\">1</Data></Cell></Row>"
        "<Row ss:Index=\"4\"><Cell ss:Index=\"5\" ss:Formula=\"of:=[.A1]\"><Data ss:Type=\"Number\">1</Data></Cell>"
        "<Cell ss:MergeAcross=\"2\"><Data ss:Type=\"String\">m</Data></Cell>"
        "<Cell ss:Formula=\"of:=SUM([.A1]~[.B1])\"/><Cell ss:Formula=\"=R1C1\"/></Row>";
    TWorksheet ws;
    ws.SetStyleSheet(" ");
    ws.SetSheet(SheetXml(rows));
    Conversion r = Convert(SheetXml(rows), " ");
    ASSERT_EQ(r.Cells.size(), 5u);
    EXPECT_EQ(r.Cells[0].Formula, "=RC[1]+1");
    EXPECT_EQ(r.Cells[1].Formula, "=R[-3]C[-4]");
    EXPECT_EQ(r.Cells[3].Col, 9);
    EXPECT_EQ(r.Cells[3].Formula, "=SUM([.A1]~[.B1])");
    EXPECT_EQ(r.Cells[4].Formula, "=R1C1");
    EXPECT_EQ(ws.OpenFormulaCount(), 3u);
    EXPECT_EQ(ws.UntranslatedFormulaCount(), 1u);
    ws.Reset();
    EXPECT_EQ(ws.OpenFormulaCount(), 0u);
    EXPECT_EQ(ws.UntranslatedFormulaCount(), 0u);
}
