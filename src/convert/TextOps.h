#pragma once

// Text operations of the engine. The text is UTF-8 handled as bytes; every
// search and comparison ignores the case of ASCII letters. Positions are
// 0-based and npos means "not found". The classic 1-based BASIC string
// helpers (find, left, mid, ...) that the step-by-step reference is written
// with are in tests/convert/BasicText.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::text {

inline constexpr std::size_t npos = std::string_view::npos;

inline char Lower(char c) {
    return static_cast<char>(static_cast<unsigned char>(c) + ((static_cast<unsigned char>(c - 'A') < 26u) << 5));
}
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Case-insensitive equality.
inline bool EqualCI(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}
// `t` starts with `p`, case ignored.
inline bool StartsWithCI(std::string_view t, std::string_view p) {
    return t.size() >= p.size() && EqualCI(t.substr(0, p.size()), p);
}
// 0-based position of the first occurrence of `p` in `t` at or after `from`;
// npos when there is none.
std::size_t FindCI(std::string_view t, std::string_view p, std::size_t from = 0);
std::string ToLowerCopy(std::string_view t);

// Removes the space character (only) at both ends.
std::string_view TrimView(std::string_view t);

// The leading decimal number of `t` (sign, digits, fraction, exponent); 0 when
// `t` does not start with one. Leading blanks are not skipped.
double toNumber(std::string_view t);
// Truncates toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t toInteger(double x);
// toInteger(toNumber(t)) without losing range on huge inputs.
std::int64_t NumberToInteger(std::string_view t);

// Whole-number addition that wraps around as 64-bit two's complement.
inline std::int64_t WrapAdd(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

}  // namespace vantorel::text
