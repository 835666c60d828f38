#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace vantorel::testing {

Conversion Take(const TWorksheet& ws) {
    return {ws.Cells(),
            ws.Styles(),
            ws.Cols(),
            ws.ConFormats(),
            ws.Conditions,
            ws.SourceCode(),
            ws.OpenFormulaCount(),
            ws.UntranslatedFormulaCount()};
}

Conversion Take(const ref::RefWorksheet& ws) {
    return {ws.Cells,      ws.Styles,       ws.Cols,         ws.ConFormats,
            ws.Conditions, ws.SourceCode(), ws.OpenFormulas, ws.UntranslatedFormulas};
}

Conversion Convert(const std::string& sheet, const std::string& styles) {
    TWorksheet fast;
    fast.Reset();
    fast.SetStyleSheet(styles);
    fast.SetSheet(sheet);
    // The engine working in the sheet text's own buffer, as the command-line
    // tool lets it, cuts the text differently.
    TWorksheet consuming;
    consuming.SetConsumeSheet(true);
    consuming.SetStyleSheet(styles);
    consuming.SetSheet(sheet);
    ref::RefWorksheet slow;
    slow.Reset();
    slow.SetStyleSheet(styles);
    slow.SetSheet(sheet);
    Conversion a = Take(fast), b = Take(slow), c = Take(consuming);
    std::string d = Diff(a, b);
    EXPECT_EQ(d, "") << "engine and reference disagree on sheet:\n" << sheet << "\nstyles:\n" << styles;
    EXPECT_EQ(Diff(c, b), "") << "consuming engine and reference disagree on sheet:\n"
                              << sheet << "\nstyles:\n"
                              << styles;
    // The size told without writing the code is the size of the code.
    EXPECT_EQ(fast.SourceCodeSize(), a.Code.size()) << "on sheet:\n" << sheet << "\nstyles:\n" << styles;
    return a;
}

namespace {
std::string Show(const structCell& c) {
    std::ostringstream o;
    o << "{Row " << c.Row << " Col " << c.Col << " Type '" << c.Type << "' MA " << c.MergeAcross << " Data '" << c.Data
      << "' Formula '" << c.Formula << "' Style '" << c.Style << "' MD " << c.MergeDown << (c.HasData ? " data" : "")
      << (c.IsCell ? " cell" : "") << "}";
    return o.str();
}
std::string Show(const structStyle& s) {
    return "{" + s.Name + "|" + s.Horiz + "|" + s.Vert + "|" + s.Bold + "|" + s.Borders + "|" + s.IntColor + "|" +
           s.NumFormat + "|" + s.NewName + "}";
}
std::string Show(const structColumn& c) {
    return "{" + std::to_string(c.Index) + "," + std::to_string(c.Width) + "," + std::to_string(c.Span) + "}";
}
std::string Show(const structConFormat& f) { return "{" + f.Range + "}"; }
std::string Show(const structCond& c) {
    std::ostringstream o;
    o << "{" << c.ConFormat << "," << c.Qualifier << ",'" << c.Value1 << "','" << c.Value2 << "','" << c.Backcolor
      << "'," << c.Bold << c.BorderTop << c.BorderBottom << c.BorderLeft << c.BorderRight << "}";
    return o.str();
}
template <class T>
void DiffList(std::ostringstream& o, const char* name, const std::vector<T>& a, const std::vector<T>& b) {
    if (a.size() != b.size()) o << name << ": " << a.size() << " vs " << b.size() << " records\n";
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        std::string x = Show(a[i]), y = Show(b[i]);
        if (x != y) {
            o << name << "[" << i << "]: " << x << " vs " << y << "\n";
            return;
        }
    }
}
}  // namespace

std::string Diff(const Conversion& a, const Conversion& b) {
    std::ostringstream o;
    DiffList(o, "Cells", a.Cells, b.Cells);
    DiffList(o, "Styles", a.Styles, b.Styles);
    DiffList(o, "Cols", a.Cols, b.Cols);
    DiffList(o, "ConFormats", a.ConFormats, b.ConFormats);
    DiffList(o, "Conditions", a.Conditions, b.Conditions);
    if (a.OpenFormulas != b.OpenFormulas || a.UntranslatedFormulas != b.UntranslatedFormulas)
        o << "OpenFormula counts: " << a.OpenFormulas << "/" << a.UntranslatedFormulas << " vs " << b.OpenFormulas
          << "/" << b.UntranslatedFormulas << "\n";
    if (a.Code != b.Code) o << "SourceCode differs:\n--- engine\n" << a.Code << "--- reference\n" << b.Code;
    return o.str();
}

std::string SheetXml(const std::string& tableBody, const std::string& afterTable) {
    return "<Worksheet ss:Name=\"Sheet1\"><Table ss:ExpandedColumnCount=\"9\" ss:ExpandedRowCount=\"9\" "
           "x:FullColumns=\"1\" x:FullRows=\"1\">" +
           tableBody + "</Table>" +
           "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\"><Selected/>"
           "<ProtectObjects>False</ProtectObjects></WorksheetOptions>" +
           afterTable + "</Worksheet>";
}

std::vector<std::string> Lines(const std::string& code) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < code.size()) {
        std::size_t nl = code.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(code.substr(pos));
            break;
        }
        out.push_back(code.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vantorel::testing
