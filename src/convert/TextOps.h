#pragma once

// Text operations of the engine. The text is UTF-8 handled as bytes; every
// search, replacement and comparison ignores the case of ASCII letters.
//
// Two flavours:
//  - 1-based helpers (find, left, mid, ...) that follow the classic BASIC
//    string functions: positions start at 1, find gives 0 when absent, counts
//    of zero or less give the empty text, a start below 1 means 1. Only those
//    the engine uses are here; the rest, which only the step-by-step reference
//    needs, are in tests/convert/BasicText.h.
//  - 0-based search primitives (FindCI) used by the linear-time scanners.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// ---- 1-based helpers ----
std::int64_t find(std::string_view t, std::string_view p, std::int64_t s = 1);
inline std::int64_t len(std::string_view t) { return static_cast<std::int64_t>(t.size()); }
std::string left(std::string_view t, std::int64_t n);
std::string mid(std::string_view t, std::int64_t s);
std::string mid(std::string_view t, std::int64_t s, std::int64_t n);
std::string replaceFirst(std::string_view t, std::string_view p, std::string_view r);
std::vector<std::string> split(std::string_view t, std::string_view sep);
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

} // namespace vantorel::text
