#pragma once

// The classic 1-based BASIC string helpers that the step-by-step reference
// is written with; the engine itself uses the 0-based search of TextOps.h.
// Positions start at 1, find gives 0 when absent, counts of zero or less
// give the empty text, a start below 1 means 1, and every search ignores the
// case of ASCII letters.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::ref {

// Position of the first `p` at or after `s`; 0 when there is none.
std::int64_t find(std::string_view t, std::string_view p, std::int64_t s = 1);
inline std::int64_t len(std::string_view t) { return static_cast<std::int64_t>(t.size()); }
// The first `n` bytes of `t`.
std::string left(std::string_view t, std::int64_t n);
// `t` from position `s` on; with `n`, at most `n` bytes of it.
std::string mid(std::string_view t, std::int64_t s);
std::string mid(std::string_view t, std::int64_t s, std::int64_t n);
// `t` with its first `p` replaced by `r`.
std::string replaceFirst(std::string_view t, std::string_view p, std::string_view r);
// The pieces of `t` between the separators, empty ones included.
std::vector<std::string> split(std::string_view t, std::string_view sep);
// The last `n` bytes of `t` (all of `t` when it is shorter).
std::string right(std::string_view t, std::int64_t n);
// Every occurrence of `p` in `t` replaced by `r`, left to right, without
// overlaps; an empty `p` leaves `t` as it is.
std::string replaceAll(std::string_view t, std::string_view p, std::string_view r);
// Removes the space character (only) at both ends.
std::string trim(std::string_view t);
// The decimal text of `n`.
std::string str(std::int64_t n);

}  // namespace vantorel::ref
