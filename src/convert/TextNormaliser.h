#pragma once

#include <array>
#include <cstddef>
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
        bool spacesOnly = true;
        for (char c : run) spacesOnly &= c == ' ';
        if (spacesOnly && !nextToTag) {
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
    // content. Reads the text once: from where the last call stopped on.
    bool InContent(std::string_view t) {
        std::size_t pos = mScanned;
        for (;;) {
            const std::size_t h = FindData(t, pos);
            if (h == std::string_view::npos) break;
            std::size_t tagAt = 0;
            const int kind = DataTagKind(t, h, tagAt);
            if (kind == 0) {
                pos = h + 1;
                continue;
            }
            if (h + 4 >= t.size()) {
                // The name may go on: look again once more is kept.
                mScanned = tagAt;
                return false;
            }
            const char after = t[h + 4];
            if (!(IsSpecial(after) || after == '/' || after == '>')) {
                pos = h + 4;
                continue;
            }
            if (kind == 2) {
                mInContent = false;
                pos = h + 4;
                continue;
            }
            const std::size_t gt = t.find('>', h + 4);
            if (gt == std::string_view::npos) {
                // Inside the start tag itself.
                mScanned = tagAt;
                return false;
            }
            if (t[gt - 1] != '/') mInContent = true;
            pos = gt + 1;
        }
        mScanned = t.size() >= 3 && t.size() - 3 > pos ? t.size() - 3 : pos;
        return mInContent;
    }

    // What the "data" at `h` is: 1 the name of a start tag ("<Data",
    // "<P:Data"), 2 of an end tag, 0 neither; `tagAt` is where its "<" is.
    static int DataTagKind(std::string_view t, std::size_t h, std::size_t& tagAt) {
        if (h == 0) return 0;
        std::size_t k = h - 1;
        if (t[k] == ':') {
            // A prefix: name characters back to "<" or "</".
            std::size_t p = k;
            while (p > 0 && k - p < 64 && IsNameChar(t[p - 1])) --p;
            if (p == k || p == 0) return 0;
            k = p - 1;
        }
        if (t[k] == '<') {
            tagAt = k;
            return 1;
        }
        if (t[k] == '/' && k > 0 && t[k - 1] == '<') {
            tagAt = k - 1;
            return 2;
        }
        return 0;
    }
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
               c == '.';
    }

    // The first "data" (letter case ignored) at or after `from`, or npos.
    static std::size_t FindData(std::string_view t, std::size_t from) {
        const char* b = t.data();
        const std::size_t n = t.size();
        std::size_t i = from;
#if defined(__SSE2__)
        const __m128i lower = _mm_set1_epi8(0x20);
        while (i + 19 <= n) {
            const __m128i d = _mm_cmpeq_epi8(_mm_or_si128(Load(b + i), lower), _mm_set1_epi8('d'));
            const __m128i a = _mm_cmpeq_epi8(_mm_or_si128(Load(b + i + 1), lower), _mm_set1_epi8('a'));
            const __m128i tt = _mm_cmpeq_epi8(_mm_or_si128(Load(b + i + 2), lower), _mm_set1_epi8('t'));
            const __m128i a2 = _mm_cmpeq_epi8(_mm_or_si128(Load(b + i + 3), lower), _mm_set1_epi8('a'));
            const auto mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(d, a), _mm_and_si128(tt, a2))));
            if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
            i += 16;
        }
#endif
        for (; i + 4 <= n; ++i)
            if ((b[i] | 0x20) == 'd' && (b[i + 1] | 0x20) == 'a' && (b[i + 2] | 0x20) == 't' && (b[i + 3] | 0x20) == 'a')
                return i;
        return std::string_view::npos;
    }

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
        return IsBlank(b[k]) && k > 0 && k + 1 < n && !IsSpecial(b[k - 1]) && b[k - 1] != '>' &&
               !IsSpecial(b[k + 1]) && b[k + 1] != '<';
    }

    static constexpr std::string_view kLineBreak = "&#10;";

    const char* mRun = nullptr;  // the pending run, in the current piece
    std::size_t mRunLength = 0;
    std::string mCarry;  // the pending run, when it began in an earlier piece
    char mLastKept = '\0';
    // The data-element state at mScanned of the kept text.
    std::size_t mScanned = 0;
    bool mInContent = false;
};

} // namespace vantorel
