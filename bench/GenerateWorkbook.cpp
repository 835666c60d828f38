// vantorel-genbook: writes a large, deterministic SpreadsheetML workbook for
// the conversion benchmark.
//
//   vantorel-genbook ROWS COLUMNS OUTPUT [SEED]
//
// The file looks like what a spreadsheet application saves: one element per
// line, indented by one blank per level, long cell tags wrapped before the
// <Data> attributes. It holds a style block with parent chains, a big data
// sheet (a title merged across the columns, a header row, data rows with
// numbers, texts, dates, booleans and formulas, occasional merged blocks and
// skipped rows and cells, column widths with spans, conditional formats) and
// a small second sheet. The same arguments always give the same bytes.

#include "ParseCount.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and identical on every platform.
class Random {
public:
    explicit Random(std::uint64_t seed) : mState(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number in [0, n).
    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
    bool Chance(unsigned percent) { return Below(100) < percent; }

private:
    std::uint64_t mState;
};

// Buffered output that stops the program on a write error.
class Output {
public:
    explicit Output(std::FILE* f) : mFile(f) { mBuf.reserve(kChunk + 4096); }
    ~Output() { Flush(); }
    void Put(const char* s) {
        mBuf.append(s);
        Check();
    }
    void Put(const std::string& s) {
        mBuf.append(s);
        Check();
    }
    void Put(char c) {
        mBuf.push_back(c);
        Check();
    }
    void Indent(int level) { mBuf.append(static_cast<std::size_t>(level), ' '); }
    void Line(int level, const char* s) {
        Indent(level);
        mBuf.append(s);
        mBuf.push_back('\n');
        Check();
    }
    void Line(int level, const std::string& s) { Line(level, s.c_str()); }
    void Flush() {
        if (mBuf.empty()) return;
        if (std::fwrite(mBuf.data(), 1, mBuf.size(), mFile) != mBuf.size()) {
            std::fprintf(stderr, "vantorel-genbook: write failed: %s\n", std::strerror(errno));
            std::exit(1);
        }
        mTotal += mBuf.size();
        mBuf.clear();
    }
    std::uint64_t Total() const { return mTotal + mBuf.size(); }

private:
    void Check() {
        if (mBuf.size() >= kChunk) Flush();
    }
    static constexpr std::size_t kChunk = 1 << 20;
    std::FILE* mFile;
    std::string mBuf;
    std::uint64_t mTotal = 0;
};

std::string Num(std::int64_t v) { return std::to_string(v); }

const char* const kWords[] = {"North",
                              "South",
                              "East",
                              "West",
                              "Central",
                              "Harbour",
                              "Valley",
                              "Ridge",
                              "Invoice",
                              "Order",
                              "Return",
                              "Credit",
                              "Freight",
                              "Service",
                              "Licence",
                              "Parts",
                              "Labour",
                              "Travel",
                              "Rent",
                              "Energy",
                              "Office",
                              "Tools",
                              "Stock",
                              "Bolts &amp; nuts",
                              "&quot;Special&quot; offer",
                              "Q&amp;A",
                              "Net",
                              "Gross"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char* const kFonts[] = {"Calibri", "Arial", "Cambria", "Consolas"};
const char* const kColors[] = {"#000000", "#1F4E78", "#C00000", "#375623", "#7F6000", "#595959"};
const char* const kFills[] = {"#FFFF00", "#D9E1F2", "#E2EFDA", "#FCE4D6", "#EDEDED", "#FFF2CC"};
const char* const kHAlign[] = {"Left", "Center", "Right"};
const char* const kVAlign[] = {"Top", "Center", "Bottom"};
const char* const kFormats[] = {
    "0.00",       "#,##0", "#,##0.00", "0%",
    "Short Date", "Fixed", "Standard", "&quot;$&quot;#,##0.00_);\\(&quot;$&quot;#,##0.00\\)"};
const char* const kSides[] = {"Bottom", "Left", "Right", "Top"};
const char* const kLines[] = {"Continuous", "Dash", "Dot", "Double"};
const char* const kQualifiers[] = {"Between", "Equal",       "Greater",    "GreaterOrEqual",
                                   "Less",    "LessOrEqual", "NotBetween", "NotEqual"};
const char* const kCondStyles[] = {"color:#9C0006;background:#FFC7CE",
                                   "color:#006100;background:#C6EFCE",
                                   "font-weight:700;background:#FFEB9C",
                                   "font-style:italic;color:#7F7F7F",
                                   "border:.5pt solid windowtext;font-weight:700",
                                   "text-decoration:underline single;color:#0000FF"};

template <std::size_t N>
const char* Pick(Random& r, const char* const (&a)[N]) {
    return a[r.Below(N)];
}

// A style ID of the data region; "s20" and up.
std::string StyleId(int i) {
    std::string id = "s";
    id += Num(20 + i);
    return id;
}

constexpr int kStyleCount = 48;

std::uint64_t gCellsWritten = 0;

void WriteStyles(Output& o, Random& r) {
    o.Line(1, "<Styles>");
    o.Line(2, "<Style ss:ID=\"Default\" ss:Name=\"Normal\">");
    o.Line(3, "<Alignment ss:Vertical=\"Bottom\"/>");
    o.Line(3, "<Borders/>");
    o.Line(3, "<Font ss:FontName=\"Calibri\" x:Family=\"Swiss\" ss:Size=\"11\" ss:Color=\"#000000\"/>");
    o.Line(3, "<Interior/>");
    o.Line(3, "<NumberFormat/>");
    o.Line(3, "<Protection/>");
    o.Line(2, "</Style>");
    for (int i = 0; i < kStyleCount; ++i) {
        std::string head = "<Style ss:ID=\"" + StyleId(i) + "\"";
        // Every third style past the first few inherits from an earlier one,
        // which gives chains several levels deep.
        if (i >= 4 && i % 3 == 1) head += " ss:Parent=\"" + StyleId(static_cast<int>(r.Below(i))) + "\"";
        if (i % 7 == 3) head += " ss:Name=\"Custom " + Num(i) + "\"";
        o.Line(2, head + ">");
        if (r.Chance(60))
            o.Line(3, std::string("<Alignment ss:Horizontal=\"") + Pick(r, kHAlign) + "\" ss:Vertical=\"" +
                          Pick(r, kVAlign) + "\"" + (r.Chance(20) ? " ss:WrapText=\"1\"" : "") + "/>");
        if (r.Chance(40)) {
            o.Line(3, "<Borders>");
            for (const char* side : kSides)
                if (r.Chance(60))
                    o.Line(4, std::string("<Border ss:Position=\"") + side + "\" ss:LineStyle=\"" + Pick(r, kLines) +
                                  "\" ss:Weight=\"" + Num(1 + static_cast<int>(r.Below(3))) + "\"/>");
            o.Line(3, "</Borders>");
        }
        if (r.Chance(70))
            o.Line(3, std::string("<Font ss:FontName=\"") + Pick(r, kFonts) + "\" x:Family=\"Swiss\" ss:Size=\"" +
                          Num(8 + static_cast<int>(r.Below(9))) + "\" ss:Color=\"" + Pick(r, kColors) + "\"" +
                          (r.Chance(30) ? " ss:Bold=\"1\"" : "") + (r.Chance(15) ? " ss:Italic=\"1\"" : "") +
                          (r.Chance(10) ? " ss:Underline=\"Single\"" : "") + "/>");
        if (r.Chance(35))
            o.Line(3, std::string("<Interior ss:Color=\"") + Pick(r, kFills) + "\" ss:Pattern=\"Solid\"/>");
        if (r.Chance(55)) o.Line(3, std::string("<NumberFormat ss:Format=\"") + Pick(r, kFormats) + "\"/>");
        if (r.Chance(10)) o.Line(3, "<Protection ss:Protected=\"0\"/>");
        o.Line(2, "</Style>");
    }
    o.Line(1, "</Styles>");
}

void WriteColumns(Output& o, Random& r, int columns) {
    int c = 0;
    while (c < columns) {
        std::string line = "<Column";
        if (r.Chance(10) && c > 0) {
            ++c;  // leave one column at its default width
            line += " ss:Index=\"" + Num(c + 1) + "\"";
        }
        if (c >= columns) break;
        line += " ss:AutoFitWidth=\"0\" ss:Width=\"" + Num(40 + static_cast<int>(r.Below(80))) +
                (r.Chance(50) ? ".75" : "") + "\"";
        int span = r.Chance(30) ? static_cast<int>(r.Below(4)) + 1 : 0;
        if (c + span >= columns) span = columns - c - 1;
        if (span > 0) line += " ss:Span=\"" + Num(span) + "\"";
        o.Line(3, line + "/>");
        c += span + 1;
    }
}

// Writes one cell; `index` is nonzero when the cell must name its column.
void WriteCell(Output& o, Random& r, std::int64_t row, int col, int index, int mergeAcross, int mergeDown) {
    ++gCellsWritten;
    std::string tag = "<Cell";
    if (index) tag += " ss:Index=\"" + Num(index) + "\"";
    if (mergeAcross) tag += " ss:MergeAcross=\"" + Num(mergeAcross) + "\"";
    if (mergeDown) tag += " ss:MergeDown=\"" + Num(mergeDown) + "\"";
    if (r.Chance(80)) tag += " ss:StyleID=\"" + StyleId(static_cast<int>(r.Below(kStyleCount))) + "\"";

    std::string type, value;
    unsigned kind = static_cast<unsigned>(r.Below(100));
    if (col == 1) {
        type = "String";
        value = std::string(kWords[r.Below(kWordCount)]) + " " + Num(row);
    } else if (kind < 12 && col > 2) {
        switch (r.Below(4)) {
        case 0: tag += " ss:Formula=\"=SUM(RC[-" + Num(col - 1) + "]:RC[-1])\""; break;
        case 1: tag += " ss:Formula=\"=RC[-1]*1.2\""; break;
        case 2: tag += " ss:Formula=\"=IF(RC[-1]&gt;RC[-2],&quot;up&quot;,&quot;down&quot;)\""; break;
        default: tag += " ss:Formula=\"=ROUND(AVERAGE(R[-1]C:R[-" + Num(row > 3 ? 2 : 1) + "]C),2)\""; break;
        }
        type = "Number";
        value = Num(static_cast<std::int64_t>(r.Below(1000000))) + "." + Num(static_cast<std::int64_t>(r.Below(100)));
    } else if (kind < 55) {
        type = "Number";
        value = Num(static_cast<std::int64_t>(r.Below(100000))) +
                (r.Chance(60) ? "." + Num(static_cast<std::int64_t>(r.Below(1000))) : "");
    } else if (kind < 85) {
        type = "String";
        value = std::string(kWords[r.Below(kWordCount)]);
        if (r.Chance(40)) value += std::string(" ") + kWords[r.Below(kWordCount)];
    } else if (kind < 95) {
        type = "DateTime";
        char buf[40];
        std::snprintf(buf, sizeof buf, "20%02d-%02d-%02dT00:00:00.000", static_cast<int>(10 + r.Below(20)),
                      static_cast<int>(1 + r.Below(12)), static_cast<int>(1 + r.Below(28)));
        value = buf;
    } else {
        type = "Boolean";
        value = r.Chance(50) ? "1" : "0";
    }

    o.Indent(4);
    o.Put(tag);
    o.Put("><Data");
    // Long tags are wrapped before the Data attributes, as saved files do.
    if (tag.size() > 60) {
        o.Put('\n');
        o.Indent(6);
    } else {
        o.Put(' ');
    }
    o.Put("ss:Type=\"");
    o.Put(type);
    o.Put("\">");
    o.Put(value);
    o.Put("</Data></Cell>\n");
}

void WriteConditionalFormats(Output& o, Random& r, std::int64_t rows, int columns) {
    int count = 6 + static_cast<int>(r.Below(6));
    for (int i = 0; i < count; ++i) {
        std::int64_t r1 = 3 + static_cast<std::int64_t>(r.Below(static_cast<std::uint64_t>(rows > 3 ? rows - 2 : 1)));
        std::int64_t r2 = r1 + static_cast<std::int64_t>(r.Below(static_cast<std::uint64_t>(rows - r1 + 1)));
        int c1 = 2 + static_cast<int>(r.Below(columns > 1 ? columns - 1 : 1));
        int c2 = c1 + static_cast<int>(r.Below(static_cast<std::uint64_t>(columns - c1 + 1)));
        o.Line(2, "<ConditionalFormatting xmlns=\"urn:schemas-microsoft-com:office:excel\">");
        std::string range = "R" + Num(r1) + "C" + Num(c1) + ":R" + Num(r2) + "C" + Num(c2);
        if (r.Chance(30)) range += ",R" + Num(r1) + "C1";
        o.Line(3, "<Range>" + range + "</Range>");
        int conds = 1 + static_cast<int>(r.Below(3));
        for (int k = 0; k < conds; ++k) {
            const char* q = Pick(r, kQualifiers);
            o.Line(3, "<Condition>");
            o.Line(4, std::string("<Qualifier>") + q + "</Qualifier>");
            o.Line(4, "<Value1>" + Num(static_cast<std::int64_t>(r.Below(50000))) + "</Value1>");
            if (std::strstr(q, "Between"))
                o.Line(4, "<Value2>" + Num(50000 + static_cast<std::int64_t>(r.Below(50000))) + "</Value2>");
            o.Line(4, std::string("<Format Style='") + Pick(r, kCondStyles) + "'/>");
            o.Line(3, "</Condition>");
        }
        o.Line(2, "</ConditionalFormatting>");
    }
}

void WriteDataSheet(Output& o, Random& r, std::int64_t rows, int columns) {
    o.Line(1, "<Worksheet ss:Name=\"Data\">");
    o.Line(2, "<Names>");
    o.Line(3, "<NamedRange ss:Name=\"Print_Titles\" ss:RefersTo=\"=Data!R1:R2\"/>");
    o.Line(2, "</Names>");
    o.Line(2, "<Table ss:ExpandedColumnCount=\"" + Num(columns) + "\" ss:ExpandedRowCount=\"" + Num(rows) +
                  "\" x:FullColumns=\"1\"");
    o.Line(3, "x:FullRows=\"1\" ss:DefaultRowHeight=\"15\">");
    WriteColumns(o, r, columns);

    // Title row, merged across the whole width.
    o.Line(3, "<Row ss:AutoFitHeight=\"0\" ss:Height=\"21\">");
    o.Line(4, "<Cell ss:MergeAcross=\"" + Num(columns > 1 ? columns - 1 : 0) +
                  "\" ss:StyleID=\"s20\"><Data ss:Type=\"String\">Generated benchmark sheet</Data></Cell>");
    o.Line(3, "</Row>");
    // Header row.
    o.Line(3, "<Row ss:AutoFitHeight=\"0\">");
    gCellsWritten += static_cast<std::uint64_t>(columns) + 1;
    for (int c = 1; c <= columns; ++c)
        o.Line(4, "<Cell ss:StyleID=\"s21\"><Data ss:Type=\"String\">Column " + Num(c) + "</Data></Cell>");
    o.Line(3, "</Row>");

    // Cells still covered by a merge from an earlier row: per column, the last
    // row it covers.
    std::vector<std::int64_t> coveredTo(static_cast<std::size_t>(columns) + 2, 0);
    std::int64_t row = 3;
    bool needIndex = false;
    while (row <= rows) {
        if (r.Chance(1) && row + 2 <= rows) {  // a gap of empty rows
            row += 1 + static_cast<std::int64_t>(r.Below(2));
            needIndex = true;
            continue;
        }
        std::string rowTag = "<Row";
        if (needIndex) rowTag += " ss:Index=\"" + Num(row) + "\"";
        rowTag += r.Chance(90) ? " ss:AutoFitHeight=\"0\"" : "";
        if (r.Chance(3)) rowTag += " ss:Height=\"" + Num(15 + static_cast<int>(r.Below(20))) + "\"";
        needIndex = false;
        o.Line(3, rowTag + ">");
        int c = 1;
        bool skipped = false;
        while (c <= columns) {
            if (coveredTo[static_cast<std::size_t>(c)] >= row) {
                ++c;
                skipped = true;
                continue;
            }
            if (c > 1 && r.Chance(4)) {  // an empty cell
                ++c;
                skipped = true;
                continue;
            }
            int across = 0, down = 0;
            if (r.Chance(1) && c < columns) {
                across = 1 + static_cast<int>(r.Below(3));
                if (c + across > columns) across = columns - c;
                for (int k = c + 1; k <= c + across; ++k)
                    if (coveredTo[static_cast<std::size_t>(k)] >= row) {
                        across = k - c - 1;
                        break;
                    }
                if (r.Chance(40) && row + 2 <= rows) down = 1 + static_cast<int>(r.Below(2));
            }
            WriteCell(o, r, row, c, skipped ? c : 0, across, down);
            for (int k = c; k <= c + across; ++k) coveredTo[static_cast<std::size_t>(k)] = row + down;
            c += across + 1;
            skipped = across > 0;  // after a merge the next cell names its column
        }
        o.Line(3, "</Row>");
        ++row;
    }
    o.Line(2, "</Table>");
    o.Line(2, "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    o.Line(3, "<PageSetup>");
    o.Line(4, "<Header x:Margin=\"0.3\"/>");
    o.Line(4, "<Footer x:Margin=\"0.3\"/>");
    o.Line(3, "</PageSetup>");
    o.Line(3, "<Selected/>");
    o.Line(3, "<FreezePanes/>");
    o.Line(3, "<SplitHorizontal>2</SplitHorizontal>");
    o.Line(3, "<ProtectObjects>False</ProtectObjects>");
    o.Line(3, "<ProtectScenarios>False</ProtectScenarios>");
    o.Line(2, "</WorksheetOptions>");
    WriteConditionalFormats(o, r, rows, columns);
    o.Line(1, "</Worksheet>");
}

void WriteNotesSheet(Output& o) {
    o.Line(1, "<Worksheet ss:Name=\"Notes\">");
    o.Line(2, "<Table ss:ExpandedColumnCount=\"1\" ss:ExpandedRowCount=\"2\" x:FullColumns=\"1\"");
    o.Line(3, "x:FullRows=\"1\" ss:DefaultRowHeight=\"15\">");
    o.Line(3, "<Row>");
    o.Line(4, "<Cell ss:StyleID=\"s22\"><Data ss:Type=\"String\">Generated for timing the converter.</Data></Cell>");
    o.Line(3, "</Row>");
    o.Line(3, "<Row>");
    o.Line(4, "<Cell><Data ss:Type=\"String\">Values are random.</Data></Cell>");
    o.Line(3, "</Row>");
    o.Line(2, "</Table>");
    o.Line(2, "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">");
    o.Line(3, "<ProtectObjects>False</ProtectObjects>");
    o.Line(2, "</WorksheetOptions>");
    o.Line(1, "</Worksheet>");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr,
                     "Usage: vantorel-genbook ROWS COLUMNS OUTPUT [SEED]\n"
                     "Writes a SpreadsheetML workbook with a ROWS x COLUMNS data sheet.\n");
        return 2;
    }
    std::int64_t rows = 0, columns = 0, seed = 1;
    if (!ParseCount(argv[1], 3, 1048576, rows)) {
        std::fprintf(stderr, "vantorel-genbook: ROWS must be a whole number from 3 to 1048576\n");
        return 2;
    }
    if (!ParseCount(argv[2], 2, 16384, columns)) {
        std::fprintf(stderr, "vantorel-genbook: COLUMNS must be a whole number from 2 to 16384\n");
        return 2;
    }
    if (argc == 5 && !ParseCount(argv[4], 0, INT64_MAX, seed)) {
        std::fprintf(stderr, "vantorel-genbook: SEED must be a whole number\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[3], "wb");
    if (!f) {
        std::fprintf(stderr, "vantorel-genbook: %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    Random r(static_cast<std::uint64_t>(seed));
    std::uint64_t bytes = 0;
    {
        Output o(f);
        o.Line(0, "<?xml version=\"1.0\"?>");
        o.Line(0, "<?mso-application progid=\"Excel.Sheet\"?>");
        o.Line(0, "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"");
        o.Line(1, "xmlns:o=\"urn:schemas-microsoft-com:office:office\"");
        o.Line(1, "xmlns:x=\"urn:schemas-microsoft-com:office:excel\"");
        o.Line(1, "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"");
        o.Line(1, "xmlns:html=\"http://www.w3.org/TR/REC-html40\">");
        o.Line(1, "<DocumentProperties xmlns=\"urn:schemas-microsoft-com:office:office\">");
        o.Line(2, "<Author>vantorel-genbook</Author>");
        o.Line(2, "<Created>2026-01-01T00:00:00Z</Created>");
        o.Line(1, "</DocumentProperties>");
        o.Line(1, "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\">");
        o.Line(2, "<ProtectStructure>False</ProtectStructure>");
        o.Line(1, "</ExcelWorkbook>");
        WriteStyles(o, r);
        WriteDataSheet(o, r, rows, static_cast<int>(columns));
        WriteNotesSheet(o);
        o.Line(0, "</Workbook>");
        o.Flush();
        bytes = o.Total();
    }
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "vantorel-genbook: %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    // One line for scripts: cells of the data sheet (title and header
    // included) and bytes written.
    std::printf("cells %" PRIu64 " bytes %" PRIu64 "\n", gCellsWritten, bytes);
    return 0;
}
