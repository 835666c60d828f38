#include "TestSupport.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace vantorel;

TEST(Normalise, LineBreaksAndBlanksAroundTags) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {">\r\n    <Cell", "><Cell"},
        {"<Data>  Hello  </Data>", "<Data>Hello</Data>"},
        {"<Data>a\nb</Data>", "<Data>ab</Data>"},
        {"<a>\t<b>", "<a>\t<b>"},  // only the space character counts
        {"x  y", "x  y"},
        {"a > b", "a >b"},
        {"a  \n  <", "a<"},
        {"trailing  ", "trailing  "},
        {"> ", ">"},
    };
    for (const auto& c : cases) {
        std::string t = c.in;
        NormaliseWorkbookText(t);
        EXPECT_EQ(t, c.out) << c.in;
    }
}

TEST(Workbook, WorksheetsStylesAndNames) {
    const std::string file =
        "<Workbook>\n <Worksheet ss:Name=\"Sales 2014\">\n  <Table/>\n </Worksheet>\n"
        " <WORKSHEET ss:Name=\"Sheet1\" ss:Protected=\"1\"><Table/></WORKSHEET>\n"
        " <Worksheet ss:Protected=\"1\"></Worksheet>\n"
        " <Worksheet ss:Name=\"A &amp; B\"></Worksheet>\n"
        " <Styles>\n  <Style ss:ID=\"s1\"/>\n </Styles>\n</Workbook>";
    Workbook wb = ParseWorkbook(file);
    ASSERT_EQ(wb.SheetCount(), 4u);
    EXPECT_EQ(wb.Sheet(0), "<Worksheet ss:Name=\"Sales 2014\"><Table/></Worksheet>");
    EXPECT_EQ(wb.Names, (std::vector<std::string>{"Sales 2014", "Sheet1 ss:Protected=1", "<Worksheet ss:Protected=1",
                                                  "A &amp; B"}));
    EXPECT_EQ(wb.RawStyles, "<Style ss:ID=\"s1\"/>");
    EXPECT_EQ(wb.RawFileText.find('\n'), std::string::npos);
}

TEST(Workbook, DamagedOrForeignFiles) {
    // No worksheet at all.
    for (std::string junk : {std::string(), std::string("\xD0\xCF\x11\xE0 binary"), std::string("<Workbook/>")}) {
        Workbook wb = ParseWorkbook(junk);
        EXPECT_EQ(wb.SheetCount(), 0u);
        EXPECT_EQ(wb.RawStyles, "");
    }
    // An opening marker without its closing tag is kept bare and listed empty.
    Workbook wb = ParseWorkbook("<Worksheet ss:Name=\"a\"><Table>");
    ASSERT_EQ(wb.SheetCount(), 1u);
    EXPECT_EQ(wb.Sheet(0), "<Worksheet ");
    EXPECT_EQ(wb.Names[0], "");
    // A style block without its closing tag runs to the end of the text.
    wb = ParseWorkbook("<Styles><Style ss:ID=\"s\"/>");
    EXPECT_EQ(wb.RawStyles, "<Style ss:ID=\"s\"/>");
}

TEST(Workbook, ConvertingTheSameSheetTwiceGivesTheSameCode) {
    std::string text, error;
    ASSERT_TRUE(ReadWorkbookFile(VANTOREL_EXAMPLES_DIR "/sales.xml", text, error)) << error;
    Workbook wb = ParseWorkbook(text);
    ASSERT_EQ(wb.SheetCount(), 3u);
    TWorksheet ws;
    ASSERT_TRUE(ConvertWorksheet(wb, 0, ws));
    std::string first = ws.SourceCode();
    ASSERT_TRUE(ConvertWorksheet(wb, 1, ws));
    ASSERT_TRUE(ConvertWorksheet(wb, 0, ws));
    EXPECT_EQ(ws.SourceCode(), first);
    EXPECT_FALSE(ConvertWorksheet(wb, 3, ws));
    // The engine agrees with the step-by-step reference on every example sheet.
    for (const auto& entry : std::filesystem::directory_iterator(VANTOREL_EXAMPLES_DIR)) {
        ASSERT_TRUE(ReadWorkbookFile(entry.path().string(), text, error)) << error;
        Workbook book = ParseWorkbook(text);
        EXPECT_GE(book.SheetCount(), 2u) << entry.path();
        for (std::size_t i = 0; i < book.SheetCount(); ++i)
            vantorel::testing::Convert(std::string(book.Sheet(i)), book.RawStyles);
    }
}

TEST(Workbook, UnreadableFilesGiveAReasonNamingTheFile) {
    std::string text, error;
    EXPECT_FALSE(ReadWorkbookFile("/nonexistent/book.xml", text, error));
    EXPECT_EQ(error, "/nonexistent/book.xml: cannot open: No such file or directory");
    auto dir = std::filesystem::temp_directory_path();
    EXPECT_FALSE(ReadWorkbookFile(dir.string(), text, error));
    EXPECT_NE(error.find("is a folder"), std::string::npos);
}

TEST(Workbook, TakeWorksheetKeepsOnlyThatSheet) {
    Workbook wb = ParseWorkbook("<Worksheet ss:Name=\"a\">1</Worksheet><Worksheet ss:Name=\"b\">2</Worksheet>");
    EXPECT_EQ(TakeWorksheet(wb, 1), "<Worksheet ss:Name=\"b\">2</Worksheet>");
    EXPECT_EQ(wb.SheetCount(), 0u);
}

TEST(Workbook, NormalisingWhileReadingMatchesNormalisingAfterwards) {
    // Runs of blanks and line breaks placed across the reader's 1 MiB pieces.
    std::string text;
    const std::string pieces[] = {"<a>", "  ", "\r\n", " <b>", "x", "> ", "  y  ", "<", ">", "\n\n   <c/>", "\t <"};
    std::size_t k = 0;
    while (text.size() < 3u << 20) text += pieces[(k++ * 7) % 11];
    for (std::size_t edge : {std::size_t(1) << 20, std::size_t(2) << 20})
        text.replace(edge - 3, 7, ">  \n  <");
    auto path = std::filesystem::temp_directory_path() / "vantorel-normalise-test.xml";
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    std::string whole, streamed, error;
    ASSERT_TRUE(ReadWorkbookFile(path.string(), whole, error)) << error;
    ASSERT_EQ(whole, text);
    ASSERT_TRUE(ReadNormalisedWorkbookFile(path.string(), streamed, error)) << error;
    std::filesystem::remove(path);
    NormaliseWorkbookText(whole);
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(streamed, vantorel::ref::RefLoad(text).RawFileText);
}
