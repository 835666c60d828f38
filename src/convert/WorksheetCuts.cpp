// The cutting steps of the pipeline: the worksheet and table tags, the
// names and worksheet options, the row attribute removed everywhere, and
// the quiet stretch that spares the searches for them most of the text.

#include "WorksheetPipeline.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantorel {

using namespace text;

namespace {

using markup::kAutoFit;
using markup::kColumnOpen;
using markup::kConFormatOpen;
using markup::kWorksheetClose;
using markup::kWorksheetOpen;
constexpr std::string_view kTableOpen = "<Table ";
constexpr std::string_view kTableClose = "</Table>";
constexpr std::string_view kNamesOpen = "<Names>";
constexpr std::string_view kNamesClose = "</Names>";
constexpr std::string_view kOptionsOpen = "<WorksheetOptions ";
constexpr std::string_view kOptionsClose = "</WorksheetOptions>";

// The marks that the cutting steps look for in the whole worksheet. Every
// one starts with "<", and its second and third bytes are "/t", "/w", "co",
// "na" or "wo" (letter case ignored), which few other tags have.
constexpr std::string_view kRareMarks[] = {kWorksheetClose, kTableClose,  kColumnOpen,
                                           kNamesOpen,      kOptionsOpen, kConFormatOpen};
constexpr std::size_t kLongestRareMark = 23;

// Asks for the cache line at `p` ahead of its use.
inline void Prefetch(const char* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// A rare mark starts at t[s].
bool RareMarkAt(std::string_view t, std::size_t s) {
    if (s + 2 >= t.size() || t[s] != '<') return false;
    for (std::string_view mark : kRareMarks)
        if (Lower(t[s + 1]) == Lower(mark[1]) && StartsWithCI(t.substr(s), mark)) return true;
    return false;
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

}  // namespace

// Keeps the content of the worksheet element and removes the table's
// opening tag and its first closing tag. Returns the working text: a copy
// of the worksheet text, or the worksheet text itself when the caller
// let the engine consume it.
std::string TWorksheet::Pipeline::StripWorksheetAndTable() {
    // The worksheet may start further on in its buffer (W.mSheetFrom).
    const std::size_t from = W.mSheetFrom;
    std::string_view t = std::string_view(W.mSheet).substr(from);
    std::tie(mQuietLo, mQuietHi) = QuietestSpan(t, mFits);
    std::size_t begin = 0, end = t.size();
    std::size_t start = FindCI(t, kWorksheetOpen);
    std::size_t gt = FindCI(t, ">", start == npos ? 0 : start + 1);
    if (gt != npos) begin = gt + 1;
    std::size_t close = FindQuiet(t, kWorksheetClose, begin);
    if (close != npos) end = close;

    // The part [cutFrom, cutTo) of the content goes with the table tag.
    std::string_view content = t.substr(begin, end - begin);
    std::size_t cutFrom = 0, cutTo = 0;
    std::size_t table = FindCI(content, kTableOpen);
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
    std::size_t tableEnd = FindQuiet(Work(w), kTableClose, 0);
    if (tableEnd != npos) EraseWork(w, tableEnd, kTableClose.size());
    return w;
}

inline void TWorksheet::Pipeline::EraseWork(std::string& t, std::size_t pos, std::size_t length) {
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

// The working text lost [at, at + length): the stretch keeps its larger
// untouched part (the two parts joined could hold a mark).
void TWorksheet::Pipeline::QuietErase(std::size_t at, std::size_t length) {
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
void TWorksheet::Pipeline::EraseAllKeepingQuiet(std::string& buf, std::string_view p) {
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
inline bool TWorksheet::Pipeline::FitsAfterEdits(std::string_view t) {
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
bool TWorksheet::Pipeline::RowAttributesCanWait(const std::string& buf) {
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

void TWorksheet::Pipeline::StripNames(std::string& t) {
    std::string_view w = Work(t);
    std::size_t start = FindQuiet(w, kNamesOpen, 0);
    if (start == npos) return;
    std::size_t close = FindCI(w, kNamesClose, start + 1);
    EraseWork(t, start, close == npos ? w.size() - start : close + kNamesClose.size() - start);
}

void TWorksheet::Pipeline::StripWorksheetOptions(std::string& t) {
    std::string_view w = Work(t);
    std::size_t start = FindQuiet(w, kOptionsOpen, 0);
    if (start == npos) return;
    std::size_t close = FindCI(w, kOptionsClose, start + 1);
    if (close == npos) return;
    EraseWork(t, start, close + kOptionsClose.size() - start);
}

}  // namespace vantorel
