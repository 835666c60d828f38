#include "TextOps.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace vantorel::text {

bool EqualCI(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWithCI(std::string_view t, std::string_view p) {
    return t.size() >= p.size() && EqualCI(t.substr(0, p.size()), p);
}

std::size_t FindCI(std::string_view t, std::string_view p, std::size_t from) {
    const std::size_t m = p.size();
    const std::size_t n = t.size();
    if (m == 0) return from <= n ? from : npos;
    if (from >= n || n - from < m) return npos;

    // Anchor on the first byte of the pattern that is not a letter, so that
    // memchr can do the scanning; letters need a two-case check.
    std::size_t k = 0;
    while (k < m && IsLetter(p[k])) ++k;
    const char* base = t.data();
    if (k < m) {
        const char anchor = p[k];
        std::size_t q = from + k;
        const std::size_t lastStart = n - m;
        while (q <= lastStart + k) {
            const void* hit = std::memchr(base + q, anchor, (lastStart + k) - q + 1);
            if (!hit) return npos;
            q = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
            const std::size_t start = q - k;
            std::size_t i = 0;
            while (i < m && Lower(base[start + i]) == Lower(p[i])) ++i;
            if (i == m) return start;
            ++q;
        }
        return npos;
    }
    const char first = Lower(p[0]);
    for (std::size_t s = from; s + m <= n; ++s) {
        if (Lower(base[s]) != first) continue;
        std::size_t i = 1;
        while (i < m && Lower(base[s + i]) == Lower(p[i])) ++i;
        if (i == m) return s;
    }
    return npos;
}

std::string ToLowerCopy(std::string_view t) {
    std::string out(t);
    for (char& c : out) c = Lower(c);
    return out;
}

std::int64_t find(std::string_view t, std::string_view p, std::int64_t s) {
    if (s < 1) s = 1;
    if (static_cast<std::uint64_t>(s - 1) > t.size()) return 0;
    std::size_t r = FindCI(t, p, static_cast<std::size_t>(s - 1));
    return r == npos ? 0 : static_cast<std::int64_t>(r) + 1;
}

std::string left(std::string_view t, std::int64_t n) {
    if (n <= 0) return {};
    if (static_cast<std::uint64_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(0, static_cast<std::size_t>(n)));
}

std::string right(std::string_view t, std::int64_t n) {
    if (n <= 0) return {};
    if (static_cast<std::uint64_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(t.size() - static_cast<std::size_t>(n)));
}

std::string mid(std::string_view t, std::int64_t s) {
    if (s < 1) s = 1;
    if (static_cast<std::uint64_t>(s - 1) >= t.size()) return {};
    return std::string(t.substr(static_cast<std::size_t>(s - 1)));
}

std::string mid(std::string_view t, std::int64_t s, std::int64_t n) {
    if (n <= 0) return {};
    if (s < 1) s = 1;
    if (static_cast<std::uint64_t>(s - 1) >= t.size()) return {};
    return std::string(t.substr(static_cast<std::size_t>(s - 1), static_cast<std::size_t>(n)));
}

std::string replaceFirst(std::string_view t, std::string_view p, std::string_view r) {
    std::size_t at = FindCI(t, p, 0);
    if (p.empty() || at == npos) return std::string(t);
    std::string out;
    out.reserve(t.size() - p.size() + r.size());
    out.append(t.substr(0, at)).append(r).append(t.substr(at + p.size()));
    return out;
}

std::string replaceAll(std::string_view t, std::string_view p, std::string_view r) {
    if (p.empty()) return std::string(t);
    std::string out;
    out.reserve(t.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = FindCI(t, p, pos);
        if (at == npos) break;
        out.append(t.substr(pos, at - pos)).append(r);
        pos = at + p.size();
    }
    out.append(t.substr(pos));
    return out;
}

std::vector<std::string> split(std::string_view t, std::string_view sep) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    if (!sep.empty()) {
        for (;;) {
            std::size_t at = FindCI(t, sep, pos);
            if (at == npos) break;
            pieces.emplace_back(t.substr(pos, at - pos));
            pos = at + sep.size();
        }
    }
    pieces.emplace_back(t.substr(pos));
    return pieces;
}

std::string_view TrimView(std::string_view t) {
    std::size_t b = 0, e = t.size();
    while (b < e && t[b] == ' ') ++b;
    while (e > b && t[e - 1] == ' ') --e;
    return t.substr(b, e - b);
}

std::string trim(std::string_view t) { return std::string(TrimView(t)); }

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

} // namespace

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
        if (allZero || e10 <= 0) value = negative ? -0.0 : 0.0;
        else value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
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

std::string str(std::int64_t n) { return std::to_string(n); }

} // namespace vantorel::text
