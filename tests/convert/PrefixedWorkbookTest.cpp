// Workbooks whose spreadsheet elements carry a namespace prefix (as
// LibreOffice Calc saves them) and cells whose text carries its formatting
// (rich text), from loading to generated code.

#include "SpreadsheetPrefix.h"
#include "TestSupport.h"
#include "Workbook.h"
#include "WorkbookText.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

bool HasLine(const std::string& code, const std::string& line) {
    auto lines = Lines(code);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string ConvertSheet(const Workbook& wb, std::size_t i) {
    // Engine and reference must agree; the engine's code is returned.
    return Convert(std::string(wb.Sheet(i)), wb.RawStyles).Code;
}

// A workbook written entirely with the ss: prefix, conditional format and
// options as a spreadsheet application writes them.
const std::string kPrefixedBook = R"xml(<?xml version="1.0"?>
<ss:Workbook xmlns:ss="urn:schemas-microsoft-com:office:spreadsheet"
 xmlns:x="urn:schemas-microsoft-com:office:excel">
 <ss:Styles>
  <ss:Style ss:ID="s21"><ss:Font ss:Bold="1"/></ss:Style>
  <ss:Style ss:ID="s22" ss:Parent="s21"><ss:Interior ss:Color="#FFFF00" ss:Pattern="Solid"/></ss:Style>
 </ss:Styles>
 <ss:Worksheet ss:Name="R&amp;D">
  <ss:Table ss:ExpandedColumnCount="3">
   <ss:Column ss:Width="54.75"/>
   <ss:Row>
    <ss:Cell ss:StyleID="s21"><ss:Data ss:Type="String">Total</ss:Data></ss:Cell>
    <ss:Cell ss:StyleID="s22" ss:Formula="of:=SUM([.C1:.C3])"><ss:Data ss:Type="Number">6</ss:Data></ss:Cell>
    <ss:Cell ss:MergeAcross="1"><ss:Data ss:Type="Number">1.5</ss:Data></ss:Cell>
   </ss:Row>
  </ss:Table>
  <x:WorksheetOptions/>
  <ConditionalFormatting xmlns="urn:schemas-microsoft-com:office:excel">
   <Range>R1C2</Range>
   <Condition><Qualifier>Greater</Qualifier><Value1>5</Value1><Format Style='background:#FF0000'/></Condition>
  </ConditionalFormatting>
 </ss:Worksheet>
 <ss:Worksheet ss:Name="Q1 &quot;draft&quot;" ss:Protected="1"><ss:Table/></ss:Worksheet>
 <ss:Worksheet ss:Name="日本 シート"><ss:Table/></ss:Worksheet>
</ss:Workbook>
)xml";

}  // namespace

// The names as the user typed them, and the namespace under any prefix:
// the list shows the name, and every value reaches the code.
TEST(PrefixedWorkbook, NamesAsTypedAndAnyPrefix) {
    struct NameCase {
        const char* name;
        std::string tag;  // the worksheet's opening tag
        std::string shown;
    };
    const NameCase names[] = {
        {"entities decoded", "<Worksheet ss:Name=\"R&amp;D\">", "R&D"},
        {"quotes", "<Worksheet ss:Name=\"Q1 &quot;draft&quot;\">", "Q1 \"draft\""},
        {"angle brackets", "<Worksheet ss:Name=\"Less&lt;More&gt;\">", "Less<More>"},
        {"character references", "<Worksheet ss:Name=\"&#233;t&#xE9; &#65;\">", "\xC3\xA9t\xC3\xA9 A"},
        {"an unknown entity stays", "<Worksheet ss:Name=\"a &foo; b\">", "a &foo; b"},
        {"single quotes", "<Worksheet ss:Name='It\"s'>", "It\"s"},
        {"blanks around the equals sign", "<Worksheet ss:Name = \"Spaced\">", "Spaced"},
        {"other attributes after", "<Worksheet ss:Name=\"Notes\" ss:Protected=\"1\">", "Notes"},
        {"other attributes before", "<Worksheet ss:Protected=\"1\" ss:Name=\"After\">", "After"},
        {"no name", "<Worksheet ss:Protected=\"1\">", "Sheet 2"},
    };
    for (const auto& c : names) {
        SCOPED_TRACE(c.name);
        Workbook wb = ParseWorkbook("<Workbook><Worksheet ss:Name=\"First\"></Worksheet>" + c.tag +
                                    "<Table/></Worksheet></Workbook>");
        ASSERT_EQ(wb.Names, (std::vector<std::string>{"First", c.shown}));
    }

    struct PrefixCase {
        const char* name;
        std::string p;     // the prefix of elements and attributes
        std::string decl;  // its declaration
    };
    const std::string ns = "urn:schemas-microsoft-com:office:spreadsheet";
    const PrefixCase prefixes[] = {
        {"ss", "ss", " xmlns:ss=\"" + ns + "\""},
        {"one letter", "s", " xmlns:s=\"" + ns + "\""},
        {"a longer one, single quotes", "sheet", " xmlns:sheet='" + ns + "'"},
        {"declared with another, in capitals", "X", " xmlns:o=\"urn:x\" xmlns:X=\"" + ns + "\""},
    };
    for (const auto& c : prefixes) {
        SCOPED_TRACE(c.name);
        const std::string p = c.p + ":";
        const std::string file =
            "<?xml version=\"1.0\"?>\n<" + p + "Workbook" + c.decl + ">\n <" + p + "Styles>\n  <" + p + "Style " + p +
            "ID=\"s1\"><" + p + "Font " + p + "Bold=\"1\"/></" + p + "Style>\n </" + p + "Styles>\n <" + p +
            "Worksheet " + p + "Name=\"R&amp;D\">\n  <" + p + "Table>\n   <" + p + "Row>\n    <" + p + "Cell " + p +
            "StyleID=\"s1\"><" + p + "Data " + p + "Type=\"String\">Name</" + p + "Data></" + p + "Cell>\n    <" + p +
            "Cell><" + p + "Data " + p + "Type=\"Number\">0</" + p + "Data></" + p + "Cell>\n   </" + p + "Row>\n  </" +
            p + "Table>\n </" + p + "Worksheet>\n</" + p + "Workbook>\n";
        Workbook wb = ParseWorkbook(file);
        ASSERT_EQ(wb.Names, (std::vector<std::string>{"R&D"}));
        Conversion r = Convert(std::string(wb.Sheet(0)), wb.RawStyles);
        const std::string cells = r.Code.substr(r.Code.find("' Cells\n"));
        EXPECT_EQ(cells,
                  "' Cells\nxl.SetCellValue(1, 1, \"Name\")\nxl.SetCellStyleID(1, 1, \"TarnS000000\")\n\n"
                  "xl.SetCellValue(2, 1, 0)\n\nSaveExcelFile(xl, True)\n");
        EXPECT_NE(r.Code.find("xl.StyleBold = true\n"), std::string::npos);
    }
    // A prefix the workbook does not bind leaves no worksheet to read: an
    // error, not an empty conversion.
    const std::string unbound = "<s:Workbook><s:Worksheet s:Name=\"A\"><s:Table/></s:Worksheet></s:Workbook>";
    EXPECT_EQ(ParseWorkbook(unbound).SheetCount(), 0u);
}

TEST(PrefixedWorkbook, ListsAndConvertsThroughTheUsualPipeline) {
    Workbook wb = ParseWorkbook(kPrefixedBook);
    ASSERT_EQ(wb.Names, (std::vector<std::string>{"R&D", "Q1 \"draft\"", "日本 シート"}));
    EXPECT_EQ(WorksheetNameValue(wb.Sheet(1)), "Q1 &quot;draft&quot;");
    EXPECT_NE(wb.RawStyles.find("<Style ss:ID=\"s22\" ss:Parent=\"s21\"><Interior"), std::string::npos);
    const std::string code = ConvertSheet(wb, 0);
    for (const char* line :
         {"xl.SetColumnWidth(1, 54)", "xl.AddStyle(\"TarnS000000\")", "xl.StyleBold = true",
          "xl.StyleInteriorColor = \"#FFFF00\"", "xl.SetCellValue(1, 1, \"Total\")",
          "xl.SetCellStyleID(1, 1, \"TarnS000000\")", "xl.SetCellFormula(2, 1, \"=SUM(RC[1]:R[2]C[1])\")",
          "xl.SetCellStyleID(2, 1, \"TarnS000001\")", "xl.SetCellValue(3, 1, 1.5)", "xl.SetCellMergeAcross(3, 1, 1)",
          "xl.AddConditionalFormat(\"R1C2\")", "xl.SetConFormatConditionBackColor(\"#FF0000\")"})
        EXPECT_TRUE(HasLine(code, line)) << line << "\n" << code;
}

TEST(PrefixedWorkbook, OnlyTagsOfTheSpreadsheetPrefixChange) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::string decl = "<Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">";
    const Case cases[] = {
        {"start, end and empty tags", decl + "<ss:Table><ss:Row/></ss:Table>", decl + "<Table><Row/></Table>"},
        {"attributes keep their prefix", decl + "<ss:Cell ss:Index=\"2\">", decl + "<Cell ss:Index=\"2\">"},
        {"the data element keeps it", decl + "<ss:Data ss:Type=\"String\">x</ss:Data><ss:DataX/>",
         decl + "<ss:Data ss:Type=\"String\">x</ss:Data><DataX/>"},
        {"other prefixes stay", decl + "<x:WorksheetOptions/><ssx:Row/><o:Row/>",
         decl + "<x:WorksheetOptions/><ssx:Row/><o:Row/>"},
        {"letter case is ignored", decl + "<SS:ROW></Ss:Row>", decl + "<ROW></Row>"},
        {"single quotes and another prefix name",
         "<W xmlns:s2='urn:schemas-microsoft-com:office:spreadsheet'><s2:Row/>",
         "<W xmlns:s2='urn:schemas-microsoft-com:office:spreadsheet'><Row/>"},
        {"a prefix of another namespace", "<W xmlns:ss=\"urn:schemas-microsoft-com:office:excel\"><ss:Row/>",
         "<W xmlns:ss=\"urn:schemas-microsoft-com:office:excel\"><ss:Row/>"},
        {"no declaration", "<ss:Row/>", "<ss:Row/>"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        UnprefixSpreadsheetTags(t);
        EXPECT_EQ(t, c.out) << c.name;
        EXPECT_EQ(ref::RefLoad(c.in).RawFileText, c.out) << c.name;
    }
}

TEST(PrefixedWorkbook, WorkbooksHoldingWorksheetStayByteForByte) {
    // A workbook that holds "<Worksheet " is never rewritten, even when it
    // also declares and uses the prefix.
    const std::string file =
        "<Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><ss:Styles><Style "
        "ss:ID=\"a\"/></ss:Styles>"
        "<Worksheet ss:Name=\"A\"><Table><ss:Row><Cell><Data ss:Type=\"Number\">1</Data></Cell></ss:Row></Table>"
        "</Worksheet></Workbook>";
    Workbook wb = ParseWorkbook(file);
    EXPECT_EQ(wb.RawFileText, file);
    EXPECT_EQ(wb.RawStyles, "");
    // The example workbooks: the loaded text is the normalised file.
    for (const char* name : {"/sales.xml"}) {
        std::string text = vantorel::testing::FileBytes(std::string(VANTOREL_EXAMPLES_DIR) + name);
        ASSERT_FALSE(text.empty());
        Workbook book = ParseWorkbook(text);
        NormaliseWorkbookText(text);
        EXPECT_EQ(book.RawFileText, text);
    }
    // Without the declaration a prefixed workbook holds no worksheet.
    EXPECT_EQ(ParseWorkbook("<ss:Worksheet ss:Name=\"A\"></ss:Worksheet>").SheetCount(), 0u);
}

TEST(PrefixedWorkbook, LibreOfficeExport) {
    LoadedWorkbook loaded = LoadWorkbook(VANTOREL_FIXTURES_DIR "/libreoffice/types.xml");
    ASSERT_TRUE(loaded) << loaded.result.message;
    const Workbook& wb = loaded.book;
    ASSERT_EQ(wb.Names, (std::vector<std::string>{"Types", "R&D", "Jan & Feb", "Q1 \"draft\"", "日本 シート"}));
    TWorksheet ws;
    ASSERT_TRUE(ConvertWorksheet(wb, 0, ws));
    EXPECT_EQ(ws.OpenFormulaCount(), 11u);
    EXPECT_EQ(ws.UntranslatedFormulaCount(), 1u);
    const std::string code = ConvertSheet(wb, 0);
    EXPECT_EQ(ws.SourceCode(), code);
    for (const char* line : {
             "xl.SetColumnWidth(1, 86)",
             "xl.SetCellValue(1, 1, \"Name\")",
             "xl.SetCellFormula(3, 2, \"=RC[-1]*2\")",
             "xl.SetCellFormula(3, 3, \"=SUM(R[-1]C[-1]:R[3]C[-1])\")",
             "xl.SetCellFormula(3, 4, \"=IF(R[-2]C[-1]&gt;0,&quot;pos&quot;,&quot;neg&quot;)\")",
             "xl.SetCellFormula(3, 5, \"=R2C2+R3C[-1]+R[-1]C2\")",
             "xl.SetCellFormula(3, 6, \"='R&amp;D'!R[-4]C[-1]\")",
             "xl.SetCellFormula(3, 7, \"=SUM('Jan &amp; Feb'!R[-5]C[-1]:R[-3]C[-1])\")",
             "xl.SetCellFormula(3, 8, \"=TRUE()\")",
             "xl.SetCellFormula(3, 9, \"=#N/A\")",
             "xl.SetCellFormula(3, 11, \"='日本 シート'!R[-10]C[-2]\")",
             "xl.SetCellFormula(3, 12, \"=SUM([.B2]~[.B3])\")",
             "xl.SetCellValue(1, 7, \"Tom &amp; Jerry &lt;3\")",
             "xl.SetCellValue(1, 10, \"Bold plain &amp; more\")",
             "xl.SetCellValue(1, 11, \"Bold red plain &amp; done\")",
             "xl.SetCellMergeAcross(4, 2, 1)",
             "xl.SetCellMergeDown(4, 2, 1)",
         })
        EXPECT_TRUE(HasLine(code, line)) << line << "\n" << code;
    for (std::size_t i = 1; i < wb.SheetCount(); ++i) ConvertSheet(wb, i);
}

TEST(RichText, ValuesFromBothProducersCommentsNeverGiveTheValue) {
    struct Case {
        const char* name;
        std::string cell;
        const char* type;
        const char* data;
        const char* style;
    };
    const Case cases[] = {
        {"spreadsheet application",
         "<Cell><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><B>Bold</B><Font "
         "html:Color=\"#FF0000\"> red</Font> plain &amp; done</ss:Data></Cell>",
         "String", "Bold red plain &amp; done", ""},
        {"LibreOffice",
         "<Cell ss:StyleID=\"s21\"><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\" ss:Type=\"String\"><B><Font "
         "html:Face=\"Cambria\" html:Size=\"11\">Bold</Font></B> plain &amp; more</ss:Data></Cell>",
         "String", "Bold plain &amp; more", "s21"},
        {"rich text and a comment",
         "<Cell ss:StyleID=\"s21\"><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\"><I>x</I>"
         "</ss:Data><Comment ss:Author=\"Ann\"><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\"><B>Ann:</B> "
         "note</ss:Data></Comment></Cell>",
         "String", "x", "s21"},
        {"plain data and a comment",
         "<Cell><Data ss:Type=\"Number\">4</Data><Comment><ss:Data><B>note</B></ss:Data></Comment></Cell>", "Number",
         "4", ""},
        {"a comment without data",
         "<Cell ss:StyleID=\"s21\"><Comment ss:Author=\"Ann\"><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\">"
         "<B>Ann:</B>note</ss:Data></Comment></Cell>",
         "Number", "0", "s21"},
        {"rich number", "<Cell><ss:Data ss:Type=\"Number\">12</ss:Data></Cell>", "Number", "12", ""},
        {"HTML elements inside a plain data element (Excel for Mac)",
         "<Cell><Data ss:Type=\"String\"><B xmlns=\"http://www.w3.org/TR/REC-html40\">Bold</B><Font "
         "html:Color=\"#FF0000\" xmlns=\"http://www.w3.org/TR/REC-html40\"> red</Font></Data></Cell>",
         "String", "Bold red", ""},
        {"blanks between runs", "<Cell><Data ss:Type=\"String\">Some <B>bold</B> and <I>italic</I> text</Data></Cell>",
         "String", "Some bold and italic text", ""},
        {"an empty rich-text body",
         "<Cell ss:StyleID=\"s21\"><ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/"
         "REC-html40\"></ss:Data></Cell>",
         "String", "", "s21"},
        {"no closing tag: the rest of the cell", "<Cell><ss:Data ss:Type=\"String\"><B>a</B>b</Cell>", "String", "ab",
         ""},
        {"a formula drops the value",
         "<Cell ss:Formula=\"of:=[.A1]\"><ss:Data ss:Type=\"String\"><B>a</B></ss:Data></Cell>", "String", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = "<Workbook><Styles><Style ss:ID=\"s21\"><Font ss:Bold=\"1\"/></Style></Styles>" +
                           SheetXml("<Row>\n   " + c.cell + "\n  </Row>") + "</Workbook>";
        Workbook wb = ParseWorkbook(file);
        ASSERT_EQ(wb.SheetCount(), 1u);
        Conversion r = Convert(std::string(wb.Sheet(0)), wb.RawStyles);
        // An unclosed data element keeps the rest of the row as its text,
        // line breaks included; what follows the cell is then read as
        // left-over text, which gives no lines.
        ASSERT_GE(r.Cells.size(), 1u);
        for (std::size_t i = 1; i < r.Cells.size(); ++i) EXPECT_FALSE(r.Cells[i].IsCell);
        EXPECT_EQ(r.Cells[0].Type, c.type);
        EXPECT_EQ(r.Cells[0].Data, c.data);
        EXPECT_EQ(r.Cells[0].Style, c.style);
    }
}

namespace {

// A LibreOffice export of an ordinary .xlsx: the grid's every column in one
// column element, then rows that hold only an empty cell in the last column.
std::string WholeGridExport(int fillerRows) {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<Styles><Style ss:ID=\"Default\" ss:Name=\"Default\"/><Style ss:ID=\"ce1\"><Font ss:Bold=\"1\"/></Style>"
        "</Styles><ss:Worksheet ss:Name=\"Sheet1\"><Table ss:StyleID=\"ta1\"><Column ss:Span=\"16383\" "
        "ss:Width=\"64.0063\"/><Row ss:Height=\"12.816\"><Cell ss:StyleID=\"ce1\"><Data ss:Type=\"String\">Total</Data>"
        "</Cell><Cell ss:Formula=\"of:=SUM([.C1:.C3])\"><Data ss:Type=\"Number\">0</Data></Cell>"
        "<Cell ss:Index=\"16384\"/></Row>";
    for (int i = 0; i < fillerRows; ++i) t += "<Row ss:Height=\"14.9976\"><Cell ss:Index=\"16384\"/></Row>";
    return t + "</Table><x:WorksheetOptions/></ss:Worksheet></Workbook>";
}

}  // namespace

TEST(PrefixedWorkbook, WholeGridExport) {
    // Small enough for the step-by-step reference.
    Workbook small = ParseWorkbook(WholeGridExport(40));
    ASSERT_EQ(small.Names, std::vector<std::string>{"Sheet1"});
    const std::string code = ConvertSheet(small, 0);
    EXPECT_TRUE(HasLine(code, "xl.SetColumnWidth(16384, 64)"));
    EXPECT_FALSE(HasLine(code, "xl.SetColumnWidth(16385, 64)"));
    EXPECT_TRUE(HasLine(code, "xl.SetCellFormula(2, 1, \"=SUM(RC[1]:R[2]C[1])\")"));

    // Every filler row gives one record and no code.
    const int filler = 200000;
    Workbook big = ParseWorkbook(WholeGridExport(filler));
    TWorksheet ws;
    ASSERT_TRUE(ConvertWorksheet(big, 0, ws));
    EXPECT_EQ(ws.CellCount(), static_cast<std::size_t>(filler) + 4);
    EXPECT_EQ(ws.Cols().size(), 16384u);
    const structCell last = ws.Cell(ws.CellCount() - 2);
    EXPECT_EQ(last.Row, filler + 1);
    EXPECT_EQ(last.Col, 16384);
    EXPECT_EQ(ws.SourceCode(), code);
}
