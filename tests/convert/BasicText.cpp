#include "BasicText.h"

#include "TextOps.h"

#include <cstdint>

namespace vantorel::ref {

std::int64_t find(std::string_view t, std::string_view p, std::int64_t s) {
    if (s < 1) s = 1;
    if (static_cast<std::uint64_t>(s - 1) > t.size()) return 0;
    std::size_t r = text::FindCI(t, p, static_cast<std::size_t>(s - 1));
    return r == text::npos ? 0 : static_cast<std::int64_t>(r) + 1;
}

std::string left(std::string_view t, std::int64_t n) {
    if (n <= 0) return {};
    if (static_cast<std::uint64_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(0, static_cast<std::size_t>(n)));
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
    std::size_t at = text::FindCI(t, p, 0);
    if (p.empty() || at == text::npos) return std::string(t);
    std::string out;
    out.reserve(t.size() - p.size() + r.size());
    out.append(t.substr(0, at)).append(r).append(t.substr(at + p.size()));
    return out;
}

std::vector<std::string> split(std::string_view t, std::string_view sep) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    if (!sep.empty()) {
        for (;;) {
            std::size_t at = text::FindCI(t, sep, pos);
            if (at == text::npos) break;
            pieces.emplace_back(t.substr(pos, at - pos));
            pos = at + sep.size();
        }
    }
    pieces.emplace_back(t.substr(pos));
    return pieces;
}

std::string right(std::string_view t, std::int64_t n) {
    if (n <= 0) return {};
    if (static_cast<std::uint64_t>(n) >= t.size()) return std::string(t);
    return std::string(t.substr(t.size() - static_cast<std::size_t>(n)));
}

std::string replaceAll(std::string_view t, std::string_view p, std::string_view r) {
    if (p.empty()) return std::string(t);
    std::string out;
    out.reserve(t.size());
    std::size_t pos = 0;
    for (;;) {
        std::size_t at = text::FindCI(t, p, pos);
        if (at == text::npos) break;
        out.append(t.substr(pos, at - pos)).append(r);
        pos = at + p.size();
    }
    out.append(t.substr(pos));
    return out;
}

std::string trim(std::string_view t) { return std::string(text::TrimView(t)); }

std::string str(std::int64_t n) { return std::to_string(n); }

}  // namespace vantorel::ref
