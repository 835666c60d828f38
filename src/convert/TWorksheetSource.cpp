// The code generator of TWorksheet: turns the records into BASIC source.

#include "TWorksheet.h"

#include "CellStore.h"
#include "TextOps.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <string>

namespace vantorel {

using namespace text;

namespace {

constexpr std::string_view kEol = "\n";

char* Put(char* d, std::string_view s) {
    std::memcpy(d, s.data(), s.size());
    return d + s.size();
}
char* PutInt(char* d, std::int64_t n) { return std::to_chars(d, d + 24, n).ptr; }
char* PutQuoted(char* d, std::string_view s) {
    *d++ = '"';
    for (char c : s) {
        *d++ = c;
        if (c == '"') *d++ = '"';
    }
    *d++ = '"';
    return d;
}
// "col, row, " as every cell call continues, written once per cell.
struct Place {
    char text[56];
    std::size_t size = 0;
    void Set(std::int64_t col, std::int64_t row) {
        char* d = text;
        d = PutInt(d, col);
        d = Put(d, ", ");
        d = PutInt(d, row);
        d = Put(d, ", ");
        size = static_cast<std::size_t>(d - text);
    }
};
char* PutPlace(char* d, std::string_view call, const Place& place) {
    d = Put(d, call);
    return Put(d, std::string_view(place.text, place.size));
}

// Collects the generated text in one buffer and hands it on in large pieces.
// The owner calls Flush() at the end: the sink may throw, which a destructor
// must not do, so what is left unflushed at destruction is dropped.
class Out {
public:
    explicit Out(const std::function<void(std::string_view)>& sink) : mSink(sink), mBuf(new char[kCapacity]) {}

    Out& operator<<(std::string_view s) {
        if (mLen + s.size() > kCapacity) {
            Flush();
            if (s.size() > kCapacity) {
                mSink(s);
                return *this;
            }
        }
        char* d = mBuf.get() + mLen;
        if (s.size() <= 16) {
            for (std::size_t i = 0; i < s.size(); ++i) d[i] = s[i];
        } else {
            std::memcpy(d, s.data(), s.size());
        }
        mLen += s.size();
        return *this;
    }
    template <std::size_t N>
    Out& operator<<(const char (&s)[N]) {
        return *this << std::string_view(s, N - 1);
    }
    Out& operator<<(char c) { return *this << std::string_view(&c, 1); }
    Out& operator<<(std::int64_t n) {
        char buf[24];
        auto res = std::to_chars(buf, buf + sizeof buf, n);
        return *this << std::string_view(buf, static_cast<std::size_t>(res.ptr - buf));
    }
    // A text between double quotes, with each double quote doubled so that
    // no value can end the literal early.
    Out& Quoted(std::string_view s) {
        *this << '"';
        for (std::size_t pos = 0;;) {
            std::size_t q = s.find('"', pos);
            if (q == std::string_view::npos) {
                *this << s.substr(pos);
                break;
            }
            *this << s.substr(pos, q + 1 - pos) << '"';
            pos = q + 1;
        }
        return *this << '"';
    }
    void Line(std::string_view s = {}) { *this << s << kEol; }

    // Room for `n` bytes written directly; Done() takes the end of what was
    // written. For the many short cell lines, where the checks of operator<<
    // would cost more than the copying.
    char* Room(std::size_t n) {
        if (mLen + n > kCapacity) Flush();
        return mBuf.get() + mLen;
    }
    void Done(char* end) { mLen = static_cast<std::size_t>(end - mBuf.get()); }
    void Flush() {
        if (mLen > 0) {
            mSink(std::string_view(mBuf.get(), mLen));
            mLen = 0;
        }
    }

private:
    static constexpr std::size_t kCapacity = 1 << 18;
    const std::function<void(std::string_view)>& mSink;
    std::unique_ptr<char[]> mBuf;
    std::size_t mLen = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A plain numeric literal: [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?
bool IsPlainNumber(std::string_view s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t intStart = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i > intStart) {
        if (i < n && s[i] == '.') {
            ++i;
            while (i < n && IsDigit(s[i])) ++i;
        }
    } else {
        if (i >= n || s[i] != '.') return false;
        ++i;
        std::size_t fracStart = i;
        while (i < n && IsDigit(s[i])) ++i;
        if (i == fracStart) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t expStart = i;
        while (i < n && IsDigit(s[i])) ++i;
        if (i == expStart) return false;
    }
    return i == n;
}

std::string_view AlignWord(std::string_view v) {
    if (EqualCI(v, "Left")) return "xlAlignLeft";
    if (EqualCI(v, "Right")) return "xlAlignRight";
    if (EqualCI(v, "Center")) return "xlAlignCenter";
    return {};
}

} // namespace

std::string TWorksheet::SourceCode() const {
    std::string out;
    WriteSourceCode([&out](std::string_view s) { out.append(s); });
    return out;
}

void TWorksheet::WriteSourceCode(const std::function<void(std::string_view)>& sink) const {
    Out o(sink);
    o.Line("dim fn As FolderItem = GetExcelFileName(\"Untitled\")");
    o.Line("if fn = nil then exit sub");
    o.Line();
    o.Line("dim xl As new xlWorkbook");
    o.Line("xl.OutputFile = fn");
    o.Line("xl.SetZoom(125)");
    o.Line("xl.SheetDisplayGrid = false");
    o.Line("xl.SheetDisplayZeroes = false");
    o.Line();

    o.Line("' Column Widths");
    for (const auto& c : mCols) {
        o << "xl.SetColumnWidth(" << c.Index << ", " << c.Width << ")" << kEol;
        mProgress.Tick();
    }
    if (!mCols.empty()) o.Line();

    o.Line("' Styles");
    for (const auto& s : mStyles) {
        o << "xl.AddStyle(";
        o.Quoted(s.NewName) << ")" << kEol;
        if (auto w = AlignWord(s.Horiz); !w.empty()) o << "xl.StyleHorizontal = " << w << kEol;
        if (auto w = AlignWord(s.Vert); !w.empty()) o << "xl.StyleVertical = " << w << kEol;
        if (EqualCI(s.Bold, "Y")) o.Line("xl.StyleBold = true");
        if (!s.IntColor.empty()) {
            o << "xl.StyleInteriorColor = ";
            o.Quoted(s.IntColor) << kEol;
        }
        if (!s.NumFormat.empty()) {
            o << "xl.StyleNumberFormat = ";
            o.Quoted(s.NumFormat) << kEol;
        }
        if (!s.Borders.empty()) {
            std::string line = "xl.SetStyleBorders(";
            for (const auto& piece : split(s.Borders, ",")) {
                line += EqualCI(piece, "Y") ? "true," : "false,";
                mProgress.Tick();
            }
            line.back() = ')';
            o.Line(line);
        }
        o.Line();
        mProgress.Tick();
    }

    o.Line("' Cells");
    // Types and style IDs are shared texts: classify each type once and look
    // each style's new name up once.
    enum : char { kUnknown, kQuoted, kNumber, kNoValue };
    const CellStore& cells = *mCellStore;
    std::vector<char> typeClass(cells.mShared.size(), kUnknown);
    std::vector<std::string> newNames(cells.mShared.size());
    std::vector<char> haveName(cells.mShared.size(), 0);
    CellCursor cursor(cells);
    for (std::size_t i = 0; i < cells.mCells.size(); ++i) {
        mProgress.Tick();
        std::int64_t row = 0;
        const CellValues c = cursor.At(i, row);
        std::string_view data = cells.Text(c.Data);
        std::string_view formula = cells.Text(c.Formula);
        if (EqualCI(data, "0") && formula.empty()) continue;
        // One cell block is at most five lines, each under 4.2 KB (values
        // of up to 2000 bytes, doubled quotes included).
        char* d = o.Room(1 << 15);
        Place place;
        place.Set(c.Col, row);
        if (!data.empty()) {
            char& kind = typeClass[c.Type];
            if (kind == kUnknown) {
                std::string_view type = cells.Shared(c.Type);
                kind = (EqualCI(type, "DateTime") || EqualCI(type, "String")) ? kQuoted
                       : EqualCI(type, "Number")                              ? kNumber
                                                                              : kNoValue;
            }
            if (kind != kNoValue) {
                d = PutPlace(d, "xl.SetCellValue(", place);
                d = (kind == kNumber && IsPlainNumber(data)) ? Put(d, data) : PutQuoted(d, data);
                d = Put(d, ")");
                d = Put(d, kEol);
            }
        }
        if (!formula.empty()) {
            d = PutPlace(d, "xl.SetCellFormula(", place);
            d = PutQuoted(d, formula);
            d = Put(d, ")");
            d = Put(d, kEol);
        }
        if (c.Across != 0) {
            d = PutPlace(d, "xl.SetCellMergeAcross(", place);
            d = PutInt(d, c.Across);
            d = Put(d, ")");
            d = Put(d, kEol);
        }
        if (c.Down != 0) {
            d = PutPlace(d, "xl.SetCellMergeDown(", place);
            d = PutInt(d, c.Down);
            d = Put(d, ")");
            d = Put(d, kEol);
        }
        std::string_view style = cells.Shared(c.Style);
        if (!style.empty()) {
            if (!haveName[c.Style]) {
                newNames[c.Style] = StyleNewName(style);
                haveName[c.Style] = 1;
            }
            d = PutPlace(d, "xl.SetCellStyleID(", place);
            d = PutQuoted(d, newNames[c.Style]);
            d = Put(d, ")");
            d = Put(d, kEol);
        }
        d = Put(d, kEol);
        o.Done(d);
    }

    if (!mConFormats.empty()) {
        // Conditions grouped by their format, each group in list order.
        std::vector<std::vector<std::size_t>> byFormat(mConFormats.size());
        for (std::size_t i = 0; i < Conditions.size(); ++i) {
            std::int64_t k = Conditions[i].ConFormat;
            if (k >= 0 && static_cast<std::size_t>(k) < byFormat.size()) byFormat[static_cast<std::size_t>(k)].push_back(i);
            mProgress.Tick();
        }
        o.Line("' Conditional Formatting");
        for (std::size_t k = 0; k < mConFormats.size(); ++k) {
            o << "xl.AddConditionalFormat(";
            o.Quoted(mConFormats[k].Range) << ")" << kEol;
            for (std::size_t i : byFormat[k]) {
                const structCond& c = Conditions[i];
                o << "xl.AddConFormatCondition(" << c.Qualifier << ")" << kEol;
                if (c.Bold) o.Line("xl.SetConFormatConditionBold");
                o << "xl.AddConFormatConditionValue(";
                o.Quoted(c.Value1);
                if (!c.Value2.empty()) {
                    o << ", ";
                    o.Quoted(c.Value2);
                }
                o << ")" << kEol;
                if (!c.Backcolor.empty()) {
                    o << "xl.SetConFormatConditionBackColor(";
                    o.Quoted(c.Backcolor) << ")" << kEol;
                }
                o << "xl.SetConFormatConditionBorder(" << (c.BorderTop ? "true," : "false,")
                  << (c.BorderBottom ? "true," : "false,") << (c.BorderLeft ? "true," : "false,")
                  << (c.BorderRight ? "true)" : "false)") << kEol;
                mProgress.Tick();
            }
            o.Line();
            mProgress.Tick();
        }
    }
    o.Line("SaveExcelFile(xl, True)");
    o.Flush();
}

} // namespace vantorel
