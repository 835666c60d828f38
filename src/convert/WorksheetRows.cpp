// The row scanner of the pipeline: splits the working text into rows and
// hands each row's cells to the cell scanner.

#include "WorksheetPipeline.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

using namespace text;

using markup::kAutoFit;

namespace {

constexpr std::string_view kRowOpen = "<Row>";
constexpr std::string_view kRowClose = "</Row>";
constexpr std::string_view kRowEmpty = "<Row/>";
// Followed by `="` and the row number.
constexpr std::string_view kRowIndex = "Row ss:Index";
constexpr std::size_t kRowIndexValue = kRowIndex.size() + 2;

}  // namespace

// Splits the text into rows at every "<Row" and reads their cells. Each
// piece is compacted in place (its "</Row>" tags removed) into the part
// of the buffer already read, so no second copy of the text is made.
void TWorksheet::Pipeline::DoTheRows(char* data, std::size_t n) {
    std::string_view t(data, n);
    std::int64_t row = 0;
    std::size_t ps = 0;
    bool first = true;
    std::size_t fit = 0;  // the first row attribute of mFits not yet dropped
    for (;;) {
        // One scan finds where the piece ends and its row marks.
        const RowMarks marks = ScanRow(t, ps, first ? 0 : ps + 1);
        const std::size_t pe = marks.next;
        if (fit < mFits.size() && mFits[fit] < pe) {
            std::size_t last = fit;
            while (last < mFits.size() && mFits[last] < pe) ++last;
            ReadRowWithoutAttributes(data, ps, pe, fit, last, marks, row);
            fit = last;
            W.mProgress.Note(pe, n);
            Tick();
            if (pe == n) break;
            ps = pe;
            first = false;
            continue;
        }
        // Compact [ps, pe) to the front of the buffer without "</Row>".
        // A removal with text after it joins two parts, and only a join
        // can make a new "<Row>" or "</Row>" inside the piece.
        std::size_t w = ps, r = ps;
        bool joined = false;
        for (std::size_t k = 0;; ++k) {
            const std::size_t hit = k < mRowEnds.size() ? mRowEnds[k] : npos;
            std::size_t end = hit == npos ? pe : hit;
            if (end > r) {
                if (r > ps) joined = true;
                if (w != r) std::memmove(data + w, data + r, end - r);
                w += end - r;
            }
            if (hit == npos) break;
            r = hit + kRowClose.size();
        }
        if (w > ps) {
            row = WrapAdd(row, 1);
            // Unless a join changed the piece, its "Row ss:Index" is the
            // one the scan saw (when that lies inside what is left).
            std::size_t index = kUnknown;
            if (!joined) index = marks.index != npos && marks.index + kRowIndex.size() <= w ? marks.index - ps : npos;
            ReadRow(data, ps, w, joined, row, index);
        }
        W.mProgress.Note(pe, n);
        Tick();
        if (pe == n) break;
        ps = pe;
        first = false;
    }
}

inline TWorksheet::Pipeline::RowMarks TWorksheet::Pipeline::ScanRow(std::string_view t, std::size_t ps,
                                                                    std::size_t searchFrom) {
    // All three marks hold "Row": the scan looks at every "r?w" and sorts
    // the hits by their neighbours.
    RowMarks marks{t.size(), npos};
    mRowEnds.clear();
    bool done = false;
    auto hit = [&](std::size_t q) {
        if (q >= 1 && q - 1 >= searchFrom && t[q - 1] == '<' && HasRowAt(t, q)) {
            marks.next = q - 1;
            done = true;
            return;
        }
        if (q >= ps + 2 && t[q - 2] == '<' && t[q - 1] == '/' && q + 4 <= t.size() && t[q + 3] == '>' && HasRowAt(t, q))
            mRowEnds.push_back(q - 2);
        if (marks.index == npos && q + kRowIndex.size() <= t.size() && StartsWithCI(t.substr(q), kRowIndex))
            marks.index = q;
    };
    const char* b = t.data();
    const std::size_t n = t.size();
    std::size_t q = ps;
#if defined(__SSE2__)
    const __m128i bit5 = _mm_set1_epi8(0x20), rr = _mm_set1_epi8('r'), ww = _mm_set1_epi8('w');
    while (!done && q + 18 <= n) {
        const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q)), bit5);
        const __m128i c = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + q + 2)), bit5);
        unsigned mask =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, rr), _mm_cmpeq_epi8(c, ww))));
        while (mask != 0 && !done) {
            hit(q + static_cast<std::size_t>(__builtin_ctz(mask)));
            mask &= mask - 1;
        }
        q += 16;
    }
#endif
    for (; !done && q + 2 < n; ++q)
        if ((b[q] | 0x20) == 'r' && (b[q + 2] | 0x20) == 'w') hit(q);
    return marks;
}

// "Row" (letter case ignored) at t[q].
inline bool TWorksheet::Pipeline::HasRowAt(std::string_view t, std::size_t q) {
    return q + 3 <= t.size() && Lower(t[q]) == 'r' && Lower(t[q + 1]) == 'o' && Lower(t[q + 2]) == 'w';
}

// The row piece [ps, pe) of a text that still holds its row attributes
// (mFits[f0, f1) are in the piece): drops them and the piece's "</Row>"
// tags, moving the parts before each one to the right (the attribute
// stands near the start of a row), and reads the row that is left, as
// DoTheRows reads a piece of the text they were removed from. No
// attribute meets a "<Row", "</Row>" or "Row ss:Index", and none of
// these is made where two parts join (RowAttributesCanWait), except
// "Row ss:Index", which is looked for around each join.
void TWorksheet::Pipeline::ReadRowWithoutAttributes(char* data, std::size_t ps, std::size_t pe, std::size_t f0,
                                                    std::size_t f1, const RowMarks& marks, std::int64_t& row) {
    constexpr std::size_t m = kAutoFit.size();
    constexpr std::string_view kIndex = kRowIndex;
    // The parts that stay, in order, and where each attribute leaves a
    // join in the row that is left.
    mParts.clear();
    mFitJoins.clear();
    std::size_t r = ps, size = 0, k = 0, f = f0;
    bool afterRowEnd = false, joined = false;
    auto keep = [&](std::size_t end) {
        if (end <= r) return;
        if (afterRowEnd) joined = true;
        mParts.push_back({r, end});
        size += end - r;
    };
    for (;;) {
        const std::size_t rowEnd = k < mRowEnds.size() ? mRowEnds[k] : npos;
        const std::size_t attribute = f < f1 ? mFits[f] : npos;
        if (rowEnd == npos && attribute == npos) break;
        if (attribute < rowEnd) {
            keep(attribute);
            mFitJoins.push_back(size);
            r = attribute + m;
            ++f;
        } else {
            keep(rowEnd);
            afterRowEnd = true;
            r = rowEnd + kRowClose.size();
            ++k;
        }
    }
    keep(pe);
    if (size == 0) return;
    row = WrapAdd(row, 1);
    const std::size_t end = mParts.back().second;
    std::size_t w = end;
    for (std::size_t i = mParts.size(); i-- > 0;) {
        const auto [from, to] = mParts[i];
        w -= to - from;
        if (w != from) std::memmove(data + w, data + from, to - from);
    }
    std::size_t index = kUnknown;
    if (!joined) {
        // Where the scan saw "Row ss:Index", less the attributes before it
        // (with no join, everything left stands before the first "</Row>").
        index = npos;
        if (marks.index != npos) {
            std::size_t before = 0;
            for (std::size_t i = f0; i < f1 && mFits[i] < marks.index; ++i) before += m;
            const std::size_t at = marks.index - ps - before;
            if (at + kIndex.size() <= size) index = at;
        }
        // One made by a join comes first when it is there.
        const std::string_view p(data + w, size);
        for (std::size_t j : mFitJoins) {
            if (j >= index) break;
            std::size_t s = j >= kIndex.size() - 1 ? j - (kIndex.size() - 1) : 0;
            for (; s < j && s + kIndex.size() <= size; ++s) {
                if (Lower(p[s]) == 'r' && StartsWithCI(p.substr(s), kIndex)) break;
            }
            if (s < j && s + kIndex.size() <= size) {
                index = std::min(index, s);
                break;
            }
        }
    }
    ReadRow(data, w, end, joined, row, index);
}

// One row piece in t[start, end).
// `index` is where "Row ss:Index" is in the piece (npos: nowhere), or
// kUnknown.
inline void TWorksheet::Pipeline::ReadRow(char* data, std::size_t start, std::size_t end, bool joined,
                                          std::int64_t& row, std::size_t index) {
    std::size_t begin = 0;
    std::size_t size = end - start;
    char* base = data + start;
    std::string_view p(base, size);
    if (EqualCI(p, kRowEmpty)) return;
    // Removes the first occurrence of `pattern` at or after `from`.
    auto eraseIn = [&](std::string_view pattern, std::size_t from) {
        std::size_t at = FindCI(p, pattern, from);
        if (at == npos) return;
        if (at == begin) {
            begin += pattern.size();
        } else {
            std::memmove(base + at, base + at + pattern.size(), size - at - pattern.size());
            size -= pattern.size();
            p = std::string_view(base, size);
        }
    };
    std::size_t cur;
    std::size_t ix = index == kUnknown ? FindCI(p, kRowIndex) : index;
    if (ix != npos) {
        row = NumberToInteger(From(p, ix + kRowIndexValue));
        std::size_t gt = p.find('>');
        begin = gt == npos ? 0 : gt + 1;
        if (joined) eraseIn(kRowClose, begin);
    } else {
        if (joined)
            eraseIn(kRowOpen, 0);
        else if (StartsWithCI(p, kRowOpen))
            begin = kRowOpen.size();
        if (joined) eraseIn(kRowClose, begin);
    }
    cur = begin;
    ReadCells(p, cur, row);
}

}  // namespace vantorel
