// The cell scanner of the pipeline, the hot path: reads the cells of a row
// into the cell store, and then the styles they use.

#include "WorksheetPipeline.h"

#include "OpenFormula.h"
#include "StyleResolver.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

using namespace text;

namespace {

// A cell tag's attribute names, after their "ss:" (each followed by `="`).
constexpr std::string_view kSS = "ss:";
constexpr std::string_view kIndexName = "Index";
constexpr std::string_view kStyleName = "StyleID";
constexpr std::string_view kAcrossName = "MergeAcross";
constexpr std::string_view kDownName = "MergeDown";
constexpr std::string_view kFormulaName = "Formula";
constexpr std::string_view kCellClose = "</Cell>";
constexpr std::string_view kSelfClose = "/>";

// Answers "first occurrence of a pattern at or after s" for a sequence of
// queries whose s never decreases, scanning each byte at most once.
class Cursor {
public:
    Cursor(std::string_view t, std::string_view p) : mText(t), mPattern(p) {}
    std::size_t Next(std::size_t s) {
        if (mValid) {
            if (mPos == npos ? s >= mFrom : mPos >= s) return mPos;
        }
        mPos = FindCI(mText, mPattern, s);
        mFrom = s;
        mValid = true;
        return mPos;
    }

private:
    std::string_view mText;
    std::string_view mPattern;
    std::size_t mPos = npos;
    std::size_t mFrom = 0;
    bool mValid = false;
};

// The value of an attribute whose name starts at `pos`: the text between the
// first double quote from there and the next one (or the end of the text).
std::string_view Quoted(std::string_view t, std::size_t pos) {
    std::size_t q1 = pos;
    while (q1 < t.size() && t[q1] != '"') ++q1;
    if (q1 >= t.size()) return {};
    std::size_t q2 = q1 + 1;
    while (q2 < t.size() && t[q2] != '"') ++q2;
    return t.substr(q1 + 1, q2 - q1 - 1);
}

// Position of the next "ss:" (letter case ignored) at or after `from`.
std::size_t NextSS(std::string_view t, std::size_t from) {
    for (std::size_t q = from + 2; q < t.size(); ++q)
        if (t[q] == ':' && Lower(t[q - 2]) == 's' && Lower(t[q - 1]) == 's') return q - 2;
    return npos;
}

// The first byte `c` in t[from, to), or npos.
std::size_t FindByte(std::string_view t, char c, std::size_t from, std::size_t to) {
    // Mostly short distances inside one cell: a plain loop beats a call.
    std::size_t shortEnd = std::min(to, from + 64);
    for (std::size_t i = from; i < shortEnd; ++i)
        if (t[i] == c) return i;
    if (shortEnd >= to) return npos;
    const void* hit = std::memchr(t.data() + shortEnd, c, to - shortEnd);
    return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - t.data()) : npos;
}

// The first "<" or ">" at or after `from`, or npos.
std::size_t FindAngle(std::string_view t, std::size_t from) {
    const std::size_t n = t.size();
    const char* b = t.data();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    for (; i < n; ++i)
        if (b[i] == '<' || b[i] == '>') return i;
    return npos;
}

// The positions of "<" and ">" in the 64 bytes from `at` (none when fewer
// are left), for the few searches that read one cell.
class AngleWindow {
public:
    AngleWindow(const char* b, std::size_t at, std::size_t n) : mAt(at) {
#if defined(__SSE2__)
        if (n - at >= 64) {
            const __m128i lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
            for (int j = 0; j < 4; ++j) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at + 16 * j));
                const auto m = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt))));
                mMask |= static_cast<std::uint64_t>(m) << (16 * j);
            }
            mSize = 64;
        }
#else
        (void)b;
        (void)n;
#endif
    }
    // The first "<" or ">" at or after `from` (not before the window), or npos.
    std::size_t Next(std::string_view t, std::size_t from) const {
        const std::size_t k = from - mAt;
        if (k < mSize) {
            const std::uint64_t rest = mMask >> k;
            if (rest != 0) return from + static_cast<std::size_t>(__builtin_ctzll(rest));
            from = mAt + mSize;
        }
        return FindAngle(t, from);
    }

private:
    std::size_t mAt;
    std::size_t mSize = 0;
    std::uint64_t mMask = 0;
};

// `s` starts with the lower-case pattern `p` (4 to 16 bytes), letter case
// ignored. Setting bit 5 turns exactly the two cases of a letter into its
// lower case; the other bytes compare as they are. Two overlapping word
// loads cover the pattern.
template <class Word, std::size_t N>
constexpr Word PatternWord(const char (&p)[N], std::size_t at, bool mask) {
    Word w = 0;
    for (std::size_t i = 0; i < sizeof(Word); ++i) {
        const char c = p[at + i];
        const bool letter = c >= 'a' && c <= 'z';
        const unsigned char byte = mask ? (letter ? 0x20 : 0) : static_cast<unsigned char>(c);
        w |= static_cast<Word>(byte) << (8 * i);  // little-endian order
    }
    return w;
}
#if defined(__GNUC__) || defined(__clang__)
#define VANTOREL_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VANTOREL_ALWAYS_INLINE inline
#endif
template <std::size_t N>
VANTOREL_ALWAYS_INLINE bool HasCI(const char* s, const char (&p)[N]) {
    constexpr std::size_t L = N - 1;
    static_assert(L >= 4 && L <= 16, "pattern of 4 to 16 bytes");
    using Word = std::conditional_t<(L >= 8), std::uint64_t, std::uint32_t>;
    constexpr std::size_t W = sizeof(Word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const Word m0 = PatternWord<Word>(p, 0, true), p0 = PatternWord<Word>(p, 0, false);
    const Word m1 = PatternWord<Word>(p, L - W, true), p1 = PatternWord<Word>(p, L - W, false);
    Word a, b;
    std::memcpy(&a, s, W);
    std::memcpy(&b, s + L - W, W);
    return ((a | m0) == p0) & ((b | m1) == p1);
#else
    bool same = true;
    for (std::size_t i = 0; i < L; ++i) {
        const bool letter = p[i] >= 'a' && p[i] <= 'z';
        same &= (letter ? (s[i] | 0x20) : s[i]) == p[i];
    }
    return same;
#endif
}

// The text of `raw` without its tags: every "<...>" left out, and the rest
// from a "<" without a ">" after it.
void TextContent(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t lt = raw.find('<', i);
        if (lt == npos) lt = raw.size();
        out.append(raw.substr(i, lt - i));
        if (lt == raw.size()) break;
        std::size_t end = raw.find('>', lt + 1);
        if (end == npos) break;
        i = end + 1;
    }
}

}  // namespace

void TWorksheet::Pipeline::ReadCells(std::string_view p, std::size_t cur, std::int64_t row) {
    Cursor cellOpen(p, "<Cell"), tagEnd(p, ">"), cellCloseFromCell(p, kCellClose);
    Cursor selfCloseFromStart(p, kSelfClose), cellCloseFromStart(p, kCellClose);
    mMemoValid = false;
    std::int64_t col = 0;
    while (cur < p.size()) {
        if (ReadUsualCell(p, cur, row, col)) {
            Tick();
            continue;
        }
        // The cell starts at its "<Cell" (at `cur` without one) and runs
        // through the first ">" when that closes the tag itself ("/>"),
        // else through the first "</Cell>". Without a ">" the tag counts 0
        // bytes; without a "</Cell>" the cell counts 6.
        std::size_t found = cellOpen.Next(cur);
        std::size_t cellAt = found == npos ? cur : found;
        std::size_t tagClose = tagEnd.Next(cellAt);
        std::size_t tagLength = tagClose == npos ? 0 : tagClose - cellAt + 1;
        char mark = tagLength < 2 ? p[cellAt] : p[tagClose - 1];
        bool selfClosing = mark == '/';
        std::size_t cellLen;
        std::size_t cellClose = npos;
        if (selfClosing) {
            cellLen = tagLength;
        } else {
            cellClose = cellCloseFromCell.Next(cellAt);
            std::size_t throughClose =
                cellClose == npos ? kCellClose.size() - 1 : cellClose - cellAt + kCellClose.size();
            cellLen = std::min(throughClose, p.size() - cellAt);
        }
        col = WrapAdd(col, 1);
        // Without a "<Cell" the text is left over from the row, not a cell.
        AddCell(p.substr(cellAt, cellLen), cellAt, row, col, found != npos);
        col = mNextCol;
        // With nothing between the cells, the searches from the start of
        // the rest find what the searches from the cell found.
        if (selfClosing) {
            std::size_t selfClose = (cur == cellAt && tagLength >= 2) ? tagClose - 1 : selfCloseFromStart.Next(cur);
            cur = selfClose == npos ? cur + 1 : selfClose + kSelfClose.size();
        } else {
            std::size_t close = cur == cellAt ? cellClose : cellCloseFromStart.Next(cur);
            cur = close == npos ? cur + kCellClose.size() - 1 : close + kCellClose.size();
        }
        Tick();
    }
}

// A cell written the usual way, <Cell attrs><Data attrs>value</Data></Cell>
// or <Cell attrs/>, with no "<" or ">" in between beyond its own tags,
// starting right at `cur`. The general reading gives the same record;
// this one only needs a few byte searches. Returns false (changing
// nothing) for any other shape.
inline bool TWorksheet::Pipeline::ReadUsualCell(std::string_view p, std::size_t& cur, std::int64_t row,
                                                std::int64_t& col) {
    const std::size_t n = p.size();
    const char* b = p.data();
    std::size_t cellAt = cur;
    if (n - cellAt < 7) return false;
    if (!HasCI(b + cellAt, "<cell")) {
        // A row tag with attributes stays in front of the first cell; the
        // search for the cell skips it. Only a plain opening tag (no "<"
        // inside, not self-closing, not a closing tag) is skipped here.
        if (p[cellAt] != '<' || p[cellAt + 1] == '/') return false;
        std::size_t rowTagEnd = FindAngle(p, cellAt + 1);
        if (rowTagEnd == npos || p[rowTagEnd] != '>' || p[rowTagEnd - 1] == '/') return false;
        cellAt = rowTagEnd + 1;
        if (n - cellAt < 7 || !HasCI(b + cellAt, "<cell")) return false;
    }
    // "<Cell " with attributes, or a bare "<Cell>".
    const bool bare = p[cellAt + 5] == '>';
    if (!bare && p[cellAt + 5] != ' ') return false;
    // The "<" and ">" of the cell's first 64 bytes, found at once; the
    // searches past them go on in the text.
    const AngleWindow angles(b, cellAt, n);
    // The tag ends at the first ">" and holds no "<" before it.
    std::size_t tagClose = angles.Next(p, cellAt + 5);
    if (tagClose == npos || p[tagClose] != '>') return false;
    std::string_view tagV, dataV;
    std::size_t next, gt = 0;
    // The parts below lie inside `p` (the checks above place them).
    auto part = [b](std::size_t at, std::size_t length) { return std::string_view(b + at, length); };
    if (p[tagClose - 1] == '/') {
        if (cellAt != cur) return false;
        tagV = part(cellAt + 6, tagClose - 1 - (cellAt + 6));
        next = tagClose + 1;
    } else {
        std::size_t dataAt = tagClose + 1;
        if (n - dataAt < 5 || !HasCI(b + dataAt, "<data")) return false;
        std::size_t dataTagEnd = angles.Next(p, dataAt + 5);
        if (dataTagEnd == npos || p[dataTagEnd] != '>') return false;
        std::size_t vEnd = angles.Next(p, dataTagEnd + 1);
        if (vEnd != npos && p[vEnd] != '<') vEnd = FindByte(p, '<', vEnd + 1, n);
        if (vEnd == npos || n - vEnd < 14 || !HasCI(b + vEnd, "</data></cell>")) return false;
        const std::size_t attrsAt = p[dataAt + 5] == ' ' ? dataAt + 6 : dataAt;
        dataV = part(attrsAt, vEnd - attrsAt);
        gt = dataTagEnd - attrsAt;
        tagV = bare ? part(cellAt, 6) : part(cellAt + 6, dataAt - (cellAt + 6));
        next = vEnd + 14;
    }
    col = WrapAdd(col, 1);
    AddUsual(tagV, dataV, gt, row, col);
    col = mNextCol;
    cur = next;
    return true;
}

// A value or formula over 16 MiB (a cell holds at most 32767 characters)
// cannot be a real one.
inline void CheckTextLength(std::size_t n) {
    if (n > kMaxTextRef) throw std::length_error("a cell value or formula is longer than 16 MiB");
}

inline TextRef TWorksheet::Pipeline::Store(std::string_view value) {
    std::string& store = S.mStore;
    CheckTextLength(value.size());
    if (store.size() + value.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("worksheet too large");
    TextRef ref{static_cast<std::uint32_t>(store.size()), static_cast<std::uint32_t>(value.size()), 0};
    store.append(value);
    return ref;
}

// A reference to `value`: in place when it lies in this run's working
// text, else a copy kept apart.
inline TextRef TWorksheet::Pipeline::Ref(std::string_view value) {
    if (mSource != 0 && !value.empty()) {
        const std::string& text = S.mTexts[mSource - 1];
        if (value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size()) {
            CheckTextLength(value.size());
            return TextRef{static_cast<std::uint32_t>(value.data() - text.data()),
                           static_cast<std::uint32_t>(value.size()), mSource};
        }
    }
    return Store(value);
}

// Types and style IDs repeat from cell to cell: each distinct text is
// kept once, and cells hold its index.
inline std::uint32_t TWorksheet::Pipeline::Intern(std::string_view value,
                                                  std::unordered_map<std::string, std::uint32_t>& table) {
    // A small direct-mapped cache in front of the table: the same few
    // texts come again and again.
    std::size_t n = value.size();
    std::size_t slot =
        n == 0 ? 0
               : (n * 131 + static_cast<unsigned char>(value[n - 1]) * 7 + static_cast<unsigned char>(value[n / 2])) &
                     (kInternCache - 1);
    CacheEntry& e = (&table == &mTypes ? mTypeCache : mStyleCache)[slot];
    if (e.valid) {
        std::string_view known = S.Shared(e.index);
        if (known.size() == n) {
            std::size_t i = 0;
            while (i < n && known[i] == value[i]) ++i;
            if (i == n) return e.index;
        }
    }
    mKey.assign(value);
    auto it = table.find(mKey);
    std::uint32_t index;
    if (it != table.end()) {
        index = it->second;
    } else {
        if (S.mShared.size() >= kTypeIndex) throw std::length_error("too many distinct cell texts");
        index = static_cast<std::uint32_t>(S.mShared.size());
        S.mShared.push_back(Ref(value));
        table.emplace(mKey, index);
    }
    e.valid = true;
    e.index = index;
    return index;
}

inline void TWorksheet::Pipeline::AddCell(std::string_view cell, std::size_t at, std::int64_t row, std::int64_t col,
                                          bool isCell) {
    // The same cell text can come round again when stray closing tags
    // precede it; its reading does not change.
    if (mMemoValid && !mMemoTranslated && mMemoAt == at && mMemoLen == cell.size()) {
        CellValues v = mMemo;
        if (!mMemoHasIndex) v.Col = col;
        Push(v, row);
        mNextCol = WrapAdd(v.Col, v.Across);
        return;
    }
    // The cell without its data element and without its own tags gives
    // the attributes; the data element without "<Data " gives the type
    // and the value. Cells written the usual way are read in place; any
    // other shape goes through copies cut exactly the same way.
    std::string_view dataV, tagV;
    std::size_t d = FindCI(cell, "<Data");
    bool hasIndex = false;
    if (ReadRichCell(cell, d, row, col, hasIndex, isCell)) {
        Remember(at, cell.size(), hasIndex);
        return;
    }
    if (d != npos) {
        std::size_t close = FindCI(cell, "</Data>", d);
        std::string_view dataRaw = cell.substr(d, (close == npos ? cell.size() : close) - d);
        if (StartsWithCI(dataRaw, "<Data ")) {
            dataV = dataRaw.substr(6);
        } else {
            mData.assign(dataRaw);
            EraseFirst(mData, "<Data ");
            dataV = mData;
        }
        std::string_view head = cell.substr(0, d);
        std::string_view tail = close == npos ? std::string_view() : cell.substr(close + 7);
        if (StartsWithCI(head, "<Cell ") && EqualCI(tail, "</Cell>") && head.find('<', 1) == npos) {
            tagV = head.substr(6);
        } else {
            mTag.assign(head);
            mTag.append(tail);
            EraseFirst(mTag, "<Cell ");
            EraseFirst(mTag, "</Cell>");
            tagV = mTag;
        }
    } else if (cell.size() >= 8 && StartsWithCI(cell, "<Cell ") && cell.compare(cell.size() - 2, 2, "/>") == 0 &&
               cell.find('<', 1) == npos && cell.find('>') == cell.size() - 1) {
        tagV = cell.substr(6, cell.size() - 8);
    } else {
        mTag.assign(cell);
        EraseFirst(mTag, "<Cell ");
        EraseFirst(mTag, "<Cell");
        EraseFirst(mTag, "</Cell>");
        EraseFirst(mTag, "/>");
        tagV = mTag;
    }
    AddParsed(tagV, dataV, row, col, hasIndex, isCell);
    Remember(at, cell.size(), hasIndex);
}

// Keeps the reading of the cell just added for the memo above.
inline void TWorksheet::Pipeline::Remember(std::size_t at, std::size_t length, bool hasIndex) {
    mMemoValid = true;
    mMemoAt = at;
    mMemoLen = length;
    mMemo = mLast;
    mMemoHasIndex = hasIndex;
    mMemoTranslated = mLastTranslated;
}

// A cell whose text carries its formatting inside the value (rich
// text): with no "<Data" before its first "<Comment" but an "<ss:Data"
// there, that element is the cell's data. Its attributes give the type;
// its value is its content with every tag removed. Returns false for any
// other cell. `d` is the position of the first "<Data" in the cell.
inline bool TWorksheet::Pipeline::ReadRichCell(std::string_view cell, std::size_t d, std::int64_t row, std::int64_t col,
                                               bool& hasIndex, bool isCell) {
    std::size_t comment;
    if (d != npos) {
        comment = FindCI(cell.substr(0, d), "<Comment");
        if (comment == npos) return false;
    } else {
        comment = FindCI(cell, "<Comment");
    }
    std::size_t rich = FindCI(cell.substr(0, comment == npos ? cell.size() : comment), "<ss:Data");
    if (rich == npos) return false;
    const std::size_t attrsAt = rich + 8;
    std::size_t gt = cell.find('>', attrsAt);
    std::string_view attrs = gt == npos ? cell.substr(attrsAt) : cell.substr(attrsAt, gt - attrsAt);
    std::size_t valueAt = gt == npos ? cell.size() : gt + 1;
    std::size_t close = FindCI(cell, "</ss:Data>", valueAt);
    std::string_view raw = cell.substr(valueAt, (close == npos ? cell.size() : close) - valueAt);
    TextContent(raw, mData);
    mTag.assign(cell.substr(0, rich));
    if (close != npos) mTag.append(cell.substr(close + 10));
    EraseFirst(mTag, "<Cell ");
    EraseFirst(mTag, "</Cell>");
    std::string_view typeText;
    std::size_t tp = FindCI(attrs, "ss:Type");
    if (tp != npos) typeText = FieldCut(Quoted(attrs, tp + 7), kCellTypeCap);
    RichValue value{typeText, FieldCut(mData, kWholeField)};
    AddParsed(mTag, {}, row, col, hasIndex, isCell, &value);
    return true;
}

// Appends the record of a cell from its attribute text and its data text,
// or, for a rich-text cell, from its attribute text and its type and
// value read before (both already cut to their fields).
inline void TWorksheet::Pipeline::AddParsed(std::string_view tagV, std::string_view dataV, std::int64_t row,
                                            std::int64_t col, bool& hasIndex, bool isCell, const RichValue* rich) {
    std::string_view typeText, dataText;
    const bool hasData = rich != nullptr || !dataV.empty();
    if (rich) {
        typeText = rich->type;
        dataText = rich->data;
    } else if (dataV.empty()) {
        typeText = "Number";
        dataText = "0";
    } else {
        std::size_t tp = FindType(dataV);
        if (tp != npos) typeText = FieldCut(Quoted(dataV, tp + 7), kCellTypeCap);
        std::size_t gt = dataV.find('>');
        dataText = FieldCut(gt == npos ? dataV : From(dataV, gt + 1), kWholeField);
        if (dataText.find('<') != npos) {
            // Formatted text written as markup inside a plain data element
            // is read for its text, deliberately: the markup once reached
            // the code and the text was lost in it.
            TextContent(dataText, mPlain);
            dataText = mPlain;
        }
    }
    std::string_view formulaText;
    const std::uint32_t type = Intern(typeText, mTypes) | (hasData ? kHasData : 0u) | (isCell ? kIsCell : 0u);
    TagInfo tag = ParseTag(tagV, row, col, formulaText);
    hasIndex = tag.hasIndex;
    mLast = Add(tag, col, type, dataText, formulaText, row);
}

// The first "ss:Type" in a data element's text (after "<Data "), or npos.
inline std::size_t TWorksheet::Pipeline::FindType(std::string_view dataV) {
    std::size_t tp = NextSS(dataV, 0);
    while (tp != npos && !StartsWithCI(dataV.substr(tp + 3), "Type")) tp = NextSS(dataV, tp + 1);
    return tp;
}

// Reads the attributes of a cell tag; the formula's text goes to
// `formulaText` (translated when written as OpenFormula, which depends
// on the cell's place: row `row`, column `col` unless the tag names one).
inline TWorksheet::Pipeline::TagInfo TWorksheet::Pipeline::ParseTag(std::string_view tv, std::int64_t row,
                                                                    std::int64_t col, std::string_view& formulaText) {
    // The first occurrence of each attribute name: every one starts with
    // "ss:", so one walk over the "ss:" positions finds them all.
    std::size_t atIndex = npos, atStyle = npos, atAcross = npos, atDown = npos, atFormula = npos;
    for (std::size_t q = NextSS(tv, 0); q != npos; q = NextSS(tv, q + 1)) {
        std::string_view rest = tv.substr(q + kSS.size());
        if (rest.empty()) break;
        // Word compares (HasCI, lower-case patterns) where the name fits in
        // what is left.
        const char* r = rest.data();
        const std::size_t n = rest.size();
        switch (Lower(rest[0])) {
        case 'i':
            if (atIndex == npos && n >= kIndexName.size() && HasCI(r, "index")) atIndex = q;
            break;
        case 's':
            if (atStyle == npos && n >= kStyleName.size() && HasCI(r, "styleid")) atStyle = q;
            break;
        case 'm':
            if (atAcross == npos && n >= kAcrossName.size() && HasCI(r, "mergeacross")) atAcross = q;
            if (atDown == npos && n >= kDownName.size() && HasCI(r, "mergedown")) atDown = q;
            break;
        case 'f':
            if (atFormula == npos && n >= kFormulaName.size() && HasCI(r, "formula")) atFormula = q;
            break;
        default: break;
        }
    }
    TagInfo tag;
    // The names hold no quote, so the search for the opening quote can
    // start after them.
    auto value = [&](std::size_t at, std::string_view name) { return Quoted(tv, at + kSS.size() + name.size()); };
    if (atIndex != npos) {
        tag.col = NumberToInteger(value(atIndex, kIndexName));
        tag.hasIndex = true;
    }
    std::string_view styleText;
    if (atStyle != npos) styleText = FieldCut(value(atStyle, kStyleName), kCellStyleCap);
    if (atAcross != npos) tag.across = NumberToInteger(value(atAcross, kAcrossName));
    if (atDown != npos) tag.down = NumberToInteger(value(atDown, kDownName));
    mLastTranslated = false;
    if (atFormula != npos) {
        tag.hasFormula = true;
        formulaText = value(atFormula, kFormulaName);
        if (IsOpenFormula(formulaText)) {
            // The translation depends on the cell's place, so such a
            // cell is never taken from the memo.
            mLastTranslated = true;
            ++W.mOpenFormulas;
            if (!TranslateOpenFormula(formulaText, row, tag.hasIndex ? tag.col : col, mFormulaText))
                ++W.mUntranslatedFormulas;
            formulaText = mFormulaText;
        }
        formulaText = FieldCut(formulaText, kWholeField);
    }
    tag.style = Intern(styleText, mStyleIds);
    return tag;
}

// Appends the record of a cell in column `col` (unless its tag names
// one) from its read parts.
inline CellValues TWorksheet::Pipeline::Add(const TagInfo& tag, std::int64_t col, std::uint32_t type,
                                            std::string_view dataText, std::string_view formulaText, std::int64_t row) {
    CellValues r;
    r.Col = tag.hasIndex ? tag.col : col;
    r.Across = tag.across;
    r.Down = tag.down;
    r.Type = type;
    r.Style = tag.style;
    if (!formulaText.empty()) {
        r.Formula = Ref(formulaText);
    } else if (dataText.size() == 1 && dataText[0] == '0') {
        // A zero is one shared text, as the types are.
        if (!mHaveZero) {
            mZero = S.mShared[Intern(dataText, mTypes)];
            mHaveZero = true;
        }
        r.Data = mZero;
    } else if (!dataText.empty()) {
        r.Data = Ref(dataText);
    }
    Push(r, row);
    // The next cell lands in the column after the last one this covers.
    mNextCol = WrapAdd(r.Col, r.Across);
    return r;
}

inline std::uint64_t TWorksheet::Pipeline::MemoHash(std::string_view s) {
    std::uint64_t x = s.size();
    if (s.size() >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, s.data(), 8);
        std::memcpy(&b, s.data() + s.size() - 8, 8);
        x += a * 0x9E3779B97F4A7C15ull + (b ^ (b >> 29));
    } else if (s.size() >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, s.data(), 4);
        std::memcpy(&b, s.data() + s.size() - 4, 4);
        x += (std::uint64_t{a} << 32 | b) * 0x9E3779B97F4A7C15ull;
    } else {
        for (char c : s) x = x * 131 + static_cast<unsigned char>(c);
    }
    return x * 0xBF58476D1CE4E5B9ull;
}

template <class Memo>
inline bool TWorksheet::Pipeline::Holds(const Memo& m, std::string_view s) {
    if (!m.valid || m.len != s.size()) return false;
    // Eight bytes at a time; the last word overlaps the one before.
    const std::size_t n = s.size();
    if (n < 8) return std::memcmp(m.text, s.data(), n) == 0;
    std::uint64_t a, b, diff = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
        std::memcpy(&a, m.text + i, 8);
        std::memcpy(&b, s.data() + i, 8);
        diff |= a ^ b;
    }
    std::memcpy(&a, m.text + n - 8, 8);
    std::memcpy(&b, s.data() + n - 8, 8);
    return (diff | (a ^ b)) == 0;
}

template <class Memo>
inline void TWorksheet::Pipeline::Keep(Memo& m, std::string_view s) {
    m.valid = true;
    m.len = static_cast<std::uint8_t>(s.size());
    std::memcpy(m.text, s.data(), s.size());
}

// A usual cell: `tagV` its tag's attributes, `dataV` its data element
// after "<Data " (empty for a self-closing cell) whose first ">" is at
// `gt`.
inline void TWorksheet::Pipeline::AddUsual(std::string_view tagV, std::string_view dataV, std::size_t gt,
                                           std::int64_t row, std::int64_t col) {
    std::uint32_t type;
    std::string_view dataText;
    if (dataV.empty()) {
        if (!mHaveUsualNumber) {
            mNumberType = Intern("Number", mTypes);
            mHaveUsualNumber = true;
        }
        type = mNumberType | kIsCell;
        dataText = "0";
    } else {
        std::string_view attrs = dataV.substr(0, gt);
        TypeMemo* set = &mTypeMemo[2 * (MemoHash(attrs) >> (64 - kTypeMemoBits))];
        if (Holds(set[0], attrs)) {
            type = set[0].type;
        } else if (Holds(set[1], attrs)) {
            type = set[1].type;
        } else {
            std::string_view typeText;
            std::size_t tp = FindType(dataV);
            // Kept for the attribute text only when the type is read
            // from it alone.
            bool inAttrs = false;
            if (tp != npos) {
                std::size_t q1 = dataV.find('"', tp + 7);
                std::size_t q2 = q1 == npos ? npos : dataV.find('"', q1 + 1);
                inAttrs = q2 != npos && q2 < gt;
                typeText = FieldCut(Quoted(dataV, tp + 7), kCellTypeCap);
            }
            type = Intern(typeText, mTypes);
            if (inAttrs && attrs.size() <= kMemoText) {
                set[1] = set[0];
                Keep(set[0], attrs);
                set[0].type = type;
            }
        }
        type |= kHasData | kIsCell;
        dataText = FieldCut(dataV.substr(gt + 1), kWholeField);
    }
    TagMemo* set = &mTagMemo[2 * (MemoHash(tagV) >> (64 - kTagMemoBits))];
    if (Holds(set[0], tagV)) {
        Add(set[0].info, col, type, dataText, {}, row);
        return;
    }
    if (Holds(set[1], tagV)) {
        Add(set[1].info, col, type, dataText, {}, row);
        return;
    }
    std::string_view formulaText;
    TagInfo tag = ParseTag(tagV, row, col, formulaText);
    // Formulas are mostly distinct and would only crowd the others out.
    if (!tag.hasFormula && tagV.size() <= kMemoText) {
        // The newer reading goes first; the older one stays second.
        set[1] = set[0];
        Keep(set[0], tagV);
        set[0].info = tag;
    }
    Add(tag, col, type, dataText, formulaText, row);
}

// Appends a cell, noting the order in which its style IDs first come.
inline void TWorksheet::Pipeline::Push(const CellValues& v, std::int64_t row) {
    if (v.Style >= mStyleSeen.size()) mStyleSeen.resize(S.mShared.size(), 0);
    if (!mStyleSeen[v.Style]) {
        mStyleSeen[v.Style] = 1;
        mStyleOrder.push_back(v.Style);
    }
    S.PushCell(v, row);
}

void TWorksheet::Pipeline::CalculateStylesRequired() {
    // The distinct non-empty style IDs in order of first use; IDs that
    // differ only in letter case are one style.
    std::vector<std::string_view> list;
    std::unordered_map<std::string, std::size_t> seen;
    std::string key;
    auto take = [&](std::uint32_t style) {
        std::string_view id = S.Shared(style);
        if (id.empty()) return;
        key.assign(id);
        for (char& ch : key) ch = Lower(ch);
        if (seen.emplace(key, list.size()).second) list.push_back(id);
    };
    if (mFirstCell == 0) {
        // Every cell is from this run: the order noted while reading.
        for (std::uint32_t style : mStyleOrder) take(style);
    } else {
        std::vector<char> seenIds(S.mShared.size(), 0);  // equal IDs share an index
        S.mCells.forEachRun([&](const CellRec* recs, std::size_t count) {
            for (std::size_t k = 0; k < count; ++k) {
                const std::uint32_t style = recs[k].Style;
                Tick();
                if (seenIds[style]) continue;
                seenIds[style] = 1;
                take(style);
            }
        });
    }
    if (list.empty()) return;
    StyleResolver resolver(W.mStyleSheet);
    for (std::string_view id : list) {
        W.mStyles.push_back(resolver.Resolve(id, W.mStyles.size()));
        Tick();
    }
}

// Here rather than in CellStore.cpp, so that Push inlines it.
void CellStore::PushCell(const CellValues& v, std::int64_t row) {
    const std::size_t i = mCells.size();
    if (mRows.empty() || mRows.back().row != row) mRows.push_back({i, row});
    // In 32 bits, leaving out INT32_MIN (kBig): x - INT32_MIN - 1 below 2^32 - 1.
    auto fits = [](std::int64_t x) {
        return static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(INT32_MIN) - 1u < 0xFFFFFFFFu;
    };
    CellRec r;
    if (fits(v.Col) && fits(v.Across) && fits(v.Down)) {
        r.Col = static_cast<std::int32_t>(v.Col);
        r.Across = static_cast<std::int32_t>(v.Across);
        r.Down = static_cast<std::int32_t>(v.Down);
    } else {
        r.Col = r.Across = r.Down = kBig;
        mBig[i] = {v.Col, v.Across, v.Down};
    }
    r.Type = v.Type;
    if (v.Formula.len != 0) {
        r.Type |= kHasFormula;
        mFormulas.push_back({i, v.Formula});
    }
    r.Style = v.Style;
    r.Data = v.Data;
    mCells.push_back(r);
}

}  // namespace vantorel
