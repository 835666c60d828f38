#include "XlsxSheet.h"

#include "XlsxStyles.h"
#include "XmlStream.h"

#include "A1Formula.h"
#include "MarkupTokens.h"
#include "Progress.h"
#include "TextNormaliser.h"
#include "Utf8.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vantorel::xlsx {

namespace {

bool ToR1C1(std::string_view a1, std::int64_t row, std::int64_t col, std::string& out) {
    return TranslateA1Formula(a1, row, col, out);
}

constexpr std::string_view kRichDataOpen = "<ss:Data ss:Type=\"String\" xmlns=\"http://www.w3.org/TR/REC-html40\">";
constexpr std::string_view kRichDataClose = "</ss:Data>";

// The text of one string item (a shared string or an inline string) with
// its runs: the plain text, or the rich form the 2003 format writes.
class StringItemBuilder {
public:
    explicit StringItemBuilder(const Styles* styles) : mStyles(styles) {}
    void Reset() {
        mPlain.clear();
        mRich.clear();
        mRuns = 0;
        mInT = mInPhonetic = mInRunProps = false;
    }
    // Returns true when the element was one of the string item's own.
    void Start(std::string_view name, const XmlAttributes& a) {
        if (name == "rPh") mInPhonetic = true;
        if (mInPhonetic) return;
        if (name == "t") {
            mInT = true;
            mRunText.clear();
        } else if (name == "r") {
            ++mRuns;
            mRunFont = Font();
            mRunText.clear();
        } else if (name == "rPr") {
            mInRunProps = true;
        } else if (mInRunProps) {
            auto on = [&] {
                std::string_view v = a.Get("val");
                return v.empty() || v == "1" || v == "true";
            };
            if (name == "b") mRunFont.bold = on();
            if (name == "i") mRunFont.italic = on();
            if (name == "strike") mRunFont.strike = on();
            if (name == "u") mRunFont.underline = a.Has("val") ? std::string(a.Get("val")) : "single";
            if (name == "vertAlign") mRunFont.vertAlign = a.Get("val");
            if (name == "color") {
                mRunFont.color = ReadColor(a);
            }
        }
    }
    void End(std::string_view name) {
        if (name == "rPh") {
            mInPhonetic = false;
            return;
        }
        if (mInPhonetic) return;
        if (name == "t") {
            mInT = false;
            DecodeEscapes(mRunText);
            mPlain += mRunText;
            if (mRuns > 0) AppendRun();
            mRunText.clear();
        } else if (name == "rPr") {
            mInRunProps = false;
        }
    }
    void Text(std::string_view t) {
        if (mInT && !mInPhonetic) mRunText += t;
    }
    bool Rich() const { return mRuns > 0; }
    // The whole data element.
    void AppendData(std::string& out) const {
        if (mRuns > 0) {
            out += kRichDataOpen;
            out += mRich;
            out += kRichDataClose;
        } else {
            out += "<Data ss:Type=\"String\">";
            AppendEscaped(out, mPlain);
            out += "</Data>";
        }
    }
    const std::string& Plain() const { return mPlain; }

private:
    void AppendRun() {
        std::string close;
        auto wrap = [&](std::string_view tag) {
            mRich += '<';
            mRich += tag;
            mRich += '>';
            close = "</" + std::string(tag) + ">" + close;
        };
        if (mRunFont.bold) wrap("B");
        if (mRunFont.italic) wrap("I");
        if (!mRunFont.underline.empty() && mRunFont.underline != "none") wrap("U");
        if (mRunFont.strike) wrap("S");
        if (mRunFont.vertAlign == "superscript") wrap("Sup");
        if (mRunFont.vertAlign == "subscript") wrap("Sub");
        std::string color = mStyles ? mStyles->ColorText(mRunFont.color) : std::string();
        mRich += color.empty() ? "<Font>" : "<Font html:Color=\"" + color + "\">";
        AppendEscaped(mRich, mRunText);
        mRich += "</Font>";
        mRich += close;
    }

    const Styles* mStyles;
    std::string mPlain, mRich, mRunText;
    Font mRunFont;
    int mRuns = 0;
    bool mInT = false, mInPhonetic = false, mInRunProps = false;
};

// The shared strings, each kept as its finished data element.
class SharedStringsReader : public XmlHandler {
public:
    SharedStringsReader(const Styles& styles, std::string& arena, std::vector<std::uint64_t>& offsets)
        : mItem(&styles), mArena(arena), mOffsets(offsets) {}
    void Start(std::string_view name, const XmlAttributes& a) override {
        if (name == "si") {
            mInItem = true;
            mItem.Reset();
        } else if (mInItem) {
            mItem.Start(name, a);
        }
    }
    void End(std::string_view name) override {
        if (name == "si") {
            mInItem = false;
            mOffsets.push_back(mArena.size());
            mItem.AppendData(mArena);
        } else if (mInItem) {
            mItem.End(name);
        }
    }
    void Text(std::string_view t) override {
        if (mInItem) mItem.Text(t);
    }

private:
    StringItemBuilder mItem;
    bool mInItem = false;
    std::string& mArena;
    std::vector<std::uint64_t>& mOffsets;
};

// std::atoi, with the usual short run of digits read in place.
int ToInt(const char* text) {
    int value = 0;
    const char* p = text;
    for (int digits = 0; digits < 9 && *p >= '0' && *p <= '9'; ++digits, ++p) value = value * 10 + (*p - '0');
    return *p == '\0' && p != text ? value : std::atoi(text);
}

// Element names compared in place: they are short, and a large worksheet has
// millions of them.
bool Is(std::string_view name, std::string_view literal) {
    if (name.size() != literal.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] != literal[i]) return false;
    return true;
}

enum class CellKind : std::uint8_t { Blank, Number, SharedString, InlineString, FormulaString, Boolean, Error, Date };

// One cell as read, kept small: a large sheet holds a million of them. Its
// row is its row record's; its texts are in the reader's arenas.
struct CellRecord {
    std::uint32_t value = 0;  // offset into the value arena (or the shared string's index)
    std::uint32_t valueLength = 0;
    std::uint32_t formula = 0;  // index into the reader's formula list, when hasFormula
    std::int32_t col = 0;
    std::int32_t xf = 0;
    CellKind kind = CellKind::Blank;
    bool hasFormula = false;
    std::uint16_t arrayRangeLength = 0;  // 0: no array formula
};

struct RowRecord {
    std::int64_t row = 0;
    int xf = 0;
    bool customFormat = false, customHeight = false, hidden = false;
    double height = -1;  // none given: -1 (kept as a number: a large sheet has many rows)
    std::size_t firstCell = 0, cellCount = 0;
};

struct ColumnRecord {
    std::int64_t min = 0, max = 0;
    double width = -1;
    int xf = 0;
    bool hasStyle = false, hidden = false, customWidth = false;
};

struct CfRule {
    std::string type, op;
    int dxf = -1;
    std::vector<std::string> formulas;
};

struct ConditionalFormat {
    std::string sqref;
    std::vector<CfRule> rules;
};

class SheetReader : public XmlHandler {
public:
    SheetReader(Styles& styles, bool date1904) : mStyles(styles), mDate1904(date1904), mInline(&styles) {}

    // A reader of one piece of the rows of sheetData, parsed apart from the
    // rest (see SplitSheetParse): it starts inside sheetData, and the rows
    // before it are not known to it. So a piece after the first must begin
    // with a row that gives its number, and a cell that shares the formula
    // of a range begun in an earlier piece is noted in `pendingShared`, to
    // be translated when the pieces are joined in order.
    struct RowsPiece {
        bool first = false;
    };
    SheetReader(Styles& styles, bool date1904, RowsPiece piece)
        : mStyles(styles), mDate1904(date1904), mInline(&styles), mPiece(true), mFirstPiece(piece.first) {
        mInSheetData = true;
    }

    std::vector<RowRecord> rows;
    std::vector<CellRecord> cells;
    std::vector<ColumnRecord> columns;
    std::vector<std::string> merges;
    std::vector<ConditionalFormat> conditionalFormats;
    std::string values;    // data elements (inline and cached values)
    std::string formulas;  // R1C1 formulas, escaped; an array formula's range stands just before it
    struct FormulaText {
        std::uint32_t offset = 0, length = 0;
    };
    std::vector<FormulaText> formulaTexts;  // one per formula cell, into `formulas`
    std::string defaultColWidth, baseColWidth, defaultRowHeight;
    std::string zoom;
    bool selected = false, noGridlines = false, noZeros = false, rightToLeft = false;
    std::size_t untranslated = 0, formulaCount = 0;
    bool tooLarge = false;

    struct SharedFormula {
        std::int64_t row = 0, col = 0;
        std::string text;
    };
    // A piece's cells that share a formula whose first cell lies before the
    // piece.
    struct PendingShared {
        std::size_t cell = 0;  // index into `cells`
        int index = 0;         // the shared formula's si
        std::int64_t row = 0, col = 0;
    };
    std::vector<PendingShared> pendingShared;
    // A piece that cannot be read apart from the rows before it (its first
    // row does not say its number): its rows must be read in one pass.
    bool needsWholePart = false;

    // Takes in `piece`, read after everything before it: translates its
    // cells that share a formula begun before it (`shared` holds the shared
    // formulas known before the piece, and gets the piece's own), and counts
    // its formulas as this reader's.
    void Adopt(SheetReader& piece, std::unordered_map<int, SharedFormula>& shared);
    // Room for the rows and cells of a piece of `bytes` bytes, so that the
    // lists do not grow by copying themselves (room not filled is never
    // touched, and costs no memory).
    void ReserveFor(std::size_t bytes) {
        rows.reserve(bytes / 128);
        cells.reserve(bytes / 16);
        values.reserve(bytes / 4);
    }
    // Frees the rows and cells once they are written; returns the bytes
    // freed.
    std::size_t ReleaseRows() {
        const std::size_t held = rows.capacity() * sizeof(RowRecord) + cells.capacity() * sizeof(CellRecord) +
                                 values.capacity() + formulas.capacity() +
                                 formulaTexts.capacity() * sizeof(FormulaText);
        // Assigned anew: "= {}" would keep the room.
        rows = std::vector<RowRecord>();
        cells = std::vector<CellRecord>();
        values = std::string();
        formulas = std::string();
        formulaTexts = std::vector<FormulaText>();
        return held;
    }

    void Start(std::string_view name, const XmlAttributes& a) override {
        if (tooLarge) return;
        if (mInCell) {
            StartInCell(name, a);
            return;
        }
        if (Is(name, "c") && mInSheetData) {
            mInCell = true;
            mCell = CellRecord();
            // The cell's attributes in one pass: a large sheet has millions.
            const char* ref = nullptr;
            const char* xf = nullptr;
            const char* type = nullptr;
            a.ForEach([&](std::string_view attribute, const char* value) {
                if (attribute.size() != 1) return;
                if (attribute[0] == 'r' && !ref) ref = value;
                if (attribute[0] == 's' && !xf) xf = value;
                if (attribute[0] == 't' && !type) type = value;
            });
            std::int64_t r = 0, c = 0;
            if (ref && ParseCellRef(ref, r, c)) {
                mCellRow = r;
                mCell.col = static_cast<std::int32_t>(c);
            } else {
                mCellRow = mRow;
                mCell.col = static_cast<std::int32_t>(std::min<std::int64_t>(mLastCol + 1, 16384));
            }
            mLastCol = mCell.col;
            mCell.xf = xf ? ToInt(xf) : 0;
            mType = TypeOf(type ? std::string_view(type) : std::string_view());
            mValueText.clear();
            mFormulaText.clear();
            mFormulaType.clear();
            mFormulaRef.clear();
            mSharedIndex = -1;
            mInline.Reset();
            mHasValue = false;
            mHasInline = false;
            mHasFormulaElement = false;
        } else if (Is(name, "row") && mInSheetData) {
            RowRecord row;
            const char* r = a.Find("r");
            row.row = r ? std::atoll(r) : 0;
            if (row.row < 1) {
                if (mPiece && !mFirstPiece && rows.empty()) needsWholePart = true;
                row.row = mRow + 1;
            }
            mRow = row.row;
            mLastCol = 0;
            row.xf = std::atoi(std::string(a.Get("s")).c_str());
            row.customFormat = Flag(a, "customFormat");
            row.customHeight = Flag(a, "customHeight");
            row.hidden = Flag(a, "hidden");
            if (const char* ht = a.Find("ht"); ht && *ht) row.height = std::strtod(ht, nullptr);
            row.firstCell = cells.size();
            rows.push_back(std::move(row));
        } else if (Is(name, "sheetData")) {
            mInSheetData = true;
        } else if (Is(name, "col")) {
            ColumnRecord col;
            col.min = std::atoll(std::string(a.Get("min")).c_str());
            col.max = std::atoll(std::string(a.Get("max")).c_str());
            if (const char* w = a.Find("width")) col.width = std::strtod(w, nullptr);
            col.hasStyle = a.Has("style");
            col.xf = std::atoi(std::string(a.Get("style")).c_str());
            col.hidden = Flag(a, "hidden");
            col.customWidth = Flag(a, "customWidth");
            if (col.min >= 1 && col.max >= col.min) columns.push_back(col);
        } else if (Is(name, "dimension")) {
            // Room for the cells the sheet says it spans (bounded: the
            // part's word is not trusted), so that the list does not grow
            // by copying itself.
            std::string_view ref = a.Get("ref");
            std::int64_t r1, c1, r2, c2;
            const std::size_t colon = ref.find(':');
            if (colon != std::string_view::npos && ParseCellRef(ref.substr(0, colon), r1, c1) &&
                ParseCellRef(ref.substr(colon + 1), r2, c2)) {
                const std::int64_t spanned = (std::abs(r2 - r1) + 1) * (std::abs(c2 - c1) + 1);
                cells.reserve(static_cast<std::size_t>(std::min<std::int64_t>(spanned, 1 << 22)));
            }
        } else if (Is(name, "sheetFormatPr")) {
            defaultColWidth = a.Get("defaultColWidth");
            baseColWidth = a.Get("baseColWidth");
            defaultRowHeight = a.Get("defaultRowHeight");
        } else if (Is(name, "sheetView") && !mSawView) {
            mSawView = true;
            zoom = a.Get("zoomScale");
            selected = Flag(a, "tabSelected");
            noGridlines = a.Has("showGridLines") && !Flag(a, "showGridLines");
            noZeros = a.Has("showZeros") && !Flag(a, "showZeros");
            rightToLeft = Flag(a, "rightToLeft");
        } else if (Is(name, "mergeCell")) {
            merges.emplace_back(a.Get("ref"));
        } else if (Is(name, "conditionalFormatting")) {
            conditionalFormats.push_back({std::string(a.Get("sqref")), {}});
            mInConditional = true;
        } else if (Is(name, "cfRule") && mInConditional) {
            CfRule rule;
            rule.type = a.Get("type");
            rule.op = a.Get("operator");
            rule.dxf = a.Has("dxfId") ? std::atoi(std::string(a.Get("dxfId")).c_str()) : -1;
            conditionalFormats.back().rules.push_back(std::move(rule));
        } else if (Is(name, "formula") && mInConditional && !conditionalFormats.back().rules.empty()) {
            mInCfFormula = true;
            conditionalFormats.back().rules.back().formulas.emplace_back();
        }
    }

    void End(std::string_view name) override {
        if (mInCell) {
            if (Is(name, "c")) {
                FinishCell();
                mInCell = false;
            } else {
                EndInCell(name);
            }
            return;
        }
        if (Is(name, "row") && !rows.empty()) rows.back().cellCount = cells.size() - rows.back().firstCell;
        if (Is(name, "sheetData")) mInSheetData = false;
        if (Is(name, "conditionalFormatting")) mInConditional = false;
        if (Is(name, "formula")) mInCfFormula = false;
    }

    void Text(std::string_view t) override {
        if (mInCell) {
            if (mInValue) mValueText += t;
            if (mInFormula) mFormulaText += t;
            if (mInInline) mInline.Text(t);
        } else if (mInCfFormula) {
            conditionalFormats.back().rules.back().formulas.back() += t;
        }
    }

private:
    static bool Flag(const XmlAttributes& a, std::string_view name) {
        std::string_view v = a.Get(name);
        return v == "1" || v == "true";
    }

    void StartInCell(std::string_view name, const XmlAttributes& a) {
        if (mInInline) {
            mInline.Start(name, a);
        } else if (Is(name, "v")) {
            mInValue = true;
            mHasValue = true;
        } else if (Is(name, "f")) {
            mInFormula = true;
            mHasFormulaElement = true;
            mFormulaType = a.Get("t");
            mFormulaRef = a.Get("ref");
            if (const char* si = a.Find("si")) mSharedIndex = std::atoi(si);
        } else if (Is(name, "is")) {
            mInInline = true;
            mHasInline = true;
        }
    }

    void EndInCell(std::string_view name) {
        if (mInInline) {
            if (Is(name, "is"))
                mInInline = false;
            else
                mInline.End(name);
        } else if (Is(name, "v")) {
            mInValue = false;
        } else if (Is(name, "f")) {
            mInFormula = false;
        }
    }

    // The value's text, escaped; the data element around it is written
    // from the cell's kind.
    void PutTypedValue(std::string_view value) {
        mCell.value = static_cast<std::uint32_t>(values.size());
        AppendEscaped(values, value);
        mCell.valueLength = static_cast<std::uint32_t>(values.size() - mCell.value);
    }

    void FinishCell() {
        // The value.
        if (mType == ValueType::Shared) {
            if (mHasValue) {
                mCell.kind = CellKind::SharedString;
                mCell.value = static_cast<std::uint32_t>(
                    std::min<unsigned long long>(std::strtoull(mValueText.c_str(), nullptr, 10), UINT32_MAX));
            }
        } else if (mType == ValueType::Inline) {
            if (mHasInline) {
                mCell.kind = CellKind::InlineString;
                mCell.value = static_cast<std::uint32_t>(values.size());
                mInline.AppendData(values);
                mCell.valueLength = static_cast<std::uint32_t>(values.size() - mCell.value);
            }
        } else if (mType == ValueType::FormulaString) {
            if (mHasValue || mHasFormulaElement) {
                mCell.kind = CellKind::FormulaString;
                DecodeEscapes(mValueText);
                PutTypedValue(mValueText);
            }
        } else if (mType == ValueType::Boolean) {
            if (mHasValue) {
                mCell.kind = CellKind::Boolean;
                PutTypedValue(mValueText == "true" || mValueText == "1" ? "1" : "0");
            }
        } else if (mType == ValueType::Error) {
            if (mHasValue) {
                mCell.kind = CellKind::Error;
                PutTypedValue(mValueText);
            }
        } else if (mType == ValueType::Date) {
            if (mHasValue) {
                mCell.kind = CellKind::Date;
                PutTypedValue(IsoDateTime(mValueText));
            }
        } else if (mHasValue && !mValueText.empty()) {
            if (IsDateXf(mCell.xf) &&
                SerialToDateTime(std::strtod(mValueText.c_str(), nullptr), mDate1904, mDateTime)) {
                mCell.kind = CellKind::Date;
                PutTypedValue(mDateTime);
            } else {
                mCell.kind = CellKind::Number;
                PutNumber(mValueText);
            }
        }
        // The formula.
        if (mHasFormulaElement) {
            std::string r1c1;
            bool have = false;
            if (mFormulaType == "shared" && mSharedIndex >= 0) {
                if (!mFormulaText.empty()) {
                    // The first cell of the range: its formula is the one
                    // every cell of the range shares.
                    mShared[mSharedIndex] = {mCellRow, mCell.col, mFormulaText};
                    have = true;
                    if (!ToR1C1(mFormulaText, mCellRow, mCell.col, r1c1)) ++untranslated;
                } else if (auto it = mShared.find(mSharedIndex); it != mShared.end()) {
                    have = true;
                    if (!TranslateSharedA1Formula(it->second.text, it->second.row, it->second.col, mCellRow, mCell.col,
                                                  r1c1))
                        ++untranslated;
                } else if (mPiece && !mFirstPiece) {
                    // Its first cell may be in an earlier piece: translated
                    // when the pieces are joined.
                    mCell.hasFormula = true;
                    mCell.formula = static_cast<std::uint32_t>(formulaTexts.size());
                    formulaTexts.push_back({});
                    pendingShared.push_back({cells.size(), mSharedIndex, mCellRow, mCell.col});
                }
            } else if (!mFormulaText.empty()) {
                have = true;
                if (!ToR1C1(mFormulaText, mCellRow, mCell.col, r1c1)) ++untranslated;
                if (mFormulaType == "array") {
                    const std::string range = ArrayRange(mFormulaRef);
                    formulas += range;
                    mCell.arrayRangeLength = static_cast<std::uint16_t>(range.size());
                }
            }
            if (have) {
                ++formulaCount;
                mCell.hasFormula = true;
                mCell.formula = static_cast<std::uint32_t>(formulaTexts.size());
                const std::size_t at = formulas.size();
                AppendEscaped(formulas, r1c1);
                formulaTexts.push_back(
                    {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(formulas.size() - at)});
            }
        }
        // Offsets into the arenas are kept in 32 bits: past that, the
        // worksheet is refused (the part caps keep it from happening).
        if (values.size() > UINT32_MAX || formulas.size() > UINT32_MAX) {
            tooLarge = true;
            return;
        }
        cells.push_back(mCell);
    }

    enum class ValueType : std::uint8_t { Other, Shared, Inline, FormulaString, Boolean, Error, Date };

    // A cell's t attribute; an unknown one reads as a number.
    static ValueType TypeOf(std::string_view t) {
        if (t == "s") return ValueType::Shared;
        if (t == "inlineStr") return ValueType::Inline;
        if (t == "str") return ValueType::FormulaString;
        if (t == "b") return ValueType::Boolean;
        if (t == "e") return ValueType::Error;
        if (t == "d") return ValueType::Date;
        return ValueType::Other;
    }

    // Whether cell format `xf` shows dates, asked once per format.
    bool IsDateXf(int xf) {
        constexpr int kRemembered = 1 << 16;
        if (xf < 0 || xf >= kRemembered) return mStyles.IsDateFormat(xf);
        const auto at = static_cast<std::size_t>(xf);
        if (at >= mDateXf.size()) mDateXf.resize(at + 1, -1);
        if (mDateXf[at] < 0) mDateXf[at] = mStyles.IsDateFormat(xf) ? 1 : 0;
        return mDateXf[at] == 1;
    }

    // A number's text in the form NumberText gives, without the copies for
    // the usual number that has no exponent.
    void PutNumber(const std::string& v) {
        if (v.find_first_of("eE") != std::string::npos) {
            PutTypedValue(NumberText(v));
            return;
        }
        std::string_view mantissa(v);
        if (mantissa.find('.') != std::string_view::npos) {
            while (!mantissa.empty() && mantissa.back() == '0') mantissa.remove_suffix(1);
            if (!mantissa.empty() && mantissa.back() == '.') mantissa.remove_suffix(1);
        }
        PutTypedValue(mantissa.empty() ? std::string_view(v) : mantissa);
    }

    // An array formula's range, relative to its first cell ("RC:R[4]C").
    std::string ArrayRange(std::string_view ref) const {
        std::size_t colon = ref.find(':');
        std::int64_t r1 = mCellRow, c1 = mCell.col, r2 = mCellRow, c2 = mCell.col;
        if (colon == std::string_view::npos) {
            ParseCellRef(ref, r1, c1);
            r2 = r1;
            c2 = c1;
        } else {
            ParseCellRef(ref.substr(0, colon), r1, c1);
            ParseCellRef(ref.substr(colon + 1), r2, c2);
        }
        auto part = [&](std::int64_t r, std::int64_t c) {
            std::string out = "R";
            if (r != mCellRow) out += "[" + std::to_string(r - mCellRow) + "]";
            out += "C";
            if (c != mCell.col) out += "[" + std::to_string(c - mCell.col) + "]";
            return out;
        };
        std::string out = part(r1, c1);
        if (r2 != r1 || c2 != c1) out += ":" + part(r2, c2);
        return out;
    }

    // A number as the application writes it in its 2003 files. What it
    // stored itself stands as it is; other writers' forms are brought to
    // the application's: no trailing zeros after the point ("1.0" is 1), a
    // whole exponent below 15 written out ("1.03434343E8" is 103434343),
    // and an exponent with its sign ("1.5E+22").
    static std::string NumberText(const std::string& v) {
        std::string out = v;
        const std::size_t e = out.find_first_of("eE");
        std::string mantissa = out.substr(0, e);
        if (mantissa.find('.') != std::string::npos) {
            while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
            if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
        }
        if (e == std::string::npos) return mantissa.empty() ? v : mantissa;
        std::string exponent = out.substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        const int power = std::atoi(exponent.c_str());
        if (!negative && power < 15) {
            const double value = std::strtod(v.c_str(), nullptr);
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
            if (ec == std::errc()) return std::string(buf, end);
        }
        return mantissa + (negative ? "E-" : "E+") + exponent;
    }

    // An ISO 8601 date of a t="d" cell, as the 2003 format writes it.
    static std::string IsoDateTime(const std::string& v) {
        int y = 1899, mo = 12, d = 31, h = 0, mi = 0;
        double s = 0;
        std::string text = v;
        if (text.find('-') != std::string::npos) {
            std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d);
            std::size_t t = text.find('T');
            if (t != std::string::npos) std::sscanf(text.c_str() + t + 1, "%d:%d:%lf", &h, &mi, &s);
        } else {
            std::sscanf(text.c_str(), "%d:%d:%lf", &h, &mi, &s);
        }
        int ms = static_cast<int>(std::lround((s - std::floor(s)) * 1000));
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi,
                      static_cast<int>(std::floor(s)), ms);
        return buf;
    }

    Styles& mStyles;
    bool mDate1904;
    StringItemBuilder mInline;
    bool mPiece = false, mFirstPiece = false;
    bool mInSheetData = false, mInCell = false, mInValue = false, mInFormula = false, mInInline = false;
    bool mInConditional = false, mInCfFormula = false, mSawView = false;
    bool mHasValue = false, mHasInline = false, mHasFormulaElement = false;
    std::int64_t mRow = 0, mLastCol = 0;
    std::uint64_t mAdoptedValues = 0, mAdoptedFormulas = 0;
    CellRecord mCell;
    std::int64_t mCellRow = 0;
    ValueType mType = ValueType::Other;
    std::string mValueText, mFormulaText, mFormulaType, mFormulaRef;
    std::string mDateTime;
    std::vector<signed char> mDateXf;  // per cell format: -1 not asked yet, 1 dates, 0 not
    int mSharedIndex = -1;
    std::unordered_map<int, SharedFormula> mShared;
};

void SheetReader::Adopt(SheetReader& piece, std::unordered_map<int, SharedFormula>& shared) {
    // The cells that share a formula begun before the piece, in the order
    // a reading in one pass would have met them.
    for (const PendingShared& p : piece.pendingShared) {
        CellRecord& cell = piece.cells[p.cell];
        auto it = shared.find(p.index);
        if (it == shared.end()) {
            cell.hasFormula = false;
            continue;
        }
        std::string r1c1;
        if (!TranslateSharedA1Formula(it->second.text, it->second.row, it->second.col, p.row, p.col, r1c1))
            ++untranslated;
        ++formulaCount;
        const std::size_t at = piece.formulas.size();
        AppendEscaped(piece.formulas, r1c1);
        piece.formulaTexts[cell.formula] = {static_cast<std::uint32_t>(at),
                                            static_cast<std::uint32_t>(piece.formulas.size() - at)};
    }
    piece.pendingShared.clear();
    for (const auto& [index, formula] : piece.mShared) shared[index] = formula;
    untranslated += piece.untranslated;
    formulaCount += piece.formulaCount;
    // The arenas of one reading in one pass are kept to 32-bit offsets.
    mAdoptedValues += piece.values.size();
    mAdoptedFormulas += piece.formulas.size();
    if (piece.tooLarge || mAdoptedValues > UINT32_MAX || mAdoptedFormulas > UINT32_MAX) tooLarge = true;
}

// Gives memory freed on this thread but taken by another back to the
// system: the allocator keeps it otherwise (the pieces of rows are read on
// other threads and freed here as their rows are written).
void ReturnFreedMemory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the rows of a large worksheet part on several threads: the
// inflated text is cut before row start tags into pieces of about a
// megabyte, each piece is parsed by a parser of its own, and the pieces'
// rows are joined in order. Everything before the rows and after them goes
// through the one reader the part would have had.
//
// The cut is made only where it cannot change what is read, and checked:
// there is no cut when anything before sheetData could hide markup (a
// comment, a processing instruction, a document type, an encoding other
// than UTF-8), and every piece must be well-formed on its own, so a cut
// inside a comment, a CDATA section or a processing instruction (the only
// places other than markup where "<row" can stand) leaves the piece before
// it unfinished and fails it. A piece after the first must begin with a row
// that gives its number. When any of this fails, the part is read again in
// one pass, so that what is read and every message are those of that pass.
class SplitSheetParse {
public:
    SplitSheetParse(Styles& styles, bool date1904, SheetReader& main, const std::string& shownPart,
                    std::size_t pieceSize, unsigned workers)
        : mStyles(styles),
          mDate1904(date1904),
          mMain(main),
          mMainStream(main, shownPart),
          mPart(shownPart),
          mPieceSize(pieceSize),
          mWorkerCount(std::max(1u, workers)) {}
    ~SplitSheetParse() { StopWorkers(); }
    SplitSheetParse(const SplitSheetParse&) = delete;
    SplitSheetParse& operator=(const SplitSheetParse&) = delete;

    // Takes the next inflated piece of the part.
    Result Feed(const char* data, std::size_t size, bool last) {
        switch (mPhase) {
        case Phase::Whole:
        case Phase::After: return mMainStream.Feed(data, size, last);
        case Phase::Before: mPending.append(data, size); return FeedBefore(last);
        case Phase::Rows: mPending.append(data, size); return FeedRows(last);
        }
        return Result::Success();
    }

    // After the part is read with the outcome `streamed`: true when `main`
    // holds what a reading in one pass would hold (and `streamed` is that
    // reading's outcome); false when the part must be read again in one pass.
    bool Finish(const Result& streamed) {
        StopWorkers();
        if (mPhase == Phase::Whole) return true;
        if (mPieces.empty() || !streamed || mFailed || mPhase != Phase::After) return false;
        if (!mMain.rows.empty() || !mMain.cells.empty()) return false;  // rows after sheetData
        std::unordered_map<int, SheetReader::SharedFormula> shared;
        for (auto& piece : mPieces) mMain.Adopt(*piece, shared);
        return true;
    }

    // The pieces read, in order, once Finish has taken them in.
    std::vector<std::unique_ptr<SheetReader>> TakePieces() { return std::move(mPieces); }

    // How many pieces the rows were read in (0: in one pass).
    std::size_t Pieces() const { return mPhase == Phase::Whole ? 0 : mPieces.size(); }

private:
    enum class Phase { Before, Rows, After, Whole };

    // Hands what is held to the one reader, which takes the rest as it comes.
    Result Whole(bool last) {
        mPhase = Phase::Whole;
        std::string held = std::move(mPending);
        mPending = std::string();
        return mMainStream.Feed(held.data(), held.size(), last);
    }

    Result FeedBefore(bool last) {
        constexpr std::string_view kOpen = "<sheetData";
        const std::size_t open = mPending.find(kOpen);
        const std::size_t close = open == std::string::npos ? open : mPending.find('>', open);
        if (close == std::string::npos) {
            // Parts put little before their rows.
            if (last || mPending.size() > (std::size_t(4) << 20)) return Whole(last);
            return Result::Success();
        }
        const std::string_view before(mPending.data(), open);
        if (!IsXmlSpace(mPending[open + kOpen.size()]) && mPending[open + kOpen.size()] != '>') return Whole(last);
        if (mPending[close - 1] == '/' || !PlainUtf8Prolog(before)) return Whole(last);
        if (Result r = mMainStream.Feed(mPending.data(), close + 1, false); !r) return r;
        mPending.erase(0, close + 1);
        mPhase = Phase::Rows;
        return FeedRows(last);
    }

    // Whether the text before sheetData holds nothing but elements after
    // the XML declaration, which declares UTF-8 if anything.
    static bool PlainUtf8Prolog(std::string_view text) {
        std::size_t from = 0;
        if (text.substr(0, 3) == "\xEF\xBB\xBF") from = 3;
        if (text.substr(from, 5) == "<?xml") {
            const std::size_t end = text.find("?>", from);
            if (end == std::string_view::npos) return false;
            const std::string_view declaration = text.substr(from, end - from);
            if (const std::size_t e = declaration.find("encoding"); e != std::string_view::npos) {
                std::size_t q = declaration.find_first_of("\"'", e);
                if (q == std::string_view::npos) return false;
                const std::size_t qEnd = declaration.find(declaration[q], q + 1);
                if (qEnd == std::string_view::npos) return false;
                std::string name(declaration.substr(q + 1, qEnd - q - 1));
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name != "utf-8" && name != "utf8") return false;
            }
            from = end + 2;
        }
        return text.find("<!", from) == std::string_view::npos && text.find("<?", from) == std::string_view::npos;
    }

    Result FeedRows(bool last) {
        if (mFailed) return Stop();
        // The end of sheetData ends the rows.
        constexpr std::string_view kClose = "</sheetData";
        std::size_t end =
            Find(kClose, kClose.find('D'), mSearchedEnd > kClose.size() ? mSearchedEnd - kClose.size() : 0);
        bool ended = false;
        if (end != std::string::npos) {
            std::size_t gt = end + kClose.size();
            while (gt < mPending.size() && IsXmlSpace(mPending[gt])) ++gt;
            if (gt < mPending.size() && mPending[gt] != '>') return mPieces.empty() ? Whole(last) : Stop();
            ended = gt < mPending.size();  // else its end has not come yet
        }
        mSearchedEnd = end != std::string::npos ? end : mPending.size();
        const std::size_t limit = end != std::string::npos ? end : mPending.size();
        // Pieces of about the piece size, each cut before a row.
        std::size_t from = 0;
        for (std::size_t cut; (cut = NextCut(from + mPieceSize, limit)) != std::string::npos; from = cut)
            Dispatch(mPending.substr(from, cut - from));
        if (ended) {
            if (mPieces.empty()) return Whole(last);
            Dispatch(mPending.substr(from, end - from));
            std::string rest = mPending.substr(end);
            mPending = std::string();
            mPhase = Phase::After;
            return mMainStream.Feed(rest.data(), rest.size(), last);
        }
        if (last) return mPieces.empty() ? Whole(last) : Stop();
        mPending.erase(0, from);
        mSearchedEnd -= from;
        mCutFrom = mCutFrom > from ? mCutFrom - from : 0;
        // Rows without numbers, or one row that long: no cut.
        if (mPending.size() > std::max(8 * mPieceSize, std::size_t(8) << 20))
            return mPieces.empty() ? Whole(last) : Stop();
        return Result::Success();
    }

    // The first `what` in mPending at or after `from`, or npos. Searched
    // from its letter `anchor`, one that is rare in a part (the capital of
    // "sheetData"): a part has a "<" every few bytes, which makes a search
    // from the first letter stop at each.
    std::size_t Find(std::string_view what, std::size_t anchor, std::size_t from) const {
        const char* text = mPending.data();
        const std::size_t size = mPending.size();
        for (std::size_t at = from + anchor; at < size;) {
            const void* found = std::memchr(text + at, what[anchor], size - at);
            if (!found) break;
            const auto hit = static_cast<std::size_t>(static_cast<const char*>(found) - text);
            const std::size_t start = hit - anchor;
            if (start + what.size() <= size && std::string_view(text + start, what.size()) == what) return start;
            at = hit + 1;
        }
        return std::string::npos;
    }

    // Where the first row at or after `at` and before `limit` begins that
    // can start a piece (its start tag held whole, with an r attribute), or
    // npos.
    std::size_t NextCut(std::size_t at, std::size_t limit) {
        constexpr std::string_view kRow = "<row";
        for (at = std::max(at, mCutFrom); at < limit; ++at) {
            at = mPending.find(kRow, at);
            if (at == std::string::npos || at >= limit) break;
            const std::size_t after = at + kRow.size();
            const std::size_t tagEnd = mPending.find('>', after);
            if (tagEnd == std::string::npos || tagEnd >= limit) {
                mCutFrom = at;  // looked at again when more has come
                return std::string::npos;
            }
            const char next = mPending[after];
            if (!IsXmlSpace(next) && next != '>' && next != '/') continue;
            if (HasNumber(std::string_view(mPending).substr(after, tagEnd - after))) return at;
        }
        mCutFrom = limit >= kRow.size() ? limit - kRow.size() : 0;
        return std::string::npos;
    }

    // Whether a row's attributes name an r attribute.
    static bool HasNumber(std::string_view attributes) {
        for (std::size_t i = 1; i < attributes.size(); ++i) {
            if (attributes[i] != 'r' || !IsXmlSpace(attributes[i - 1])) continue;
            std::size_t j = i + 1;
            while (j < attributes.size() && IsXmlSpace(attributes[j])) ++j;
            if (j < attributes.size() && attributes[j] == '=') return true;
        }
        return false;
    }

    // Gives up the cutting: the reading stops here, to be done again in one
    // pass.
    Result Stop() {
        mFailed = true;
        return Result::Failure(Result::Status::BadData, "part " + mPart + " is read again in one pass");
    }

    void Dispatch(std::string text) {
        if (mWorkers.empty())
            for (unsigned i = 0; i < mWorkerCount; ++i) mWorkers.emplace_back([this] { Work(); });
        std::unique_lock lock(mMutex);
        mRoom.wait(lock, [&] { return mQueue.size() < mWorkerCount || mFailed; });
        mQueue.push_back({mPieces.size(), std::move(text)});
        mPieces.emplace_back();
        mReady.notify_one();
    }

    void Work() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mMutex);
                mReady.wait(lock, [&] { return !mQueue.empty() || mClosing; });
                if (mQueue.empty()) return;
                job = std::move(mQueue.front());
                mQueue.pop_front();
            }
            mRoom.notify_one();
            if (mFailed) continue;
            try {
                auto reader = std::make_unique<SheetReader>(mStyles, mDate1904, SheetReader::RowsPiece{job.index == 0});
                reader->ReserveFor(job.text.size());
                {
                    // The piece's rows, under an element of its own.
                    constexpr std::string_view kOpen = "<rows>", kClose = "</rows>";
                    XmlStream stream(*reader, mPart);
                    bool ok = stream.Feed(kOpen.data(), kOpen.size(), false) &&
                              stream.Feed(job.text.data(), job.text.size(), false) &&
                              stream.Feed(kClose.data(), kClose.size(), true);
                    if (!ok || reader->needsWholePart) mFailed = true;
                }
                job.text = std::string();
                std::lock_guard lock(mMutex);
                mPieces[job.index] = std::move(reader);
            } catch (...) {
                // Read again in one pass, where a lasting fault shows itself.
                mFailed = true;
            }
            if (mFailed) mRoom.notify_all();
        }
    }

    void StopWorkers() {
        {
            std::lock_guard lock(mMutex);
            mClosing = true;
        }
        mReady.notify_all();
        for (std::thread& worker : mWorkers) worker.join();
        mWorkers.clear();
    }

    struct Job {
        std::size_t index = 0;
        std::string text;
    };

    Styles& mStyles;
    bool mDate1904;
    SheetReader& mMain;
    XmlStream mMainStream;
    std::string mPart;
    std::size_t mPieceSize;
    unsigned mWorkerCount;
    Phase mPhase = Phase::Before;
    std::string mPending;
    std::size_t mSearchedEnd = 0;  // "</sheetData" is not in mPending before this
    std::size_t mCutFrom = 0;      // no row can start a piece in mPending before this

    std::mutex mMutex;
    std::condition_variable mReady, mRoom;
    std::deque<Job> mQueue;
    std::vector<std::unique_ptr<SheetReader>> mPieces;  // by index; filled as the pieces are read
    std::atomic<bool> mFailed{false};
    bool mClosing = false;
    std::vector<std::thread> mWorkers;
};

std::string_view DataOpen(CellKind kind) {
    switch (kind) {
    case CellKind::Number: return "<Data ss:Type=\"Number\">";
    case CellKind::Boolean: return "<Data ss:Type=\"Boolean\">";
    case CellKind::Error: return "<Data ss:Type=\"Error\">";
    case CellKind::Date: return "<Data ss:Type=\"DateTime\">";
    default: return "<Data ss:Type=\"String\">";
    }
}

// A length in points as the 2003 format writes it ("54.75", "119").
std::string PointsText(double points) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", points);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The widest digit of the normal font, in pixels, by which column widths
// are counted; the widths below are the ones the application writes in its
// 2003 files, where a pixel counts as a point.
int MaxDigitWidth(const Font& font) { return font.name == "Verdana" ? 7 : 6; }

// A column width in characters as points.
double WidthPoints(double chars, int digit) {
    return std::trunc(((256 * chars + std::trunc(128.0 / digit)) / 256) * digit);
}

// A range list ("A1:B2 C3") in absolute R1C1 notation ("R1C1:R2C2,R3C3").
std::string RangeListR1C1(std::string_view sqref) {
    std::string out;
    std::size_t at = 0;
    while (at < sqref.size()) {
        std::size_t space = sqref.find(' ', at);
        if (space == std::string_view::npos) space = sqref.size();
        std::string_view piece = sqref.substr(at, space - at);
        at = space + 1;
        if (piece.empty()) continue;
        if (!out.empty()) out += ',';
        std::size_t colon = piece.find(':');
        std::int64_t r1, c1, r2, c2;
        auto one = [](std::int64_t r, std::int64_t c) { return "R" + std::to_string(r) + "C" + std::to_string(c); };
        if (colon == std::string_view::npos) {
            if (ParseCellRef(piece, r1, c1)) out += one(r1, c1);
        } else if (ParseCellRef(piece.substr(0, colon), r1, c1) && ParseCellRef(piece.substr(colon + 1), r2, c2)) {
            out += one(r1, c1) + ":" + one(r2, c2);
        }
    }
    return out;
}

std::string_view QualifierOf(std::string_view op) {
    static const std::pair<std::string_view, std::string_view> ops[] = {{"between", "Between"},
                                                                        {"notBetween", "NotBetween"},
                                                                        {"equal", "Equal"},
                                                                        {"notEqual", "NotEqual"},
                                                                        {"greaterThan", "Greater"},
                                                                        {"lessThan", "Less"},
                                                                        {"greaterThanOrEqual", "GreaterOrEqual"},
                                                                        {"lessThanOrEqual", "LessOrEqual"}};
    for (const auto& [from, to] : ops)
        if (from == op) return to;
    return {};
}

}  // namespace

bool ParseCellRef(std::string_view ref, std::int64_t& row, std::int64_t& col) {
    std::size_t i = 0;
    if (i < ref.size() && ref[i] == '$') ++i;
    std::int64_t c = 0;
    std::size_t letters = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        c = c * 26 + ((ref[i] | 0x20) - 'a' + 1);
        ++i;
        if (++letters > 3) return false;
    }
    if (i < ref.size() && ref[i] == '$') ++i;
    std::int64_t r = 0;
    std::size_t digits = 0;
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        r = r * 10 + (ref[i] - '0');
        ++i;
        if (++digits > 7) return false;
    }
    if (i != ref.size() || letters == 0 || digits == 0 || r < 1 || c < 1) return false;
    row = r;
    col = c;
    return true;
}

bool SerialToDateTime(double serial, bool date1904, std::string& out) {
    if (!(serial >= 0) || serial > 2958465.999999) return false;
    double days = std::floor(serial);
    long long ms = std::llround((serial - days) * 86400000.0);
    if (ms >= 86400000) {
        days += 1;
        ms -= 86400000;
    }
    int y, m, d;
    const long long whole = static_cast<long long>(days);
    if (!date1904 && whole == 60) {
        // The day the 1900 date system counts but the calendar never had.
        y = 1900, m = 2, d = 29;
    } else if (!date1904 && whole == 0) {
        y = 1899, m = 12, d = 31;
    } else {
        // Days since 1970-01-01 of the serial, then the civil date.
        long long z = date1904 ? whole - 24107 : (whole < 60 ? whole - 25568 : whole - 25569);
        z += 719468;
        const long long era = (z >= 0 ? z : z - 146096) / 146097;
        const long long doe = z - era * 146097;
        const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const long long mp = (5 * doy + 2) / 153;
        d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    }
    if (y > 9999) {
        char wide[96];
        std::snprintf(wide, sizeof wide, "%04d-%02d-%02dT%02lld:%02lld:%02lld.%03lld", y, m, d, ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        out = wide;
        return true;
    }
    char buf[24];
    // The same form, without the formatting machinery: a large sheet holds
    // many dates.
    auto put = [&buf](std::size_t at, long long value, int width) {
        for (int k = width - 1; k >= 0; --k) {
            buf[at + static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    };
    put(0, y, 4);
    buf[4] = '-';
    put(5, m, 2);
    buf[7] = '-';
    put(8, d, 2);
    buf[10] = 'T';
    put(11, ms / 3600000, 2);
    buf[13] = ':';
    put(14, ms / 60000 % 60, 2);
    buf[16] = ':';
    put(17, ms / 1000 % 60, 2);
    buf[19] = '.';
    put(20, ms % 1000, 3);
    out.assign(buf, 23);
    return true;
}

void DecodeEscapes(std::string& text) {
    if (text.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto hex = [&](std::size_t at) {
            for (std::size_t k = at; k < at + 4; ++k)
                if (!std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
            return true;
        };
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && text[i + 6] == '_' && hex(i + 2)) {
            AppendUtf8(static_cast<char32_t>(std::strtoul(text.substr(i + 2, 4).c_str(), nullptr, 16)), out);
            i += 6;
        } else {
            out += text[i];
        }
    }
    text = std::move(out);
}

Result MakeWorksheetText(const SheetSources& src, const SheetEntry& sheet, std::string& text,
                         std::vector<std::string>& warnings, SheetTextLayout* layout) {
    const ZipPackage& pkg = *src.package;
    std::optional<Progress> progress;
    if (src.progress) progress.emplace(src.progress);
    std::uint64_t inflated = 0;  // by this conversion, against the total cap
    // Streams a part through its reader as it inflates.
    const auto ParsePart = [&](const std::string& part, XmlHandler& handler) {
        XmlStream stream(handler, "/" + part);
        return pkg.Stream(
            part,
            [&](const char* p, std::size_t n, bool last) {
                if (progress) progress->Poll();
                return stream.Feed(p, n, last);
            },
            &inflated);
    };
    Styles styles;
    {
        std::string stylesXml, themeXml;
        if (!src.themePart.empty() && pkg.Has(src.themePart))
            if (Result r = pkg.Read(src.themePart, themeXml, &inflated); !r) return r;
        if (!src.stylesPart.empty())
            if (Result r = pkg.Read(src.stylesPart, stylesXml, &inflated); !r) return r;
        if (Result r = styles.Parse(stylesXml, "/" + src.stylesPart, themeXml, "/" + src.themePart); !r) return r;
    }
    std::string strings;
    std::vector<std::uint64_t> stringOffsets;
    if (!src.sharedStringsPart.empty()) {
        SharedStringsReader reader(styles, strings, stringOffsets);
        if (Result r = ParsePart(src.sharedStringsPart, reader); !r) return r;
    }
    std::optional<SheetReader> read(std::in_place, styles, src.date1904);
    std::vector<std::unique_ptr<SheetReader>> pieces;  // the rows, when read in pieces
    {
        // A large worksheet's rows are read on the processors there are
        // (in pieces, which also lets the rows be freed as they are
        // written); its inflating keeps a thread of its own.
        const unsigned processors = std::thread::hardware_concurrency();
        const std::uint64_t inflatedBefore = inflated;
        bool done = false;
        {
            SplitSheetParse split(styles, src.date1904, *read, "/" + sheet.part,
                                  src.splitPieceSize > 0 ? src.splitPieceSize : std::size_t(1) << 20,
                                  std::clamp(processors, 2u, 4u));
            Result r = pkg.Stream(
                sheet.part,
                [&](const char* p, std::size_t n, bool last) {
                    if (progress) progress->Poll();
                    return split.Feed(p, n, last);
                },
                &inflated);
            if (split.Finish(r)) {
                if (src.piecesRead) *src.piecesRead = split.Pieces();
                if (!r) return r;
                done = true;
                pieces = split.TakePieces();
            }
        }
        if (!done) {
            if (src.piecesRead) *src.piecesRead = 0;
            inflated = inflatedBefore;
            read.emplace(styles, src.date1904);
            if (Result r = ParsePart(sheet.part, *read); !r) return r;
        }
    }
    SheetReader& reader = *read;
    // Where the rows and cells stand: the pieces in order, or the reader.
    std::vector<SheetReader*> holders;
    for (auto& piece : pieces) holders.push_back(piece.get());
    if (holders.empty()) holders.push_back(&reader);
    // The rows in the order they are written: a row record of a holder, or
    // (holder kAdded) one added below.
    struct RowAt {
        std::uint32_t holder = 0;
        std::uint32_t index = 0;
    };
    const auto kAdded = static_cast<std::uint32_t>(holders.size());
    std::vector<RowRecord> addedRows;
    std::vector<RowAt> order;
    {
        std::size_t count = 0;
        for (const SheetReader* h : holders) count += h->rows.size();
        order.reserve(count);
        for (std::uint32_t h = 0; h < holders.size(); ++h)
            for (std::uint32_t i = 0; i < holders[h]->rows.size(); ++i) order.push_back({h, i});
    }
    auto rowOf = [&](RowAt at) -> const RowRecord& {
        return at.holder == kAdded ? addedRows[at.index] : holders[at.holder]->rows[at.index];
    };
    // Every cell read, in order, with the holder it is in.
    auto forEachCell = [&](auto&& f) {
        for (const SheetReader* h : holders)
            for (const CellRecord& c : h->cells) f(c);
    };

    if (reader.tooLarge)
        return Result::Failure(Result::Status::BadData, "worksheet '" + sheet.name + "' is too large to convert");

    // Merges: the first cell of each area carries its extent.
    struct Merge {
        std::int64_t across = 0, down = 0;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Merge> merges;
    for (const std::string& ref : reader.merges) {
        std::size_t colon = ref.find(':');
        std::int64_t r1, c1, r2, c2;
        if (colon == std::string::npos || !ParseCellRef(std::string_view(ref).substr(0, colon), r1, c1) ||
            !ParseCellRef(std::string_view(ref).substr(colon + 1), r2, c2))
            continue;
        merges[{std::min(r1, r2), std::min(c1, c2)}] = {std::abs(c2 - c1), std::abs(r2 - r1)};
    }
    // Merged areas in rows that the part does not hold get an empty row,
    // where their first cell is written.
    if (!merges.empty()) {
        std::vector<std::int64_t> present;
        present.reserve(order.size());
        for (RowAt at : order) present.push_back(rowOf(at).row);
        std::sort(present.begin(), present.end());
        const std::size_t held = present.size();
        bool added = false;
        for (const auto& [at, merge] : merges)
            if (!std::binary_search(present.begin(), present.begin() + static_cast<std::ptrdiff_t>(held), at.first) &&
                (present.size() == held || present.back() != at.first)) {
                // Merges come in row order: a row added for one is the last.
                present.push_back(at.first);
                RowRecord row;
                row.row = at.first;
                order.push_back({kAdded, static_cast<std::uint32_t>(addedRows.size())});
                addedRows.push_back(row);
                added = true;
            }
        if (added)
            std::stable_sort(order.begin(), order.end(), [&](RowAt a, RowAt b) { return rowOf(a).row < rowOf(b).row; });
    }

    // Within a merged area the application keeps the first cell only (the
    // others are written when they hold a value), and gives that cell the
    // area's outline borders.
    std::map<std::int64_t, std::vector<std::pair<std::int64_t, std::int64_t>>> coveredSpans;
    std::map<std::pair<std::int64_t, std::int64_t>, int> mergedXf;
    if (!merges.empty()) {
        std::map<std::pair<std::int64_t, std::int64_t>, int> xfAt;
        for (const auto& [at, merge] : merges) {
            xfAt[at] = 0;
            xfAt[{at.first, at.second + merge.across}] = 0;
            xfAt[{at.first + merge.down, at.second}] = 0;
        }
        // Spans are kept for the rows the part holds, and at most a few
        // million of them (merged areas from outside input may overlap
        // without end); past that, covered cells are written as they are.
        std::vector<std::int64_t> rowNumbers;
        for (RowAt at : order) rowNumbers.push_back(rowOf(at).row);
        std::sort(rowNumbers.begin(), rowNumbers.end());
        std::size_t budget = std::size_t(1) << 22;
        for (const auto& [at, merge] : merges) {
            for (auto r = std::lower_bound(rowNumbers.begin(), rowNumbers.end(), at.first);
                 r != rowNumbers.end() && *r <= at.first + merge.down && budget > 0; ++r, --budget)
                coveredSpans[*r].push_back({*r == at.first ? at.second + 1 : at.second, at.second + merge.across});
        }
        // Only the rows with a corner are looked through.
        std::vector<std::int64_t> cornerRows;
        for (const auto& [at, xf] : xfAt) cornerRows.push_back(at.first);
        std::sort(cornerRows.begin(), cornerRows.end());
        for (RowAt at : order) {
            if (at.holder == kAdded) continue;
            const RowRecord& row = rowOf(at);
            if (!std::binary_search(cornerRows.begin(), cornerRows.end(), row.row)) continue;
            const std::vector<CellRecord>& cells = holders[at.holder]->cells;
            for (std::size_t i = row.firstCell; i < row.firstCell + row.cellCount && i < cells.size(); ++i)
                if (auto it = xfAt.find({row.row, cells[i].col}); it != xfAt.end()) it->second = cells[i].xf;
        }
        for (const auto& [at, merge] : merges)
            mergedXf[at] = styles.MergedAreaXf(xfAt[at], xfAt[{at.first, at.second + merge.across}],
                                               xfAt[{at.first + merge.down, at.second}]);
    }
    auto covered = [&](std::int64_t row, std::int64_t col) {
        if (coveredSpans.empty()) return false;
        auto it = coveredSpans.find(row);
        if (it == coveredSpans.end()) return false;
        for (const auto& [from, to] : it->second)
            if (col >= from && col <= to) return true;
        return false;
    };

    // Column styles: the style a cell without one of its own shows.
    std::int64_t tableXf = 0;
    bool tableStyled = false;
    std::vector<ColumnRecord> columns;
    for (const ColumnRecord& c : reader.columns) {
        if (c.max >= 16384 && c.hasStyle) {
            tableXf = c.xf;
            tableStyled = true;
            ColumnRecord kept = c;
            kept.max = std::min<std::int64_t>(c.max, 16384);
            if (c.hidden) columns.push_back(kept);
            continue;
        }
        columns.push_back(c);
    }
    auto columnXfOf = [&](std::int64_t col) -> int {
        for (const ColumnRecord& c : reader.columns)
            if (col >= c.min && col <= c.max && c.hasStyle) return c.xf;
        return tableStyled ? static_cast<int>(tableXf) : 0;
    };
    // Looked up once per column, not once per cell.
    std::vector<int> xfOfColumn;
    std::vector<bool> knownColumn;
    auto columnXf = [&](std::int64_t col) -> int {
        if (col < 1 || col > 16384) return columnXfOf(col);
        const auto at = static_cast<std::size_t>(col);
        if (at >= knownColumn.size()) {
            knownColumn.resize(at + 1);
            xfOfColumn.resize(at + 1);
        }
        if (!knownColumn[at]) {
            xfOfColumn[at] = columnXfOf(col);
            knownColumn[at] = true;
        }
        return xfOfColumn[at];
    };

    // Style IDs are given in the order the cells are written, so the block
    // is written first with every style the worksheet uses.
    std::unordered_map<int, std::string> idOfXf;
    std::vector<const std::string*> idOfSmallXf;  // the same, found faster for the usual formats
    auto id = [&](int xf) -> const std::string& {
        constexpr int kSmall = 1 << 16;
        const bool small = xf >= 0 && xf < kSmall;
        if (small && static_cast<std::size_t>(xf) < idOfSmallXf.size() && idOfSmallXf[static_cast<std::size_t>(xf)])
            return *idOfSmallXf[static_cast<std::size_t>(xf)];
        auto it = idOfXf.find(xf);
        const std::string& found = it != idOfXf.end() ? it->second : (idOfXf[xf] = styles.StyleId(xf));
        if (small) {
            if (static_cast<std::size_t>(xf) >= idOfSmallXf.size())
                idOfSmallXf.resize(static_cast<std::size_t>(xf) + 1);
            idOfSmallXf[static_cast<std::size_t>(xf)] = &found;
        }
        return found;
    };
    if (tableStyled) id(static_cast<int>(tableXf));
    for (const ColumnRecord& c : columns)
        if (c.hasStyle) id(c.xf);
    for (RowAt at : order)
        if (const RowRecord& r = rowOf(at); r.customFormat) id(r.xf);
    std::int64_t lastColumn = 0;
    forEachCell([&](const CellRecord& c) {
        id(c.xf);
        lastColumn = std::max<std::int64_t>(lastColumn, c.col);
    });
    for (const auto& [at, xf] : mergedXf) {
        id(xf);
        lastColumn = std::max(lastColumn, at.second);
    }
    // The rows are written on several threads, which only read the styles
    // and columns found: every column a row can ask for is looked up here.
    for (std::int64_t col = 1; col <= std::min<std::int64_t>(lastColumn, 16384); ++col) id(columnXf(col));
    id(0);

    // Room for the whole text at once: growing it would hold two copies.
    std::uint64_t expected = 65536;
    for (const SheetReader* h : holders) expected += h->values.size() + h->formulas.size() + h->cells.size() * 48;
    forEachCell([&](const CellRecord& c) {
        if (c.kind == CellKind::SharedString && c.value + 1 < stringOffsets.size())
            expected += stringOffsets[c.value + 1] - stringOffsets[c.value];
    });
    text.clear();
    text.reserve(expected + expected / 8);
    text +=
        "<?xml version=\"1.0\"?><Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:o=\"urn:schemas-microsoft-com:office:office\" xmlns:x=\"urn:schemas-microsoft-com:office:excel\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" xmlns:html=\"http://www.w3.org/TR/REC-html40\">";
    const std::size_t stylesAt = text.size();
    text += styles.StylesBlock();
    const std::size_t stylesEnd = text.size();
    const std::size_t sheetAt = text.size();
    text += "<Worksheet ss:Name=\"";
    AppendEscaped(text, sheet.name);
    text += "\"><Table";
    const std::string tableId = tableStyled ? id(static_cast<int>(tableXf)) : std::string("Default");
    if (tableStyled && tableId != "Default") text += " ss:StyleID=\"" + id(static_cast<int>(tableXf)) + "\"";
    text += ">";

    // Columns.
    const int digit = MaxDigitWidth(styles.NormalFont());
    // Without a default width, columns are the base width (8 digits unless
    // given) and 5 pixels of margin wide, counted in 256ths of a digit.
    const double defaultWidth =
        !reader.defaultColWidth.empty()
            ? std::strtod(reader.defaultColWidth.c_str(), nullptr)
            : (reader.baseColWidth.empty() ? 8 : std::strtod(reader.baseColWidth.c_str(), nullptr)) +
                  std::trunc(5.0 / digit * 256) / 256;
    // A column is written when it says something the table does not: its
    // own style, a width other than the default, or that it is hidden.
    // Neighbours that say the same are written as one, with a span.
    std::int64_t nextColumn = 1;
    std::string pending;
    std::int64_t pendingMin = 0, pendingMax = -1;
    auto flushColumn = [&] {
        if (pendingMax < pendingMin) return;
        text += "<Column";
        if (pendingMin != nextColumn) text += " ss:Index=\"" + std::to_string(pendingMin) + "\"";
        text += pending;
        if (pendingMax > pendingMin) text += " ss:Span=\"" + std::to_string(pendingMax - pendingMin) + "\"";
        text += "/>";
        nextColumn = pendingMax + 1;
        pendingMax = -1;
    };
    for (const ColumnRecord& c : columns) {
        std::string attributes;
        if (c.hasStyle && id(c.xf) != tableId) attributes += " ss:StyleID=\"" + id(c.xf) + "\"";
        if (c.hidden) attributes += " ss:Hidden=\"1\"";
        const bool sized = c.width >= 0 && !c.hidden && std::fabs(c.width - defaultWidth) > 1e-9;
        if (attributes.empty() && !sized) continue;
        attributes += " ss:AutoFitWidth=\"0\"";
        if (sized) attributes += " ss:Width=\"" + PointsText(WidthPoints(c.width, digit)) + "\"";
        if (attributes == pending && c.min == pendingMax + 1) {
            pendingMax = c.max;
            continue;
        }
        flushColumn();
        pending = attributes;
        pendingMin = c.min;
        pendingMax = c.max;
    }
    flushColumn();

    // Rows and cells, in batches of rows written on several threads and
    // joined in order. A batch's first row does not know the row written
    // before it: where its ss:Index would go is noted, and decided on
    // joining.
    constexpr std::int64_t kNoRow = INT64_MIN;
    struct RowBatch {
        std::size_t from = 0, to = 0;  // in `order`
        std::string text;
        std::size_t indexAt = 0;  // where the first row's ss:Index goes
        std::int64_t firstRow = 0, lastRow = kNoRow;
        bool normal = true;  // normalising would leave the text as it is
        bool done = false;
    };
    const double defaultHeight =
        reader.defaultRowHeight.empty() ? -1 : std::strtod(reader.defaultRowHeight.c_str(), nullptr);
    // Each row is written in place: its tag, then its cells; a row that
    // turns out to have nothing to say is taken back.
    auto writeRow = [&](const RowRecord& row, const SheetReader& held, RowBatch& out) {
        std::string& text = out.text;
        std::string& cellsText = text;
        const std::string& rowId = row.customFormat ? id(row.xf) : std::string();
        // A row style that is the table's is not written; the row's empty
        // places under columns of another style then get cells of their own.
        const bool rowStyleUnwritten = row.customFormat && rowId == tableId;
        const double height = row.height;
        const bool writeHeight = height >= 0 && (row.customHeight || height != defaultHeight);
        const std::size_t rowStart = text.size();
        text += "<Row";
        if (out.lastRow == kNoRow) {
            out.indexAt = text.size();
            out.firstRow = row.row;
        } else if (row.row != out.lastRow + 1) {
            text += " ss:Index=\"" + std::to_string(row.row) + "\"";
        }
        if (row.customHeight) text += " ss:AutoFitHeight=\"0\"";
        if (writeHeight) text += " ss:Height=\"" + PointsText(height) + "\"";
        if (row.hidden) text += " ss:Hidden=\"1\"";
        if (row.customFormat && !rowStyleUnwritten) text += " ss:StyleID=\"" + rowId + "\"";
        text += '>';
        const std::size_t cellsStart = text.size();
        std::int64_t nextCol = 1;
        auto writeCell = [&](const CellRecord* c, std::int64_t col, const Merge* merge) {
            const int inheritedXf = row.customFormat ? row.xf : columnXf(col);
            const std::string& own = merge ? id(mergedXf.find({row.row, col})->second)
                                     : c   ? id(c->xf)
                                           : id(inheritedXf);
            const std::string& inherited = id(inheritedXf);
            const bool ownIsInherited = &own == &inherited || own == inherited;
            const bool hasValue = c && (c->kind != CellKind::Blank || c->hasFormula);
            if (!hasValue && !merge && ownIsInherited) return;
            if (!hasValue && !merge && covered(row.row, col)) return;
            cellsText += "<Cell";
            if (col != nextCol) cellsText += " ss:Index=\"" + std::to_string(col) + "\"";
            if (merge && merge->across > 0) cellsText += " ss:MergeAcross=\"" + std::to_string(merge->across) + "\"";
            if (merge && merge->down > 0) cellsText += " ss:MergeDown=\"" + std::to_string(merge->down) + "\"";
            if (!ownIsInherited) {
                cellsText += " ss:StyleID=\"";
                cellsText += own;
                cellsText += '"';
            }
            if (c && c->arrayRangeLength > 0) {
                cellsText += " ss:ArrayRange=\"";
                cellsText.append(held.formulas, held.formulaTexts[c->formula].offset - c->arrayRangeLength,
                                 c->arrayRangeLength);
                cellsText += '"';
            }
            if (c && c->hasFormula) {
                cellsText += " ss:Formula=\"";
                cellsText.append(held.formulas, held.formulaTexts[c->formula].offset,
                                 held.formulaTexts[c->formula].length);
                cellsText += '"';
            }
            nextCol = col + 1 + (merge ? merge->across : 0);
            if (!c || c->kind == CellKind::Blank) {
                cellsText += "/>";
                return;
            }
            cellsText += '>';
            if (c->kind == CellKind::SharedString) {
                if (c->value < stringOffsets.size()) {
                    const std::uint64_t from = stringOffsets[c->value];
                    const std::uint64_t to =
                        c->value + 1 < stringOffsets.size() ? stringOffsets[c->value + 1] : strings.size();
                    cellsText.append(strings, from, to - from);
                }
            } else if (c->kind == CellKind::InlineString) {
                cellsText.append(held.values, c->value, c->valueLength);
            } else {
                cellsText += DataOpen(c->kind);
                cellsText.append(held.values, c->value, c->valueLength);
                cellsText += "</Data>";
            }
            cellsText += "</Cell>";
        };
        // The row's cells, with the first cells of merged areas that the
        // part does not hold.
        auto mergeAt = [&](std::int64_t col) -> const Merge* {
            if (merges.empty()) return nullptr;
            auto it = merges.find({row.row, col});
            return it == merges.end() ? nullptr : &it->second;
        };
        auto pendingMerge = merges.empty() ? merges.end() : merges.lower_bound({row.row, 0});
        auto flushMergesBefore = [&](std::int64_t col) {
            while (pendingMerge != merges.end() && pendingMerge->first.first == row.row &&
                   pendingMerge->first.second < col) {
                writeCell(nullptr, pendingMerge->first.second, &pendingMerge->second);
                ++pendingMerge;
            }
        };
        auto fillBefore = [&](std::int64_t col) {
            if (!rowStyleUnwritten) return;
            for (std::int64_t at = nextCol; at < col; ++at) {
                if (id(columnXf(at)) == rowId || mergeAt(at)) continue;
                if (at != nextCol)
                    cellsText += "<Cell ss:Index=\"" + std::to_string(at) + "\"";
                else
                    cellsText += "<Cell";
                cellsText += " ss:StyleID=\"" + rowId + "\"/>";
                nextCol = at + 1;
            }
        };
        for (std::size_t i = row.firstCell; i < row.firstCell + row.cellCount && i < held.cells.size(); ++i) {
            const CellRecord& c = held.cells[i];
            flushMergesBefore(c.col);
            fillBefore(c.col);
            const Merge* merge = mergeAt(c.col);
            if (merge && pendingMerge != merges.end() &&
                pendingMerge->first == std::pair<std::int64_t, std::int64_t>(row.row, c.col))
                ++pendingMerge;
            writeCell(&c, c.col, merge);
        }
        flushMergesBefore(INT64_MAX);

        if (text.size() == cellsStart) {
            if (!row.customHeight && !row.hidden && !(row.customFormat && !rowStyleUnwritten) && !writeHeight) {
                text.resize(rowStart);
                return;
            }
            text.resize(cellsStart - 1);
            text += "/>";
        } else {
            text += "</Row>";
        }
        out.lastRow = row.row;
    };
    std::vector<RowBatch> batches;
    // Per holder: the last batch with one of its rows, after which its rows
    // and cells are freed.
    std::vector<std::size_t> lastBatch(holders.size(), SIZE_MAX);
    {
        const std::size_t batchCells =
            src.splitPieceSize > 0 ? std::max<std::size_t>(1, src.splitPieceSize / 64) : 16384;
        std::size_t cellsInBatch = 0;
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (batches.empty() || cellsInBatch >= batchCells) {
                if (!batches.empty()) batches.back().to = i;
                batches.emplace_back();
                batches.back().from = i;
                cellsInBatch = 0;
            }
            const RowRecord& row = rowOf(order[i]);
            cellsInBatch += row.cellCount + 1;
            if (order[i].holder != kAdded) lastBatch[order[i].holder] = batches.size() - 1;
        }
        if (!batches.empty()) batches.back().to = order.size();
    }
    for (std::size_t h = 0; h < holders.size(); ++h)
        if (lastBatch[h] == SIZE_MAX) holders[h]->ReleaseRows();
    // The batches' texts are kept for reuse: a text given back to the
    // allocator by another thread than the one that grew it was not
    // returned to the system, and the memory grew by the whole sheet's text.
    std::mutex spareMutex;
    std::vector<std::string> spare;
    auto writeBatch = [&](RowBatch& batch) {
        {
            std::lock_guard lock(spareMutex);
            if (!spare.empty()) {
                batch.text = std::move(spare.back());
                spare.pop_back();
            }
        }
        batch.text.reserve(1 << 16);
        for (std::size_t i = batch.from; i < batch.to; ++i)
            writeRow(rowOf(order[i]), order[i].holder == kAdded ? reader : *holders[order[i].holder], batch);
        // Checked here, on the writing threads, rather than over the whole
        // text afterwards: a batch begins with "<" and ends with ">", so
        // the whole text needs no normalising when no part of it does.
        batch.normal = TextNormaliser::LeavesUnchanged(batch.text);
    };
    std::int64_t previousRow = 0;
    std::size_t released = 0;  // bytes freed since the last return to the system
    bool normal = TextNormaliser::LeavesUnchanged(text);
    auto joinBatch = [&](std::size_t b) {
        RowBatch& batch = batches[b];
        normal = normal && batch.normal;
        if (batch.lastRow != kNoRow) {
            text.append(batch.text, 0, batch.indexAt);
            if (batch.firstRow != previousRow + 1) text += " ss:Index=\"" + std::to_string(batch.firstRow) + "\"";
            text.append(batch.text, batch.indexAt);
            previousRow = batch.lastRow;
        }
        batch.text.clear();
        {
            std::lock_guard lock(spareMutex);
            spare.push_back(std::move(batch.text));
        }
        batch.text = std::string();
        for (std::size_t h = 0; h < holders.size(); ++h)
            if (lastBatch[h] == b) released += holders[h]->ReleaseRows();
        if (released >= (std::size_t(4) << 20)) {
            ReturnFreedMemory();
            released = 0;
        }
    };
    const unsigned writers = batches.size() > 1 ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 0;
    if (writers == 0) {
        for (std::size_t b = 0; b < batches.size(); ++b) {
            writeBatch(batches[b]);
            joinBatch(b);
        }
    } else {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t next = 0, joined = 0;
        bool stop = false;
        std::exception_ptr error;
        auto work = [&] {
            for (;;) {
                std::size_t b;
                {
                    // A few batches ahead of the joining at most: each holds
                    // its text until it is joined.
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || next >= batches.size() || next < joined + 2 * writers; });
                    if (stop || next >= batches.size()) return;
                    b = next++;
                }
                try {
                    writeBatch(batches[b]);
                } catch (...) {
                    std::lock_guard lock(mutex);
                    if (!error) error = std::current_exception();
                    stop = true;
                }
                {
                    std::lock_guard lock(mutex);
                    batches[b].done = true;
                }
                changed.notify_all();
            }
        };
        std::vector<std::thread> threads;
        auto finish = [&] {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (std::thread& t : threads) t.join();
        };
        try {
            for (unsigned i = 0; i < writers; ++i) threads.emplace_back(work);
            for (std::size_t b = 0; b < batches.size(); ++b) {
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return batches[b].done || error; });
                    if (error) break;
                }
                joinBatch(b);
                {
                    std::lock_guard lock(mutex);
                    joined = b + 1;
                }
                changed.notify_all();
            }
        } catch (...) {
            finish();
            throw;
        }
        finish();
        if (error) std::rethrow_exception(error);
    }
    const std::size_t rowsEnd = text.size();
    text += "</Table>";

    // Sheet options.
    text += "<WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">";
    if (!reader.zoom.empty() && reader.zoom != "100") text += "<Zoom>" + reader.zoom + "</Zoom>";
    if (sheet.state == "hidden") text += "<Visible>SheetHidden</Visible>";
    if (sheet.state == "veryHidden") text += "<Visible>SheetVeryHidden</Visible>";
    if (reader.selected) text += "<Selected/>";
    if (reader.noZeros) text += "<DoNotDisplayZeros/>";
    if (reader.noGridlines) text += "<DoNotDisplayGridlines/>";
    if (reader.rightToLeft) text += "<DisplayRightToLeft/>";
    text += "<ProtectObjects>False</ProtectObjects><ProtectScenarios>False</ProtectScenarios></WorksheetOptions>";

    // Conditional formats that the 2003 format can hold: comparisons with
    // the cell's value, and expressions.
    std::size_t leftOut = 0, untranslatedConditions = 0;
    for (const ConditionalFormat& cf : reader.conditionalFormats) {
        std::string conditions;
        std::int64_t baseRow = 1, baseCol = 1;
        {
            std::string_view first = std::string_view(cf.sqref).substr(0, cf.sqref.find_first_of(" :"));
            ParseCellRef(first, baseRow, baseCol);
        }
        for (const CfRule& rule : cf.rules) {
            std::string_view qualifier = rule.type == "cellIs" ? QualifierOf(rule.op) : std::string_view();
            if (!(rule.type == "cellIs" && !qualifier.empty()) && rule.type != "expression") {
                ++leftOut;
                continue;
            }
            conditions += "<Condition>";
            if (!qualifier.empty()) conditions += "<Qualifier>" + std::string(qualifier) + "</Qualifier>";
            for (std::size_t k = 0; k < rule.formulas.size() && k < 2; ++k) {
                std::string r1c1;
                if (!TranslateA1ConditionFormula(rule.formulas[k], sheet.name, baseRow, baseCol, r1c1))
                    ++untranslatedConditions;
                const std::string tag = k == 0 ? "Value1" : "Value2";
                conditions += "<" + tag + ">";
                AppendEscaped(conditions, r1c1);
                conditions += "</" + tag + ">";
            }
            std::string style = styles.DxfStyle(rule.dxf);
            if (!style.empty()) conditions += "<Format Style='" + style + "'/>";
            conditions += "</Condition>";
        }
        if (conditions.empty()) continue;
        text += "<ConditionalFormatting xmlns=\"urn:schemas-microsoft-com:office:excel\"><Range>";
        text += RangeListR1C1(cf.sqref);
        text += "</Range>" + conditions + "</ConditionalFormatting>";
    }
    text += "</Worksheet>";
    if (layout) {
        layout->normal = normal && TextNormaliser::LeavesUnchanged(std::string_view(text).substr(rowsEnd));
        layout->stylesBegin = stylesAt + markup::kStylesOpen.size();
        layout->stylesEnd = stylesEnd - markup::kStylesClose.size();
        layout->sheetBegin = sheetAt;
        layout->sheetEnd = text.size();
    }
    text += "</Workbook>";

    if (reader.untranslated > 0)
        warnings.push_back("worksheet '" + sheet.name + "': " + std::to_string(reader.untranslated) + " of " +
                           std::to_string(reader.formulaCount) +
                           " formulas have no R1C1 form and were written as they stand");
    if (untranslatedConditions > 0)
        warnings.push_back("worksheet '" + sheet.name + "': " + std::to_string(untranslatedConditions) +
                           " conditional-format formulas have no R1C1 form and were written as they stand");
    if (leftOut > 0)
        warnings.push_back("worksheet '" + sheet.name + "': " + std::to_string(leftOut) +
                           " conditional-format rules of kinds the 2003 format cannot hold were left out");
    return Result::Success();
}

}  // namespace vantorel::xlsx
