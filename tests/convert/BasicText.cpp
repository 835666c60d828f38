#include "BasicText.h"

#include "TextOps.h"

namespace vantorel::ref {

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
