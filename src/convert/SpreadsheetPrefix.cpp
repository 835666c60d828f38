#include "SpreadsheetPrefix.h"

#include "TextOps.h"

#include <cstring>

namespace vantorel {

using text::EqualCI;
using text::FindCI;
using text::npos;
using text::StartsWithCI;

namespace {

constexpr std::string_view kNamespace = "urn:schemas-microsoft-com:office:spreadsheet";

bool EndsName(char c) { return c == ' ' || c == '\t' || c == '/' || c == '>'; }

} // namespace

std::vector<std::string> SpreadsheetPrefixes(std::string_view t) {
    std::vector<std::string> prefixes;
    for (std::size_t at = FindCI(t, "xmlns:"); at != npos; at = FindCI(t, "xmlns:", at + 6)) {
        std::size_t p = at + 6;
        std::size_t eq = p;
        while (eq < t.size() && t[eq] != '=' && !EndsName(t[eq]) && t[eq] != ':' && t[eq] != '<') ++eq;
        if (eq == p || eq + 1 >= t.size() || t[eq] != '=') continue;
        const char quote = t[eq + 1];
        if (quote != '"' && quote != '\'') continue;
        std::string_view value = t.substr(eq + 2);
        if (!StartsWithCI(value, kNamespace) || value.size() <= kNamespace.size() ||
            value[kNamespace.size()] != quote)
            continue;
        std::string_view prefix = t.substr(p, eq - p);
        bool known = false;
        for (const auto& k : prefixes) known = known || EqualCI(k, prefix);
        if (!known) prefixes.emplace_back(prefix);
    }
    return prefixes;
}

bool UnprefixSpreadsheetTags(std::string& text) {
    const std::vector<std::string> prefixes = SpreadsheetPrefixes(text);
    if (prefixes.empty()) return false;
    char* b = text.data();
    const std::size_t n = text.size();
    std::size_t w = 0, r = 0;
    bool changed = false;
    for (;;) {
        const void* hit = r < n ? std::memchr(b + r, '<', n - r) : nullptr;
        std::size_t lt = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - b) : n;
        std::size_t k = lt + 1;
        if (k < n && b[k] == '/') ++k;
        // The part up to the prefix stays; the prefix and its colon go.
        std::size_t cut = 0;
        if (hit) {
            std::string_view rest(b + k, n - k);
            for (const auto& p : prefixes) {
                if (rest.size() > p.size() && rest[p.size()] == ':' && StartsWithCI(rest, p)) {
                    std::size_t nameAt = p.size() + 1, nameEnd = nameAt;
                    while (nameEnd < rest.size() && !EndsName(rest[nameEnd])) ++nameEnd;
                    if (!EqualCI(rest.substr(nameAt, nameEnd - nameAt), "Data")) cut = p.size() + 1;
                    break;
                }
            }
        }
        std::size_t keepTo = hit ? k : n;
        if (w != r) std::memmove(b + w, b + r, keepTo - r);
        w += keepTo - r;
        if (!hit) break;
        r = k + cut;
        changed = changed || cut > 0;
    }
    text.resize(w);
    return changed;
}

} // namespace vantorel
