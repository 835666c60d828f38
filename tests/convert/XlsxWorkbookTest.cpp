// Office Open XML workbooks (.xlsx) read through the package reader: the
// spreadsheet application's own 2003 export of the same workbook as the
// reference, and small packages built here for cell types, formulas, styles
// and bad input.

#include "TWorksheet.h"
#include "TestSupport.h"
#include "Workbook.h"
#include "xlsx/XlsxBook.h"
#include "xlsx/XlsxSheet.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

// Sample folder holding each sample twice, as `name.xlsx` and as `name.xml`. VANTOREL_FIXTURES_DIR
// must expand to a string literal, since it is joined to the suffix by adjacent-literal
// concatenation.
const std::string kSamples = VANTOREL_FIXTURES_DIR "/xlsx-samples";

// A zip file in memory holding `parts` (name, content), deflated.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& parts) {
    // The write callback appends to this string. It holds a whole archive only after
    // archive_write_close has written the central directory.
    std::string out;
    archive* a = archive_write_new();
    // Default zip writer options are kept; entry sizes are set before each header.
    archive_write_set_format_zip(a);
    // The client data is `&out`, and there are no open or close callbacks. The capture-less lambda
    // converts to the plain function pointer libarchive takes, and returning `size` reports every
    // byte as written.
    archive_write_open(
        a, &out, nullptr,
        [](archive*, void* data, const void* buffer, size_t size) -> la_ssize_t {
            static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), size);
            return static_cast<la_ssize_t>(size);
        },
        nullptr);
    // Entries follow the order of `parts`, so each local header precedes the central directory.
    // The inflation-damage test relies on this when it takes the first match of a name as the
    // local header and the second as the directory entry.
    for (const auto& [name, content] : parts) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // The size is known up front, so it can be recorded in the entry's headers. The
        // inflation-damage test edits it there.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        // Each entry is a regular file with mode 0644; no directory entries are written.
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the central directory into `out`; before this the bytes are no valid zip.
    archive_write_close(a);
    // Only the archive handle is freed; `out` keeps the bytes.
    archive_write_free(a);
    return out;
}

// SpreadsheetML main namespace, used as the default namespace of the workbook, worksheet, styles
// and shared-strings parts built here.
constexpr const char* kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The parts of a one-sheet workbook around `sheetData` (the content of
// <sheetData>) and `afterData` (merges, conditional formats), with optional
// styles and shared strings.
std::vector<std::pair<std::string, std::string>> Package(const std::string& sheetData, const std::string& styles = "",
                                                         const std::string& strings = "",
                                                         const std::string& afterData = "",
                                                         const std::string& workbookPr = "") {
    // Default-namespace attribute text, reused on every part's root element.
    const std::string ns = std::string("xmlns=\"") + kMain + "\"";
    // Fixed order: 0 content types, 1 package rels, 2 workbook, 3 workbook rels, 4 sheet1, 5
    // sheet2. Tests index `parts[4]` to reach sheet1. The workbook lists "Data &amp; more" (rId1),
    // a chart sheet (rId9) whose part is never added, and "Hidden" (rId2). The Hidden target is
    // absolute with backslashes, and the shared-strings target goes through `../xl/`. With no
    // styles or strings this makes six entries.
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
         R"(</Types>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
         R"(</Relationships>)"},
        {"xl/workbook.xml",
         "<?xml version=\"1.0\"?><workbook " + ns +
             " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" + workbookPr +
             "<sheets><sheet name=\"Data &amp; more\" sheetId=\"1\" r:id=\"rId1\"/>"
             "<sheet name=\"Chart\" sheetId=\"2\" r:id=\"rId9\"/>"
             "<sheet name=\"Hidden\" sheetId=\"3\" state=\"hidden\" r:id=\"rId2\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
         R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
         R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl\worksheets\sheet2.xml"/>)"
         R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/chartsheet" Target="chartsheets/sheet1.xml"/>)" +
             std::string(
                 styles.empty()
                     ? ""
                     : R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)") +
             std::string(
                 strings.empty()
                     ? ""
                     : R"(<Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="../xl/sharedStrings.xml"/>)") +
             "</Relationships>"},
        {"xl/worksheets/sheet1.xml", "<?xml version=\"1.0\"?><worksheet " + ns + "><sheetData>" + sheetData +
                                         "</sheetData>" + afterData + "</worksheet>"},
        {"xl/worksheets/sheet2.xml", "<worksheet " + ns + "><sheetData/></worksheet>"},
    };
    // Styles part only when `styles` is non-empty, matching the rId3 relationship added under the
    // same condition.
    if (!styles.empty()) parts.push_back({"xl/styles.xml", "<styleSheet " + ns + ">" + styles + "</styleSheet>"});
    // Likewise for shared strings and rId4; an empty argument means neither part nor relationship.
    if (!strings.empty()) parts.push_back({"xl/sharedStrings.xml", "<sst " + ns + ">" + strings + "</sst>"});
    return parts;
}

// The 2003 text that the reader makes of the first worksheet of `zip`.
std::string SheetText(const std::string& zip) {
    // Filled by Book::Open on success; left empty when opening fails.
    std::shared_ptr<const xlsx::Book> book;
    // Opens from the in-memory bytes; "book.xlsx" is only the name given to the reader.
    Result opened = xlsx::Book::Open(zip, "book.xlsx", book);
    EXPECT_TRUE(opened) << opened.message;
    // After a recorded failure the caller gets empty text, so its own `find` checks fail too
    // instead of dereferencing a null book.
    if (!opened) return {};
    std::string text;
    std::vector<std::string> warnings;
    // Index 0 is the first worksheet; the warnings are collected but not checked here.
    Result made = book->WorksheetText(0, text, warnings);
    // On failure the text is still returned, so a caller's expectation shows whatever was made.
    EXPECT_TRUE(made) << made.message;
    return text;
}

std::string WriteTemp(const std::string& name, const std::string& bytes) {
    // ::testing::TempDir() ends in a path separator, so the name is appended directly. A repeated
    // name overwrites the earlier file.
    const std::string path = ::testing::TempDir() + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The code of worksheet `index` of the file at `path`, through the front
// ends' way in.
std::string CodeOf(const std::string& path, std::size_t index) {
    // Expectations, not assertions, so a failed load or prepare is reported and the code still
    // returns whatever SourceCode gives.
    LoadedWorkbook loaded = LoadWorkbook(path);
    EXPECT_TRUE(loaded) << loaded.result.message;
    Result prepared = PrepareWorksheet(loaded.book, index);
    EXPECT_TRUE(prepared) << prepared.message;
    TWorksheet ws;
    // The worksheet is converted from the loaded book; the call's own result is not checked, only
    // the code it leaves in `ws`.
    ConvertWorksheet(loaded.book, index, ws);
    return ws.SourceCode();
}

}  // namespace

// Each sample's worksheets give the code that the application's own 2003
// export of the same workbook gives. Where the two differ for a reason of the
// application's, the table says why and how many lines may differ.
struct SamplePair {
    // Base name shared by the `.xlsx` file and its `.xml` export.
    const char* name;
    std::size_t sheet;       // 0-based
    std::size_t lineBudget;  // lines that may differ, 0: byte-identical
    // Printed only when the line budget is exceeded.
    const char* why;
};

// Plain parameterised fixture; each SamplePair is one test.
class XlsxSamplePairs : public ::testing::TestWithParam<SamplePair> {};

TEST_P(XlsxSamplePairs, CodeEqualsTheApplicationsOwnExport) {
    const SamplePair& p = GetParam();
    const std::string xlsx = kSamples + "/" + p.name + ".xlsx";
    const std::string xml = kSamples + "/" + p.name + ".xml";
    // Both files go through the same front-end loader, so the only difference is the format read.
    LoadedWorkbook fromXlsx = LoadWorkbook(xlsx), fromXml = LoadWorkbook(xml);
    ASSERT_TRUE(fromXlsx) << fromXlsx.result.message;
    ASSERT_TRUE(fromXml) << fromXml.result.message;
    // The worksheet name lists must match exactly, including order and which sheets are listed.
    EXPECT_EQ(fromXlsx.book.Names, fromXml.book.Names);
    const std::string expected = CodeOf(xml, p.sheet), got = CodeOf(xlsx, p.sheet);
    // A zero budget demands identical code. Every entry in the table has 0, so at present all
    // samples use this branch.
    if (p.lineBudget == 0) {
        EXPECT_EQ(got, expected);
        return;
    }
    // Lines of the expected code that the code from the package lacks.
    std::multiset<std::string> have;
    // A multiset, so a line that appears twice must also appear twice in the package's code.
    for (const std::string& line : Lines(got)) have.insert(line);
    std::size_t differing = 0;
    // Each expected line consumes one matching line. For example, expected "A","A","B" against got
    // "A","B","C" leaves the second "A" unmatched, giving 1. Extra lines only in `got` and line
    // order are not counted.
    for (const std::string& line : Lines(expected)) {
        auto it = have.find(line);
        if (it == have.end())
            ++differing;
        else
            have.erase(it);
    }
    // Only the count is checked against the budget, not which lines differ.
    EXPECT_LE(differing, p.lineBudget) << p.why;
}

// Sample file name, 0-based worksheet index, line budget, and reason.
const SamplePair kSamplePairs[] = {
    {"xl2007_roo_borders", 0, 0, ""},
    {"xl2007_roo_borders", 1, 0, ""},
    {"xl2007_roo_borders", 2, 0, ""},
    {"xl2011_apachepoi_46535", 0, 0, ""},
    {"xl2011_apachepoi_46535", 1, 0, ""},
    {"xl2011_apachepoi_46535", 2, 0, ""},
    {"xl2011_apachepoi_46535", 3, 0, ""},
    {"xl2011_apachepoi_46535", 4, 0, ""},
    {"xl2011_apachepoi_48539", 0, 0, ""},
    {"xl2011_apachepoi_48539", 1, 0, ""},
    {"xl2011_apachepoi_48539", 2, 0, ""},
    {"xl2011_apachepoi_49273", 0, 0, ""},
    {"xl2011_apachepoi_49273", 1, 0, ""},
    {"xl2011_apachepoi_49273", 2, 0, ""},
    {"xl2011_apachepoi_54206", 0, 0, ""},
    {"xl2011_apachepoi_DateFormatTests", 0, 0, ""},
    {"xl2011_apachepoi_DateFormatTests", 1, 0, ""},
    {"xl2013_merge_cells", 0, 0, ""},
    {"xl2013_rich_text_stress", 0, 0, ""},
    {"xl2013_xlsx-stream-d-date-cell", 0, 0, ""},
    {"xlsave_cell_style_simple", 0, 0, ""},
    {"xlsave_column_width", 0, 0, ""},
    {"xlsave_formulae_test_simple", 0, 0, ""},
    {"xlsave_row_height", 0, 0, ""},
    {"xlsave_sheet_visibility", 0, 0, ""},
    {"xlsave_sheet_visibility", 1, 0, ""},
    {"xlsave_sheet_visibility", 2, 0, ""},
};

// Test names are the sample name plus the sheet index. Every character that is not a letter or
// digit becomes '_', e.g. "xl2013_xlsx-stream-d-date-cell", 0 gives
// "xl2013_xlsx_stream_d_date_cell_0".
INSTANTIATE_TEST_SUITE_P(Samples, XlsxSamplePairs, ::testing::ValuesIn(kSamplePairs),
                         [](const ::testing::TestParamInfo<SamplePair>& info) {
                             std::string name = std::string(info.param.name) + "_" + std::to_string(info.param.sheet);
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(XlsxWorkbook, ListsWorksheetsInWorkbookOrderWithoutChartSheets) {
    // An empty sheetData suffices, since only the workbook listing is under test.
    const std::string path = WriteTemp("list.xlsx", Zip(Package("")));
    LoadedWorkbook loaded = LoadWorkbook(path);
    ASSERT_TRUE(loaded) << loaded.result.message;
    // The name reads as the user typed it.
    EXPECT_EQ(loaded.book.Names, (std::vector<std::string>{"Data & more", "Hidden"}));
    // Index 1 is "Hidden", whose relationship target is absolute and uses backslashes. Preparing
    // it succeeds only if that target resolves to the sheet2 part.
    ASSERT_TRUE(PrepareWorksheet(loaded.book, 1));
}

// The window hands a prepared worksheet to the conversion instead of copying
// it; converting it again reads it from the package again, to the same code.
TEST(XlsxWorkbook, APreparedWorksheetHandedOverConvertsAgain) {
    const std::string path = kSamples + "/xl2011_apachepoi_54206.xlsx";
    LoadedWorkbook loaded = LoadWorkbook(path);
    ASSERT_TRUE(loaded) << loaded.result.message;
    // Reference code from a separate, fresh load, so the rounds below are compared with an
    // unshared conversion.
    const std::string expected = CodeOf(path, 0);
    // Two rounds: the hand-over must leave the book able to prepare and convert the same worksheet
    // again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(PrepareWorksheet(loaded.book, 0));
        TWorksheet ws;
        ASSERT_TRUE(ConvertPreparedWorksheet(loaded.book, 0, ws));
        EXPECT_EQ(ws.SourceCode(), expected);
        // After conversion the prepared text is no longer held by the book, so the next round has
        // to read the package part again.
        EXPECT_TRUE(loaded.book.PreparedText.empty());
        // Converting leaves the listing untouched.
        EXPECT_EQ(loaded.book.Names, (std::vector<std::string>{"QuadroDB"}));
    }
    // Not prepared: made on the way, as ConvertWorksheet does.
    TWorksheet ws;
    // A third conversion with nothing prepared must still give the same code.
    ASSERT_TRUE(ConvertPreparedWorksheet(loaded.book, 0, ws));
    EXPECT_EQ(ws.SourceCode(), expected);
}

TEST(XlsxWorkbook, ListingReadsNoWorksheetPart) {
    auto parts = Package("");
    // parts[4] is sheet1; an unclosed <row> makes it malformed XML.
    parts[4].second = "<worksheet><sheetData><row></worksheet>";  // damaged
    const std::string path = WriteTemp("damaged-sheet.xlsx", Zip(parts));
    LoadedWorkbook loaded = LoadWorkbook(path);
    // Loading succeeds because the listing does not parse worksheet parts. The damage surfaces
    // only when the worksheet is prepared.
    ASSERT_TRUE(loaded) << loaded.result.message;
    Result prepared = PrepareWorksheet(loaded.book, 0);
    EXPECT_FALSE(prepared);
    // The message names the part by its absolute package path, with a leading slash.
    EXPECT_NE(prepared.message.find("part /xl/worksheets/sheet1.xml is damaged"), std::string::npos)
        << prepared.message;
    EXPECT_NE(prepared.message.find("line 1"), std::string::npos) << prepared.message;
}

struct CellCase {
    const char* name;
    // Placed inside `<row r="1">`, so its column decides any ss:Index in the output.
    std::string cell;     // the <c> element in row 1
    std::string numFmts;  // cellXfs content
    // Inserted into workbook.xml before <sheets>, e.g. to switch on the 1904 date system.
    std::string workbookPr;
    // A substring that must occur somewhere in the 2003 text.
    std::string expected;  // in the 2003 text
};

class XlsxCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(XlsxCells, WrittenAsTheApplicationWritesThem) {
    const CellCase& c = GetParam();
    // Four cell formats: xf 0 general, xf 1 built-in format 14 (a date), xf 2 custom format 164
    // written "yyyy\-mm\-dd", xf 3 built-in format 2. Cells pick one with s="1" to s="3".
    const std::string styles =
        "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/></numFmts>"
        "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\" applyNumberFormat=\"1\"/>"
        "<xf numFmtId=\"164\" applyNumberFormat=\"1\"/><xf numFmtId=\"2\" applyNumberFormat=\"1\"/>"
        "</cellXfs>";
    // String 0 has a preserved leading space, an `_x000D_` escape and entities. String 1 has a
    // bold run, a plain run and a phonetic run that is expected to be dropped.
    const std::string strings =
        "<si><t xml:space=\"preserve\"> plain_x000D_ &amp; &lt;more&gt;</t></si>"
        "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> text</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>";
    const std::string text =
        SheetText(Zip(Package("<row r=\"1\">" + c.cell + "</row>", styles, strings, "", c.workbookPr)));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
}

// Dates follow the 1900 system: serial 61 is 1900-03-01 and serial 60 is kept as 1900-02-29.
// 43831.75 is 2020-01-01 plus 0.75 of a day, i.e. 18:00. In the 1904 system serial 1 is
// 1904-01-02. Format 2 is no date format, so 61 stays a Number. The inline string sits in B1, so
// its cell carries ss:Index="2". `_x000D_` becomes `&#13;`, and 1.5e22 is written 1.5E+22.
INSTANTIATE_TEST_SUITE_P(
    Types, XlsxCells,
    ::testing::Values(
        CellCase{"SharedString", R"(<c r="A1" t="s"><v>0</v></c>)", "", "",
                 "<Data ss:Type=\"String\"> plain&#13; &amp; &lt;more&gt;</Data>"},
        CellCase{"RichSharedStringWithoutPhonetic", R"(<c r="A1" t="s"><v>1</v></c>)", "", "",
                 "<B><Font>Bold</Font></B><Font> text</Font></ss:Data>"},
        CellCase{"InlineString", R"(<c r="B1" t="inlineStr"><is><t>In "line"</t></is></c>)", "", "",
                 "<Cell ss:Index=\"2\"><Data ss:Type=\"String\">In &quot;line&quot;</Data>"},
        CellCase{"Number", R"(<c r="A1"><v>1.5</v></c>)", "", "", "<Data ss:Type=\"Number\">1.5</Data>"},
        CellCase{"NumberWithExponent", R"(<c r="A1"><v>1.5e22</v></c>)", "", "", ">1.5E+22</Data>"},
        CellCase{"Boolean", R"(<c r="A1" t="b"><v>1</v></c>)", "", "", "<Data ss:Type=\"Boolean\">1</Data>"},
        CellCase{"Error", R"(<c r="A1" t="e"><v>#DIV/0!</v></c>)", "", "", "<Data ss:Type=\"Error\">#DIV/0!</Data>"},
        CellCase{"IsoDate", R"(<c r="A1" t="d"><v>2014-03-01T12:30:00</v></c>)", "", "",
                 "<Data ss:Type=\"DateTime\">2014-03-01T12:30:00.000</Data>"},
        CellCase{"FormulaString", R"(<c r="A1" t="str"><f>"a"&amp;"b"</f><v>ab</v></c>)", "", "",
                 "ss:Formula=\"=&quot;a&quot;&amp;&quot;b&quot;\"><Data ss:Type=\"String\">ab</Data>"},
        CellCase{"ShortDate", R"(<c r="A1" s="1"><v>61</v></c>)", "", "",
                 "<Data ss:Type=\"DateTime\">1900-03-01T00:00:00.000</Data>"},
        CellCase{"TheDayThe1900SystemInvented", R"(<c r="A1" s="1"><v>60</v></c>)", "", "",
                 "<Data ss:Type=\"DateTime\">1900-02-29T00:00:00.000</Data>"},
        CellCase{"CustomDateFormatWithTime", R"(<c r="A1" s="2"><v>43831.75</v></c>)", "", "",
                 "<Data ss:Type=\"DateTime\">2020-01-01T18:00:00.000</Data>"},
        CellCase{"Date1904", R"(<c r="A1" s="1"><v>1</v></c>)", "", "<workbookPr date1904=\"1\"/>",
                 "<Data ss:Type=\"DateTime\">1904-01-02T00:00:00.000</Data>"},
        CellCase{"NumberFormatNotADate", R"(<c r="A1" s="3"><v>61</v></c>)", "", "",
                 "<Data ss:Type=\"Number\">61</Data>"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

struct FormulaCase {
    const char* name;
    std::string row;
    // Substring expected in the 2003 text; formulas appear in R1C1 notation there.
    std::string expected;
};

class XlsxFormulas : public ::testing::TestWithParam<FormulaCase> {};

TEST_P(XlsxFormulas, WrittenInR1C1) {
    const FormulaCase& c = GetParam();
    // Only the given rows change; styles and strings are absent.
    const std::string text = SheetText(Zip(Package(c.row)));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
}

// B2's A1 is one row up and one column left, giving R[-1]C[-1]; $A$1 is absolute, giving R1C1. The
// shared formula A1*2 from B1 is shifted for B2 to A2*2, i.e. RC[-1]*2, and the check looks at row
// 2. The array range A1:A3 seen from A1 is RC:R[2]C, and B1:B3 becomes RC[1]:R[2]C[1].
INSTANTIATE_TEST_SUITE_P(
    Cells, XlsxFormulas,
    ::testing::Values(
        FormulaCase{"Relative", R"(<row r="2"><c r="B2"><f>A1+$A$1</f><v>2</v></c></row>)",
                    "<Cell ss:Index=\"2\" ss:Formula=\"=R[-1]C[-1]+R1C1\"><Data ss:Type=\"Number\">2</Data>"},
        FormulaCase{"SharedExpandedPerCell",
                    R"(<row r="1"><c r="B1"><f t="shared" ref="B1:B2" si="0">A1*2</f><v>2</v></c></row>)"
                    R"(<row r="2"><c r="B2"><f t="shared" si="0"/><v>4</v></c></row>)",
                    "<Row><Cell ss:Index=\"2\" ss:Formula=\"=RC[-1]*2\"><Data ss:Type=\"Number\">4</Data>"},
        FormulaCase{"Array", R"(<row r="1"><c r="A1"><f t="array" ref="A1:A3">B1:B3*2</f><v>2</v></c></row>)",
                    "<Cell ss:ArrayRange=\"RC:R[2]C\" ss:Formula=\"=RC[1]:R[2]C[1]*2\">"}),
    [](const ::testing::TestParamInfo<FormulaCase>& info) { return std::string(info.param.name); });

TEST(XlsxWorkbook, MergesColumnsAndRowsAsThe2003FormatHoldsThem) {
    // Row 1 has only A1, merged over A1:C2. Row 3 has no cells but a custom height and is hidden.
    // B5:B6 is merged with no cell in the part.
    const std::string text = SheetText(Zip(Package(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row><row r="3" ht="30" customHeight="1" hidden="1"/>)", "",
        "<si><t>Title</t></si>", R"(<mergeCells><mergeCell ref="A1:C2"/><mergeCell ref="B5:B6"/></mergeCells>)")));
    // A1:C2 spans columns A to C, so MergeAcross is 2, and rows 1 to 2, so MergeDown is 1.
    EXPECT_NE(text.find("<Cell ss:MergeAcross=\"2\" ss:MergeDown=\"1\"><Data ss:Type=\"String\">Title</Data>"),
              std::string::npos)
        << text;
    // A custom height turns off auto-fit and keeps the height of 30; the hidden flag is carried
    // over.
    EXPECT_NE(text.find("<Row ss:Index=\"3\" ss:AutoFitHeight=\"0\" ss:Height=\"30\" ss:Hidden=\"1\"/>"),
              std::string::npos)
        << text;
    // A merged area whose first cell the part does not hold gets one.
    EXPECT_NE(text.find("<Row ss:Index=\"5\"><Cell ss:Index=\"2\" ss:MergeDown=\"1\"/></Row>"), std::string::npos)
        << text;
}

struct StyleCase {
    const char* name;
    // Styles part content whose xf 1 is the format under test.
    std::string styles;
    std::string expected;
};

class XlsxStyles : public ::testing::TestWithParam<StyleCase> {};

TEST_P(XlsxStyles, WrittenAsTheApplicationWritesThem) {
    const StyleCase& c = GetParam();
    // A1 uses s="1", so each case's second xf decides the cell's style.
    const std::string text = SheetText(Zip(Package(R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)", c.styles)));
    EXPECT_NE(text.find(c.expected), std::string::npos) << text;
    // Besides the style's content, the cell must refer to a written style by ID.
    EXPECT_NE(text.find("<Cell ss:StyleID=\"s"), std::string::npos) << text;
}

// Concatenates `times` copies; zero or a negative count gives an empty string.
std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

// Font 0 is regular and font 1 bold, with the same name and size, so only boldness differs.
const std::string kFonts =
    "<fonts><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
    "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>";

// Indexed colour 13 uses the built-in palette unless the workbook gives its own: 13 filler entries
// make index 13 the FFFF00 one. An RGB or tinted theme colour is mapped to a palette colour as the
// expectations show. Border output is sorted by position, with hair as Continuous with no weight,
// thin 1, medium 2 and dashed as Dash 1. Format 4 is written by name. A named style becomes s16
// with ss:Name, and the cell style refers to it as Parent, keeping only its own NumberFormat.
INSTANTIATE_TEST_SUITE_P(
    Formats, XlsxStyles,
    ::testing::Values(
        StyleCase{"BoldFont", kFonts + "<cellXfs><xf/><xf fontId=\"1\" applyFont=\"1\"/></cellXfs>",
                  "<Font ss:FontName=\"Calibri\" ss:Size=\"11\" ss:Bold=\"1\"/>"},
        StyleCase{"SolidFillIndexed",
                  "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
                  "patternType=\"solid\"><fgColor indexed=\"13\"/></patternFill></fill></fills>"
                  "<cellXfs><xf/><xf fillId=\"1\" applyFill=\"1\"/></cellXfs>",
                  "<Interior ss:Color=\"#FCF305\" ss:Pattern=\"Solid\"/>"},
        StyleCase{"TheWorkbooksOwnPalette",
                  "<colors><indexedColors>" + Repeat("<rgbColor rgb=\"FF123456\"/>", 13) +
                      "<rgbColor rgb=\"FFFFFF00\"/></indexedColors></colors>"
                      "<fills><fill/><fill><patternFill patternType=\"solid\"><fgColor indexed=\"13\"/>"
                      "</patternFill></fill></fills><cellXfs><xf/><xf fillId=\"1\" applyFill=\"1\"/></cellXfs>",
                  "<Interior ss:Color=\"#FFFF00\" ss:Pattern=\"Solid\"/>"},
        StyleCase{"NearestPaletteColourByHueNotByRgb",
                  "<fills><fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFDEADA\"/>"
                  "</patternFill></fill></fills><cellXfs><xf/><xf fillId=\"1\" applyFill=\"1\"/></cellXfs>",
                  "<Interior ss:Color=\"#FFCC99\" ss:Pattern=\"Solid\"/>"},
        StyleCase{"ThemeColourWithTintToThePalette",
                  "<fills><fill/><fill><patternFill patternType=\"solid\"><fgColor theme=\"0\" "
                  "tint=\"-0.499984740745262\"/></patternFill></fill></fills>"
                  "<cellXfs><xf/><xf fillId=\"1\" applyFill=\"1\"/></cellXfs>",
                  "<Interior ss:Color=\"#808080\" ss:Pattern=\"Solid\"/>"},
        StyleCase{
            "BordersWithWeights",
            "<borders><border/><border><left style=\"medium\"/><right style=\"dashed\"/><top "
            "style=\"thin\"/><bottom style=\"hair\"/></border></borders>"
            "<cellXfs><xf/><xf borderId=\"1\" applyBorder=\"1\"/></cellXfs>",
            "<Borders><Border ss:Position=\"Bottom\" ss:LineStyle=\"Continuous\"/><Border ss:Position=\"Left\" "
            "ss:LineStyle=\"Continuous\" ss:Weight=\"2\"/><Border ss:Position=\"Right\" ss:LineStyle=\"Dash\" "
            "ss:Weight=\"1\"/><Border ss:Position=\"Top\" ss:LineStyle=\"Continuous\" ss:Weight=\"1\"/></Borders>"},
        StyleCase{"BuiltInNumberFormatByName", "<cellXfs><xf/><xf numFmtId=\"4\" applyNumberFormat=\"1\"/></cellXfs>",
                  "<NumberFormat ss:Format=\"Standard\"/>"},
        StyleCase{"AlignmentKeepsTheVertical",
                  "<cellXfs><xf/><xf applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf></cellXfs>",
                  "<Alignment ss:Horizontal=\"Center\" ss:Vertical=\"Bottom\"/>"},
        StyleCase{"NamedStyleAsParent",
                  kFonts +
                      "<cellStyleXfs><xf/><xf fontId=\"1\"/></cellStyleXfs>"
                      "<cellXfs><xf/><xf xfId=\"1\" fontId=\"1\" numFmtId=\"10\" applyNumberFormat=\"1\"/></cellXfs>"
                      "<cellStyles><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/><cellStyle "
                      "name=\"Heading\" xfId=\"1\"/></cellStyles>",
                  "<Style ss:ID=\"s16\" ss:Name=\"Heading\"><Alignment ss:Vertical=\"Bottom\"/><Borders/>"
                  "<Font ss:FontName=\"Calibri\" ss:Size=\"11\" ss:Bold=\"1\"/><Interior/><NumberFormat/>"
                  "<Protection/></Style><Style ss:ID=\"s17\" ss:Parent=\"s16\"><NumberFormat "
                  "ss:Format=\"Percent\"/></Style>"}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

TEST(XlsxWorkbook, ConditionalFormatsThe2003FormatCanHold) {
    // One differential format, bold with a red background, referred to as dxfId 0.
    const std::string styles =
        "<dxfs><dxf><font><b/></font><fill><patternFill><bgColor rgb=\"FFFF0000\"/>"
        "</patternFill></fill></dxf></dxfs>";
    // A between rule over A1:A3 and a data-bar rule; only the first has a 2003 form.
    const std::string text = SheetText(Zip(Package(
        R"(<row r="1"><c r="A1"><v>1</v></c></row>)", styles, "",
        R"(<conditionalFormatting sqref="A1:A3"><cfRule type="cellIs" dxfId="0" operator="between"><formula>1</formula><formula>10</formula></cfRule>)"
        R"(<cfRule type="dataBar"/></conditionalFormatting>)")));
    // A1:A3 becomes R1C1:R3C1. The data bar leaves no second Condition, and the format is written
    // as inline style text.
    EXPECT_NE(text.find("<ConditionalFormatting xmlns=\"urn:schemas-microsoft-com:office:excel\"><Range>R1C1:R3C1"
                        "</Range><Condition><Qualifier>Between</Qualifier><Value1>1</Value1><Value2>10</Value2>"
                        "<Format Style='font-weight:700;background:red;mso-pattern:black none'/></Condition>"
                        "</ConditionalFormatting>"),
              std::string::npos)
        << text;
}

struct BadCase {
    const char* name;
    std::string bytes;
    // A substring that must appear after the "path: " prefix.
    std::string message;  // a part of the message
};

class XlsxBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(XlsxBadInput, RefusedWithAClearMessage) {
    const BadCase& c = GetParam();
    // Each case gets its own file name, so a failing case's file can be told apart.
    const std::string path = WriteTemp(std::string(c.name) + ".xlsx", c.bytes);
    LoadedWorkbook loaded = LoadWorkbook(path);
    // These inputs must fail already at loading, not later when a worksheet is prepared.
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.result.status, Result::Status::Failed);
    // rfind from position 0 tests a prefix: the message must start with the file's path and ": ".
    EXPECT_EQ(loaded.result.message.rfind(path + ": ", 0), 0u) << loaded.result.message;
    EXPECT_NE(loaded.result.message.find(c.message), std::string::npos) << loaded.result.message;
    // One line: no carriage return or line feed anywhere.
    EXPECT_EQ(loaded.result.message.find_first_of("\r\n"), std::string::npos) << loaded.result.message;
}

// A worksheet part whose data or recorded size is wrong fails with a message
// that names the part, on one line (the zip library's own texts end in a line
// break).
TEST(XlsxWorkbook, AWorksheetPartThatCannotBeInflatedIsNamedOnOneLine) {
    // One small deflated worksheet, so its data is short and easy to find.
    const std::string zip = Zip(Package(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"));
    const std::string name = "xl/worksheets/sheet1.xml";
    // The name's first occurrence is in the local header and its next in the central directory
    // entry.
    const std::size_t local = zip.find(name), central = zip.find(name, local + 1);
    // A local header has 30 fixed bytes before its name, and a directory entry 46, so those
    // offsets must exist.
    ASSERT_TRUE(local != std::string::npos && local >= 30 && central != std::string::npos && central >= 46);
    // Little-endian 16-bit value at `at`, as zip headers store numbers.
    auto le16 = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(zip[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(zip[at + 1])) << 8;
    };
    // The deflated data damaged, after the local header's name and extra field.
    std::string damagedData = zip;
    // local - 2 is the extra-field length, the last field before the name. Name plus extra field
    // skipped gives the first byte of deflated data.
    const std::size_t data = local + name.size() + le16(local - 2);
    // Bytes 2 to 19 of the data become 0xFF, bounded by the archive's end, so inflating fails.
    for (std::size_t i = data + 2; i < data + 20 && i < zip.size(); ++i) damagedData[i] = '\xFF';
    // The uncompressed size that the directory records made smaller.
    std::string wrongSize = zip;
    // Offset 24 of the directory entry holds the uncompressed size; its low byte is lowered by
    // one, e.g. 0x34 to 0x33.
    --wrongSize[central - 46 + 24];
    // The local header's copy at offset 22 gets the same change, so the two headers still agree
    // with each other.
    --wrongSize[local - 30 + 22];
    for (const std::string& bytes : {damagedData, wrongSize}) {
        // Both copies load, because listing does not inflate sheet1; the failure must come from
        // preparing.
        LoadedWorkbook loaded = LoadWorkbook(WriteTemp("damaged-part.xlsx", bytes));
        ASSERT_TRUE(loaded) << loaded.result.message;
        Result prepared = PrepareWorksheet(loaded.book, 0);
        ASSERT_FALSE(prepared);
        EXPECT_NE(prepared.message.find("part /xl/worksheets/sheet1.xml is damaged"), std::string::npos)
            << prepared.message;
        EXPECT_EQ(prepared.message.find_first_of("\r\n"), std::string::npos) << prepared.message;
    }
}

// A file of at least 2048 bytes: a fixed 8-byte signature, zeros up to 512 bytes, then the stream
// name.
std::string Compound(const std::string& streamName) {
    std::string bytes = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    bytes.resize(512, '\0');
    // Each character is followed by a zero byte, which is the UTF-16LE form of an ASCII name.
    for (char ch : streamName) {
        bytes += ch;
        bytes += '\0';
    }
    // Zero padding up to 2048 bytes; a name longer than the room left would not be cut.
    bytes.resize(2048, '\0');
    return bytes;
}

std::string WithPart(std::vector<std::pair<std::string, std::string>> parts, const std::string& name,
                     const std::string& content) {
    // Every part of that name gets the content; a name not present leaves the package unchanged.
    for (auto& p : parts)
        if (p.first == name) p.second = content;
    return Zip(parts);
}

std::string WithoutPart(std::vector<std::pair<std::string, std::string>> parts, const std::string& name) {
    // std::erase_if (C++20) removes every part of that name, with its entry.
    std::erase_if(parts, [&](const auto& p) { return p.first == name; });
    return Zip(parts);
}

// Two compound files differing only in the stream name, one for encryption and one for the old
// binary format. A content type for the binary workbook, and a zip holding only an OpenDocument
// mimetype. The first 300 bytes of a package, which lose the central directory, and a zip
// signature followed by junk. A missing or malformed workbook part, and a DOCTYPE, which must be
// refused before any entity is expanded.
INSTANTIATE_TEST_SUITE_P(
    Packages, XlsxBadInput,
    ::testing::Values(
        BadCase{"PasswordProtected", Compound("EncryptionInfo"),
                "is password-protected; remove the password in the spreadsheet application"},
        BadCase{"BinaryXls", Compound("Workbook"),
                "is in the Excel 97-2003 binary format; save it as .xlsx or XML Spreadsheet 2003"},
        BadCase{
            "Xlsb",
            WithPart(
                Package(""), "[Content_Types].xml",
                R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.binary.macroEnabled.main"/></Types>)"),
            "(.xlsb)"},
        BadCase{"OpenDocument", Zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"}}),
                "is an OpenDocument file"},
        BadCase{"Truncated", Zip(Package("")).substr(0, 300), "the zip package is damaged or cut short"},
        BadCase{"NotAZipAtAll", std::string("PK\x03\x04") + std::string(100, 'x'),
                "the zip package is damaged or cut short"},
        BadCase{"MissingWorkbookPart", WithoutPart(Package(""), "xl/workbook.xml"), "part /xl/workbook.xml is missing"},
        BadCase{"DamagedWorkbookPart", WithPart(Package(""), "xl/workbook.xml", "<workbook>\n<sheets>"),
                "part /xl/workbook.xml is damaged"},
        BadCase{
            "EntityExpansion",
            WithPart(Package(""), "xl/workbook.xml", "<!DOCTYPE w [<!ENTITY a \"aaaaaaaa\">]><workbook>&a;</workbook>"),
            "document type declaration"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// A large worksheet's rows are cut into pieces read on several threads. The
// text must be the one a reading in one pass makes, with the same message
// when the part is damaged; where a cut could change what is read, the
// rows are read in one pass.
struct SplitCase {
    const char* name;
    // Replaces sheet1 in the package, so the case controls the whole part, including its head.
    std::string part;  // the worksheet part
    // Whether a piece size of 1 must make more than one piece.
    bool cut;          // whether the rows are read in pieces
};

class XlsxSplitRows : public ::testing::TestWithParam<SplitCase> {};

TEST_P(XlsxSplitRows, ReadAsInOnePass) {
    const SplitCase& c = GetParam();
    // xf 1 is date format 14 and xf 2 is number format 2. MixedRows refers to them in cells, rows
    // and the column style.
    const std::string styles =
        R"(<cellXfs count="3"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
        R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>)"
        R"(<xf numFmtId="2" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/></cellXfs>)";
    // Shared strings 0 and 1, which MixedRows uses alternately.
    const std::string zip =
        WithPart(Package("", styles, "<si><t>one</t></si><si><t>two</t></si>"), "xl/worksheets/sheet1.xml", c.part);
    std::shared_ptr<const xlsx::Book> book;
    ASSERT_TRUE(xlsx::Book::Open(zip, "book.xlsx", book));
    std::string whole;
    std::vector<std::string> warnings;
    // Starts at 99, so the check below shows that the reader wrote the count.
    std::size_t pieces = 99;
    // A piece size of SIZE_MAX reads in one pass; the result is the reference for every split
    // reading.
    const Result wholeMade = book->WorksheetText(0, whole, warnings, {}, {SIZE_MAX, &pieces});
    EXPECT_EQ(pieces, 0u);
    // Three piece sizes from the smallest upward; 1 is the size that cuts wherever a cut is
    // allowed.
    for (std::size_t size : {1, 40, 300}) {
        SCOPED_TRACE("piece size " + std::to_string(size));
        std::string text;
        std::vector<std::string> splitWarnings;
        const Result made = book->WorksheetText(0, text, splitWarnings, {}, {size, &pieces});
        // Result converts to bool only explicitly, so both sides are cast before comparing.
        EXPECT_EQ(static_cast<bool>(made), static_cast<bool>(wholeMade));
        // Even on failure the message must be the one-pass message, e.g. the same line number.
        EXPECT_EQ(made.message, wholeMade.message);
        EXPECT_EQ(text, whole);
        EXPECT_EQ(splitWarnings, warnings);
        // Only the smallest size checks whether cutting happened; larger sizes need only match the
        // one-pass text.
        if (size == 1) {
            EXPECT_EQ(pieces > 1, c.cut) << pieces;
        }
    }
}

// The worksheet part around `rows` (sheetData's content) and `after`.
std::string SheetPart(const std::string& rows, const std::string& after = "",
                      const std::string& head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>") {
    // Columns B and C get width 20 and style 2 ahead of the rows. `head` lets a case change the
    // XML declaration.
    return head + "<worksheet xmlns=\"" + kMain +
           "\"><cols><col min=\"2\" max=\"3\" width=\"20\" style=\"2\"/></cols>" + "<sheetData>" + rows +
           "</sheetData>" + after + "</worksheet>";
}

// Rows of every kind of cell, one a line.
std::string MixedRows(int count) {
    std::string rows;
    // For row r: every 4th row has style 2; A holds string r % 2; B holds date serial 40000 + r +
    // 0.5; C holds the formula B<r>*2.
    for (int r = 1; r <= count; ++r) {
        const std::string n = std::to_string(r);
        rows += "<row r=\"" + n + "\"" + (r % 4 == 0 ? " s=\"2\" customFormat=\"1\"" : "") + ">";
        rows += "<c r=\"A" + n + "\" t=\"s\"><v>" + std::to_string(r % 2) + "</v></c>";
        rows += "<c r=\"B" + n + "\" s=\"1\"><v>" + std::to_string(40000 + r) + ".5</v></c>";
        rows += "<c r=\"C" + n + "\"><f>B" + n + "*2</f><v>" + n + "</v></c>";
        // Every 3rd row adds an inline string with an entity in D.
        if (r % 3 == 0) rows += "<c r=\"D" + n + "\" t=\"inlineStr\"><is><t>in &amp; " + n + "</t></is></c>";
        // Every 5th row adds a boolean in E and an error cell without a reference, which follows
        // E. Row 15 thus has both D and E.
        if (r % 5 == 0) rows += "<c r=\"E" + n + "\" t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A</v></c>";
        // One row per line, so a damage's line number shows in which row it lies.
        rows += "</row>\n";
    }
    return rows;
}

// Cases marked true must be cut at piece size 1: mixed cells, merges over rows the part lacks,
// shared formulas spread over pieces, rows without numbers, and tags with spaces or odd quoting.
// Cases marked false must be read in one pass: a row numbered 0, "<row" hidden in a comment, CDATA
// or a processing instruction, a comment before the rows, a non-UTF-8 encoding, and damaged or
// unclosed parts.
INSTANTIATE_TEST_SUITE_P(
    Parts, XlsxSplitRows,
    ::testing::Values(
        SplitCase{"EveryKindOfCell", SheetPart(MixedRows(40)), true},
        SplitCase{"MergesAndRowsThePartLacks",
                  SheetPart("<row r=\"2\"><c r=\"A2\" s=\"2\"><v>1</v></c><c r=\"B2\"><v>2</v></c></row>\n"
                            "<row r=\"4\"><c r=\"B4\"><v>3</v></c></row>\n<row r=\"9\" ht=\"20\" customHeight=\"1\"/>\n"
                            "<row r=\"10\"><c r=\"C10\"><v>4</v></c></row>\n",
                            "<mergeCells><mergeCell ref=\"A2:B4\"/><mergeCell ref=\"C6:D7\"/>"
                            "<mergeCell ref=\"A12:A13\"/></mergeCells>"),
                  true},
        // The first cell of a shared formula in one piece, the cells sharing
        // it in later ones; a range that starts again under the same index.
        SplitCase{"SharedFormulasAcrossPieces",
                  SheetPart("<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B6\" si=\"0\">A1*2</f><v>0</v></c></row>"
                            "<row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>0</v></c>"
                            "<c r=\"C2\"><f t=\"shared\" si=\"7\"/><v>0</v></c></row>"
                            "<row r=\"3\"><c r=\"B3\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                            "<row r=\"4\"><c r=\"B4\"><f t=\"shared\" ref=\"B4:B6\" si=\"0\">A4+$A$1</f><v>0</v></c>"
                            "<c r=\"C4\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                            "<row r=\"5\"><c r=\"B5\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"
                            "<row r=\"6\"><c r=\"B6\"><f t=\"shared\" si=\"0\"/><v>0</v></c></row>"),
                  true},
        // Rows and cells without numbers follow the one before them; a row
        // without one does not start a piece.
        SplitCase{"RowsWithoutNumbers",
                  SheetPart("<row r=\"3\"><c><v>1</v></c></row><row><c><v>2</v></c><c r=\"D4\"><v>3</v></c></row>"
                            "<row r=\"7\"><c r=\"B7\"><v>4</v></c><c><v>5</v></c></row><row><c><v>6</v></c></row>"),
                  true},
        SplitCase{"RowNumberZero",
                  SheetPart("<row r=\"3\"><c><v>1</v></c></row><row r=\"0\"><c><v>2</v></c></row>"
                            "<row r=\"5\"><c><v>3</v></c></row>"),
                  false},
        // "<row" outside markup: in a comment, a CDATA section, a
        // processing instruction.
        SplitCase{"RowInAComment",
                  SheetPart("<row r=\"1\"><c r=\"A1\"><v>1</v></c><!-- </row><row r=\"2\"><c r=\"A2\"><v>2</v></c> -->"
                            "</row><row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"),
                  false},
        SplitCase{
            "RowInCdata",
            SheetPart("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<row r=\"2\">x]]></t></is></c></row>"
                      "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"),
            false},
        SplitCase{"RowInAProcessingInstruction",
                  SheetPart("<row r=\"1\"><?note <row r=\"2\">?><c r=\"A1\"><v>1</v></c></row>"
                            "<row r=\"3\"><c r=\"A3\"><v>3</v></c></row>"),
                  false},
        // Before sheetData, a comment could hide where the rows begin.
        SplitCase{"CommentBeforeTheRows",
                  "<worksheet xmlns=\"" + std::string(kMain) +
                      "\"><!-- <sheetData> --><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                      "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row><!-- </sheetData> --><sheetData/></worksheet>",
                  false},
        SplitCase{"OtherEncoding",
                  SheetPart("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>caf\xE9</t></is></c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>2</v></c></row>",
                            "", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
                  false},
        SplitCase{"SpacesInTags",
                  "<worksheet xmlns=\"" + std::string(kMain) +
                      "\"><sheetData >\n<row\nr=\"1\" ><c r=\"A1\"><v>1</v></c></row >\n<row  r = \"2\"/>"
                      "<row r='3'><c r=\"A3\"><v>3</v></c></row></sheetData\n></worksheet>",
                  true},
        // A damaged part: the message names the line, as in one pass.
        SplitCase{"DamagedRow", SheetPart(MixedRows(6) + "<row r=\"7\"><c r=\"A7\"><v>1</c></row>\n" + MixedRows(3)),
                  false},
        SplitCase{"UnclosedSheetData", "<worksheet xmlns=\"" + std::string(kMain) + "\"><sheetData>" + MixedRows(5),
                  false}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(XlsxWorkbook, CapsStopAZipBombWhileItInflates) {
    // 1 MiB of one repeated byte deflates to very little.
    const std::string big(1 << 20, 'a');
    auto parts = Package("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + big + "</t></is></c></row>");
    const std::string zip = Zip(parts);
    // Checks that the archive is far smaller than its worksheet inflates to.
    ASSERT_LT(zip.size(), 20000u);
    std::shared_ptr<const xlsx::Book> book;
    xlsx::ZipLimits limits;
    // A 64 KiB cap per part is well under the 1 MiB string.
    limits.partSize = 64 * 1024;
    // Opening succeeds because the oversized worksheet is not inflated until its text is made.
    ASSERT_TRUE(xlsx::Book::Open(zip, "bomb.xlsx", book, limits));
    std::string text;
    std::vector<std::string> warnings;
    Result made = book->WorksheetText(0, text, warnings);
    EXPECT_FALSE(made);
    // Inflating stops at the cap with a message naming the part.
    EXPECT_NE(made.message.find("part /xl/worksheets/sheet1.xml inflates to more than"), std::string::npos)
        << made.message;

    // Back to the default limits, so only the entry cap differs.
    limits = {};
    // The package has six entries (no styles or shared strings), so a cap of 3 fails at opening.
    limits.entryCount = 3;
    Result opened = xlsx::Book::Open(zip, "many.xlsx", book, limits);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.message.find("more than 3 entries"), std::string::npos) << opened.message;
}
