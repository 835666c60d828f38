#include "TestSupport.h"
#include "TextNormaliser.h"
#include "Utf16Decoder.h"
#include "Workbook.h"
#include "WorkbookText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantorel;

// The text cases: the markup loses its line breaks and the blanks next to
// its tags; a data element's content keeps its blanks, and its line breaks
// become the reference a spreadsheet application writes for them.
TEST(Normalise, MarkupIsNormalisedAndCellTextKept) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const std::string html = " xmlns=\"http://www.w3.org/TR/REC-html40\"";
    const Case cases[] = {
        {"indentation", ">\r\n    <Cell", "><Cell"},
        {"blanks around a value", "<Data>  Hello  </Data>", "<Data>  Hello  </Data>"},
        {"a value of blanks only", "<Data ss:Type=\"String\">   </Data>", "<Data ss:Type=\"String\">   </Data>"},
        {"indented item", "<Data ss:Type=\"String\">    ITEM</Data>", "<Data ss:Type=\"String\">    ITEM</Data>"},
        {"line feed in a value", "<Data>a\nb</Data>", "<Data>a&#10;b</Data>"},
        {"CR LF and CR in a value", "<Data>a\r\nb\rc\n\nd</Data>", "<Data>a&#10;b&#10;c&#10;&#10;d</Data>"},
        {"line break and blanks at a value's ends", "<Data>\n  x \r\n</Data>", "<Data>&#10;  x &#10;</Data>"},
        {"tab in a value", "<Data>\tx\ty</Data>", "<Data>\tx\ty</Data>"},
        {"after the data element, markup again", "<Data>x</Data>\n   </Cell>\n  <Cell>", "<Data>x</Data></Cell><Cell>"},
        {"prefixed data element", "<ss:Data ss:Type=\"String\"> a\nb </ss:Data> \n<x>",
         "<ss:Data ss:Type=\"String\"> a&#10;b </ss:Data><x>"},
        {"rich text keeps the blanks between runs",
         "<ss:Data" + html + ">Some <B>bold</B> and <I>italic</I> text</ss:Data>",
         "<ss:Data" + html + ">Some <B>bold</B> and <I>italic</I> text</ss:Data>"},
        {"a line break inside the data tag is markup", "<Data\n   ss:Type=\"String\">x</Data>",
         "<Data   ss:Type=\"String\">x</Data>"},
        {"self-closing data element", "<Data ss:Type=\"String\"/>\n  <Cell>", "<Data ss:Type=\"String\"/><Cell>"},
        {"names that only begin with Data", "<DataValidation>\n  <x>  y  </x>", "<DataValidation><x>y</x>"},
        {"tabs between tags", "<a>\t<b>\n\t\t<Row>", "<a><b><Row>"},
        {"tab inside a tag", "<Cell\tss:Index=\"2\">", "<Cell\tss:Index=\"2\">"},
        {"blanks between words outside data", "x  y", "x  y"},
        {"blank after a tag", "a > b", "a >b"},
        {"blanks and a line break before a tag", "a  \n  <", "a<"},
        {"trailing blanks", "trailing  ", "trailing  "},
        {"blank at the end after a tag", "> ", ">"},
        // Runs longer than the sixteen bytes looked at together.
        {"long run between words", "a" + std::string(20, ' ') + "\r\n" + std::string(17, ' ') + "b",
         "a" + std::string(37, ' ') + "b"},
        {"long run of line breaks", "<a>" + std::string(40, '\n') + "  \n   x", "<a>x"},
        {"long run before a tag", "x" + std::string(33, ' ') + "<", "x<"},
        {"long run in a value", "<Data>" + std::string(33, ' ') + "x</Data>",
         "<Data>" + std::string(33, ' ') + "x</Data>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string t = c.in;
        NormaliseWorkbookText(t);
        EXPECT_EQ(t, c.out);
        // The same text read from a file in pieces of one byte each.
        TextNormaliser normaliser;
        std::string pieces;
        struct Sink {
            std::string& out;
            void Run(const char* p, std::size_t n) { out.append(p, n); }
            std::string_view Text() const { return out; }
        } sink{pieces};
        for (char ch : c.in) normaliser.Feed(&ch, 1, sink);
        normaliser.Finish(sink);
        EXPECT_EQ(pieces, c.out);
    }
}

// A text said to need no normalising comes out of the normaliser as it went
// in; texts with what the normaliser changes are never said to. Random texts
// of the characters that matter, some longer than the sixteen bytes looked
// at together, and a few that stay the same but are answered false.
TEST(Normalise, TextsThatNeedNoNormalising) {
    const std::string alphabet = "<>/ \t\n\rDatx=\"";
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    int unchanged = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text(next() % 70, ' ');
        for (char& c : text) c = alphabet[next() % alphabet.size()];
        std::string normalised = text;
        NormaliseWorkbookText(normalised);
        if (TextNormaliser::LeavesUnchanged(text)) {
            ++unchanged;
            EXPECT_EQ(normalised, text);
        }
    }
    EXPECT_GT(unchanged, 100);
    const std::string padding(20, 'x');
    for (const std::string& text :
         {std::string("a\nb"), std::string("a\rb"), std::string("<a> <b>"), std::string("<a>\tx"), std::string("x <b>"),
          padding + "> " + padding, padding + "x\t<" + padding, padding + "\n" + padding,
          std::string("<Data> x</Data>")})
        EXPECT_FALSE(TextNormaliser::LeavesUnchanged(text)) << text;
    for (const std::string& text : {std::string(), std::string("<Cell ss:Index=\"2\"><Data>a  b</Data></Cell>"),
                                    padding + "<a x=\"1\"\ty>" + padding, std::string(" x ")})
        EXPECT_TRUE(TextNormaliser::LeavesUnchanged(text)) << text;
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
    EXPECT_EQ(wb.Names, (std::vector<std::string>{"Sales 2014", "Sheet1", "Sheet 3", "A & B"}));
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
    // A style block without its closing tag runs to the end of the text.
    Workbook wb = ParseWorkbook("<Styles><Style ss:ID=\"s\"/>");
    EXPECT_EQ(wb.RawStyles, "<Style ss:ID=\"s\"/>");
}

TEST(MendedFaults, TruncatedWorkbookKeepsWhatIsThere) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> names;
        std::string lastFragment;
        bool truncated;
    };
    const Case cases[] = {
        {"complete",
         "<Worksheet ss:Name=\"a\"><Table/></Worksheet>",
         {"a"},
         "<Worksheet ss:Name=\"a\"><Table/></Worksheet>",
         false},
        {"cut inside the only sheet",
         "<Worksheet ss:Name=\"a\"><Table><Row><Cell>",
         {"a"},
         "<Worksheet ss:Name=\"a\"><Table><Row><Cell>",
         true},
        {"cut inside the second sheet",
         "<Worksheet ss:Name=\"a\"></Worksheet>\n <Worksheet ss:Name=\"b\">\n  <Table><Row><Cell><Data "
         "ss:Type=\"Number\">4",
         {"a", "b"},
         "<Worksheet ss:Name=\"b\"><Table><Row><Cell><Data ss:Type=\"Number\">4",
         true},
        {"unclosed sheet swallows later markers",
         "<Worksheet ss:Name=\"a\"><Worksheet ss:Name=\"b\"></Table>",
         {"a"},
         "<Worksheet ss:Name=\"a\"><Worksheet ss:Name=\"b\"></Table>",
         true},
        {"cut inside the opening tag",
         "<Worksheet ss:Name=\"a\"></Worksheet><Worksheet ss:Na",
         {"a", "Sheet 2"},
         "<Worksheet ss:Na",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Workbook wb = ParseWorkbook(c.file);
        EXPECT_EQ(wb.Names, c.names);
        ASSERT_EQ(wb.SheetCount(), c.names.size());
        EXPECT_EQ(wb.Sheet(wb.SheetCount() - 1), c.lastFragment);
        EXPECT_EQ(wb.Truncated, c.truncated);
        const vantorel::ref::RefWorkbook ref = vantorel::ref::RefLoad(c.file);
        EXPECT_EQ(ref.Sheets.back(), c.lastFragment);
        EXPECT_EQ(ref.Truncated, c.truncated);
    }

    // The example cut in the middle of its second worksheet: the first sheet
    // converts whole, the second as far as it goes.
    const std::string text = vantorel::testing::FileBytes(VANTOREL_EXAMPLES_DIR "/sales.xml");
    ASSERT_FALSE(text.empty());
    const Workbook whole = ParseWorkbook(text);
    const std::size_t cut = text.find("North", text.find("ss:Name=\"Regions\""));
    ASSERT_NE(cut, std::string::npos);
    const Workbook wb = ParseWorkbook(text.substr(0, cut + 20));
    EXPECT_TRUE(wb.Truncated);
    ASSERT_EQ(wb.Names, (std::vector<std::string>{whole.Names[0], whole.Names[1]}));
    TWorksheet ws;
    ASSERT_TRUE(ConvertWorksheet(wb, 1, ws));
    EXPECT_NE(ws.SourceCode().find("xl.SetCellValue(2, 2, \"North\")"), std::string::npos) << ws.SourceCode();
    vantorel::testing::Convert(std::string(wb.Sheet(1)), wb.RawStyles);
}

TEST(MendedFaults, WorkbookWithoutStyleBlockStillConverts) {
    for (const std::string& styles : {std::string(), std::string("<Styles></Styles>"), std::string("<Styles/>")}) {
        SCOPED_TRACE(styles);
        const std::string file = "<Workbook>" + styles +
                                 "<Worksheet ss:Name=\"Plain\"><Table><Row><Cell ss:StyleID=\"s1\"><Data "
                                 "ss:Type=\"String\">kept</Data></Cell><Cell><Data ss:Type=\"Number\">7</Data>"
                                 "</Cell></Row></Table></Worksheet></Workbook>";
        const Workbook wb = ParseWorkbook(file);
        TWorksheet ws;
        ASSERT_TRUE(ConvertWorksheet(wb, 0, ws));
        EXPECT_EQ(ws.CellCount(), 2u);
        const std::string code = ws.SourceCode();
        EXPECT_NE(code.find("xl.SetCellValue(1, 1, \"kept\")"), std::string::npos) << code;
        EXPECT_NE(code.find("xl.SetCellValue(2, 1, 7)"), std::string::npos) << code;
        vantorel::testing::Convert(std::string(wb.Sheet(0)), wb.RawStyles);
    }
}

namespace {

// `utf8` (valid UTF-8) as UTF-16 with a byte-order mark.
std::string Utf16(const std::string& utf8, bool bigEndian) {
    std::u32string cps;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = utf8[i];
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
        for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        cps += cp;
        i += static_cast<std::size_t>(n);
    }
    std::string out;
    auto unit = [&](unsigned u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    unit(0xFEFF);
    for (char32_t cp : cps) {
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out;
}

}  // namespace

TEST(MendedFaults, Utf16WorkbooksAreReadAsUtf8) {
    std::string utf8 = vantorel::testing::FileBytes(VANTOREL_EXAMPLES_DIR "/sales.xml");
    ASSERT_FALSE(utf8.empty());
    // Characters of two, three and four bytes, and enough text for several
    // reading pieces, so that pairs and units are cut between pieces.
    std::string padding;
    while (padding.size() < (5u << 18)) padding += "<!-- Zo\xC3\xAB \xE2\x82\xAC \xF0\x9F\x93\x88 -->\r\n";
    utf8.insert(utf8.find("<Worksheet "), padding + "<Worksheet ss:Name=\"\xF0\x9F\x93\x88 Zo\xC3\xAB\"></Worksheet>");
    const Workbook expected = ParseWorkbook(utf8);
    ASSERT_EQ(expected.SheetCount(), 4u);
    EXPECT_EQ(expected.Names[0], "\xF0\x9F\x93\x88 Zo\xC3\xAB");

    const std::string unique = std::to_string(getpid());
    const auto path = std::filesystem::temp_directory_path() / ("vantorel-utf16-test-" + unique + ".xml");
    const auto fifo = std::filesystem::temp_directory_path() / ("vantorel-utf16-test-" + unique + ".fifo");
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
        const std::string utf16 = Utf16(utf8, bigEndian);
        const Workbook parsed = ParseWorkbook(utf16);
        EXPECT_EQ(parsed.Names, expected.Names);
        EXPECT_TRUE(parsed.RawFileText == expected.RawFileText);
        EXPECT_TRUE(vantorel::ref::RefLoad(utf16).RawFileText == expected.RawFileText);
        {
            std::ofstream f(path, std::ios::binary);
            f << utf16;
        }
        const LoadedWorkbook loaded = LoadWorkbook(path.string());
        ASSERT_TRUE(loaded) << loaded.result.message;
        EXPECT_EQ(loaded.book.Names, expected.Names);
        EXPECT_TRUE(loaded.book.RawFileText == expected.RawFileText);

        // The same through a pipe, which is read to its end before use.
        std::filesystem::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << utf16; });
        const LoadedWorkbook piped = LoadWorkbook(fifo.string());
        writer.join();
        ASSERT_TRUE(piped) << piped.result.message;
        EXPECT_TRUE(piped.book.RawFileText == expected.RawFileText);
    }
    std::filesystem::remove(path);
    std::filesystem::remove(fifo);
}

TEST(MendedFaults, Utf16DecodingOfDamagedText) {
    struct Case {
        const char* name;
        std::string in, out;
    };
    const Case cases[] = {
        {"little endian", std::string("\xFF\xFE<\0a\0\xE9\0", 8), "<a\xC3\xA9"},
        {"big endian", std::string("\xFE\xFF\0<\x20\xAC", 6), "<\xE2\x82\xAC"},
        {"surrogate pair", std::string("\xFF\xFE\x3D\xD8\xC8\xDC", 6), "\xF0\x9F\x93\x88"},
        {"lone high surrogate", std::string("\xFF\xFE\x3D\xD8x\0", 6), "\xEF\xBF\xBDx"},
        {"lone low surrogate", std::string("\xFF\xFE\xC8\xDCx\0", 6), "\xEF\xBF\xBDx"},
        {"odd last byte", std::string("\xFF\xFEx\0y", 5), "x\xEF\xBF\xBD"},
        {"mark only", std::string("\xFF\xFE", 2), ""},
        {"no mark: left alone", std::string("<\0a\0", 4), std::string("<\0a\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string whole = c.in;
        Utf16Decoder::DecodeInPlace(whole);
        EXPECT_EQ(whole, c.out);
        EXPECT_EQ(vantorel::ref::RefLoad(c.in).RawFileText, c.out);
        // Fed one byte at a time.
        const auto order = Utf16Decoder::Detect(c.in.data(), c.in.size());
        if (order == Utf16Decoder::Order::None) continue;
        Utf16Decoder d(order);
        std::string bytewise;
        for (char ch : c.in) d.Feed(&ch, 1, bytewise);
        d.Finish(bytewise);
        EXPECT_EQ(bytewise, c.out);
    }
}

TEST(Workbook, ConvertingTheSameSheetTwiceGivesTheSameCode) {
    LoadedWorkbook loaded = LoadWorkbook(VANTOREL_EXAMPLES_DIR "/sales.xml");
    ASSERT_TRUE(loaded) << loaded.result.message;
    const Workbook& wb = loaded.book;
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
        const LoadedWorkbook example = LoadWorkbook(entry.path().string());
        ASSERT_TRUE(example) << example.result.message;
        const Workbook& book = example.book;
        EXPECT_GE(book.SheetCount(), 2u) << entry.path();
        for (std::size_t i = 0; i < book.SheetCount(); ++i)
            vantorel::testing::Convert(std::string(book.Sheet(i)), book.RawStyles);
    }
}

TEST(Workbook, UnreadableFilesGiveAReasonNamingTheFile) {
    const auto dir = std::filesystem::temp_directory_path();
    const auto junk = dir / ("vantorel-junk-test-" + std::to_string(getpid()) + ".xml");
    std::ofstream(junk, std::ios::binary) << "PK\003\004 not a spreadsheet";
    struct Case {
        std::string path;
        Result::Status status;
        std::string message;  // the whole message, or its start
    };
    const Case cases[] = {
        {"/nonexistent/book.xml", Result::Status::Failed,
         "/nonexistent/book.xml: cannot open: No such file or directory"},
        {dir.string(), Result::Status::Failed, dir.string() + ": is a folder"},
        // Read as a zip package by its first bytes, which it is not.
        {junk.string(), Result::Status::Failed, junk.string() + ": the zip package is damaged or cut short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const LoadedWorkbook loaded = LoadWorkbook(c.path);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(loaded.result.status, c.status);
        EXPECT_EQ(loaded.result.message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(loaded.book.SheetCount(), 0u);
    }
    std::filesystem::remove(junk);
}

TEST(Workbook, HandingTheTextOverConvertsLikeCopying) {
    Workbook wb = ParseWorkbook(
        "<Styles><Style ss:ID=\"s1\"><Font ss:Bold=\"1\"/></Style></Styles>"
        "<Worksheet ss:Name=\"a\"><Table><Row><Cell><Data ss:Type=\"Number\">1</Data></Cell></Row></Table></Worksheet>"
        "<Worksheet ss:Name=\"b\"><Table><Row><Cell ss:StyleID=\"s1\"><Data ss:Type=\"String\">2</Data></Cell></Row>"
        "</Table></Worksheet>");
    TWorksheet copied, handedOver;
    ASSERT_TRUE(ConvertWorksheet(wb, 1, copied));
    EXPECT_EQ(wb.SheetCount(), 2u);  // kept for further conversions
    EXPECT_FALSE(ConvertWorksheet(std::move(wb), 2, handedOver));
    ASSERT_TRUE(ConvertWorksheet(std::move(wb), 1, handedOver));
    EXPECT_EQ(handedOver.SourceCode(), copied.SourceCode());
    EXPECT_NE(copied.SourceCode().find("xl.SetCellStyleID(1, 1, "), std::string::npos) << copied.SourceCode();
    // Nothing of the workbook is held twice.
    EXPECT_EQ(wb.SheetCount(), 0u);
    EXPECT_EQ(wb.RawFileText, "");
    EXPECT_EQ(wb.RawStyles, "");
}

TEST(Workbook, HandingTheTextOverWorksWhereverTheSheetStands) {
    // The handed-over worksheet is worked on where it stands in the workbook's
    // text: the text before it must not be read, and the text after it is cut.
    const std::string styles = "<Styles><Style ss:ID=\"s1\"><Font ss:Bold=\"1\"/></Style></Styles>";
    auto sheet = [](const std::string& name, const std::string& value, bool close = true) {
        return "<Worksheet ss:Name=\"" + name + "\"><Names><NamedRange ss:Name=\"n\"/></Names>" +
               "<Table ss:ExpandedColumnCount=\"3\"><Column ss:Width=\"40\"/>" +
               "<Row ss:AutoFitHeight=\"0\" ss:Index=\"2\"><Cell ss:StyleID=\"s1\"><Data ss:Type=\"String\">" + value +
               "</Data></Cell></Row><Row ss:AutoFitHeight=\"0\"><Cell><Data ss:Type=\"Number\">" +
               std::to_string(value.size()) + "</Data></Cell></Row></Table>" +
               "<WorksheetOptions x:x=\"1\"><Selected/></WorksheetOptions>" +
               "<ConditionalFormatting x:y=\"1\"><Range>R1C1</Range><Condition><Qualifier>Equal</Qualifier>" +
               "<Value1>1</Value1><Format Style='font-weight:700'/></Condition></ConditionalFormatting>" +
               (close ? "</Worksheet>" : "");
    };
    const std::string three = styles + sheet("a", "first") + sheet("b", "middle") + sheet("c", "last");
    const std::string cutShort = styles + sheet("a", "first") + sheet("b", "cut off", false);
    struct Case {
        const char* name;
        const std::string& text;
        std::size_t index;
        const char* value;
    };
    const Case cases[] = {
        {"first", three, 0, "first"},
        {"middle", three, 1, "middle"},
        {"last", three, 2, "last"},
        {"truncated, first", cutShort, 0, "first"},
        {"truncated last", cutShort, 1, "cut off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workbook wb = ParseWorkbook(c.text);
        TWorksheet copied, handedOver;
        ASSERT_TRUE(ConvertWorksheet(wb, c.index, copied));
        ASSERT_TRUE(ConvertWorksheet(std::move(wb), c.index, handedOver));
        EXPECT_EQ(handedOver.SourceCode(), copied.SourceCode());
        EXPECT_EQ(handedOver.CellCount(), 2u);
        EXPECT_EQ(handedOver.Cols().size(), 1u);
        EXPECT_EQ(handedOver.ConFormats().size(), 1u);
        EXPECT_NE(handedOver.SourceCode().find(std::string("\"") + c.value + "\""), std::string::npos)
            << handedOver.SourceCode();
        EXPECT_EQ(handedOver.Sheet(), "");
    }
}

TEST(Workbook, NormalisingWhileReadingMatchesNormalisingAfterwards) {
    // Runs of blanks and line breaks placed across the reader's 1 MiB pieces.
    std::string text;
    const std::string pieces[] = {"<a>", "  ", "\r\n", " <b>", "x", "> ", "  y  ", "<", ">", "\n\n   <c/>", "\t <"};
    std::size_t k = 0;
    while (text.size() < 3u << 20) text += pieces[(k++ * 7) % 11];
    for (std::size_t edge : {std::size_t(1) << 20, std::size_t(2) << 20}) text.replace(edge - 3, 7, ">  \n  <");
    auto path = std::filesystem::temp_directory_path() / "vantorel-normalise-test.xml";
    {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    std::string whole = text, streamed, error;
    ASSERT_TRUE(ReadNormalisedWorkbookFile(path.string(), streamed, error)) << error;
    std::filesystem::remove(path);
    NormaliseWorkbookText(whole);
    EXPECT_EQ(streamed, whole);
    EXPECT_EQ(streamed, vantorel::ref::RefLoad(text).RawFileText);
}

// The encoding table: a workbook in the encoding its declaration names is
// read as UTF-8, by ParseWorkbook and by LoadWorkbook alike (the latter in
// pieces, so that characters are cut between them); one that cannot be
// decoded is refused with the reason.
TEST(MendedFaults, DeclaredEncodingsAreReadAsUtf8) {
    struct Case {
        const char* name;
        std::string declaration;       // the encoding attribute, or none
        std::string sheetName, value;  // as the file holds them
        bool readable;
        const char* reason;  // a part of the message when not
    };
    const std::string euroZ = "\xE2\x82\xAC Zo\xC3\xAB";  // "€ Zoë" in UTF-8
    const Case cases[] = {
        {"UTF-8 declared", " encoding=\"UTF-8\"", euroZ, euroZ, true, ""},
        {"no declaration", "", euroZ, euroZ, true, ""},
        {"ISO-8859-1", " encoding=\"ISO-8859-1\"", "Zo\xEB", "\xE9t\xE9", true, ""},
        {"Latin-1 in single quotes", " encoding='Latin-1'", "Zo\xEB", "\xE9t\xE9", true, ""},
        {"Windows-1252", " encoding=\"windows-1252\"", "\x80 Zo\xEB", "\x93q\x94", true, ""},
        {"an unknown encoding", " encoding=\"x-no-such-encoding\"", "a", "b", false, "is not known"},
        {"bytes the encoding does not have", " encoding=\"Windows-1252\"", "a", "\x81", false, "not valid"},
    };
    const std::map<std::string, std::pair<std::string, std::string>> utf8 = {
        {"ISO-8859-1", {"Zo\xC3\xAB", "\xC3\xA9t\xC3\xA9"}},
        {"Latin-1 in single quotes", {"Zo\xC3\xAB", "\xC3\xA9t\xC3\xA9"}},
        {"Windows-1252", {euroZ, "\xE2\x80\x9Cq\xE2\x80\x9D"}},
    };
    const auto path =
        std::filesystem::temp_directory_path() / ("vantorel-encoding-test-" + std::to_string(getpid()) + ".xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string padding;  // several reading pieces
        while (padding.size() < (3u << 16)) padding += "<!-- " + c.value + " -->\n";
        const std::string file = "<?xml version=\"1.0\"" + c.declaration + "?>\n<Workbook>\n" + padding +
                                 "<Styles><Style ss:ID=\"s\"/></Styles>\n<Worksheet ss:Name=\"" + c.sheetName +
                                 "\"><Table><Row><Cell><Data ss:Type=\"String\">" + c.value +
                                 "</Data></Cell></Row></Table></Worksheet>\n</Workbook>\n";
        {
            std::ofstream f(path, std::ios::binary);
            f << file;
        }
        const LoadedWorkbook loaded = LoadWorkbook(path.string());
        if (!c.readable) {
            EXPECT_FALSE(loaded);
            EXPECT_NE(loaded.result.message.find(c.reason), std::string::npos) << loaded.result.message;
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.result.message;
        auto it = utf8.find(c.name);
        const std::string name = it == utf8.end() ? c.sheetName : it->second.first;
        const std::string value = it == utf8.end() ? c.value : it->second.second;
        EXPECT_EQ(loaded.book.Names, std::vector<std::string>{name});
        const Workbook parsed = ParseWorkbook(file);
        EXPECT_TRUE(parsed.RawFileText == loaded.book.RawFileText);
        TWorksheet ws;
        ASSERT_TRUE(ConvertWorksheet(loaded.book, 0, ws));
        EXPECT_NE(ws.SourceCode().find("xl.SetCellValue(1, 1, \"" + value + "\")\n"), std::string::npos);
    }
    std::filesystem::remove(path);
}
