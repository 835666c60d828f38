#pragma once

// Reads a whole decimal argument of the generators into [lo, hi].

#include <cerrno>
#include <cstdint>
#include <cstdlib>

inline bool ParseCount(const char* s, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    if (*s == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    out = v;
    return true;
}
