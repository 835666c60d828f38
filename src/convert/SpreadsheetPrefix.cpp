#include "SpreadsheetPrefix.h"

#include "TextOps.h"

namespace vantorel {

using text::EqualCI;
using text::FindCI;
using text::npos;
using text::StartsWithCI;

namespace {

constexpr std::string_view kNamespace = "urn:schemas-microsoft-com:office:spreadsheet";
constexpr std::string_view kXmlns = "xmlns:";
constexpr std::string_view kSS = "ss";

bool EndsName(char c) { return c == ' ' || c == '\t' || c == '/' || c == '>'; }

}  // namespace

std::vector<std::string> SpreadsheetPrefixes(std::string_view t) {
    std::vector<std::string> prefixes;
    for (std::size_t at = FindCI(t, kXmlns); at != npos; at = FindCI(t, kXmlns, at + kXmlns.size())) {
        std::size_t p = at + kXmlns.size();
        std::size_t eq = p;
        while (eq < t.size() && t[eq] != '=' && !EndsName(t[eq]) && t[eq] != ':' && t[eq] != '<') ++eq;
        if (eq == p || eq + 1 >= t.size() || t[eq] != '=') continue;
        const char quote = t[eq + 1];
        if (quote != '"' && quote != '\'') continue;
        std::string_view value = t.substr(eq + 2);
        if (!StartsWithCI(value, kNamespace) || value.size() <= kNamespace.size() || value[kNamespace.size()] != quote)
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
    // The prefix of the spreadsheet namespace that starts `t` (with its
    // colon), or none.
    auto prefixAt = [&](std::string_view t) -> const std::string* {
        for (const auto& p : prefixes)
            if (t.size() > p.size() && t[p.size()] == ':' && StartsWithCI(t, p)) return &p;
        return nullptr;
    };
    const std::string_view t = text;
    const std::size_t n = t.size();
    std::string out;
    out.reserve(n + n / 32);
    bool changed = false;
    std::size_t i = 0;
    for (;;) {
        const std::size_t lt = t.find('<', i);
        if (lt == npos) {
            out.append(t.substr(i));
            break;
        }
        out.append(t.substr(i, lt + 1 - i));
        std::size_t k = lt + 1;
        if (k < n && t[k] == '/') out += t[k++];
        if (const std::string* p = prefixAt(t.substr(k))) {
            // The element's name runs from after the colon to a blank, "/"
            // or ">". A data element keeps a prefix, as the rich-text form
            // is read by it: "ss", whatever the workbook binds.
            const std::size_t nameAt = k + p->size() + 1;
            std::size_t nameEnd = nameAt;
            while (nameEnd < n && !EndsName(t[nameEnd])) ++nameEnd;
            if (EqualCI(t.substr(nameAt, nameEnd - nameAt), "Data")) {
                if (!EqualCI(*p, kSS)) {
                    out.append(kSS);
                    out += ':';
                    changed = true;
                } else {
                    out.append(t.substr(k, p->size() + 1));
                }
            } else {
                changed = true;
            }
            k = nameAt;
        }
        // The rest of the tag, to its first ">" or "<" outside quotes: each
        // attribute written with such a prefix other than "ss" gets "ss".
        // Deliberately: with the attributes left as they were, nothing of
        // the worksheet was read, and it converted to an empty frame.
        char quote = 0;
        std::size_t j = k;
        for (; j < n; ++j) {
            const char c = t[j];
            if (quote != 0) {
                if (c == quote) quote = 0;
                continue;
            }
            if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>' || c == '<') {
                break;
            } else if ((c == ' ' || c == '\t') && j + 1 < n) {
                const std::string* p = prefixAt(t.substr(j + 1));
                if (p != nullptr && !EqualCI(*p, kSS)) {
                    out.append(t.substr(k, j + 1 - k));
                    out.append(kSS);
                    k = j + 1 + p->size();  // from the colon on
                    j = k - 1;
                    changed = true;
                }
            }
        }
        i = k;
        if (j > k) {
            out.append(t.substr(k, j - k));
            i = j;
        }
    }
    if (changed) text.swap(out);
    return changed;
}

}  // namespace vantorel
