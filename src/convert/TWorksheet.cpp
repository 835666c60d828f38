#include "TWorksheet.h"

#include "CellStore.h"
#include "GapText.h"
#include "LargeMemory.h"
#include "OpenFormula.h"
#include "StyleResolver.h"
#include "TextOps.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <unordered_map>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantorel {

using namespace text;

namespace {

constexpr std::int64_t kLastColumn = 16384;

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

void EraseFirst(std::string& t, std::string_view p, std::size_t from = 0) {
    std::size_t at = FindCI(t, p, from);
    if (at != npos) t.erase(at, p.size());
}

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

std::string_view From(std::string_view t, std::size_t pos) { return pos >= t.size() ? std::string_view() : t.substr(pos); }

int QualifierCode(std::string_view word) {
    static constexpr std::string_view words[] = {"Between", "Equal", "Greater", "GreaterOrEqual",
                                                 "Less", "LessOrEqual", "NotBetween", "NotEqual"};
    for (int i = 0; i < 8; ++i)
        if (EqualCI(word, words[i])) return i + 1;
    return 0;
}

// The marks that the cutting steps look for in the whole worksheet. Every
// one starts with "<", and its second and third bytes are "/t", "/w", "co",
// "na" or "wo" (letter case ignored), which few other tags have.
constexpr std::string_view kRareMarks[] = {"</Worksheet>", "</Table>",           "<Column ",
                                           "<Names>",      "<WorksheetOptions ", "<ConditionalFormatting "};
constexpr std::size_t kLongestRareMark = 23;
// The row attribute that is removed everywhere; the same pass finds it.
constexpr std::string_view kAutoFit = " ss:AutoFitHeight=\"0\"";

// A rare mark starts at t[s].
bool RareMarkAt(std::string_view t, std::size_t s) {
    if (s + 2 >= t.size() || t[s] != '<') return false;
    for (std::string_view mark : kRareMarks)
        if (Lower(t[s + 1]) == Lower(mark[1]) && StartsWithCI(t.substr(s), mark)) return true;
    return false;
}

// Asks for the cache line at `p` ahead of its use.
inline void Prefetch(const char* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// Whether t[s] may start a rare mark: "<" followed by bytes that fit one.
inline bool RareMarkCandidate(const char* b) {
    if (b[0] != '<') return false;
    const char c1 = static_cast<char>(b[1] | 0x20), c2 = static_cast<char>(b[2] | 0x20);
    return c2 == 'o' || c2 == 't' || c2 == 'w' || (c1 == 'n' && c2 == 'a');
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOREL_RARE_MARKS_AVX2 1
// The candidates of t[from, to) (with four bytes readable after `to`), 32 at
// a time, rare marks and the row attribute alike; calls `hit` with each
// one's position.
template <class Hit>
__attribute__((target("avx2"))) std::size_t RareCandidatesAvx2(const char* b, std::size_t from, std::size_t to,
                                                               Hit& hit) {
    const __m256i lt = _mm256_set1_epi8('<'), bit5 = _mm256_set1_epi8(0x20);
    const __m256i o = _mm256_set1_epi8('o'), t = _mm256_set1_epi8('t'), w = _mm256_set1_epi8('w');
    const __m256i n = _mm256_set1_epi8('n'), a = _mm256_set1_epi8('a');
    const __m256i space = _mm256_set1_epi8(' '), ss = _mm256_set1_epi8('s');
    std::size_t s = from;
    for (; s + 32 <= to; s += 32) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + s));
        const __m256i x1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + s + 1)), bit5);
        const __m256i x2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + s + 2)), bit5);
        const __m256i x4 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + s + 4)), bit5);
        // " s??a": the row attribute.
        const __m256i fit = _mm256_and_si256(_mm256_cmpeq_epi8(x0, space),
                                             _mm256_and_si256(_mm256_cmpeq_epi8(x1, ss), _mm256_cmpeq_epi8(x4, a)));
        const __m256i third =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x2, o), _mm256_cmpeq_epi8(x2, t)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(x2, w),
                                            _mm256_and_si256(_mm256_cmpeq_epi8(x1, n), _mm256_cmpeq_epi8(x2, a))));
        unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x0, lt), third), fit)));
        while (mask != 0) {
            hit(s + static_cast<std::size_t>(__builtin_ctz(mask)));
            mask &= mask - 1;
        }
    }
    return s;
}
bool HaveAvx2ForMarks() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

// The longest stretch [lo, hi) of `t` at which no rare mark starts, found in
// one pass. Searches for the marks can skip it. The same pass puts where
// the row attribute kAutoFit stands into `fits`.
std::pair<std::size_t, std::size_t> QuietestSpan(std::string_view t, std::vector<std::size_t>& fits) {
    std::size_t from = 0, bestLo = 0, bestHi = 0;
    auto mark = [&](std::size_t at) {
        if (at - from > bestHi - bestLo) {
            bestLo = from;
            bestHi = at;
        }
        from = at + 1;
    };
    fits.clear();
    auto hit = [&](std::size_t s) {
        if (t[s] == ' ') {
            if (StartsWithCI(t.substr(s), kAutoFit)) fits.push_back(s);
        } else if (RareMarkAt(t, s)) {
            mark(s);
        }
    };
    const char* b = t.data();
    const std::size_t n = t.size();
    std::size_t s = 0;
#if defined(VANTOREL_RARE_MARKS_AVX2)
    if (n >= 64 && HaveAvx2ForMarks()) s = RareCandidatesAvx2(b, 0, n - 4, hit);
#endif
    for (; s < n; ++s) {
        if (s + 2 < n && RareMarkCandidate(b + s)) hit(s);
        if (b[s] == ' ' && s + kAutoFit.size() <= n) hit(s);
    }
    mark(n);
    return {bestLo, bestHi};
}

} // namespace

class TWorksheet::Pipeline {
public:
    explicit Pipeline(TWorksheet& ws) : W(ws), S(*ws.mCellStore), mFirstCell(S.mCells.size()) {}

    void Run() {
        std::string t = StripWorksheetAndTable();
        StripColumns(t);
        StripNames(t);
        StripWorksheetOptions(t);
        const bool attributesWait = RowAttributesCanWait(t);
        if (!attributesWait) EraseAllKeepingQuiet(t, kAutoFit);
        DoConFormat(t);
        if (!attributesWait) mFits.clear();
        // The cells refer to their texts where they stand, so the working
        // text is kept for them.
        if (S.mTexts.size() < 0xFFFF) {
            S.mTexts.push_back(std::move(t));
            mSource = static_cast<std::uint16_t>(S.mTexts.size());
            std::string& kept = S.mTexts.back();
            DoTheRows(kept.data() + mBase, kept.size() - mBase);
        } else {
            mSource = 0;
            DoTheRows(t.data() + mBase, t.size() - mBase);
        }
        CalculateStylesRequired();
    }

private:
    void Tick() { W.mProgress.Tick(); }

    // Keeps the content of the worksheet element and removes the table's
    // opening tag and its first closing tag. Returns the working text: a copy
    // of the worksheet text, or the worksheet text itself when the caller
    // let the engine consume it.
    std::string StripWorksheetAndTable() {
        // The worksheet may start further on in its buffer (W.mSheetFrom).
        const std::size_t from = W.mSheetFrom;
        std::string_view t = std::string_view(W.mSheet).substr(from);
        std::tie(mQuietLo, mQuietHi) = QuietestSpan(t, mFits);
        std::size_t begin = 0, end = t.size();
        std::size_t start = FindCI(t, "<Worksheet ");
        std::size_t gt = FindCI(t, ">", start == npos ? 0 : start + 1);
        if (gt != npos) begin = gt + 1;
        std::size_t close = FindQuiet(t, "</Worksheet>", begin);
        if (close != npos) end = close;

        // The part [cutFrom, cutTo) of the content goes with the table tag.
        std::string_view content = t.substr(begin, end - begin);
        std::size_t cutFrom = 0, cutTo = 0;
        std::size_t table = FindCI(content, "<Table ");
        if (table != npos) {
            std::size_t stop = FindCI(content, ">", table + 1);
            cutFrom = table;
            cutTo = stop == npos ? content.size() : stop + 1;
        } else {
            // No table tag with attributes: everything through the first ">" goes.
            std::size_t stop = FindCI(content, ">", 0);
            cutTo = stop == npos ? 0 : stop + 1;
        }

        std::string w;
        if (W.mConsumeSheet) {
            // The part before the table tag moves up to the rest, and the
            // working text starts where it lands.
            w = std::move(W.mSheet);
            W.mSheet.clear();
            char* b = w.data() + from;
            std::memmove(b + begin + (cutTo - cutFrom), b + begin, cutFrom);
            w.resize(from + end);
            mBase = from + begin + (cutTo - cutFrom);
        } else {
            w.reserve(content.size() - (cutTo - cutFrom));
            w.append(content.substr(0, cutFrom));
            w.append(content.substr(cutTo));
        }
        // The row attributes and the quiet stretch, in the working text.
        std::size_t kept = 0;
        for (std::size_t at : mFits)
            if (at >= begin && at + kAutoFit.size() <= end) mFits[kept++] = at - begin;
        mFits.resize(kept);
        mFitsKnown = true;
        mQuietLo = std::clamp(mQuietLo, begin, end) - begin;
        mQuietHi = std::clamp(mQuietHi, begin, end) - begin;
        QuietErase(cutFrom, cutTo - cutFrom);
        std::size_t tableEnd = FindQuiet(Work(w), "</Table>", 0);
        if (tableEnd != npos) EraseWork(w, tableEnd, 8);
        return w;
    }

    // Cuts every element from `open` through the first `close` after it out
    // of the text, left to right, and hands each one to `take`. An opening
    // mark without a closing one after it ends the scan.
    template <class Take>
    void CutElements(std::string& t, std::string_view open, std::string_view close, Take take) {
        GapText g(t, mBase);
        std::size_t from = 0;
        for (;;) {
            std::size_t start = FindQuiet(g, open, from);
            if (start == npos) break;
            std::size_t stop = g.find(close, start + 1);
            if (stop == npos) break;
            std::size_t length = stop + close.size() - start;
            take(g.substr(start, length));
            g.erase(start, length);
            QuietErase(start, length);
            // Nothing before the cut matched; a new match can only straddle it.
            from = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
            Tick();
        }
        mBase = g.finish();
    }

    // The working text: its buffer from mBase on. Cuts near its front move
    // the part before them instead of the long rest.
    std::string_view Work(const std::string& t) const { return std::string_view(t).substr(mBase); }
    void EraseWork(std::string& t, std::size_t pos, std::size_t length) {
        const std::size_t n = t.size() - mBase;
        if (pos < n - pos - length) {
            char* b = t.data() + mBase;
            std::memmove(b + length, b, pos);
            mBase += length;
        } else {
            t.erase(mBase + pos, length);
        }
        QuietErase(pos, length);
    }

    // The stretch [mQuietLo, mQuietHi) of the working text holds no rare
    // mark (kRareMarks) from end to end, so the searches for those marks
    // skip it; every cut of the text updates it. Matches reaching into the
    // stretch from either side are still found.
    template <class Text>
    std::size_t FindQuiet(const Text& t, std::string_view mark, std::size_t from) const {
        const std::size_t m = mark.size();
        if (mQuietLo < mQuietHi && mQuietHi - mQuietLo >= m && from + m <= mQuietHi) {
            if (from < mQuietLo) {
                // Matches that start before the stretch.
                std::size_t hit = FindBounded(t, mark, from, mQuietLo + m - 1);
                if (hit != npos) return hit;
            }
            from = mQuietHi - m + 1;
        }
        return FindBounded(t, mark, from, npos);
    }
    static std::size_t FindBounded(std::string_view t, std::string_view p, std::size_t from, std::size_t limit) {
        return FindCI(t.substr(0, std::min(limit, t.size())), p, from);
    }
    static std::size_t FindBounded(const GapText& t, std::string_view p, std::size_t from, std::size_t limit) {
        return t.find(p, from, limit);
    }

    // The working text lost [at, at + length): the stretch keeps its larger
    // untouched part (the two parts joined could hold a mark).
    void QuietErase(std::size_t at, std::size_t length) {
        if (length == 0) return;
        // Noted for the list of row attributes, which follows the cuts
        // when the row attributes are removed.
        if (mFitsKnown) {
            if (mEdits.size() < kMostEdits) {
                mEdits.push_back({at, length});
            } else {
                mFitsKnown = false;
            }
        }
        if (mQuietLo >= mQuietHi) return;
        if (at + length <= mQuietLo) {
            mQuietLo -= length;
            mQuietHi -= length;
        } else if (at < mQuietHi) {
            const std::size_t left = at > mQuietLo ? at - mQuietLo : 0;
            const std::size_t right = at + length < mQuietHi ? mQuietHi - (at + length) : 0;
            if (left >= right) {
                mQuietHi = mQuietLo + left;
            } else {
                mQuietLo = at;
                mQuietHi = at + right;
            }
        }
    }

    // Removes every occurrence of `p` (left to right, no overlap) in one
    // pass, as EraseAll does, keeping the quiet stretch: the joins inside it
    // are checked for a rare mark made by the join, which empties it.
    void EraseAllKeepingQuiet(std::string& buf, std::string_view p) {
        std::string_view t = Work(buf);
        char* b = buf.data() + mBase;
        // Where the pattern stands: from the first pass, carried through the
        // cuts since, when that is known; else found by searching.
        const bool listed = p == kAutoFit && mFitsKnown && FitsAfterEdits(t);
        std::size_t next = 0;
        auto following = [&](std::size_t from) {
            if (!listed) return FindCI(t, p, from);
            while (next < mFits.size() && mFits[next] < from) ++next;
            return next < mFits.size() ? mFits[next] : npos;
        };
        std::size_t at = following(0);
        if (at == npos) return;
        const std::size_t m = p.size();
        // New positions of the stretch's ends: a position inside a removed
        // occurrence goes to the join.
        std::size_t removed = 0;
        std::size_t lo = npos, hi = npos;
        auto place = [&](std::size_t old, std::size_t occurrence, std::size_t& into) {
            if (into == npos && old < occurrence + m) into = (old < occurrence ? old : occurrence) - removed;
        };
        mJoins.clear();
        std::size_t w = at, r = at;
        while (at != npos) {
            place(mQuietLo, at, lo);
            place(mQuietHi, at, hi);
            if (at > r) {
                std::memmove(b + w, b + r, at - r);
                w += at - r;
            }
            mJoins.push_back(w);
            removed += m;
            r = at + m;
            at = following(r);
        }
        std::memmove(b + w, b + r, t.size() - r);
        w += t.size() - r;
        buf.resize(mBase + w);
        t = Work(buf);
        if (lo == npos) lo = mQuietLo - removed;
        if (hi == npos) hi = mQuietHi - removed;
        mQuietLo = lo;
        mQuietHi = hi;
        if (mQuietLo >= mQuietHi) return;
        for (std::size_t j : mJoins) {
            if (j <= mQuietLo || j >= mQuietHi) continue;
            // A mark across the join starts less than its length before it.
            const std::size_t s0 = std::max(mQuietLo, j >= kLongestRareMark ? j - kLongestRareMark + 1 : 0);
            for (std::size_t s = s0; s < j; ++s) {
                if (t[s] == '<' && RareMarkAt(t, s)) {
                    mQuietLo = mQuietHi = 0;
                    return;
                }
            }
        }
    }

    // Carries the row attributes found by the first pass through the cuts
    // made since (in order): one cut over an attribute removes it, a later
    // one moves it, and a join can make a new one, which is looked for
    // around each join in the text `t` as it is now. Sorted afterwards.
    bool FitsAfterEdits(std::string_view t) {
        const std::size_t m = kAutoFit.size();
        std::vector<std::size_t> joins;
        // Cuts before every attribute (the columns, the table tag) are added
        // up and taken off once; cuts after them all change nothing.
        std::size_t shift = 0;
        for (const auto& [at, length] : mEdits) {
            const bool after = mFits.empty() || mFits.back() - shift + m <= at;
            if (!after && at + length <= mFits.front() - shift) {
                shift += length;
            } else if (!after) {
                std::size_t kept = 0;
                for (std::size_t s : mFits) {
                    s -= shift;
                    if (s + m <= at) {
                        mFits[kept++] = s;
                    } else if (s >= at + length) {
                        mFits[kept++] = s - length;
                    }
                }
                mFits.resize(kept);
                shift = 0;
            }
            for (std::size_t& j : joins) {
                if (j >= at + length) {
                    j -= length;
                } else if (j > at) {
                    j = at;
                }
            }
            joins.push_back(at);
        }
        if (shift > 0)
            for (std::size_t& s : mFits) s -= shift;
        const std::size_t carried = mFits.size();  // still in order
        for (std::size_t j : joins) {
            const std::size_t from = j >= m - 1 ? j - (m - 1) : 0;
            const std::size_t to = std::min(t.size(), j + m - 1);
            for (std::size_t s = FindCI(t.substr(0, to), kAutoFit, from); s != npos;
                 s = FindCI(t.substr(0, to), kAutoFit, s + 1))
                mFits.push_back(s);
        }
        if (mFits.size() > carried) {
            std::sort(mFits.begin() + static_cast<std::ptrdiff_t>(carried), mFits.end());
            std::inplace_merge(mFits.begin(), mFits.begin() + static_cast<std::ptrdiff_t>(carried), mFits.end());
            mFits.erase(std::unique(mFits.begin(), mFits.end()), mFits.end());
        }
        return true;
    }

    // The row attributes (kAutoFit) are removed from the whole text before
    // the conditional formats are cut and the text is split into rows. The
    // rows can drop them instead, piece by piece (DoTheRows), which spares a
    // move of the whole text, when that makes no difference: no removal
    // joins two parts into a mark that the cutting or the splitting looks
    // for, and the conditional formats come after the last attribute with a
    // ">" in between. A cut can only make a new mark from bytes without a
    // ">" before it, so all cuts then stay clear of the attributes, and the
    // same elements are cut either way. Returns whether the rows drop them;
    // mFits then lists them.
    bool RowAttributesCanWait(const std::string& buf) {
        if (!mFitsKnown) return false;
        const std::string_view t = Work(buf);
        FitsAfterEdits(t);
        mEdits.clear();  // applied: a second call changes nothing
        constexpr std::size_t m = kAutoFit.size(), reach = kLongestRareMark - 1;
        if (mFits.empty()) return false;
        const std::size_t format = FindQuiet(t, "<ConditionalFormatting ", 0);
        if (format != npos) {
            const std::size_t gt = format == 0 ? npos : t.rfind('>', format - 1);
            if (gt == npos || gt < mFits.back() + m) return false;
        }
        // The text as the removal would leave it on either side of each join
        // (a run of attributes leaves one join).
        char around[2 * reach];
        const std::size_t count = mFits.size();
        constexpr std::size_t kAhead = 16;  // the attributes lie far apart: their bytes are asked for early
        for (std::size_t i = 0; i < count; ++i) {
            if (i + kAhead < count && mFits[i + kAhead] >= reach) Prefetch(t.data() + mFits[i + kAhead] - reach);
            if (i > 0 && mFits[i - 1] + m == mFits[i]) continue;
            // A mark has no ">" before its end: the bytes before the join
            // are taken back to the nearest one.
            std::size_t before = 0, after = 0;
            bool open = false;
            for (std::size_t pos = mFits[i], k = i; before < reach && pos > 0;) {
                if (k > 0 && mFits[k - 1] + m == pos) {
                    pos = mFits[--k];
                } else if (t[pos - 1] == '>') {
                    break;
                } else {
                    open = open || t[pos - 1] == '<';
                    around[reach - 1 - before++] = t[--pos];
                }
            }
            if (!open) continue;
            // Marks that the bytes before the join begin; only then are the
            // bytes after it needed.
            const std::string_view left(around + reach - before, before);
            bool collected = false;
            auto across = [&](std::size_t s, std::string_view mark) {
                if (s + mark.size() <= before || (s + 1 < before && Lower(left[s + 1]) != Lower(mark[1])) ||
                    !StartsWithCI(left.substr(s), mark.substr(0, before - s)))
                    return false;
                for (std::size_t pos = mFits[i] + m, k = i + 1; !collected && after < reach && pos < t.size();) {
                    if (k < count && mFits[k] == pos) {
                        pos += m;
                        ++k;
                    } else {
                        around[reach + after++] = t[pos++];
                    }
                }
                collected = true;
                return StartsWithCI(std::string_view(left.data(), before + after).substr(s), mark);
            };
            for (std::size_t s = 0; s < before; ++s) {
                if (left[s] != '<') continue;
                if (across(s, "<Row") || across(s, "</Row>")) return false;
                for (std::string_view mark : kRareMarks)
                    if (across(s, mark)) return false;
            }
        }
        return true;
    }

    void StripColumns(std::string& t) {
        CutElements(t, "<Column ", "/>", [this](std::string_view element) { AddColumn(element); });
    }

    void AddColumn(std::string_view element) {
        auto& cols = W.mCols;
        structColumn r;
        r.Index = cols.empty() ? 1 : WrapAdd(cols.back().Index, 1);
        std::size_t pos = FindCI(element, "ss:Width=");
        if (pos != npos) {
            std::string_view v = From(element, pos + 10);
            r.Width = NumberToInteger(TrimView(v.substr(0, v.find('"'))));
        }
        pos = FindCI(element, "ss:Span=");
        if (pos != npos) {
            std::string_view v = From(element, pos + 9);
            r.Span = NumberToInteger(TrimView(v.substr(0, v.find('"'))));
        }
        if (r.Index > kLastColumn) return;
        cols.push_back(r);
        for (std::int64_t i = 0; i < r.Span && r.Index < kLastColumn; ++i) {
            ++r.Index;
            cols.push_back(r);
            Tick();
        }
    }

    void StripNames(std::string& t) {
        std::string_view w = Work(t);
        std::size_t start = FindQuiet(w, "<Names>", 0);
        if (start == npos) return;
        std::size_t close = FindCI(w, "</Names>", start + 1);
        EraseWork(t, start, close == npos ? w.size() - start : close + 8 - start);
    }

    void StripWorksheetOptions(std::string& t) {
        std::string_view w = Work(t);
        std::size_t start = FindQuiet(w, "<WorksheetOptions ", 0);
        if (start == npos) return;
        std::size_t close = FindCI(w, "</WorksheetOptions>", start + 1);
        if (close == npos) return;
        EraseWork(t, start, close + 19 - start);
    }

    void DoConFormat(std::string& t) {
        CutElements(t, "<ConditionalFormatting ", "</ConditionalFormatting>",
                    [this](std::string_view block) { AddConFormat(block); });
    }

    void AddConFormat(std::string_view block) {
        std::size_t gt = FindCI(block, ">");
        std::string body(gt == npos ? block : block.substr(gt + 1));
        EraseFirst(body, "</ConditionalFormatting>");
        body = std::string(TrimView(body));

        structConFormat f;
        std::size_t e = FindCI(body, "<Range>");
        if (e != npos) {
            std::size_t re = FindCI(body, "</Range>", e + 7);
            std::size_t end = re == npos ? body.size() : re;
            f.Range = FieldText(std::string_view(body).substr(e + 7, end - (e + 7)), kRangeCap);
            body.erase(e, re == npos ? npos : re + 8 - e);
        }
        W.mConFormats.push_back(f);
        const std::int64_t k = static_cast<std::int64_t>(W.mConFormats.size()) - 1;

        GapText g(body);
        std::size_t from = 0;
        for (;;) {
            std::size_t s = g.find("<Condition>", from);
            if (s == npos) break;
            std::size_t x = g.find("</Condition>", s + 11);
            if (x == npos) break;
            std::string cond = g.substr(s + 11, x - (s + 11));
            g.erase(s, x + 12 - s);
            from = s >= 10 ? s - 10 : 0;
            W.Conditions.push_back(ReadCondition(cond, k));
            Tick();
        }
    }

    // One condition: its qualifier, values and format. A closing tag that is
    // missing means the element runs to the end of the condition.
    static structCond ReadCondition(std::string cond, std::int64_t k) {
        structCond c;
        c.ConFormat = k;
        auto cutElement = [&](std::string_view open, std::string_view close) -> std::string {
            std::int64_t s = find(cond, open);
            std::int64_t e = find(cond, close);
            if (e == 0) e = len(cond) + 1;
            std::int64_t ol = len(open), cl = len(close);
            std::string content = mid(cond, s + ol, e - ol - s);
            cond = left(cond, s - 1) + mid(cond, e + cl, len(cond));
            return content;
        };
        if (find(cond, "<Qualifier>") > 0) c.Qualifier = QualifierCode(cutElement("<Qualifier>", "</Qualifier>"));
        if (find(cond, "<Value1>") > 0) c.Value1 = FieldText(cutElement("<Value1>", "</Value1>"), kCondValueCap);
        if (find(cond, "<Value2>") > 0) c.Value2 = FieldText(cutElement("<Value2>", "</Value2>"), kCondValueCap);
        if (find(cond, "<Format") > 0) {
            std::int64_t fs = find(cond, "<Format ");
            std::int64_t fe = find(cond, "/>");
            if (fe == 0) fe = len(cond) + 1;
            std::string style = mid(cond, fs + 8, fe - fs - 8);
            style = replaceFirst(style, "Style='", "");
            style = replaceFirst(style, "'", "");
            auto has = [&](std::string_view p) { return FindCI(style, p) != npos; };
            if (has("border-top:.")) c.BorderTop = true;
            if (has("border-bottom:.")) c.BorderBottom = true;
            if (has("border-left:.")) c.BorderLeft = true;
            if (has("border-right:.")) c.BorderRight = true;
            if (has("border:")) c.BorderTop = c.BorderBottom = c.BorderLeft = c.BorderRight = true;
            if (has("background")) {
                std::int64_t bp = find(style, "background:");
                std::int64_t sc = find(style, ";", bp);
                c.Backcolor = FieldText(sc != 0 ? mid(style, bp + 11, sc - bp - 11) : mid(style, bp + 11, len(style)),
                                        kCondBackcolorCap);
                if (has("font-weight:700")) c.Bold = true;
            }
        }
        return c;
    }

    // Splits the text into rows at every "<Row" and reads their cells. Each
    // piece is compacted in place (its "</Row>" tags removed) into the part
    // of the buffer already read, so no second copy of the text is made.
    void DoTheRows(char* data, std::size_t n) {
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
                r = hit + 6;
            }
            if (w > ps) {
                row = WrapAdd(row, 1);
                // Unless a join changed the piece, its "Row ss:Index" is the
                // one the scan saw (when that lies inside what is left).
                std::size_t index = kUnknown;
                if (!joined) index = marks.index != npos && marks.index + 12 <= w ? marks.index - ps : npos;
                ReadRow(data, ps, w, joined, row, index);
            }
            Tick();
            if (pe == n) break;
            ps = pe;
            first = false;
        }
    }

    // What one scan of a row piece finds: where the next "<Row" at or after
    // the search start begins (the end of the text when none), the first
    // "Row ss:Index" from the piece start on (npos when none), and every
    // "</Row>" of the piece, in mRowEnds.
    struct RowMarks {
        std::size_t next;
        std::size_t index;
    };
    static constexpr std::size_t kUnknown = npos - 1;
    RowMarks ScanRow(std::string_view t, std::size_t ps, std::size_t searchFrom) {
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
            if (q >= ps + 2 && t[q - 2] == '<' && t[q - 1] == '/' && q + 4 <= t.size() && t[q + 3] == '>' &&
                HasRowAt(t, q))
                mRowEnds.push_back(q - 2);
            if (marks.index == npos && q + 12 <= t.size() && StartsWithCI(t.substr(q), "Row ss:Index")) marks.index = q;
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
    static bool HasRowAt(std::string_view t, std::size_t q) {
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
    void ReadRowWithoutAttributes(char* data, std::size_t ps, std::size_t pe, std::size_t f0, std::size_t f1,
                                  const RowMarks& marks, std::int64_t& row) {
        constexpr std::size_t m = kAutoFit.size();
        constexpr std::string_view kIndex = "Row ss:Index";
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
                r = rowEnd + 6;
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
    void ReadRow(char* data, std::size_t start, std::size_t end, bool joined, std::int64_t& row, std::size_t index) {
        std::size_t begin = 0;
        std::size_t size = end - start;
        char* base = data + start;
        std::string_view p(base, size);
        if (EqualCI(p, "<Row/>")) return;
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
        std::size_t ix = index == kUnknown ? FindCI(p, "Row ss:Index") : index;
        if (ix != npos) {
            row = NumberToInteger(From(p, ix + 14));
            std::size_t gt = p.find('>');
            begin = gt == npos ? 0 : gt + 1;
            if (joined) eraseIn("</Row>", begin);
        } else {
            if (joined) eraseIn("<Row>", 0);
            else if (StartsWithCI(p, "<Row>")) begin = 5;
            if (joined) eraseIn("</Row>", begin);
        }
        cur = begin;
        ReadCells(p, cur, row);
    }

    void ReadCells(std::string_view p, std::size_t cur, std::int64_t row) {
        Cursor cellOpen(p, "<Cell"), tagEnd(p, ">"), cellCloseFromCell(p, "</Cell>");
        Cursor selfCloseFromStart(p, "/>"), cellCloseFromStart(p, "</Cell>");
        mMemoValid = false;
        std::int64_t col = 0;
        while (cur < p.size()) {
            if (ReadUsualCell(p, cur, row, col)) {
                Tick();
                continue;
            }
            std::size_t c = cellOpen.Next(cur);
            std::size_t c0 = c == npos ? cur : c;
            std::size_t g = tagEnd.Next(c0);
            std::size_t gt1 = g == npos ? 0 : g - c0 + 1;
            char mark = gt1 < 2 ? p[c0] : p[g - 1];
            bool selfClosing = mark == '/';
            std::size_t cellLen;
            std::size_t e = npos;
            if (selfClosing) {
                cellLen = gt1;
            } else {
                e = cellCloseFromCell.Next(c0);
                std::size_t e1 = e == npos ? 0 : e - c0 + 1;
                cellLen = std::min(e1 + 6, p.size() - c0);
            }
            col = WrapAdd(col, 1);
            AddCell(p.substr(c0, cellLen), c0, row, col);
            col = mNextCol;
            // With nothing between the cells, the searches from the start of
            // the rest find what the searches from the cell found.
            if (selfClosing) {
                std::size_t x = (cur == c0 && gt1 >= 2) ? g - 1 : selfCloseFromStart.Next(cur);
                cur = x == npos ? cur + 1 : x + 2;
            } else {
                std::size_t y = cur == c0 ? e : cellCloseFromStart.Next(cur);
                cur = y == npos ? cur + 6 : y + 7;
            }
            Tick();
        }
    }

    // A cell written the usual way, <Cell attrs><Data attrs>value</Data></Cell>
    // or <Cell attrs/>, with no "<" or ">" in between beyond its own tags,
    // starting right at `cur`. The general reading gives the same record;
    // this one only needs a few byte searches. Returns false (changing
    // nothing) for any other shape.
    bool ReadUsualCell(std::string_view p, std::size_t& cur, std::int64_t row, std::int64_t& col) {
        const std::size_t n = p.size();
        const char* b = p.data();
        std::size_t c0 = cur;
        if (n - c0 < 7) return false;
        if (!HasCI(b + c0, "<cell")) {
            // A row tag with attributes stays in front of the first cell; the
            // search for the cell skips it. Only a plain opening tag (no "<"
            // inside, not self-closing, not a closing tag) is skipped here.
            if (p[c0] != '<' || p[c0 + 1] == '/') return false;
            std::size_t g0 = FindAngle(p, c0 + 1);
            if (g0 == npos || p[g0] != '>' || p[g0 - 1] == '/') return false;
            c0 = g0 + 1;
            if (n - c0 < 7 || !HasCI(b + c0, "<cell")) return false;
        }
        // "<Cell " with attributes, or a bare "<Cell>".
        const bool bare = p[c0 + 5] == '>';
        if (!bare && p[c0 + 5] != ' ') return false;
        // The "<" and ">" of the cell's first 64 bytes, found at once; the
        // searches past them go on in the text.
        const AngleWindow angles(b, c0, n);
        // The tag ends at the first ">" and holds no "<" before it.
        std::size_t g = angles.Next(p, c0 + 5);
        if (g == npos || p[g] != '>') return false;
        std::string_view tagV, dataV;
        std::size_t next, gt = 0;
        // The parts below lie inside `p` (the checks above place them).
        auto part = [b](std::size_t at, std::size_t length) { return std::string_view(b + at, length); };
        if (p[g - 1] == '/') {
            if (c0 != cur) return false;
            tagV = part(c0 + 6, g - 1 - (c0 + 6));
            next = g + 1;
        } else {
            std::size_t d = g + 1;
            if (n - d < 5 || !HasCI(b + d, "<data")) return false;
            std::size_t g2 = angles.Next(p, d + 5);
            if (g2 == npos || p[g2] != '>') return false;
            std::size_t vEnd = angles.Next(p, g2 + 1);
            if (vEnd != npos && p[vEnd] != '<') vEnd = FindByte(p, '<', vEnd + 1, n);
            if (vEnd == npos || n - vEnd < 14 || !HasCI(b + vEnd, "</data></cell>")) return false;
            const std::size_t attrsAt = p[d + 5] == ' ' ? d + 6 : d;
            dataV = part(attrsAt, vEnd - attrsAt);
            gt = g2 - attrsAt;
            tagV = bare ? part(c0, 6) : part(c0 + 6, d - (c0 + 6));
            next = vEnd + 14;
        }
        col = WrapAdd(col, 1);
        AddUsual(tagV, dataV, gt, row, col);
        col = mNextCol;
        cur = next;
        return true;
    }

    TextRef Store(std::string_view value) {
        std::string& store = S.mStore;
        if (store.size() + value.size() > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("worksheet too large");
        TextRef ref{static_cast<std::uint32_t>(store.size()), static_cast<std::uint16_t>(value.size()), 0};
        store.append(value);
        return ref;
    }

    // A reference to `value`: in place when it lies in this run's working
    // text, else a copy kept apart.
    TextRef Ref(std::string_view value) {
        if (mSource != 0 && !value.empty()) {
            const std::string& text = S.mTexts[mSource - 1];
            if (value.data() >= text.data() && value.data() + value.size() <= text.data() + text.size())
                return TextRef{static_cast<std::uint32_t>(value.data() - text.data()),
                               static_cast<std::uint16_t>(value.size()), mSource};
        }
        return Store(value);
    }

    // Types and style IDs repeat from cell to cell: each distinct text is
    // kept once, and cells hold its index.
    std::uint32_t Intern(std::string_view value, std::unordered_map<std::string, std::uint32_t>& table) {
        // A small direct-mapped cache in front of the table: the same few
        // texts come again and again.
        std::size_t n = value.size();
        std::size_t slot = n == 0 ? 0
                                  : (n * 131 + static_cast<unsigned char>(value[n - 1]) * 7 +
                                     static_cast<unsigned char>(value[n / 2])) & (kInternCache - 1);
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
            if (S.mShared.size() >= 0x7FFFFFFFu) throw std::length_error("too many distinct cell texts");
            index = static_cast<std::uint32_t>(S.mShared.size());
            S.mShared.push_back(Ref(value));
            table.emplace(mKey, index);
        }
        e.valid = true;
        e.index = index;
        return index;
    }

    void AddCell(std::string_view cell, std::size_t at, std::int64_t row, std::int64_t col) {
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
        if (ReadRichCell(cell, d, row, col, hasIndex)) {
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
        AddParsed(tagV, dataV, row, col, hasIndex);
        Remember(at, cell.size(), hasIndex);
    }

    // Keeps the reading of the cell just added for the memo above.
    void Remember(std::size_t at, std::size_t length, bool hasIndex) {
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
    bool ReadRichCell(std::string_view cell, std::size_t d, std::int64_t row, std::int64_t col, bool& hasIndex) {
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
        mData.clear();
        for (std::size_t i = 0; i < raw.size();) {
            std::size_t lt = raw.find('<', i);
            if (lt == npos) lt = raw.size();
            mData.append(raw.substr(i, lt - i));
            if (lt == raw.size()) break;
            std::size_t end = raw.find('>', lt + 1);
            if (end == npos) break;
            i = end + 1;
        }
        mTag.assign(cell.substr(0, rich));
        if (close != npos) mTag.append(cell.substr(close + 10));
        EraseFirst(mTag, "<Cell ");
        EraseFirst(mTag, "</Cell>");
        std::string_view typeText;
        std::size_t tp = FindCI(attrs, "ss:Type");
        if (tp != npos) typeText = FieldCut(Quoted(attrs, tp + 7), kCellTypeCap);
        RichValue value{typeText, FieldCut(mData, kCellDataCap)};
        AddParsed(mTag, {}, row, col, hasIndex, &value);
        return true;
    }

    // Appends the record of a cell from its attribute text and its data text,
    // or, for a rich-text cell, from its attribute text and its type and
    // value read before (both already cut to their fields).
    struct RichValue {
        std::string_view type, data;
    };
    void AddParsed(std::string_view tagV, std::string_view dataV, std::int64_t row, std::int64_t col, bool& hasIndex,
                   const RichValue* rich = nullptr) {
        std::string_view typeText, dataText;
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
            dataText = FieldCut(gt == npos ? dataV : From(dataV, gt + 1), kCellDataCap);
        }
        std::string_view formulaText;
        const std::uint32_t type = Intern(typeText, mTypes);
        TagInfo tag = ParseTag(tagV, row, col, formulaText);
        hasIndex = tag.hasIndex;
        mLast = Add(tag, col, type, dataText, formulaText, row);
    }

    // The first "ss:Type" in a data element's text (after "<Data "), or npos.
    static std::size_t FindType(std::string_view dataV) {
        std::size_t tp = NextSS(dataV, 0);
        while (tp != npos && !StartsWithCI(dataV.substr(tp + 3), "Type")) tp = NextSS(dataV, tp + 1);
        return tp;
    }

    // What the attribute text of a cell tag says.
    struct TagInfo {
        std::int64_t col = 0;  // the ss:Index column, when hasIndex
        std::int64_t across = 0;
        std::int64_t down = 0;
        std::uint32_t style = 0;
        bool hasIndex = false;
        bool hasFormula = false;  // an ss:Formula attribute, even an empty one
    };

    // Reads the attributes of a cell tag; the formula's text goes to
    // `formulaText` (translated when written as OpenFormula, which depends
    // on the cell's place: row `row`, column `col` unless the tag names one).
    TagInfo ParseTag(std::string_view tv, std::int64_t row, std::int64_t col, std::string_view& formulaText) {
        // The first occurrence of each attribute name: every one starts with
        // "ss:", so one walk over the "ss:" positions finds them all.
        std::size_t atIndex = npos, atStyle = npos, atAcross = npos, atDown = npos, atFormula = npos;
        for (std::size_t q = NextSS(tv, 0); q != npos; q = NextSS(tv, q + 1)) {
            std::string_view rest = tv.substr(q + 3);
            if (rest.empty()) break;
            // Word compares (HasCI) where the name fits in what is left.
            const char* r = rest.data();
            const std::size_t n = rest.size();
            switch (Lower(rest[0])) {
                case 'i':
                    if (atIndex == npos && n >= 5 && HasCI(r, "index")) atIndex = q;
                    break;
                case 's':
                    if (atStyle == npos && n >= 7 && HasCI(r, "styleid")) atStyle = q;
                    break;
                case 'm':
                    if (atAcross == npos && n >= 11 && HasCI(r, "mergeacross")) atAcross = q;
                    if (atDown == npos && n >= 9 && HasCI(r, "mergedown")) atDown = q;
                    break;
                case 'f':
                    if (atFormula == npos && n >= 7 && HasCI(r, "formula")) atFormula = q;
                    break;
                default:
                    break;
            }
        }
        TagInfo tag;
        // The names hold no quote, so the search for the opening quote can
        // start after them.
        if (atIndex != npos) {
            tag.col = NumberToInteger(Quoted(tv, atIndex + 8));
            tag.hasIndex = true;
        }
        std::string_view styleText;
        if (atStyle != npos) styleText = FieldCut(Quoted(tv, atStyle + 10), kCellStyleCap);
        if (atAcross != npos) tag.across = NumberToInteger(Quoted(tv, atAcross + 14));
        if (atDown != npos) tag.down = NumberToInteger(Quoted(tv, atDown + 12));
        mLastTranslated = false;
        if (atFormula != npos) {
            tag.hasFormula = true;
            formulaText = Quoted(tv, atFormula + 10);
            if (IsOpenFormula(formulaText)) {
                // The translation depends on the cell's place, so such a
                // cell is never taken from the memo.
                mLastTranslated = true;
                ++W.mOpenFormulas;
                if (!TranslateOpenFormula(formulaText, row, tag.hasIndex ? tag.col : col, mFormulaText))
                    ++W.mUntranslatedFormulas;
                formulaText = mFormulaText;
            }
            formulaText = FieldCut(formulaText, kCellFormulaCap);
        }
        tag.style = Intern(styleText, mStyleIds);
        return tag;
    }

    // Appends the record of a cell in column `col` (unless its tag names
    // one) from its read parts.
    CellValues Add(const TagInfo& tag, std::int64_t col, std::uint32_t type, std::string_view dataText,
                   std::string_view formulaText, std::int64_t row) {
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

    // The reading of a usual cell's tag attributes and data attributes is
    // kept for the next cells with the same texts; a tag with a formula is
    // read anew each time (an OpenFormula formula is translated for the
    // cell's place).
    static constexpr std::size_t kMemoText = 48;
    struct TagMemo {
        bool valid = false;
        std::uint8_t len = 0;
        char text[kMemoText];
        TagInfo info;
    };
    struct TypeMemo {
        bool valid = false;
        std::uint8_t len = 0;
        char text[kMemoText];
        std::uint32_t type = 0;
    };
    static constexpr std::size_t kTagMemoBits = 7, kTypeMemoBits = 4;  // sets of two

    static std::uint64_t MemoHash(std::string_view s) {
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
    static bool Holds(const Memo& m, std::string_view s) {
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
    static void Keep(Memo& m, std::string_view s) {
        m.valid = true;
        m.len = static_cast<std::uint8_t>(s.size());
        std::memcpy(m.text, s.data(), s.size());
    }

    // A usual cell: `tagV` its tag's attributes, `dataV` its data element
    // after "<Data " (empty for a self-closing cell) whose first ">" is at
    // `gt`.
    void AddUsual(std::string_view tagV, std::string_view dataV, std::size_t gt, std::int64_t row, std::int64_t col) {
        std::uint32_t type;
        std::string_view dataText;
        if (dataV.empty()) {
            if (!mHaveUsualNumber) {
                mNumberType = Intern("Number", mTypes);
                mHaveUsualNumber = true;
            }
            type = mNumberType;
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
            dataText = FieldCut(dataV.substr(gt + 1), kCellDataCap);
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
    void Push(const CellValues& v, std::int64_t row) {
        if (v.Style >= mStyleSeen.size()) mStyleSeen.resize(S.mShared.size(), 0);
        if (!mStyleSeen[v.Style]) {
            mStyleSeen[v.Style] = 1;
            mStyleOrder.push_back(v.Style);
        }
        S.PushCell(v, row);
    }

    void CalculateStylesRequired() {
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

    TWorksheet& W;
    CellStore& S;                  // W's cells
    const std::size_t mFirstCell;  // cells already there from an earlier run
    std::vector<char> mStyleSeen;  // by shared-text index
    std::vector<std::uint32_t> mStyleOrder;
    std::size_t mBase = 0;  // where the working text starts in its buffer
    std::size_t mQuietLo = 0, mQuietHi = 0;
    std::vector<std::size_t> mJoins;
    // Where the row attribute stands in the working text as the first pass
    // saw it (once clipped), and the cuts made since, while they are few.
    static constexpr std::size_t kMostEdits = 256;
    std::vector<std::size_t> mFits;
    std::vector<std::pair<std::size_t, std::size_t>> mEdits;
    bool mFitsKnown = false;
    std::vector<std::size_t> mRowEnds;  // the "</Row>" of the current row piece
    std::vector<std::pair<std::size_t, std::size_t>> mParts;  // what stays of a row piece
    std::vector<std::size_t> mFitJoins;
    std::string mData, mTag, mFormulaText;
    std::unordered_map<std::string, std::uint32_t> mTypes, mStyleIds;
    struct CacheEntry {
        bool valid = false;
        std::uint32_t index = 0;
    };
    static constexpr std::size_t kInternCache = 64;
    CacheEntry mTypeCache[kInternCache], mStyleCache[kInternCache];
    std::string mKey;
    std::uint16_t mSource = 0;
    bool mMemoValid = false;
    std::size_t mMemoAt = 0, mMemoLen = 0;
    CellValues mMemo, mLast;
    std::int64_t mNextCol = 0;
    bool mMemoHasIndex = false;
    bool mMemoTranslated = false, mLastTranslated = false;
    // On the heap: the pipeline itself lives on the stack of the thread that
    // converts.
    std::vector<TagMemo> mTagMemo = std::vector<TagMemo>(std::size_t{2} << kTagMemoBits);
    std::vector<TypeMemo> mTypeMemo = std::vector<TypeMemo>(std::size_t{2} << kTypeMemoBits);
    bool mHaveUsualNumber = false;
    std::uint32_t mNumberType = 0;
    bool mHaveZero = false;
    TextRef mZero;
};

void TWorksheet::Reset() {
    mSheet.clear();
    mSheetFrom = 0;
    mStyleSheet.clear();
    mStyleSheetGiven = false;
    mCellStore->mCells.clear();
    mStyles.clear();
    mCols.clear();
    mConFormats.clear();
    Conditions.clear();
    mCellStore->mStore.clear();
    mCellStore->mTexts.clear();
    mCellStore->mRows.clear();
    mCellStore->mFormulas.clear();
    mCellStore->mBig.clear();
    mCellStore->mShared.clear();
    mStyleIndex.clear();
    mOpenFormulas = 0;
    mUntranslatedFormulas = 0;
}

// A style block that was assigned counts even when it is empty: a workbook
// without one (as scripts often write them) still converts, its styles
// resolving to no properties. Deliberately so; waiting for a non-empty style
// block would turn such a workbook into the empty frame and lose every cell.
void TWorksheet::SetSheet(std::string text) {
    mSheet = std::move(text);
    if (mStyleSheetGiven) Process();
}

void TWorksheet::SetSheet(std::string buffer, std::size_t from) {
    from = std::min(from, buffer.size());
    if (!mConsumeSheet || !mStyleSheetGiven) {
        // Sheet() shows the worksheet alone.
        buffer.erase(0, from);
        SetSheet(std::move(buffer));
        return;
    }
    mSheet = std::move(buffer);
    mSheetFrom = from;
    Process();
    mSheetFrom = 0;
}

void TWorksheet::SetStyleSheet(std::string text) {
    mStyleSheet = std::move(text);
    mStyleSheetGiven = true;
    if (!mSheet.empty()) Process();
}

void TWorksheet::SetProgressCallback(Progress::Callback cb) { mProgress.SetCallback(std::move(cb)); }

void TWorksheet::Process() {
    Pipeline(*this).Run();
    // The first record of a name wins the lookup.
    for (std::size_t i = 0; i < mStyles.size(); ++i) mStyleIndex.emplace(ToLowerCopy(mStyles[i].Name), i);
}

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

CellValues CellCursor::At(std::size_t i, std::int64_t& row) {
    const CellRec& r = mWs.mCells[i];
    const auto& rows = mWs.mRows;
    if (mRow >= rows.size() || rows[mRow].first > i) mRow = 0;
    if (mRow + 1 < rows.size() && rows[mRow + 1].first <= i) {
        // Near the last place: step; otherwise search.
        if (mRow + 2 < rows.size() && rows[mRow + 2].first <= i) {
            auto it = std::upper_bound(rows.begin(), rows.end(), i,
                                       [](std::size_t index, const RowStart& s) { return index < s.first; });
            mRow = static_cast<std::size_t>(std::prev(it) - rows.begin());
        } else {
            ++mRow;
        }
    }
    row = rows[mRow].row;

    CellValues v;
    if (r.Col == kBig) {
        const BigNumbers& b = mWs.mBig.at(i);
        v.Col = b.Col;
        v.Across = b.Across;
        v.Down = b.Down;
    } else {
        v.Col = r.Col;
        v.Across = r.Across;
        v.Down = r.Down;
    }
    v.Type = r.Type & ~kHasFormula;
    v.Style = r.Style;
    v.Data = r.Data;
    if (r.Type & kHasFormula) {
        const auto& f = mWs.mFormulas;
        if (mFormula >= f.size() || f[mFormula].first != i) {
            auto it = std::lower_bound(f.begin(), f.end(), i,
                                       [](const std::pair<std::size_t, TextRef>& e, std::size_t index) { return e.first < index; });
            mFormula = static_cast<std::size_t>(it - f.begin());
        }
        v.Formula = f[mFormula].second;
        ++mFormula;
    }
    return v;
}

structCell CellStore::ToStructCell(const CellValues& v, std::int64_t row) const {
    structCell c;
    c.Row = row;
    c.Col = v.Col;
    c.Type = std::string(Shared(v.Type));
    c.MergeAcross = v.Across;
    c.Data = std::string(Text(v.Data));
    c.Formula = std::string(Text(v.Formula));
    c.Style = std::string(Shared(v.Style));
    c.MergeDown = v.Down;
    return c;
}

std::size_t TWorksheet::CellCount() const { return mCellStore->mCells.size(); }

structCell TWorksheet::Cell(std::size_t i) const {
    CellCursor cursor(*mCellStore);
    std::int64_t row = 0;
    CellValues v = cursor.At(i, row);
    return mCellStore->ToStructCell(v, row);
}

std::vector<structCell> TWorksheet::Cells() const {
    std::vector<structCell> out;
    out.reserve(CellCount());
    CellCursor cursor(*mCellStore);
    for (std::size_t i = 0; i < CellCount(); ++i) {
        std::int64_t row = 0;
        CellValues v = cursor.At(i, row);
        out.push_back(mCellStore->ToStructCell(v, row));
    }
    return out;
}

std::string TWorksheet::StyleNewName(std::string_view id) const {
    auto it = mStyleIndex.find(ToLowerCopy(id));
    return it == mStyleIndex.end() ? std::string(id) : mStyles[it->second].NewName;
}

} // namespace vantorel
