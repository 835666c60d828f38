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
constexpr std::string_view kXmlns = "xmlns:";
constexpr std::string_view kTagOpen = "<";
constexpr std::string_view kEndTagOpen = "</";

bool EndsName(char c) { return c == ' ' || c == '\t' || c == '/' || c == '>'; }

} // namespace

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
    // The marks "<P:" and "</P:" of every prefix, each with the position of
    // its next occurrence; the searches skip most of the text at once.
    struct Mark {
        std::string text;
        std::size_t next;
        std::size_t keep;  // the length of "<" or "</", which stays
    };
    std::vector<Mark> marks;
    for (const auto& p : prefixes) {
        for (std::string_view open : {kTagOpen, kEndTagOpen}) {
            std::string mark = std::string(open) + p + ":";
            std::size_t next = FindCI(text, mark);
            marks.push_back({std::move(mark), next, open.size()});
        }
    }
    char* b = text.data();
    const std::size_t n = text.size();
    std::size_t w = 0, r = 0;
    bool changed = false;
    for (;;) {
        Mark* m = nullptr;
        for (auto& k : marks)
            if (k.next != npos && (!m || k.next < m->next)) m = &k;
        if (!m) break;
        // The tag's name runs from after the colon to a blank, "/" or ">".
        const std::size_t at = m->next, nameAt = at + m->text.size();
        std::size_t nameEnd = nameAt;
        while (nameEnd < n && !EndsName(b[nameEnd])) ++nameEnd;
        if (!EqualCI(std::string_view(b + nameAt, nameEnd - nameAt), "Data")) {
            // Keep everything through "<" or "</", drop the prefix and colon.
            const std::size_t keepTo = at + m->keep;
            if (w != r) std::memmove(b + w, b + r, keepTo - r);
            w += keepTo - r;
            r = nameAt;
            changed = true;
        }
        m->next = FindCI(std::string_view(b, n), m->text, nameAt);
    }
    if (w != r) std::memmove(b + w, b + r, n - r);
    w += n - r;
    text.resize(w);
    return changed;
}

} // namespace vantorel
