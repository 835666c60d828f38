#include "TextOps.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vantorel::text {

namespace {

// Folding for the search filter: letters become lower case; bit 5 is set on
// every byte, which maps some other bytes together too (only false hits, the
// full comparison sorts them out).
inline unsigned char Fold(char c) { return static_cast<unsigned char>(c) | 0x20; }

bool MatchAt(const char* s, std::string_view p) {
    for (std::size_t i = 0; i < p.size(); ++i)
        if (Lower(s[i]) != Lower(p[i])) return false;
    return true;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VANTOREL_HAVE_AVX2_PATH 1
// The same filter as below, 32 bytes at a time, for processors with AVX2.
// Returns the first match at or after `s` whose start is at most `last`, or
// npos; positions it could not test (the tail) are left to the caller via
// `s`.
__attribute__((target("avx2"))) std::size_t FilterAvx2(const char* base, std::size_t& s, std::size_t last,
                                                       std::string_view p, unsigned char f0, unsigned char f1) {
    const std::size_t m = p.size();
    const __m256i v0 = _mm256_set1_epi8(static_cast<char>(f0));
    const __m256i v1 = _mm256_set1_epi8(static_cast<char>(f1));
    const __m256i bit5 = _mm256_set1_epi8(0x20);
    while (s + 32 <= last + 1) {
        __m256i a = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + s)), bit5);
        __m256i b = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + s + m - 1)), bit5);
        unsigned mask = static_cast<unsigned>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, v0), _mm256_cmpeq_epi8(b, v1))));
        while (mask != 0) {
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (MatchAt(base + s + bit, p)) return s + bit;
            mask &= mask - 1;
        }
        s += 32;
    }
    return npos;
}

bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

std::size_t FindCI(std::string_view t, std::string_view p, std::size_t from) {
    const std::size_t m = p.size();
    const std::size_t n = t.size();
    if (m == 0) return from <= n ? from : npos;
    if (from >= n || n - from < m) return npos;
    const char* base = t.data();
    const std::size_t last = n - m;  // last possible start

    if (m == 1) {
        if (!IsLetter(p[0])) {
            const void* hit = std::memchr(base + from, p[0], n - from);
            return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - base) : npos;
        }
        const char lc = Lower(p[0]);
        for (std::size_t i = from; i < n; ++i)
            if (Lower(base[i]) == lc) return i;
        return npos;
    }

    // Filter on the first and the last byte of the pattern, then compare.
    const unsigned char f0 = Fold(p[0]);
    const unsigned char f1 = Fold(p[m - 1]);
    std::size_t s = from;
#if defined(VANTOREL_HAVE_AVX2_PATH)
    if (last - from >= 64 && HaveAvx2()) {
        std::size_t hit = FilterAvx2(base, s, last, p, f0, f1);
        if (hit != npos) return hit;
    }
#endif
#if defined(__SSE2__)
    if (last - s >= 24) {
        const __m128i v0 = _mm_set1_epi8(static_cast<char>(f0));
        const __m128i v1 = _mm_set1_epi8(static_cast<char>(f1));
        const __m128i bit5 = _mm_set1_epi8(0x20);
        while (s + 16 <= last + 1) {
            __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + s)), bit5);
            __m128i b = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + s + m - 1)), bit5);
            unsigned mask =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, v0), _mm_cmpeq_epi8(b, v1))));
            while (mask != 0) {
                unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (MatchAt(base + s + bit, p)) return s + bit;
                mask &= mask - 1;
            }
            s += 16;
        }
    }
#endif
    for (; s <= last; ++s) {
        if (Fold(base[s]) == f0 && Fold(base[s + m - 1]) == f1 && MatchAt(base + s, p)) return s;
    }
    return npos;
}

std::string ToLowerCopy(std::string_view t) {
    std::string out(t);
    for (char& c : out) c = Lower(c);
    return out;
}

std::string_view TrimView(std::string_view t) {
    std::size_t b = 0, e = t.size();
    while (b < e && t[b] == ' ') ++b;
    while (e > b && t[e - 1] == ' ') --e;
    return t.substr(b, e - b);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading decimal number of `t`, 0 when there is none.
std::size_t NumberLength(std::string_view t, bool& negative, std::int64_t& decimalExponent, bool& allZero) {
    std::size_t i = 0;
    negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    std::size_t intStart = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    std::size_t intDigits = i - intStart;
    std::size_t fracStart = i, fracDigits = 0;
    if (i < t.size() && t[i] == '.') {
        std::size_t j = i + 1;
        while (j < t.size() && IsDigit(t[j])) ++j;
        fracDigits = j - (i + 1);
        if (intDigits > 0 || fracDigits > 0) {
            fracStart = i + 1;
            i = j;
        }
    }
    if (intDigits == 0 && fracDigits == 0) return 0;
    // Magnitude estimate for ranges that do not fit a double.
    allZero = true;
    std::int64_t firstNonZero = 0;  // power of ten of the first non-zero digit + 1
    for (std::size_t k = intStart; k < intStart + intDigits; ++k) {
        if (t[k] != '0') {
            allZero = false;
            firstNonZero = static_cast<std::int64_t>(intStart + intDigits - k);
            break;
        }
    }
    if (allZero) {
        for (std::size_t k = 0; k < fracDigits; ++k) {
            if (t[fracStart + k] != '0') {
                allZero = false;
                firstNonZero = -static_cast<std::int64_t>(k);
                break;
            }
        }
    }
    std::int64_t exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::size_t j = i + 1;
        bool expNeg = false;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) {
            expNeg = t[j] == '-';
            ++j;
        }
        std::size_t expStart = j;
        while (j < t.size() && IsDigit(t[j])) {
            if (exp < 100000000) exp = exp * 10 + (t[j] - '0');
            ++j;
        }
        if (j > expStart) {
            i = j;
            if (expNeg) exp = -exp;
        } else {
            exp = 0;
        }
    }
    decimalExponent = firstNonZero + exp;
    return i;
}

}  // namespace

double toNumber(std::string_view t) {
    bool negative = false, allZero = true;
    std::int64_t e10 = 0;
    std::size_t n = NumberLength(t, negative, e10, allZero);
    if (n == 0) return 0.0;
    std::string_view num = t.substr(0, n);
    if (!num.empty() && num[0] == '+') num.remove_prefix(1);
    double value = 0.0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), value, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        if (allZero || e10 <= 0)
            value = negative ? -0.0 : 0.0;
        else
            value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else if (res.ec != std::errc()) {
        value = 0.0;
    }
    return value;
}

std::int64_t toInteger(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);  // truncates toward zero
}

std::int64_t NumberToInteger(std::string_view t) { return toInteger(toNumber(t)); }

}  // namespace vantorel::text
