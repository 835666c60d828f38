// The code generator of TWorksheet: turns the records into BASIC source.

#include "TWorksheet.h"

#include "CellStore.h"
#include "TextOps.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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
// Whole numbers, most of them small: two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
char* PutInt(char* d, std::int64_t n) {
    if (n < 0 || n >= 1000000) return std::to_chars(d, d + 24, n).ptr;
    auto v = static_cast<unsigned>(n);
    const int digits = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : v < 100000 ? 5 : 6;
    char* end = d + digits;
    char* w = end;
    while (v >= 100) {
        const unsigned pair = (v % 100) * 2;
        v /= 100;
        w -= 2;
        w[0] = kDigitPairs[pair];
        w[1] = kDigitPairs[pair + 1];
    }
    if (v >= 10) {
        w -= 2;
        w[0] = kDigitPairs[v * 2];
        w[1] = kDigitPairs[v * 2 + 1];
    } else {
        *--w = static_cast<char>('0' + v);
    }
    return end;
}
// A text between double quotes, each double quote in it doubled.
char* PutQuoted(char* d, std::string_view s) {
    *d++ = '"';
    const void* quote = std::memchr(s.data(), '"', s.size());
    if (quote == nullptr) {
        std::memcpy(d, s.data(), s.size());
        d += s.size();
    } else {
        for (char c : s) {
            *d++ = c;
            if (c == '"') *d++ = '"';
        }
    }
    *d++ = '"';
    return d;
}
// A text with each double quote doubled, without quotes around it.
char* PutQuotedBody(char* d, std::string_view s) {
    for (char c : s) {
        *d++ = c;
        if (c == '"') *d++ = '"';
    }
    return d;
}
// A boolean cell's value that reads false.
bool IsFalse(std::string_view s) { return s == "0" || EqualCI(s, "false"); }
// ", row, " for the cells of one row, written once per row.
struct RowText {
    char text[32] = {};
    std::size_t size = 0;
    void Set(std::int64_t row) {
        char* d = text;
        d = Put(d, ", ");
        d = PutInt(d, row);
        d = Put(d, ", ");
        size = static_cast<std::size_t>(d - text);
    }
};
// "col, row, " as every cell call continues, written once per cell.
struct Place {
    static constexpr std::size_t kCopied = 48;  // at least the longest text, 20 + 24 bytes
    char text[64] = {};
    std::size_t size = 0;
    void Set(std::int64_t col, const RowText& row) {
        char* d = PutInt(text, col);
        std::memcpy(d, row.text, sizeof row.text);
        size = static_cast<std::size_t>(d - text) + row.size;
    }
};
// The call and the place. The place is copied in a fixed length (a few
// moves instead of a call); the bytes past its end are overwritten next.
char* PutPlace(char* d, std::string_view call, const Place& place) {
    d = Put(d, call);
    std::memcpy(d, place.text, Place::kCopied);
    return d + place.size;
}

// The same steps counting bytes instead of writing them, for the size of the
// code without the code.
struct Tally {
    std::size_t bytes = 0;
};
Tally Put(Tally d, std::string_view s) { return {d.bytes + s.size()}; }
Tally PutInt(Tally d, std::int64_t n) {
    char digits[24];
    return {d.bytes + static_cast<std::size_t>(PutInt(digits, n) - digits)};
}
Tally PutQuoted(Tally d, std::string_view s) {
    const std::size_t quotes =
        std::memchr(s.data(), '"', s.size()) ? static_cast<std::size_t>(std::count(s.begin(), s.end(), '"')) : 0;
    return {d.bytes + s.size() + quotes + 2};
}
Tally PutPlace(Tally d, std::string_view call, const Place& place) { return {d.bytes + call.size() + place.size}; }
Tally PutQuotedBody(Tally d, std::string_view s) { return {PutQuoted(d, s).bytes - 2}; }

// Collects the generated text in one buffer and hands it on in large pieces.
// The owner calls Flush() at the end: the sink may throw, which a destructor
// must not do, so what is left unflushed at destruction is dropped.
class Out {
public:
    explicit Out(const std::function<void(std::string_view)>& sink) : mSink(sink), mBuf(new char[kCapacity]) {}

    Out& operator<<(std::string_view s) {
        if (mLen + s.size() > mCapacity) {
            Flush();
            if (s.size() > mCapacity) {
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
        if (mLen + n > mCapacity) {
            Flush();
            if (n > mCapacity) {
                // A cell with a very long value: the buffer grows for it.
                mBuf.reset(new char[n]);
                mCapacity = n;
            }
        }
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
    std::size_t mCapacity = kCapacity;
    std::size_t mLen = 0;
};

// Counts what Out would hand on, with the same operations.
class CountOut {
public:
    CountOut& operator<<(std::string_view s) {
        mBytes += s.size();
        return *this;
    }
    template <std::size_t N>
    CountOut& operator<<(const char (&s)[N]) {
        return *this << std::string_view(s, N - 1);
    }
    CountOut& operator<<(char) { return *this << std::string_view(" ", 1); }
    CountOut& operator<<(std::int64_t n) {
        mBytes = PutInt(Tally{mBytes}, n).bytes;
        return *this;
    }
    CountOut& Quoted(std::string_view s) {
        mBytes = PutQuoted(Tally{mBytes}, s).bytes;
        return *this;
    }
    void Line(std::string_view s = {}) { *this << s << kEol; }
    Tally Room(std::size_t) { return {mBytes}; }
    void Done(Tally end) { mBytes = end.bytes; }
    void Flush() {}
    std::size_t Bytes() const { return mBytes; }

private:
    std::size_t mBytes = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number's text without the blanks, tabs and line breaks (kept as "&#10;")
// around it: they are the file's layout, not part of the value (a writer that
// puts the number on a line of its own), and a number used to be read without
// them. Text values keep theirs.
[[gnu::always_inline]] inline std::string_view WithoutNumberLayout(std::string_view s) {
    constexpr std::string_view kBreak = "&#10;";
    for (;;) {
        if (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
            s.remove_prefix(1);
        else if (s.starts_with(kBreak))
            s.remove_prefix(kBreak.size());
        else
            break;
    }
    for (;;) {
        if (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
            s.remove_suffix(1);
        else if (s.ends_with(kBreak))
            s.remove_suffix(kBreak.size());
        else
            break;
    }
    return s;
}

// A plain numeric literal: [+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?
// Inlined into the writer's cell loop, where most values pass through it.
[[gnu::always_inline]] inline bool IsPlainNumber(std::string_view s) {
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

}  // namespace

std::string TWorksheet::SourceCode() const {
    std::string out;
    WriteSourceCode([&out](std::string_view s) { out.append(s); });
    return out;
}

void TWorksheet::WriteSourceCode(const std::function<void(std::string_view)>& sink) const {
    Out o(sink);
    WriteCode(o);
}

std::size_t TWorksheet::SourceCodeSize() const {
    CountOut o;
    WriteCode(o);
    return o.Bytes();
}

template <class Writer>
void TWorksheet::WriteCode(Writer& o) const {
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
            // One word per comma-separated piece, an empty last piece included.
            std::string_view rest = s.Borders;
            for (;;) {
                const std::size_t comma = rest.find(',');
                line += EqualCI(rest.substr(0, comma), "Y") ? "true," : "false,";
                mProgress.Tick();
                if (comma == npos) break;
                rest.remove_prefix(comma + 1);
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
    enum : char { kUnknown, kQuoted, kNumber, kBoolean, kError, kNoValue };
    const CellStore& cells = *mCellStore;
    std::vector<char> typeClass(cells.mShared.size(), kUnknown);
    std::vector<std::string> newNames(cells.mShared.size());  // each style's quoted new name and ")\n"
    std::vector<char> haveName(cells.mShared.size(), 0);
    // The cells are walked chunk by chunk; the row of each run of cells and
    // the formulas (in cell order) are followed alongside.
    std::size_t index = 0, run = 0, formulaAt = 0;
    std::size_t nextRun = cells.mRows.size() > 1 ? cells.mRows[1].first : SIZE_MAX;
    RowText rowText;
    if (!cells.mRows.empty()) rowText.Set(cells.mRows[0].row);
    Place place;
    cells.mCells.forEachRun([&](const CellRec* recs, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++index) {
            mProgress.Tick();
            const CellRec& r = recs[k];
            if (index >= nextRun) {
                do {
                    ++run;
                    nextRun = run + 1 < cells.mRows.size() ? cells.mRows[run + 1].first : SIZE_MAX;
                } while (index >= nextRun);
                rowText.Set(cells.mRows[run].row);
            }
            std::string_view formula;
            if (r.Type & kHasFormula) {
                if (formulaAt >= cells.mFormulas.size() || cells.mFormulas[formulaAt].first != index) {
                    auto it = std::lower_bound(cells.mFormulas.begin(), cells.mFormulas.end(), index,
                                               [](const auto& e, std::size_t i) { return e.first < i; });
                    formulaAt = static_cast<std::size_t>(it - cells.mFormulas.begin());
                }
                formula = cells.Text(cells.mFormulas[formulaAt].second);
                ++formulaAt;
            }
            std::string_view data = cells.Text(r.Data);
            std::int64_t col = r.Col, across = r.Across, down = r.Down;
            if (r.Col == kBig) {
                const BigNumbers& b = cells.mBig.at(index);
                col = b.Col;
                across = b.Across;
                down = b.Down;
            }
            // Deliberately, a cell is left out only when it has nothing: no
            // data element, no formula, no style and no merge (and left-over
            // text read as a cell never counts). Leaving out every cell whose
            // data read "0" lost written zeros, false booleans and the
            // formatted empty cells of forms and title areas.
            if (formula.empty() && !(r.Type & kHasData) &&
                (!(r.Type & kIsCell) || (across == 0 && down == 0 && cells.Shared(r.Style).empty())))
                continue;
            const std::uint32_t type = r.Type & kTypeIndex;
            // One cell block is at most five lines: the value and the formula
            // with their quotes doubled, and under 200 bytes for the rest.
            auto d = o.Room(2 * (data.size() + formula.size()) + 512);
            place.Set(col, rowText);
            if (!data.empty() && (r.Type & kHasData)) {
                char& kind = typeClass[type];
                if (kind == kUnknown) {
                    std::string_view typeName = cells.Shared(type);
                    kind = (EqualCI(typeName, "DateTime") || EqualCI(typeName, "String")) ? kQuoted
                           : EqualCI(typeName, "Number")                                  ? kNumber
                           : EqualCI(typeName, "Boolean")                                 ? kBoolean
                           : EqualCI(typeName, "Error")                                   ? kError
                                                                                          : kNoValue;
                }
                if (kind == kQuoted) {
                    d = PutPlace(d, "xl.SetCellValue(", place);
                    d = PutQuoted(d, data);
                    d = Put(d, ")\n");
                } else if (kind == kNumber) {
                    const std::string_view number = WithoutNumberLayout(data);
                    if (!number.empty()) {
                        d = PutPlace(d, "xl.SetCellValue(", place);
                        d = IsPlainNumber(number) ? Put(d, number) : PutQuoted(d, number);
                        d = Put(d, ")\n");
                    }
                } else if (kind != kNoValue) {
                    // Booleans and errors are written as the formula that
                    // gives the same value (the dialect has no call for
                    // either), deliberately: leaving them out lost the data.
                    d = PutPlace(d, "xl.SetCellFormula(", place);
                    d = Put(d, "\"=");
                    if (kind == kBoolean)
                        d = Put(d, IsFalse(data) ? "FALSE" : "TRUE");
                    else
                        d = PutQuotedBody(d, data);
                    d = Put(d, "\")\n");
                }
            }
            if (!formula.empty()) {
                d = PutPlace(d, "xl.SetCellFormula(", place);
                d = PutQuoted(d, formula);
                d = Put(d, ")\n");
            }
            if (across != 0) {
                d = PutPlace(d, "xl.SetCellMergeAcross(", place);
                d = PutInt(d, across);
                d = Put(d, ")\n");
            }
            if (down != 0) {
                d = PutPlace(d, "xl.SetCellMergeDown(", place);
                d = PutInt(d, down);
                d = Put(d, ")\n");
            }
            const std::uint32_t styleIndex = r.Style;
            if (!haveName[styleIndex]) {
                // The quoted new name and the end of the line, made once.
                std::string_view style = cells.Shared(styleIndex);
                if (!style.empty()) {
                    const std::string name = StyleNewName(style);
                    std::string& line = newNames[styleIndex];
                    line.resize(name.size() * 2 + 4);
                    char* e = PutQuoted(line.data(), name);
                    e = Put(e, ")\n");
                    line.resize(static_cast<std::size_t>(e - line.data()));
                }
                haveName[styleIndex] = style.empty() ? 2 : 1;
            }
            if (haveName[styleIndex] == 1) {
                d = PutPlace(d, "xl.SetCellStyleID(", place);
                d = Put(d, newNames[styleIndex]);
            }
            d = Put(d, kEol);
            o.Done(d);
        }
    });

    if (!mConFormats.empty()) {
        // Conditions grouped by their format, each group in list order.
        std::vector<std::vector<std::size_t>> byFormat(mConFormats.size());
        for (std::size_t i = 0; i < Conditions.size(); ++i) {
            std::int64_t k = Conditions[i].ConFormat;
            if (k >= 0 && static_cast<std::size_t>(k) < byFormat.size())
                byFormat[static_cast<std::size_t>(k)].push_back(i);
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

}  // namespace vantorel
