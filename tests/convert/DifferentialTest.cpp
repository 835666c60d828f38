// The engine against the step-by-step reference on many generated inputs:
// well-formed worksheets, the same with random damage, and token soup that
// hits the scanners' corner cases (missing closing tags, stray markers,
// letter case, quotes, multi-byte characters).

#include "TestSupport.h"
#include "Workbook.h"

#include <gtest/gtest.h>

#include <random>

using namespace vantorel;
using namespace vantorel::testing;

namespace {

class Gen {
public:
    explicit Gen(std::uint32_t seed) : mRng(seed) {}

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(mRng); }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    template <class T>
    const T& Pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(Int(0, static_cast<int>(v.size()) - 1))];
    }

    std::string Value() {
        static const std::vector<std::string> values = {
            "0",          "1", "42", "-3.5",  "1e3",   "abc", "A &amp; B", "x|y", "\xC3\xA9t\xC3\xA9",
            "say \"hi\"", "",  " 7", "=R1C1", "12abc", ".5",  "0.0"};
        return Pick(values);
    }
    std::string StyleId() {
        static const std::vector<std::string> ids = {"s21", "S21", "s22", "s2", "Default", "ghost", "p1", "p2", ""};
        return Pick(ids);
    }
    std::string CaseFlip(std::string s) {
        if (Chance(10))
            for (char& c : s)
                if (c >= 'a' && c <= 'z' && Chance(30)) c = static_cast<char>(c - 'a' + 'A');
        return s;
    }

    std::string CellXml() {
        std::string attrs;
        if (Chance(20)) attrs += " ss:Index=\"" + std::to_string(Int(1, 6)) + "\"";
        if (Chance(50)) attrs += " ss:StyleID=\"" + StyleId() + "\"";
        if (Chance(15)) attrs += " ss:MergeAcross=\"" + std::to_string(Int(0, 3)) + "\"";
        if (Chance(10)) attrs += " ss:MergeDown=\"" + std::to_string(Int(0, 2)) + "\"";
        if (Chance(15))
            attrs += " ss:Formula=\"=SUM(R1C1:R2C2)&amp;&quot;x&quot;\"";
        else if (Chance(12))
            attrs += " ss:Formula=\"" + OpenFormula() + "\"";
        if (Chance(15)) return CaseFlip("<Cell" + attrs + "/>");
        static const std::vector<std::string> types = {"String", "Number", "Boolean", "DateTime", "Error"};
        std::string data =
            Chance(8) ? "<Data>" + Value() + "</Data>" : "<Data ss:Type=\"" + Pick(types) + "\">" + Value() + "</Data>";
        if (Chance(12)) data = RichData(Pick(types));
        if (Chance(10)) {
            std::string comment = "<Comment ss:Author=\"Ann\">" + (Chance(80) ? RichData("") : data) + "</Comment>";
            data = Chance(70) ? data + comment : Chance(50) ? comment + data : comment;
        }
        return CaseFlip("<Cell" + attrs + ">" + data + "</Cell>");
    }

    // Text with its formatting inside, as the html-namespaced data element.
    std::string RichData(const std::string& type) {
        static const std::vector<std::string> parts = {"<B>",
                                                       "</B>",
                                                       "<Font html:Color=\"#FF0000\">",
                                                       "</Font>",
                                                       "Bold",
                                                       "red",
                                                       "plain &amp; done",
                                                       "<I>",
                                                       "</I>",
                                                       "x",
                                                       "<Sup>",
                                                       "1",
                                                       "<",
                                                       ">",
                                                       "</ss:Data"};
        std::string v;
        for (int i = Int(0, 6); i > 0; --i) v += Pick(parts);
        std::string attrs = " xmlns=\"http://www.w3.org/TR/REC-html40\"";
        if (!type.empty())
            attrs = Chance(50) ? " ss:Type=\"" + type + "\"" + attrs : attrs + " ss:Type=\"" + type + "\"";
        return "<ss:Data" + attrs + ">" + v + (Chance(95) ? "</ss:Data>" : "");
    }

    // Formulas as LibreOffice writes them, and damaged ones.
    std::string OpenFormula() {
        static const std::vector<std::string> refs = {
            "[.B2]",
            "[.$B$2]",
            "[.B$3]",
            "[.$B4]",
            "[.B2:.B6]",
            "[$'R&amp;D'.B2]",
            "[$'Jan &amp; Feb'.B2:.B4]",
            "[Sheet2.A1]",
            "[$Sheet2.A1:$Sheet2.C3]",
            "[$Sheet2.A1:$Sheet3.C3]",
            "[.A:.C]",
            "[.$2:.4]",
            "[.a1]",
            "['it''s'.Z99]",
            "[.ABCD1]",
            "[.A0]",
            "[.A1:.B]",
            "['file:///x.ods'#$Sheet1.A1]",
            "[]",
            "[.XFD1048576]",
            "[$'\xE6\x97\xA5\xE6\x9C\xAC \xE3\x82\xB7\xE3\x83\xBC\xE3\x83\x88'.A1]",
            "[.A1",
            "[.#REF!]"};
        static const std::vector<std::string> glue = {"+",
                                                      "*2",
                                                      ";",
                                                      "&amp;",
                                                      "&quot;a;b&quot;",
                                                      "&quot;[.A1]&quot;",
                                                      "SUM(",
                                                      ")",
                                                      "~",
                                                      "!",
                                                      "#N/A",
                                                      "#DIV/0!",
                                                      "{1;2|3;4}",
                                                      "&gt;",
                                                      "&quot;",
                                                      "\"",
                                                      "1.5e3",
                                                      "TRUE()",
                                                      " ",
                                                      "&amp;amp;x;"};
        std::string f = Chance(90) ? "of:=" : Pick(std::vector<std::string>{"OF:=", "of:", "of=", "=of:="});
        for (int i = Int(0, 5); i > 0; --i) f += Chance(55) ? Pick(refs) : Pick(glue);
        return f;
    }

    std::string RowXml() {
        std::string tag;
        switch (Int(0, 5)) {
        case 0: tag = "<Row>"; break;
        case 1: tag = "<Row ss:AutoFitHeight=\"0\">"; break;
        case 2: tag = "<Row ss:Index=\"" + std::to_string(Int(1, 20)) + "\">"; break;
        case 3: tag = "<Row ss:AutoFitHeight=\"0\" ss:Height=\"20\">"; break;
        case 4: tag = "<Row ss:Index=\"" + std::to_string(Int(1, 20)) + "\" ss:AutoFitHeight=\"0\">"; break;
        default: return Chance(50) ? "<Row/>" : "<Row ss:Index=\"" + std::to_string(Int(1, 9)) + "\"/>";
        }
        std::string cells;
        for (int i = Int(0, 4); i > 0; --i) cells += CellXml();
        return tag + cells + "</Row>";
    }

    std::string ConditionXml() {
        static const std::vector<std::string> quals = {"Between",        "Equal",    "Greater",
                                                       "GreaterOrEqual", "Less",     "LessOrEqual",
                                                       "NotBetween",     "NotEqual", "Expression"};
        static const std::vector<std::string> styles = {"color:#9C0006;background:#FFC7CE",
                                                        "font-weight:700;background:#C6EFCE",
                                                        "border:.5pt solid windowtext",
                                                        "border-top:.5pt solid;border-left:.5pt solid",
                                                        "background:#FF0000",
                                                        "font-weight:700",
                                                        "border-bottom:1.0pt solid;border-right:.5pt;background:#123"};
        std::string c = "<Condition>";
        if (Chance(90)) c += "<Qualifier>" + Pick(quals) + "</Qualifier>";
        if (Chance(90)) c += "<Value1>" + Value() + "</Value1>";
        if (Chance(40)) c += "<Value2>" + Value() + "</Value2>";
        if (Chance(80)) c += "<Format Style='" + Pick(styles) + "'/>";
        return c + "</Condition>";
    }

    std::string SheetText() {
        std::string s = "<Worksheet ss:Name=\"" + std::string(Chance(50) ? "Sheet1" : "A &amp; B") + "\">";
        if (Chance(30)) s += "<Names><NamedRange ss:Name=\"x\" ss:RefersTo=\"=A!R1\"/></Names>";
        s += Chance(90) ? "<Table ss:ExpandedColumnCount=\"9\" x:FullRows=\"1\">" : "<Table>";
        for (int i = Int(0, 3); i > 0; --i) {
            std::string col = "<Column";
            if (Chance(70))
                col += " ss:Width=\"" + std::to_string(Int(0, 120)) + "." + std::to_string(Int(0, 99)) + "\"";
            if (Chance(30)) col += " ss:Span=\"" + std::to_string(Int(-1, 3)) + "\"";
            if (Chance(20)) col += " ss:Index=\"" + std::to_string(Int(1, 9)) + "\"";
            s += col + (Chance(95) ? "/>" : ">");
        }
        for (int i = Int(0, 6); i > 0; --i) s += RowXml();
        s += "</Table>";
        if (Chance(85))
            s += "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><Selected/></WorksheetOptions>";
        for (int i = Int(0, 2); i > 0; --i) {
            std::string cf = "<ConditionalFormatting xmlns=\"urn:schemas-microsoft-com:office:excel\">";
            if (Chance(90))
                cf += "<Range>R" + std::to_string(Int(1, 9)) + "C1:R9C" + std::to_string(Int(1, 9)) + "</Range>";
            for (int j = Int(0, 3); j > 0; --j) cf += ConditionXml();
            s += cf + "</ConditionalFormatting>";
        }
        return s + "</Worksheet>";
    }

    std::string StyleSheetText() {
        std::string s;
        static const std::vector<std::string> ids = {"Default", "s21", "s22", "p1", "p2", "S2", "s2"};
        for (int i = Int(0, 6); i > 0; --i) {
            std::string id = Pick(ids);
            std::string e = "<Style ss:ID=\"" + id + "\"";
            if (Chance(30)) e += " ss:Parent=\"" + StyleId() + "\"";
            if (Chance(10)) {
                s += e + "/>";
                continue;
            }
            e += ">";
            if (Chance(40)) {
                static const std::vector<std::string> al = {"Left", "Right", "Center", "Top", "Bottom", "Justify"};
                e += "<Alignment";
                if (Chance(70)) e += " ss:Horizontal=\"" + Pick(al) + "\"";
                if (Chance(50)) e += " ss:Vertical=\"" + Pick(al) + "\"";
                e += "/>";
            }
            if (Chance(40))
                e += std::string("<Font ss:FontName=\"Arial\"") + (Chance(50) ? " ss:Bold=\"1\"" : "") + "/>";
            if (Chance(30))
                e += "<Interior ss:Color=\"#" + std::to_string(Int(100000, 999999)) + "\" ss:Pattern=\"Solid\"/>";
            if (Chance(30)) e += "<NumberFormat ss:Format=\"#,##0.00&quot;x&quot;\"/>";
            if (Chance(30)) {
                e += Chance(20) ? "<Borders/>" : "<Borders>";
                static const std::vector<std::string> pos = {"Top", "Bottom", "Left", "Right"};
                for (int j = Int(0, 4); j > 0; --j)
                    e += "<Border ss:Position=\"" + Pick(pos) + "\" ss:LineStyle=\"Continuous\" ss:Weight=\"" +
                         std::to_string(Int(0, 3)) + "\"/>";
                e += "</Borders>";
            }
            s += e + (Chance(95) ? "</Style>" : "");
        }
        return s;
    }

    // Damage: cut out, duplicate or insert markers at random places.
    std::string Damage(std::string s) {
        static const std::vector<std::string> tokens = {"<Row",
                                                        "<Row>",
                                                        "</Row>",
                                                        "<Row/>",
                                                        "Row ss:Index=\"3\"",
                                                        "<Cell",
                                                        "<Cell ",
                                                        "</Cell>",
                                                        "/>",
                                                        ">",
                                                        "\"",
                                                        "<Data ",
                                                        "<Data",
                                                        "</Data>",
                                                        "ss:Type=\"",
                                                        "ss:Index=\"",
                                                        "ss:StyleID=\"",
                                                        "ss:MergeAcross=\"9",
                                                        "ss:Formula=\"",
                                                        "<Column ",
                                                        "ss:Width=\"",
                                                        "ss:Span=\"4",
                                                        "<Names>",
                                                        "</Names>",
                                                        "<WorksheetOptions ",
                                                        "</WorksheetOptions>",
                                                        " ss:AutoFitHeight=\"0\"",
                                                        "<ConditionalFormatting ",
                                                        "</ConditionalFormatting>",
                                                        "<Condition>",
                                                        "</Condition>",
                                                        "<Qualifier>",
                                                        "</Qualifier>",
                                                        "<Value1>",
                                                        "</Value1>",
                                                        "<Value2>",
                                                        "</Value2>",
                                                        "<Format ",
                                                        "<Format Style='",
                                                        "background:",
                                                        ";",
                                                        "<Range>",
                                                        "</Range>",
                                                        "<Table ",
                                                        "</Table>",
                                                        "<Worksheet ",
                                                        "</Worksheet>",
                                                        "|",
                                                        " ",
                                                        "\xC3",
                                                        "\xA9",
                                                        "\0",
                                                        "<Style ss:ID=\"",
                                                        "</Style>",
                                                        "ss:Parent=\"",
                                                        "<Alignment ",
                                                        "<Font ",
                                                        "<Borders>",
                                                        "</Borders>",
                                                        "<Border ss:Position=\"Top\"",
                                                        "ss:Weight=\"1\"",
                                                        "s21",
                                                        "1",
                                                        "-",
                                                        "9999999999999999999999",
                                                        "<ss:Data",
                                                        "<ss:Data ss:Type=\"String\">",
                                                        "</ss:Data>",
                                                        "<Comment>",
                                                        "<Comment ss:Author=\"A\">",
                                                        "</Comment>",
                                                        "<B>",
                                                        "of:=",
                                                        "ss:Formula=\"of:=",
                                                        "[.",
                                                        "[.B2]",
                                                        "]",
                                                        "'",
                                                        "&quot;",
                                                        "~"};
        for (int i = Int(1, 6); i > 0; --i) {
            std::size_t at = s.empty() ? 0 : static_cast<std::size_t>(Int(0, static_cast<int>(s.size())));
            switch (Int(0, 2)) {
            case 0: s.insert(at, Pick(tokens)); break;
            case 1: s.erase(at, static_cast<std::size_t>(Int(1, 12))); break;
            default: {
                std::size_t len = static_cast<std::size_t>(Int(1, 40));
                std::string piece = s.substr(at, len);
                std::size_t to = s.empty() ? 0 : static_cast<std::size_t>(Int(0, static_cast<int>(s.size())));
                s.insert(to, piece);
            }
            }
        }
        return s;
    }

    // The same workbook with its spreadsheet elements written with a prefix
    // bound to the spreadsheet namespace (sometimes not bound, sometimes in
    // another letter case, sometimes with a second prefix).
    std::string Prefixed(std::string file) {
        std::string p = Pick(std::vector<std::string>{"ss", "ss", "SS", "x2"});
        std::string decl =
            Pick(std::vector<std::string>{" xmlns:" + p + "=\"urn:schemas-microsoft-com:office:spreadsheet\"",
                                          " xmlns:" + p + "='urn:schemas-microsoft-com:office:spreadsheet'",
                                          " xmlns:" + p + "=\"urn:schemas-microsoft-com:office:excel\"",
                                          " xmlns:o=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:" + p +
                                              "=\"urn:schemas-microsoft-com:office:spreadsheet\"",
                                          ""});
        std::string out;
        for (std::size_t i = 0; i < file.size(); ++i) {
            out += file[i];
            if (file[i] != '<') continue;
            std::size_t k = i + 1;
            if (k < file.size() && file[k] == '/') out += file[k++];
            if (k < file.size() && IsLetterChar(file[k]) && Chance(85)) out += (Chance(10) ? "o" : p) + ":";
            i = k - 1;
        }
        std::size_t at = out.find("<Workbook");
        if (at == std::string::npos) at = out.find(":Workbook");
        if (at != std::string::npos) out.insert(out.find('>', at), decl);
        return out;
    }
    static bool IsLetterChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

    std::string Soup(int tokens) {
        std::string s = Chance(80) ? "<Worksheet ss:Name=\"x\">" : "";
        for (int i = 0; i < tokens; ++i) s += Damage("");
        return s;
    }

private:
    std::mt19937 mRng;
};

}  // namespace

TEST(Differential, WellFormedSheets) {
    Gen g(1234);
    std::size_t open = 0, kept = 0;
    for (int i = 0; i < 1500; ++i) {
        Conversion r = Convert(g.SheetText(), g.StyleSheetText());
        open += r.OpenFormulas;
        kept += r.UntranslatedFormulas;
        if (::testing::Test::HasFailure()) FAIL() << "case " << i;
    }
    // The generated formulas reach both the translation and the fallback.
    EXPECT_GT(kept, 0u);
    EXPECT_GT(open, kept);
}

TEST(Differential, DamagedSheets) {
    Gen g(98765);
    for (int i = 0; i < 3000; ++i) {
        std::string sheet = g.Damage(g.SheetText());
        // Now and then no style block at all, as scripts write workbooks.
        std::string styles = g.Chance(10)   ? std::string()
                             : g.Chance(30) ? g.Damage(g.StyleSheetText())
                                            : g.StyleSheetText();
        Convert(sheet, styles);
        if (::testing::Test::HasFailure()) FAIL() << "case " << i;
    }
}

TEST(Differential, TokenSoup) {
    Gen g(4242);
    for (int i = 0; i < 3000; ++i) {
        Convert(g.Soup(g.Int(1, 40)), g.Chance(50) ? g.Soup(g.Int(1, 10)) : g.StyleSheetText() + "s");
        if (::testing::Test::HasFailure()) FAIL() << "case " << i;
    }
}

TEST(Differential, WorkbookCutting) {
    Gen g(777);
    for (int i = 0; i < 1500; ++i) {
        std::string file =
            "<?xml version=\"1.0\"?>\r\n<Workbook>\n  <Styles>\n   " + g.StyleSheetText() + "\n  </Styles>\n";
        for (int k = g.Int(0, 3); k > 0; --k) file += "  " + g.SheetText() + "  \r\n";
        file += "</Workbook>\n";
        const bool prefixed = g.Chance(35);
        if (prefixed) file = g.Prefixed(file);
        if (g.Chance(60)) file = g.Damage(file);
        if (g.Chance(20)) {
            // Indentation and runs of blanks in odd places.
            for (int k = g.Int(1, 5); k > 0; --k) {
                std::size_t at = static_cast<std::size_t>(g.Int(0, static_cast<int>(file.size())));
                file.insert(at, g.Chance(50) ? "\n    " : "   \t ");
            }
        }
        if (g.Chance(10)) {
            // Now and then a file cut short.
            file.resize(static_cast<std::size_t>(g.Int(0, static_cast<int>(file.size()))));
        }
        ref::RefWorkbook expected = ref::RefLoad(file);
        Workbook got = ParseWorkbook(file);
        ASSERT_EQ(got.Truncated, expected.Truncated) << "case " << i;
        ASSERT_EQ(got.RawFileText, expected.RawFileText) << "case " << i;
        ASSERT_EQ(got.SheetCount(), expected.Sheets.size()) << "case " << i;
        for (std::size_t k = 0; k < got.SheetCount(); ++k) ASSERT_EQ(std::string(got.Sheet(k)), expected.Sheets[k]);
        ASSERT_EQ(got.RawStyles, expected.RawStyles) << "case " << i;
        ASSERT_EQ(got.Names, expected.Names) << "case " << i;
        if (prefixed)
            for (std::size_t k = 0; k < got.SheetCount(); ++k) Convert(std::string(got.Sheet(k)), got.RawStyles + "s");
        if (::testing::Test::HasFailure()) FAIL() << "case " << i;
    }
}

// Cells whose tags repeat word for word are read once and remembered; the
// marks the cutting steps look for are searched for around the longest
// stretch found free of them. Each case holds what either shortcut could get
// wrong, between enough ordinary rows to make the stretch long.
TEST(Differential, RepeatedTagsAndMarksAmongRows) {
    auto rows = [](int count, const std::string& cell) {
        std::string out;
        for (int i = 0; i < count; ++i) out += "<Row ss:AutoFitHeight=\"0\">" + cell + cell + cell + "</Row>";
        return out;
    };
    const std::string usual = "<Cell ss:StyleID=\"s21\"><Data ss:Type=\"Number\">7</Data></Cell>";
    const std::string filler = rows(40, usual);
    struct Case {
        const char* name;
        std::string body;  // the table's content
        std::string afterTable;
    };
    const std::vector<Case> cases = {
        {"an OpenFormula tag repeated is translated for each cell",
         rows(5, "<Cell ss:StyleID=\"s21\" ss:Formula=\"of:=[.A1]+[.$B$2]\"><Data ss:Type=\"Number\">1</Data></Cell>"),
         ""},
        {"a tag with a formula repeated keeps each cell's own text",
         rows(4, "<Cell ss:Formula=\"=R1C1\"><Data ss:Type=\"Number\">1</Data></Cell>" + usual), ""},
        {"the same style with and without a formula",
         filler +
             rows(3, "<Cell ss:StyleID=\"s21\" ss:Formula=\"of:=[.C3]\"><Data ss:Type=\"Number\">2</Data></Cell>") +
             filler,
         ""},
        {"a remembered tag with an index",
         rows(6, "<Cell ss:Index=\"3\" ss:StyleID=\"s22\"><Data ss:Type=\"String\">x</Data></Cell>"), ""},
        {"a type read from the value is not remembered for the attributes",
         "<Row><Cell><Data x=\"1\">ss:Type=\"String\"</Data></Cell><Cell><Data x=\"1\">5</Data></Cell>"
         "<Cell><Data x=\"1\">ss:Type=\"Number\"</Data></Cell></Row>" +
             rows(2, "<Cell><Data x=\"1\">6</Data></Cell>"),
         ""},
        {"letter case of repeated tags",
         rows(3, "<CELL SS:STYLEID=\"s21\"><DATA SS:TYPE=\"Number\">3</DATA></CELL><cell ss:styleid=\"s21\"/>"), ""},
        {"a conditional format made by removing the row attribute",
         filler +
             "<Conditional ss:AutoFitHeight=\"0\"Formatting xmlns=\"x\"><Range>R1C1</Range><Condition>"
             "<Qualifier>Equal</Qualifier><Value1>1</Value1></Condition></ConditionalFormatting>" +
             filler,
         ""},
        {"a column element made by removing the row attribute",
         filler + "<Col ss:AutoFitHeight=\"0\"umn ss:Width=\"9\"/>" + filler, ""},
        {"marks in the middle of the rows",
         filler + "<Column ss:Width=\"4\"/>" + filler + "<Names><x/></Names>" + filler,
         "<ConditionalFormatting x=\"1\"><Range>C1</Range></ConditionalFormatting>"},
        {"a table end and options only among the rows",
         filler + "</table>" + filler + "<WorksheetOptions x=\"1\"></WorksheetOptions>" + filler, ""},
        {"marks joined by a cut at the front",
         "<Conditional<Names>n</Names>Formatting y=\"2\"><Range>R2C2</Range></ConditionalFormatting>" + filler, ""},
        {"marks joined by a cut inside the rows",
         filler + "<Conditional<Names>n</Names>Formatting y=\"2\"><Range>R2C2</Range></ConditionalFormatting>" + filler,
         ""},
        {"a names element without its end among the rows", filler + "<Names>" + filler, ""},
        {"upper-case marks", "<COLUMN ss:Width=\"5\"/>" + filler + "</TABLE>" + filler, ""},
        // The row attribute is found in the first pass and followed through
        // the cuts before its removal.
        {"a row attribute made by a cut",
         filler + "<Row><Cell><Data ss:Type=\"String\">x ss:AutoFit<Names>n</Names>Height=\"0\"y</Data></Cell></Row>" +
             filler,
         ""},
        {"a row attribute made by cutting a column",
         "<Row><Cell><Data ss:Type=\"String\">x ss:AutoFit<Column ss:Width=\"3\"/>Height=\"0\"y</Data></Cell></Row>" +
             filler,
         ""},
        {"a row attribute cut away with the names",
         filler +
             "<Names> ss:AutoFitHeight=\"0\"</Names><Row><Cell><Data ss:Type=\"String\">x ss:AutoFitHeight=\"0\"y"
             "</Data></Cell></Row>" +
             filler,
         ""},
        {"a row attribute cut in two",
         filler + "<Row><Cell><Data ss:Type=\"String\">x ss:AutoFit<Names>Height=\"0\"</Names>y</Data></Cell></Row>",
         ""},
        {"row attributes in the table tag and after the table",
         "<Row SS:AUTOFITHEIGHT=\"0\">" + usual + "</Row>" + filler,
         "<x ss:AutoFitHeight=\"0\"/><ConditionalFormatting ss:AutoFitHeight=\"0\"><Range>C1</Range>"
         "</ConditionalFormatting>"},
        // The rows drop the attributes themselves unless removing them
        // first could make a difference.
        {"an index after the attribute",
         filler + "<Row ss:AutoFitHeight=\"0\" ss:Index=\"50\">" + usual +
             "</Row><Row SS:AUTOFITHEIGHT=\"0\"ss:Index=\"9\">" + usual + "</Row>" + filler,
         ""},
        {"row marks made by removing the attribute",
         filler + "<R ss:AutoFitHeight=\"0\"ow>" + usual + "</R ss:AutoFitHeight=\"0\"ow>" + usual + "</Row>" + filler,
         ""},
        {"attributes in a run, after a row's end and in a cell",
         filler + "<Row ss:AutoFitHeight=\"0\" ss:AutoFitHeight=\"0\">" + usual + "</Row> ss:AutoFitHeight=\"0\"<Row>" +
             usual + "</Row>x ss:AutoFitHeight=\"0\"" + usual + "</Row></Row ss:AutoFitHeight=\"0\">" + usual +
             "<Row><Cell><Data ss:Type=\"String\">a ss:AutoFitHeight=\"0\"b</Data></Cell></Row>" + filler,
         ""},
        {"conditional formats before the rows",
         "<ConditionalFormatting x=\"1\"><Range>C1</Range></ConditionalFormatting>" + filler, ""},
        {"a conditional format right after an attribute",
         filler + "<Row ss:AutoFitHeight=\"0\"<ConditionalFormatting x=\"1\"><Range>C1</Range></ConditionalFormatting>",
         ""},
        {"conditional formats made by cuts back to the rows",
         filler + "<Row ss:AutoFitHeight=\"0\" <Conditional<ConditionalFormatting x=\"1\"><Range>C1</Range>"
                  "</ConditionalFormatting>Formatting y=\"2\"><Range>C2</Range></ConditionalFormatting>",
         "<Conditional<ConditionalFormatting x=\"3\"><Range>C3</Range></ConditionalFormatting>Formatting y=\"4\">"
         "<Range>C4</Range></ConditionalFormatting>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Convert(SheetXml(c.body, c.afterTable), "<Style ss:ID=\"s21\"><Font ss:Bold=\"1\"/></Style>");
    }
    // Outside the worksheet's content the attribute stays where it is.
    Convert("<Worksheet ss:Name=\"a\" ss:AutoFitHeight=\"0\"><Table x=\"1\">" + filler +
                "</Table></Worksheet> ss:AutoFitHeight=\"0\"",
            "");
}

// A second sheet given without Reset adds its records to the first one's;
// the styles then follow the first use over all the cells.
TEST(Differential, SecondRunWithoutReset) {
    Gen g(2468);
    for (int i = 0; i < 200; ++i) {
        const std::string styles = g.StyleSheetText();
        const std::string first = g.SheetText(), second = g.SheetText();
        TWorksheet fast;
        ref::RefWorksheet slow;
        fast.SetStyleSheet(styles);
        slow.SetStyleSheet(styles);
        fast.SetSheet(first);
        slow.SetSheet(first);
        fast.SetSheet(second);
        slow.SetSheet(second);
        ASSERT_EQ(Diff(Take(fast), Take(slow)), "") << "case " << i;
    }
}
