#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

// Normalises the markup of a workbook text fed in pieces of any size. Every
// run of blanks (spaces, tabs) and line breaks is looked at as a whole:
//
// - inside a data element's content (after the ">" of a "<Data ...>" start
//   tag, with or without a prefix, up to its end tag) the run is kept as
//   written, except that each line break (LF, CR LF or CR) becomes "&#10;";
// - elsewhere its line breaks are removed, and the whole run goes when it
//   directly follows a ">" or directly precedes a "<"; other runs keep their
//   blanks.
//
// Deliberately so: removing the blanks next to every tag and the line
// breaks everywhere lost the blanks and line breaks that cell texts hold,
// while tabs between tags, left in place, put a row of their own in front of
// a sheet's first row.
//
// The kept text goes to a sink with two operations: Run(const char*, size_t)
// for bytes kept, and Text() giving everything the sink holds so far (the
// data elements are recognised in it).
class TextNormaliser {
public:
    template <class Sink>
    void Feed(const char* b, std::size_t n, Sink& sink) {
        std::size_t r = 0;
        while (r < n) {
            std::size_t runStart = r;
            r = OrdinaryRunEnd(b, r, n);
            if (r > runStart) {
                if (HavePending()) FlushRun(sink, b[runStart]);
                mLastKept = b[r - 1];
                sink.Run(b + runStart, r - runStart);
            }
            if (r < n) {
                const std::size_t specialStart = r;
                r = SpecialRunEnd(b, r, n);
                if (mCarry.empty() && mRun == nullptr) {
                    mRun = b + specialStart;
                    mRunLength = r - specialStart;
                } else {
                    Carry();
                    mCarry.append(b + specialStart, r - specialStart);
                }
            }
        }
        // The piece goes away: a run still open is kept apart.
        if (mRun != nullptr) Carry();
    }

    template <class Sink>
    void Finish(Sink& sink) {
        if (HavePending()) FlushRun(sink, '\0');
    }

    // True when normalising `text` would give it back as it is: it has no
    // line break, and no blank stands right after a ">" or right before a
    // "<" (the only runs that normalising changes then). Data content is not
    // told apart here, so some texts that would stay the same are answered
    // false too.
    static bool LeavesUnchanged(std::string_view text) {
        const char* b = text.data();
        const std::size_t n = text.size();
        auto changed = [&](std::size_t k) {
            const char c = b[k];
            return c == '\n' || c == '\r' ||
                   (IsBlank(c) && ((k > 0 && b[k - 1] == '>') || (k + 1 < n && b[k + 1] == '<')));
        };
        if (n > 0 && changed(0)) return false;
        std::size_t k = 1;
#if defined(__SSE2__)
        // Each byte with the one before and the one after it.
        for (; k + 17 <= n; k += 16) {
            const __m128i v = Load(b + k);
            const __m128i breaks =
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            const __m128i blanks =
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t')));
            const __m128i nextToTag = _mm_or_si128(_mm_cmpeq_epi8(Load(b + k - 1), _mm_set1_epi8('>')),
                                                   _mm_cmpeq_epi8(Load(b + k + 1), _mm_set1_epi8('<')));
            if (_mm_movemask_epi8(_mm_or_si128(breaks, _mm_and_si128(blanks, nextToTag))) != 0) return false;
        }
#endif
        for (; k < n; ++k)
            if (changed(k)) return false;
        return true;
    }

private:
    static bool IsSpecial(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
    static bool IsBlank(char c) { return c == ' ' || c == '\t'; }

    bool HavePending() const { return mRun != nullptr || !mCarry.empty(); }
    void Carry() {
        if (mRun != nullptr) mCarry.append(mRun, mRunLength);
        mRun = nullptr;
        mRunLength = 0;
    }

    // Hands on the pending run, which `next` follows ('\0' at the end).
    template <class Sink>
    void FlushRun(Sink& sink, char next) {
        const std::string_view run = mRun != nullptr ? std::string_view(mRun, mRunLength) : std::string_view(mCarry);
        const bool nextToTag = mLastKept == '>' || next == '<';
        if (!nextToTag && run.find_first_not_of(' ') == std::string_view::npos) {
            sink.Run(run.data(), run.size());
        } else if (InContent(sink.Text())) {
            for (std::size_t i = 0; i < run.size(); ++i) {
                const char c = run[i];
                if (c == '\r' || c == '\n') {
                    sink.Run(kLineBreak.data(), kLineBreak.size());
                    if (c == '\r' && i + 1 < run.size() && run[i + 1] == '\n') ++i;
                } else {
                    sink.Run(&run[i], 1);
                }
            }
        } else if (!nextToTag) {
            for (char c : run)
                if (IsBlank(c)) sink.Run(&c, 1);
        }
        mRun = nullptr;
        mRunLength = 0;
        mCarry.clear();
    }

    // Whether the end of the kept text `t` lies inside a data element's
    // content. The last data element tag name in the text decides: after an
    // end tag's, outside; after a start tag's, inside once the first ">"
    // after the name has come, unless it closes the tag itself ("/>"). A
    // name that reaches the end of the text, or a start tag whose ">" has
    // not come yet, counts as outside. Looks back from the end, tag by tag,
    // down to where the last call could decide.
    bool InContent(std::string_view t) {
        const char* b = t.data();
        if (t.size() - mScanned >= kCellEnd.size() && EndsWithCellEnd(b + t.size() - kCellEnd.size())) {
            // The usual end of a cell: its data element closed last.
            mScanned = t.size();
            mInContent = false;
            return false;
        }
        std::size_t pos = t.size();
        std::size_t settled = t.size();  // what the next call need not read again
        bool last = true;                // the first "<" met (the last in the text)
        while (pos > mScanned) {
            // Tags are mostly short: a plain loop first, then the library.
            std::size_t lt = pos;
            const std::size_t near = pos - mScanned > 32 ? pos - 32 : mScanned;
            while (lt > near && b[lt - 1] != '<') --lt;
            if (lt > near) {
                --lt;
            } else {
                const void* hit = lt > mScanned ? memrchr(b + mScanned, '<', lt - mScanned) : nullptr;
                if (hit == nullptr) break;
                lt = static_cast<std::size_t>(static_cast<const char*>(hit) - b);
            }
            pos = lt;
            std::size_t name = 0;
            const int kind = DataTagKind(t, lt, name);
            if (kind < 0) {
                // The tag's name is not complete yet.
                if (last) settled = lt;
                last = false;
                if (kind == -2) return false;
                continue;
            }
            last = false;
            if (kind == 0) continue;
            bool inside = false;
            if (kind == 1) {
                const void* gt = std::memchr(b + name + 4, '>', t.size() - name - 4);
                if (gt == nullptr) return false;  // inside the start tag itself
                inside = static_cast<const char*>(gt)[-1] != '/';
            }
            mScanned = settled;
            mInContent = inside;
            return inside;
        }
        mScanned = settled;
        return mInContent;
    }

    // The tag whose "<" is at `lt`: 1 a data element's start tag, 2 its end
    // tag ("<Data", "</Data", with or without a prefix, the name followed by
    // a blank, a line break, "/" or ">"), 0 another tag; -1 when the name
    // runs to the end of the text and -2 when that name is "Data".
    // `name` is where "Data" stands.
    static int DataTagKind(std::string_view t, std::size_t lt, std::size_t& name) {
        const std::size_t n = t.size();
        std::size_t p = lt + 1;
        const bool end = p < n && t[p] == '/';
        if (end) ++p;
        std::size_t q = p;
        while (q < n && q - p < 64 && IsNameChar(t[q])) ++q;
        if (q < n && t[q] == ':' && q > p) {
            p = q + 1;
            q = p;
            while (q < n && q - p < 64 && IsNameChar(t[q])) ++q;
        }
        if (q >= n) return q - p == 4 && IsData(t, p) ? -2 : -1;
        if (q - p != 4 || !IsData(t, p)) return 0;
        const char after = t[q];
        if (!(IsSpecial(after) || after == '/' || after == '>')) return 0;
        name = p;
        return end ? 2 : 1;
    }
    static bool IsData(std::string_view t, std::size_t p) {
        return (t[p] | 0x20) == 'd' && (t[p + 1] | 0x20) == 'a' && (t[p + 2] | 0x20) == 't' && (t[p + 3] | 0x20) == 'a';
    }
    static bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }
    static constexpr std::array<bool, 256> kNameChars = [] {
        std::array<bool, 256> table{};
        for (int c = 0; c < 256; ++c)
            table[static_cast<std::size_t>(c)] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                                 (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        return table;
    }();

#if defined(__SSE2__)
    static __m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i Special(__m128i v) {
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    }
#endif

    // End of the run of bytes other than blanks and line breaks starting
    // at r.
    static std::size_t OrdinaryRunEnd(const char* b, std::size_t r, std::size_t n) {
#if defined(__SSE2__)
        while (r + 16 <= n) {
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(Special(Load(b + r))));
            while (mask != 0) {
                std::size_t k = r + static_cast<std::size_t>(__builtin_ctz(mask));
                if (!KeptInnerBlank(b, k, n)) return k;
                mask &= mask - 1;
            }
            r += 16;
        }
#endif
        while (r < n && (!IsSpecial(b[r]) || KeptInnerBlank(b, r, n))) ++r;
        return r;
    }

    // End of the run of blanks and line breaks starting at r.
    static std::size_t SpecialRunEnd(const char* b, std::size_t r, std::size_t n) {
#if defined(__SSE2__)
        while (r + 16 <= n) {
            const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(Special(Load(b + r)))) & 0xFFFFu;
            if (other != 0) return r + static_cast<std::size_t>(__builtin_ctz(other));
            r += 16;
        }
#endif
        while (r < n && IsSpecial(b[r])) ++r;
        return r;
    }

    // A single blank inside a run, with an ordinary byte other than ">"
    // before it and an ordinary byte other than "<" after it, is kept as it
    // is (wherever it stands): the run need not end there.
    static bool KeptInnerBlank(const char* b, std::size_t k, std::size_t n) {
        return IsBlank(b[k]) && k > 0 && k + 1 < n && !IsSpecial(b[k - 1]) && b[k - 1] != '>' && !IsSpecial(b[k + 1]) &&
               b[k + 1] != '<';
    }

    static constexpr std::string_view kLineBreak = "&#10;";
    static constexpr std::string_view kCellEnd = "</data></cell>";

    // The 14 bytes at `p` read "</Data></Cell>", letter case ignored:
    // two overlapping words, the letters' case bit set.
    static bool EndsWithCellEnd(const char* p) {
        std::uint64_t a, b, pa, pb;
        std::memcpy(&a, p, 8);
        std::memcpy(&b, p + 6, 8);
        std::memcpy(&pa, kCellEnd.data(), 8);
        std::memcpy(&pb, kCellEnd.data() + 6, 8);
        return ((a | CaseBits(kCellEnd.data())) == pa) && ((b | CaseBits(kCellEnd.data() + 6)) == pb);
    }
    // 0x20 in each byte of the 8 at `p` that holds a letter.
    static std::uint64_t CaseBits(const char* p) {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            if (p[i] >= 'a' && p[i] <= 'z') bits |= std::uint64_t{0x20} << (8 * i);
        return bits;
    }

    const char* mRun = nullptr;  // the pending run, in the current piece
    std::size_t mRunLength = 0;
    std::string mCarry;  // the pending run, when it began in an earlier piece
    char mLastKept = '\0';
    // The data-element state at mScanned of the kept text.
    std::size_t mScanned = 0;
    bool mInContent = false;
};

}  // namespace vantorel
