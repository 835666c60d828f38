#pragma once

#include <array>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantorel {

// Removes carriage returns and line feeds, and every run of spaces that
// directly follows a ">" or directly precedes a "<" (after the line breaks
// are gone), from text fed in pieces of any size. The kept text goes to a
// sink with two operations: Run(const char*, size_t) for bytes kept as they
// are and Spaces(size_t) for a run of spaces kept.
class TextNormaliser {
public:
    template <class Sink>
    void Feed(const char* b, std::size_t n, Sink& sink) {
        std::size_t r = 0;
        while (r < n) {
            std::size_t runStart = r;
            r = OrdinaryRunEnd(b, r, n);
            if (r > runStart) {
                if (mPending > 0) {
                    if (mLastKept != '>' && b[runStart] != '<') sink.Spaces(mPending);
                    mPending = 0;
                }
                mLastKept = b[r - 1];
                sink.Run(b + runStart, r - runStart);
            }
            r = SpecialRunEnd(b, r, n, mPending);
        }
    }

    template <class Sink>
    void Finish(Sink& sink) {
        if (mPending > 0 && mLastKept != '>') sink.Spaces(mPending);
        mPending = 0;
    }

private:
    static bool IsSpecial(char c) { return c == ' ' || c == '\n' || c == '\r'; }

#if defined(__SSE2__)
    static __m128i Load(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static __m128i Special(__m128i v) {
        return _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    }
#endif

    // End of the run of bytes other than CR, LF and space starting at r.
    static std::size_t OrdinaryRunEnd(const char* b, std::size_t r, std::size_t n) {
#if defined(__SSE2__)
        while (r + 16 <= n) {
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(Special(Load(b + r))));
            while (mask != 0) {
                std::size_t k = r + static_cast<std::size_t>(__builtin_ctz(mask));
                if (!KeptInnerSpace(b, k, n)) return k;
                mask &= mask - 1;
            }
            r += 16;
        }
#endif
        while (r < n && (!IsSpecial(b[r]) || KeptInnerSpace(b, r, n))) ++r;
        return r;
    }

    // The set bits of a 16-bit mask, without a library call on processors
    // the build does not assume to count them.
    static std::size_t Count16(unsigned x) {
        x = x - ((x >> 1) & 0x5555u);
        x = (x & 0x3333u) + ((x >> 2) & 0x3333u);
        x = (x + (x >> 4)) & 0x0F0Fu;
        return (x + (x >> 8)) & 0x1Fu;
    }

    // End of the run of CR, LF and spaces starting at r; adds its spaces to
    // `pending`.
    static std::size_t SpecialRunEnd(const char* b, std::size_t r, std::size_t n, std::size_t& pending) {
#if defined(__SSE2__)
        while (r + 16 <= n) {
            const __m128i v = Load(b + r);
            const auto special = static_cast<unsigned>(_mm_movemask_epi8(Special(v)));
            const auto space = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(' '))));
            const unsigned other = ~special & 0xFFFFu;
            if (other != 0) {
                const unsigned length = static_cast<unsigned>(__builtin_ctz(other));
                pending += Count16(space & ((1u << length) - 1));
                return r + length;
            }
            pending += Count16(space);
            r += 16;
        }
#endif
        for (; r < n && IsSpecial(b[r]); ++r)
            if (b[r] == ' ') ++pending;
        return r;
    }

    // A single space inside a run, with an ordinary byte other than ">"
    // before it and an ordinary byte other than "<" after it, is kept as it
    // is: the run need not end there.
    static bool KeptInnerSpace(const char* b, std::size_t k, std::size_t n) {
        return b[k] == ' ' && k > 0 && k + 1 < n && !IsSpecial(b[k - 1]) && b[k - 1] != '>' && !IsSpecial(b[k + 1]) &&
               b[k + 1] != '<';
    }

    std::size_t mPending = 0;
    char mLastKept = '\0';
};

} // namespace vantorel
