// Behaviour of the conversion engine, checked on small worksheets. Every
// conversion here also runs through the step-by-step reference (Convert()).

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

const std::string kFrameHead =
    "dim fn As FolderItem = GetExcelFileName(\"Untitled\")\n"
    "if fn = nil then exit sub\n"
    "\n"
    "dim xl As new xlWorkbook\n"
    "xl.OutputFile = fn\n"
    "xl.SetZoom(125)\n"
    "xl.SheetDisplayGrid = false\n"
    "xl.SheetDisplayZeroes = false\n"
    "\n"
    "' Column Widths\n";

const std::string kBoldStyle = "<Style ss:ID=\"s21\"><Font ss:FontName=\"Calibri\" ss:Bold=\"1\"/></Style>";

std::string Cell(const std::string& attrs, const std::string& type, const std::string& value) {
    return "<Cell" + attrs + "><Data ss:Type=\"" + type + "\">" + value + "</Data></Cell>";
}

// The value lines of a code text (everything between "' Cells" and the end).
std::string CellSection(const std::string& code) {
    auto a = code.find("' Cells\n");
    auto b = code.find("' Conditional Formatting\n");
    if (b == std::string::npos) b = code.find("SaveExcelFile(xl, True)");
    return code.substr(a + 8, b - a - 8);
}

}  // namespace

TEST(SourceCode, WorkedExampleGivesTheTwentyFourLines) {
    std::string sheet = SheetXml("<Column ss:Width=\"80\"/><Row>" + Cell(" ss:StyleID=\"s21\"", "String", "Name") +
                                 Cell("", "Number", "42") + "</Row>");
    Conversion r = Convert(sheet, kBoldStyle);
    EXPECT_EQ(r.Code, kFrameHead +
                          "xl.SetColumnWidth(1, 80)\n"
                          "\n"
                          "' Styles\n"
                          "xl.AddStyle(\"TarnS000000\")\n"
                          "xl.StyleHorizontal = xlAlignLeft\n"
                          "xl.StyleBold = true\n"
                          "\n"
                          "' Cells\n"
                          "xl.SetCellValue(1, 1, \"Name\")\n"
                          "xl.SetCellStyleID(1, 1, \"TarnS000000\")\n"
                          "\n"
                          "xl.SetCellValue(2, 1, 42)\n"
                          "\n"
                          "SaveExcelFile(xl, True)\n");
    ASSERT_EQ(r.Styles.size(), 1u);
    EXPECT_EQ(r.Styles[0].Horiz, "Left");
    EXPECT_EQ(r.Styles[0].Bold, "Y");
}

TEST(SourceCode, UnrunEngineGivesTheThirteenLineFrame) {
    const std::string frame = kFrameHead + "' Styles\n' Cells\nSaveExcelFile(xl, True)\n";
    TWorksheet fresh;
    EXPECT_EQ(fresh.SourceCode(), frame);

    // A worksheet alone, with no style block ever assigned, runs nothing.
    TWorksheet noStyles;
    noStyles.SetSheet(SheetXml("<Row>" + Cell("", "String", "x") + "</Row>"));
    EXPECT_EQ(noStyles.SourceCode(), frame);
    EXPECT_EQ(noStyles.CellCount(), 0u);
}

TEST(MendedFaults, EmptyStyleBlockStillRunsThePipeline) {
    // A workbook without styles: the cells convert, their style resolves to
    // no properties, as a style ID missing from the block does.
    const std::string sheet =
        SheetXml("<Row>" + Cell(" ss:StyleID=\"s21\"", "String", "x") + Cell("", "Number", "3") + "</Row>");
    Conversion r = Convert(sheet, "");
    ASSERT_EQ(r.Cells.size(), 2u);
    EXPECT_EQ(CellSection(r.Code), CellSection(Convert(sheet, "<Style ss:ID=\"other\"/>").Code));
    EXPECT_NE(r.Code.find("xl.SetCellValue(1, 1, \"x\")"), std::string::npos) << r.Code;

    // Either order of assignment runs it once.
    TWorksheet ws;
    ws.SetSheet(sheet);
    ws.SetStyleSheet("");
    EXPECT_EQ(ws.CellCount(), 2u);
    ws.Reset();
    ws.SetStyleSheet("");
    EXPECT_EQ(ws.CellCount(), 0u);
    ws.SetSheet(sheet);
    EXPECT_EQ(ws.CellCount(), 2u);
}

TEST(Lifecycle, TriggersRunThePipelineOnceAndResetEmptiesAll) {
    const std::string sheet =
        SheetXml("<Column ss:Width=\"10\"/><Row>" + Cell(" ss:StyleID=\"s21\"", "String", "a") + "</Row>",
                 "<ConditionalFormatting x:y=\"1\"><Range>R1C1</Range><Condition><Qualifier>Equal"
                 "</Qualifier><Value1>1</Value1></Condition></ConditionalFormatting>");
    TWorksheet ws;
    ws.SetStyleSheet(kBoldStyle);
    EXPECT_EQ(ws.CellCount(), 0u);
    ws.SetSheet(sheet);
    EXPECT_EQ(ws.CellCount(), 1u);
    EXPECT_EQ(ws.Styles().size(), 1u);

    // A second assignment without Reset appends a second set of records.
    ws.SetSheet(sheet);
    EXPECT_EQ(ws.CellCount(), 2u);
    EXPECT_EQ(ws.Cols().size(), 2u);
    EXPECT_EQ(ws.Cols()[1].Index, 2);
    EXPECT_EQ(ws.ConFormats().size(), 2u);
    ASSERT_EQ(ws.Conditions.size(), 2u);
    EXPECT_EQ(ws.Conditions[1].ConFormat, 1);
    ASSERT_EQ(ws.Styles().size(), 2u);
    EXPECT_EQ(ws.Styles()[1].NewName, "TarnS000001");
    // The first record of a name still wins the lookup.
    EXPECT_EQ(ws.StyleNewName("S21"), "TarnS000000");

    ws.Reset();
    EXPECT_EQ(ws.Sheet(), "");
    EXPECT_EQ(ws.StyleSheet(), "");
    EXPECT_EQ(ws.CellCount(), 0u);
    EXPECT_TRUE(ws.Styles().empty() && ws.Cols().empty() && ws.ConFormats().empty() && ws.Conditions.empty());
    EXPECT_EQ(ws.StyleNewName("s21"), "s21");
}

TEST(Lifecycle, ConsumingTheSheetTextGivesTheSameResult) {
    const std::string sheet =
        SheetXml("<Column ss:Width=\"7\"/><Row>" + Cell(" ss:StyleID=\"s21\"", "String", "a") + "</Row>");
    TWorksheet copying, consuming;
    consuming.SetConsumeSheet(true);
    for (TWorksheet* ws : {&copying, &consuming}) {
        ws->SetStyleSheet(kBoldStyle);
        ws->SetSheet(sheet);
    }
    EXPECT_EQ(copying.Sheet(), sheet);
    EXPECT_EQ(consuming.Sheet(), "");
    EXPECT_EQ(Diff(Take(copying), Take(consuming)), "");
}

TEST(Lifecycle, ASheetFurtherOnInItsBufferConvertsAsTheSheetAlone) {
    const std::string sheet = SheetXml("<Row>" + Cell(" ss:StyleID=\"s21\"", "String", "a") + "</Row>");
    const std::string before = SheetXml("<Row>" + Cell("", "Number", "1") + "</Row>");
    TWorksheet alone, consuming, copying, early;
    alone.SetStyleSheet(kBoldStyle);
    alone.SetSheet(sheet);
    for (TWorksheet* ws : {&consuming, &copying}) {
        ws->SetConsumeSheet(ws == &consuming);
        ws->SetStyleSheet(kBoldStyle);
        ws->SetSheet(before + sheet, before.size());
        EXPECT_EQ(Diff(Take(alone), Take(*ws)), "");
    }
    EXPECT_EQ(consuming.Sheet(), "");
    EXPECT_EQ(copying.Sheet(), sheet);
    // Given before the style block, the worksheet is kept alone until then.
    early.SetConsumeSheet(true);
    early.SetSheet(before + sheet, before.size());
    EXPECT_EQ(early.Sheet(), sheet);
    early.SetStyleSheet(kBoldStyle);
    EXPECT_EQ(Diff(Take(alone), Take(early)), "");
}

TEST(Lifecycle, ASinkThatThrowsEndsTheWritingWithItsException) {
    // Output that fits the generator's buffer (handed on once, at the end)
    // and output that fills it many times over.
    std::string manyCells;
    for (int i = 0; i < 20000; ++i) manyCells += "<Row>" + Cell("", "String", "text " + std::to_string(i)) + "</Row>";
    for (const std::string& rows : {"<Row>" + Cell("", "String", "a") + "</Row>", manyCells}) {
        TWorksheet ws;
        ws.SetStyleSheet("");
        ws.SetSheet(SheetXml(rows));
        int pieces = 0;
        EXPECT_THROW(ws.WriteSourceCode([&pieces](std::string_view) {
            ++pieces;
            throw std::runtime_error("the disk is full");
        }),
                     std::runtime_error);
        EXPECT_EQ(pieces, 1);
    }
}

TEST(Columns, RecordsFollowTheElementOrder) {
    struct Case {
        const char* name;
        std::string columns;
        std::vector<std::tuple<int, int, int>> expected;  // Index, Width, Span
    };
    const std::vector<Case> cases = {
        {"width is truncated", "<Column ss:Width=\"54.75\"/>", {{1, 54, 0}}},
        {"index attribute is ignored",
         "<Column ss:Width=\"20\"/><Column ss:Index=\"4\" ss:Width=\"80\"/>",
         {{1, 20, 0}, {2, 80, 0}}},
        {"span repeats the record",
         "<Column ss:Width=\"5\"/><Column ss:Width=\"30\" ss:Span=\"2\"/>",
         {{1, 5, 0}, {2, 30, 2}, {3, 30, 2}, {4, 30, 2}}},
        {"no width gives zero", "<Column ss:Hidden=\"1\"/>", {{1, 0, 0}}},
        {"no columns", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(SheetXml(c.columns + "<Row>" + Cell("", "String", "x") + "</Row>"), kBoldStyle);
        ASSERT_EQ(r.Cols.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r.Cols[i].Index, std::get<0>(c.expected[i]));
            EXPECT_EQ(r.Cols[i].Width, std::get<1>(c.expected[i]));
            EXPECT_EQ(r.Cols[i].Span, std::get<2>(c.expected[i]));
        }
        if (c.expected.empty()) {
            EXPECT_NE(r.Code.find("' Column Widths\n' Styles\n"), std::string::npos);
        }
    }
}

TEST(Columns, AHugeSpanStopsAtTheLastSheetColumn) {
    Conversion r =
        Convert(SheetXml("<Column ss:Width=\"9\" ss:Span=\"9000000000000\"/><Column ss:Width=\"3\"/>"), kBoldStyle);
    ASSERT_EQ(r.Cols.size(), 16384u);
    EXPECT_EQ(r.Cols.back().Index, 16384);
    EXPECT_EQ(r.Cols.back().Width, 9);
}

TEST(Fragments, StrippingLeavesOnlyTheRows) {
    // Names, options and auto-fit attributes are removed; the names element is
    // optional; "</Table>" is matched in any letter case.
    std::string sheet =
        "<Worksheet ss:Name=\"A\"><Names><NamedRange ss:Name=\"x\"/></Names><TABLE ss:X=\"1\">"
        "<Row ss:AutoFitHeight=\"0\" ss:Height=\"20\"><Cell><Data ss:Type=\"String\">a</Data></Cell></Row>"
        "<Row ss:AutoFitHeight=\"0\"><Cell><Data ss:Type=\"String\">b</Data></Cell></Row></table>"
        "<WorksheetOptions xmlns=\"x\"><Selected/></WorksheetOptions></Worksheet>";
    Conversion r = Convert(sheet, kBoldStyle);
    ASSERT_EQ(r.Cells.size(), 2u);
    EXPECT_EQ(r.Cells[0].Row, 1);  // the height attribute stays, the row is not an indexed one
    EXPECT_EQ(r.Cells[1].Row, 2);
    EXPECT_EQ(r.Cells[1].Data, "b");
}

TEST(Rows, RowNumbersFollowTheRules) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::pair<int, int>> expected;  // Row, Col of each cell with data
    };
    const std::string a = Cell("", "String", "a");
    const std::string b = Cell("", "String", "b");
    const std::vector<Case> cases = {
        {"empty row advances the count", "<Row>" + a + "</Row><Row/><Row>" + b + "</Row>", {{1, 1}, {3, 1}}},
        {"indexed row then a plain one", "<Row ss:Index=\"5\">" + a + "</Row><Row>" + b + "</Row>", {{5, 1}, {6, 1}}},
        {"self-closing indexed row", "<Row ss:Index=\"7\"/><Row>" + a + "</Row>", {{8, 1}}},
        {"index after a height is not read",
         "<Row>" + a + "</Row><Row ss:Height=\"20\" ss:Index=\"9\">" + b + "</Row>",
         {{1, 1}, {2, 1}}},
        {"merge across moves the next cell",
         "<Row>" + Cell(" ss:MergeAcross=\"2\"", "String", "a") + b + "</Row>",
         {{1, 1}, {1, 4}}},
        {"cell index moves the count",
         "<Row>" + Cell(" ss:Index=\"3\"", "String", "a") + b + "</Row>",
         {{1, 3}, {1, 4}}},
        {"left-over element before the rows counts as a row",
         "<AutoFilter x:Range=\"R1C1\"/><Row>" + a + "</Row>",
         {{2, 1}}},
        {"a bar in a value splits nothing",
         "<Row>" + Cell("", "String", "x|y") + "</Row><Row>" + b + "</Row>",
         {{1, 1}, {2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(SheetXml(c.body), kBoldStyle);
        std::vector<std::pair<int, int>> got;
        for (const auto& cell : r.Cells)
            if (cell.Data != "0") got.emplace_back(static_cast<int>(cell.Row), static_cast<int>(cell.Col));
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Cells, FieldsAreReadAsWritten) {
    struct Case {
        const char* name;
        std::string cell;
        structCell expected;  // Row and Col not checked
    };
    const std::vector<Case> cases = {
        {"self-closing with a style",
         "<Cell ss:StyleID=\"s21\"/>",
         {0, 0, "Number", 0, "0", "", "s21", 0, false, true}},
        {"formula drops the cached value",
         "<Cell ss:Formula=\"=A1+1\"><Data ss:Type=\"Number\">4</Data></Cell>",
         {0, 0, "Number", 0, "", "=A1+1", "", 0, true, true}},
        {"data without a type", "<Cell><Data>7</Data></Cell>", {0, 0, "", 0, "7", "", "", 0, true, true}},
        {"a written zero is data",
         "<Cell><Data ss:Type=\"Number\">0</Data></Cell>",
         {0, 0, "Number", 0, "0", "", "", 0, true, true}},
        {"left-over text is no cell", "<B>x", {0, 0, "Number", 0, "0", "", "", 0, false, false}},
        {"entities stay as written",
         "<Cell><Data ss:Type=\"String\">A &amp; B</Data></Cell>",
         {0, 0, "String", 0, "A &amp; B", "", "", 0, true, true}},
        {"merges",
         "<Cell ss:MergeAcross=\"2\" ss:MergeDown=\"3\"><Data ss:Type=\"String\">m</Data></Cell>",
         {0, 0, "String", 2, "m", "", "", 3, true, true}},
        {"merges beyond 32 bits",
         "<Cell ss:MergeAcross=\"5000000000\" ss:MergeDown=\"-3000000000\"><Data ss:Type=\"String\">m</Data></Cell>",
         {0, 0, "String", 5000000000, "m", "", "", -3000000000, true, true}},
        {"rich text gives its words without the markup",
         "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>x</B></ss:Data></Cell>",
         {0, 0, "String", 0, "x", "", "", 0, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(SheetXml("<Row>" + c.cell + "</Row>"), kBoldStyle);
        ASSERT_GE(r.Cells.size(), 1u);
        const structCell& got = r.Cells[0];
        EXPECT_EQ(got.Type, c.expected.Type);
        EXPECT_EQ(got.Data, c.expected.Data);
        EXPECT_EQ(got.Formula, c.expected.Formula);
        EXPECT_EQ(got.Style, c.expected.Style);
        EXPECT_EQ(got.MergeAcross, c.expected.MergeAcross);
        EXPECT_EQ(got.MergeDown, c.expected.MergeDown);
        EXPECT_EQ(got.HasData, c.expected.HasData);
        EXPECT_EQ(got.IsCell, c.expected.IsCell);
    }
}

TEST(Cells, LongValuesFormulasAndFormatsAreKeptWhole) {
    // The longest text a cell holds (32767 characters, here of two bytes
    // each, past what 16 bits count), a long formula and a long format.
    std::string longText;
    for (int i = 0; i < 32767; ++i) longText += "\xC3\xA9";
    const std::string longFormula = "=" + std::string(5000, '1');
    const std::string longFormat(200, '0');
    Conversion r = Convert(SheetXml("<Row>" + Cell(" ss:StyleID=\"s9\"", "String", longText) + "<Cell ss:Formula=\"" +
                                    longFormula + "\"/></Row>"),
                           "<Style ss:ID=\"s9\"><NumberFormat ss:Format=\"" + longFormat + "\"/></Style>");
    ASSERT_EQ(r.Cells.size(), 2u);
    EXPECT_EQ(r.Cells[0].Data, longText);
    EXPECT_EQ(r.Cells[1].Formula, longFormula);
    ASSERT_EQ(r.Styles.size(), 1u);
    EXPECT_EQ(r.Styles[0].NumFormat, longFormat);
    EXPECT_NE(r.Code.find("xl.SetCellValue(1, 1, \"" + longText + "\")\n"), std::string::npos);
    EXPECT_NE(r.Code.find("xl.SetCellFormula(2, 1, \"" + longFormula + "\")\n"), std::string::npos);
    EXPECT_NE(r.Code.find("xl.StyleNumberFormat = \"" + longFormat + "\"\n"), std::string::npos);
}

TEST(ConditionalFormats, FormatsAndConditionsAreLinked) {
    std::string cf1 =
        "<ConditionalFormatting xmlns=\"x\"><Range>R2C3:R10C3</Range>"
        "<Condition><Qualifier>Between</Qualifier><Value1>1</Value1><Value2>10</Value2>"
        "<Format Style='color:#9C0006;background:#FF0000;font-weight:700'/></Condition>"
        "<Condition><Qualifier>Greater</Qualifier><Value1>=R1C1</Value1>"
        "<Format Style='font-weight:700'/></Condition></ConditionalFormatting>";
    std::string cf2 =
        "<ConditionalFormatting xmlns=\"x\"><Range>R1C1</Range>"
        "<Condition><Qualifier>Sideways</Qualifier><Value1>2</Value1>"
        "<Format Style='border:.5pt solid windowtext;background:#00FF00'/></Condition></ConditionalFormatting>";
    Conversion r = Convert(SheetXml("<Row>" + Cell("", "String", "a") + "</Row>", cf1 + cf2), kBoldStyle);
    ASSERT_EQ(r.ConFormats.size(), 2u);
    EXPECT_EQ(r.ConFormats[0].Range, "R2C3:R10C3");
    ASSERT_EQ(r.Conditions.size(), 3u);
    EXPECT_EQ(r.Conditions[0].ConFormat, 0);
    EXPECT_EQ(r.Conditions[1].ConFormat, 0);
    EXPECT_EQ(r.Conditions[2].ConFormat, 1);
    EXPECT_EQ(r.Conditions[0].Qualifier, 1);
    EXPECT_EQ(r.Conditions[0].Backcolor, "#FF0000");
    EXPECT_TRUE(r.Conditions[0].Bold);
    EXPECT_FALSE(r.Conditions[1].Bold);  // bold without a background is not read
    EXPECT_EQ(r.Conditions[2].Qualifier, 0);
    EXPECT_EQ(r.Conditions[2].Backcolor, "#00FF00");  // last declaration, no ";"
    EXPECT_TRUE(r.Conditions[2].BorderTop && r.Conditions[2].BorderBottom && r.Conditions[2].BorderLeft &&
                r.Conditions[2].BorderRight);
    // The rows are unaffected by the formats that followed the table.
    ASSERT_EQ(r.Cells.size(), 1u);

    auto tail = r.Code.substr(r.Code.find("' Conditional Formatting\n"));
    EXPECT_EQ(tail,
              "' Conditional Formatting\n"
              "xl.AddConditionalFormat(\"R2C3:R10C3\")\n"
              "xl.AddConFormatCondition(1)\n"
              "xl.SetConFormatConditionBold\n"
              "xl.AddConFormatConditionValue(\"1\", \"10\")\n"
              "xl.SetConFormatConditionBackColor(\"#FF0000\")\n"
              "xl.SetConFormatConditionBorder(false,false,false,false)\n"
              "xl.AddConFormatCondition(3)\n"
              "xl.AddConFormatConditionValue(\"=R1C1\")\n"
              "xl.SetConFormatConditionBorder(false,false,false,false)\n"
              "\n"
              "xl.AddConditionalFormat(\"R1C1\")\n"
              "xl.AddConFormatCondition(0)\n"
              "xl.AddConFormatConditionValue(\"2\")\n"
              "xl.SetConFormatConditionBackColor(\"#00FF00\")\n"
              "xl.SetConFormatConditionBorder(true,true,true,true)\n"
              "\n"
              "SaveExcelFile(xl, True)\n");
}

TEST(ConditionalFormats, NoneMeansNoSection) {
    Conversion r = Convert(SheetXml("<Row>" + Cell("", "String", "a") + "</Row>"), kBoldStyle);
    EXPECT_EQ(r.Code.find("' Conditional Formatting"), std::string::npos);
    EXPECT_NE(r.Code.find("xl.SetCellValue(1, 1, \"a\")\n\nSaveExcelFile(xl, True)\n"), std::string::npos);
}

TEST(Styles, ResolutionThroughParentsAndDefaults) {
    const std::string styles =
        "<Style ss:ID=\"Default\" ss:Name=\"Normal\"><Alignment ss:Vertical=\"Bottom\"/></Style>"
        "<Style ss:ID=\"s21\"><Font ss:Bold=\"1\"/></Style>"
        "<Style ss:ID=\"s22\"><Font ss:FontName=\"Arial\"/></Style>"
        "<Style ss:ID=\"base\"><Interior ss:Color=\"#FFFF00\" ss:Pattern=\"Solid\"/></Style>"
        "<Style ss:ID=\"child\" ss:Parent=\"base\"><Font ss:Bold=\"1\"/></Style>"
        "<Style ss:ID=\"box\"><Borders><Border ss:Position=\"Top\" ss:Weight=\"1\"/>"
        "<Border ss:Position=\"Right\" ss:Weight=\"2\"/></Borders></Style>"
        "<Style ss:ID=\"empty\"><Borders></Borders></Style>"
        "<Style ss:ID=\"top\"><Alignment ss:Horizontal=\"Right\" ss:Vertical=\"Top\"/></Style>";
    auto one = [&](const std::string& id) {
        Conversion r =
            Convert(SheetXml("<Row>" + Cell(" ss:StyleID=\"" + id + "\"", "String", "v") + "</Row>"), styles);
        EXPECT_EQ(r.Styles.size(), 1u);
        return r;
    };
    Conversion r = one("s22");
    EXPECT_EQ(r.Styles[0].Horiz, "Left");
    EXPECT_EQ(r.Styles[0].Bold, "N");
    EXPECT_NE(r.Code.find("xl.AddStyle(\"TarnS000000\")\nxl.StyleHorizontal = xlAlignLeft\n\n' Cells"),
              std::string::npos);
    r = one("child");
    EXPECT_EQ(r.Styles[0].IntColor, "#FFFF00");
    EXPECT_EQ(r.Styles[0].Bold, "Y");
    EXPECT_EQ(r.Styles[0].Horiz, "");
    r = one("box");
    EXPECT_EQ(r.Styles[0].Borders, "Y,N,N,N");
    r = one("empty");
    EXPECT_EQ(r.Styles[0].Borders, "N,N,N,N");
    EXPECT_NE(r.Code.find("xl.SetStyleBorders(false,false,false,false)\n"), std::string::npos);
    r = one("top");
    EXPECT_NE(r.Code.find("xl.StyleHorizontal = xlAlignRight\n\n"), std::string::npos);
    EXPECT_EQ(r.Code.find("StyleVertical"), std::string::npos);
}

TEST(Styles, NamedInOrderOfFirstUseIgnoringCase) {
    const std::string styles = "<Style ss:ID=\"s21\"><Font ss:Bold=\"1\"/></Style><Style ss:ID=\"s22\"/>";
    Conversion r = Convert(
        SheetXml("<Row>" + Cell(" ss:StyleID=\"s21\"", "String", "a") + Cell(" ss:StyleID=\"s22\"", "String", "b") +
                 Cell(" ss:StyleID=\"S21\"", "String", "c") + Cell("", "String", "d") + "</Row>"),
        styles);
    ASSERT_EQ(r.Styles.size(), 2u);
    EXPECT_EQ(r.Styles[0].Name, "s21");
    EXPECT_EQ(r.Styles[0].NewName, "TarnS000000");
    EXPECT_EQ(r.Styles[1].NewName, "TarnS000001");
    EXPECT_NE(r.Code.find("xl.SetCellStyleID(3, 1, \"TarnS000000\")"), std::string::npos);
    // s2 must not find s21: the key includes the closing quote.
    r = Convert(SheetXml("<Row>" + Cell(" ss:StyleID=\"s2\"", "String", "a") + "</Row>"), styles);
    ASSERT_EQ(r.Styles.size(), 1u);
    EXPECT_EQ(r.Styles[0].Bold, "N");
}

// What each kind of cell becomes: type and value, with or without a style
// or a merge. Nothing the cell holds may go missing.
TEST(Generator, EveryKindOfCellKeepsWhatItHolds) {
    const std::string style = "xl.SetCellStyleID(1, 1, \"TarnS000000\")\n";
    const std::string merges = "xl.SetCellMergeAcross(1, 1, 2)\nxl.SetCellMergeDown(1, 1, 1)\n";
    struct Case {
        const char* name;
        std::string cell;
        std::string lines;  // the cell section
    };
    const std::vector<Case> cases = {
        {"string", Cell(" ss:Index=\"2\"", "String", "Total"), "xl.SetCellValue(2, 1, \"Total\")\n\n"},
        {"string zero", Cell("", "String", "0"), "xl.SetCellValue(1, 1, \"0\")\n\n"},
        {"number zero", Cell("", "Number", "0"), "xl.SetCellValue(1, 1, 0)\n\n"},
        {"number zero with a style", Cell(" ss:StyleID=\"s21\"", "Number", "0"),
         "xl.SetCellValue(1, 1, 0)\n" + style + "\n"},
        {"decimal number unquoted", Cell("", "Number", "1.5"), "xl.SetCellValue(1, 1, 1.5)\n\n"},
        {"number on a line of its own", Cell("", "Number", "&#10;    1.5&#10;  "), "xl.SetCellValue(1, 1, 1.5)\n\n"},
        {"number between blanks and tabs", Cell("", "Number", " \t-2E3 "), "xl.SetCellValue(1, 1, -2E3)\n\n"},
        {"text between blanks keeps them", Cell("", "String", "  1.5 "), "xl.SetCellValue(1, 1, \"  1.5 \")\n\n"},
        {"date is quoted", Cell("", "DateTime", "2026-01-02T00:00:00.000"),
         "xl.SetCellValue(1, 1, \"2026-01-02T00:00:00.000\")\n\n"},
        {"boolean true", Cell("", "Boolean", "1"), "xl.SetCellFormula(1, 1, \"=TRUE\")\n\n"},
        {"boolean false", Cell("", "Boolean", "0"), "xl.SetCellFormula(1, 1, \"=FALSE\")\n\n"},
        {"boolean with merges and style",
         Cell(" ss:StyleID=\"s21\" ss:MergeAcross=\"2\" ss:MergeDown=\"1\"", "Boolean", "1"),
         "xl.SetCellFormula(1, 1, \"=TRUE\")\n" + merges + style + "\n"},
        {"error", Cell("", "Error", "#N/A"), "xl.SetCellFormula(1, 1, \"=#N/A\")\n\n"},
        {"error with a style", Cell(" ss:StyleID=\"s21\"", "Error", "#DIV/0!"),
         "xl.SetCellFormula(1, 1, \"=#DIV/0!\")\n" + style + "\n"},
        {"formula then style", "<Cell ss:StyleID=\"s21\" ss:Formula=\"=1+1\"><Data ss:Type=\"Number\">2</Data></Cell>",
         "xl.SetCellFormula(1, 1, \"=1+1\")\n" + style + "\n"},
        {"merged with data", Cell(" ss:MergeAcross=\"2\" ss:MergeDown=\"1\" ss:StyleID=\"s21\"", "String", "m"),
         "xl.SetCellValue(1, 1, \"m\")\n" + merges + style + "\n"},
        {"style only", "<Cell ss:StyleID=\"s21\"/>", style + "\n"},
        {"merges only", "<Cell ss:MergeAcross=\"2\" ss:MergeDown=\"1\"></Cell>", merges + "\n"},
        {"merged and styled title area", "<Cell ss:MergeAcross=\"2\" ss:MergeDown=\"1\" ss:StyleID=\"s21\"/>",
         merges + style + "\n"},
        {"nothing at all", "<Cell/>", ""},
        {"a bare index only", "<Cell ss:Index=\"3\"/>", ""},
        {"left-over row text with a style", "<Row ss:StyleID=\"s21\" ss:MergeAcross=\"2\"/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(SheetXml("<Row>" + c.cell + "</Row>"), kBoldStyle);
        EXPECT_EQ(CellSection(r.Code), c.lines);
    }
}

TEST(Generator, QuotesAreDoubledAndOnlyPlainNumbersGoUnquoted) {
    struct Case {
        const char* name;
        std::string cell;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"quote in a string", Cell("", "String", "say \"hi\""), "xl.SetCellValue(1, 1, \"say \"\"hi\"\"\")\n\n"},
        {"code injection attempt in a number", Cell("", "Number", "1)\nShell(\"rm\""),
         "xl.SetCellValue(1, 1, \"1)\nShell(\"\"rm\"\"\")\n\n"},
        {"exponent number", Cell("", "Number", "-1.5E+3"), "xl.SetCellValue(1, 1, -1.5E+3)\n\n"},
        {"leading point", Cell("", "Number", ".5"), "xl.SetCellValue(1, 1, .5)\n\n"},
        {"not a number", Cell("", "Number", "12abc"), "xl.SetCellValue(1, 1, \"12abc\")\n\n"},
        {"formula with quote", "<Cell ss:Formula=\"=&quot;a&quot;&amp;\"/>",
         "xl.SetCellFormula(1, 1, \"=&quot;a&quot;&amp;\")\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(SheetXml("<Row>" + c.cell + "</Row>"), kBoldStyle);
        EXPECT_EQ(CellSection(r.Code), c.lines);
    }
    // Condition texts are quoted the same way.
    Conversion r = Convert(SheetXml("<Row>" + Cell("", "String", "v") + "</Row>",
                                    "<ConditionalFormatting x=\"1\"><Range>R1\"C1</Range><Condition><Qualifier>Equal"
                                    "</Qualifier><Value1>a\"b</Value1><Format Style='background:#1\"2'/></Condition>"
                                    "</ConditionalFormatting>"),
                           kBoldStyle);
    EXPECT_NE(r.Code.find("xl.SetConFormatConditionBackColor(\"#1\"\"2\")\n"), std::string::npos) << r.Code;
    EXPECT_NE(r.Code.find("xl.AddConditionalFormat(\"R1\"\"C1\")\n"), std::string::npos);
    EXPECT_NE(r.Code.find("xl.AddConFormatConditionValue(\"a\"\"b\")\n"), std::string::npos);
}

TEST(MendedFaults, MissingOptionsElementLeavesTheTextAlone) {
    // Without "<WorksheetOptions " (or without its closing tag) the first row
    // keeps all of its characters.
    for (std::string after : {std::string(), std::string("<WorksheetOptions x=\"1\"><Selected/>")}) {
        std::string sheet = "<Worksheet ss:Name=\"A\"><Table ss:X=\"1\"><Row>" + Cell("", "String", "first") +
                            "</Row></Table>" + after + "</Worksheet>";
        Conversion r = Convert(sheet, kBoldStyle);
        ASSERT_GE(r.Cells.size(), 1u);
        EXPECT_EQ(r.Cells[0].Data, "first");
        EXPECT_EQ(r.Cells[0].Row, 1);
    }
}

TEST(MendedFaults, SelfClosingAndMissingStyles) {
    const std::string styles =
        "<Style ss:ID=\"Default\"><Alignment ss:Horizontal=\"Right\"/></Style>"
        "<Style ss:ID=\"bare\" ss:Name=\"x\"/>"
        "<Style ss:ID=\"next\"><Interior ss:Color=\"#123456\"/><Font ss:Bold=\"1\"/></Style>";
    Conversion r = Convert(SheetXml("<Row>" + Cell(" ss:StyleID=\"bare\"", "String", "a") +
                                    Cell(" ss:StyleID=\"ghost\"", "String", "b") + "</Row>"),
                           styles);
    ASSERT_EQ(r.Styles.size(), 2u);
    // The self-closing style does not read on into the next one.
    EXPECT_EQ(r.Styles[0].IntColor, "");
    EXPECT_EQ(r.Styles[0].Bold, "N");
    EXPECT_EQ(r.Styles[0].Horiz, "Left");
    // An unknown ID takes nothing from the first style of the block.
    EXPECT_EQ(r.Styles[1].Name, "ghost");
    EXPECT_EQ(r.Styles[1].Horiz, "Left");
}

TEST(MendedFaults, ParentLoopsAndLongChainsEnd) {
    // a -> b -> a loops; the chain stops where the ID repeats (case ignored).
    std::string styles =
        "<Style ss:ID=\"a\" ss:Parent=\"b\"><Font ss:Bold=\"1\"/></Style>"
        "<Style ss:ID=\"b\" ss:Parent=\"A\"><Interior ss:Color=\"#BBBBBB\"/></Style>"
        "<Style ss:ID=\"self\" ss:Parent=\"SELF\"/>";
    // A chain of 40 styles, each the parent of the one before; only the
    // first 32 parent levels are followed, so the colour at the far end is
    // not reached.
    for (int i = 0; i < 40; ++i)
        styles += "<Style ss:ID=\"c" + std::to_string(i) + "\" ss:Parent=\"c" + std::to_string(i + 1) + "\"></Style>";
    styles += "<Style ss:ID=\"c40\"><Interior ss:Color=\"#FAR\"/></Style>";
    styles += "<Style ss:ID=\"d0\" ss:Parent=\"c9\"></Style>";
    Conversion r = Convert(
        SheetXml("<Row>" + Cell(" ss:StyleID=\"a\"", "String", "1") + Cell(" ss:StyleID=\"self\"", "String", "2") +
                 Cell(" ss:StyleID=\"c0\"", "String", "3") + Cell(" ss:StyleID=\"d0\"", "String", "4") + "</Row>"),
        styles);
    ASSERT_EQ(r.Styles.size(), 4u);
    EXPECT_EQ(r.Styles[0].Bold, "Y");
    EXPECT_EQ(r.Styles[0].IntColor, "#BBBBBB");
    EXPECT_EQ(r.Styles[1].Horiz, "Left");
    EXPECT_EQ(r.Styles[2].IntColor, "");      // c40 is 40 levels away
    EXPECT_EQ(r.Styles[3].IntColor, "#FAR");  // d0 -> c9 ... c40 is 32 levels
}

TEST(MendedFaults, ConditionWithoutQualifierOrValue) {
    std::string cf =
        "<ConditionalFormatting x=\"1\"><Range>R1C1</Range>"
        "<Condition><Value1>AND(1,2)</Value1><Format Style='background:#111111'/></Condition>"
        "<Condition><Qualifier>Less</Qualifier></Condition></ConditionalFormatting>";
    Conversion r = Convert(SheetXml("<Row>" + Cell("", "String", "a") + "</Row>", cf), kBoldStyle);
    ASSERT_EQ(r.Conditions.size(), 2u);
    EXPECT_EQ(r.Conditions[0].Qualifier, 0);
    EXPECT_EQ(r.Conditions[0].Value1, "AND(1,2)");
    EXPECT_EQ(r.Conditions[0].Backcolor, "#111111");
    EXPECT_EQ(r.Conditions[1].Qualifier, 5);
    EXPECT_EQ(r.Conditions[1].Value1, "");
}

TEST(MendedFaults, UnclosedElementsEndTheirScan) {
    struct Case {
        const char* name;
        std::string sheet;
        std::size_t cols, conFormats, conditions;
    };
    const std::string row = "<Row>" + Cell("", "String", "a") + "</Row>";
    auto bare = [](const std::string& body) {
        return "<Worksheet ss:Name=\"A\"><Table ss:X=\"1\">" + body + "</Table></Worksheet>";
    };
    const std::vector<Case> cases = {
        {"column element never closed", bare("<Column ss:Width=\"5\">" + row), 0, 0, 0},
        {"closing tag only before the column", bare("<Column ss:Width=\"5\"/><Column ss:Width=\"6\"" + row), 1, 0, 0},
        {"format never closed", SheetXml(row, "<ConditionalFormatting x=\"1\"><Range>R1C1</Range>"), 0, 0, 0},
        {"closing before opening",
         SheetXml(row, "</ConditionalFormatting><ConditionalFormatting x=\"1\"><Range>R1C1</Range>"), 0, 0, 0},
        {"condition never closed",
         SheetXml(row,
                  "<ConditionalFormatting x=\"1\"><Range>R1C1</Range></Condition><Condition><Qualifier>Equal"
                  "</Qualifier></ConditionalFormatting>"),
         0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion r = Convert(c.sheet, kBoldStyle);
        EXPECT_EQ(r.Cols.size(), c.cols);
        EXPECT_EQ(r.ConFormats.size(), c.conFormats);
        EXPECT_EQ(r.Conditions.size(), c.conditions);
        bool found = false;
        for (const auto& cell : r.Cells) found = found || cell.Data == "a";
        EXPECT_TRUE(found);
    }
}
