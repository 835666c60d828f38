#pragma once

// The classic 1-based BASIC string helpers that only the step-by-step
// reference uses, with the same rules as those in TextOps.h (which holds the
// ones the engine uses too): counts of zero or less give the empty text, and
// every search ignores the case of ASCII letters.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::ref {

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
