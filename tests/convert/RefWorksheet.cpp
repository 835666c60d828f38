#include "RefWorksheet.h"

#include "BasicText.h"
#include "TextOps.h"

#include <cctype>
#include <cstdio>
#include <regex>

namespace vantorel::ref {

using namespace vantorel::text;

namespace {

// A search result for a closing mark: when the mark is absent the element
// runs to the end of the text.
std::int64_t orEnd(const std::string& t, std::int64_t pos) { return pos == 0 ? len(t) + 1 : pos; }

// The text before the first `mark` in `t` (all of `t` without one).
std::string before(const std::string& t, const std::string& mark) { return left(t, orEnd(t, find(t, mark)) - 1); }

std::string quoted(const std::string& t, std::int64_t pos) {
    std::int64_t q1 = find(t, "\"", pos);
    if (q1 == 0) return {};
    std::int64_t q2 = find(t, "\"", q1 + 1);
    if (q2 == 0) return mid(t, q1 + 1);
    return mid(t, q1 + 1, q2 - q1 - 1);
}

bool contains(const std::string& t, const std::string& p) { return find(t, p) > 0; }

// `raw` with every "<...>" left out (and the rest from a "<" without ">").
std::string textContent(std::string raw) {
    std::string value;
    for (;;) {
        std::int64_t lt = find(raw, "<");
        if (lt == 0) {
            value += raw;
            break;
        }
        value += left(raw, lt - 1);
        std::int64_t end = find(raw, ">", lt + 1);
        if (end == 0) break;
        raw = mid(raw, end + 1);
    }
    return value;
}

std::string esc(const std::string& t) { return replaceAll(t, "\"", "\"\""); }

bool plainNumber(const std::string& s) {
    std::size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t d0 = i;
    while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
    std::size_t intDigits = i - d0;
    if (intDigits > 0) {
        if (i < n && s[i] == '.') {
            ++i;
            while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        }
    } else {
        if (i >= n || s[i] != '.') return false;
        ++i;
        std::size_t f0 = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == f0) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t e0 = i;
        while (i < n && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == e0) return false;
    }
    return i == n;
}

const char* kEol = "\n";

void putUtf8(std::uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// A file that starts with a UTF-16 byte-order mark, as UTF-8 without the
// mark; any other file unchanged.
std::string FromUtf16(const std::string& in) {
    if (in.size() < 2) return in;
    const unsigned char b0 = in[0], b1 = in[1];
    const bool le = b0 == 0xFF && b1 == 0xFE, be = b0 == 0xFE && b1 == 0xFF;
    if (!le && !be) return in;
    std::vector<std::uint32_t> units;
    for (std::size_t i = 2; i + 1 < in.size(); i += 2) {
        const unsigned char x = in[i], y = in[i + 1];
        units.push_back(le ? (y << 8 | x) : (x << 8 | y));
    }
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            putUtf8(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00), out);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            putUtf8(0xFFFD, out);
        } else {
            putUtf8(u, out);
        }
    }
    if (in.size() % 2 == 1) putUtf8(0xFFFD, out);
    return out;
}

std::int64_t wrapSub(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

bool bareNameChar(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// One end of an OpenFormula reference.
struct RefEnd {
    std::string sheet;
    bool hasSheet = false;
    char kind = 'X';  // 'X' cell, 'C' whole column, 'R' whole row
    bool colAbs = false, rowAbs = false;
    std::int64_t colNo = 0, rowNo = 0;
};

bool parseRefEnd(std::string s, RefEnd& e) {
    bool dollar = false;
    if (left(s, 1) == "$") {
        dollar = true;
        s = mid(s, 2);
    }
    if (left(s, 1) == "'") {
        std::int64_t m = 2;
        for (;;) {
            if (m > len(s)) return false;
            if (mid(s, m, 1) == "'") {
                if (mid(s, m + 1, 1) == "'") {
                    m += 2;
                    continue;
                }
                break;
            }
            ++m;
        }
        e.sheet = left(s, m);
        e.hasSheet = true;
        s = mid(s, m + 1);
        if (left(s, 1) != ".") return false;
        s = mid(s, 2);
    } else if (left(s, 1) == ".") {
        if (dollar) return false;
        s = mid(s, 2);
    } else {
        std::int64_t dot = find(s, ".");
        if (dot <= 1) return false;
        std::string name = left(s, dot - 1);
        for (char c : name)
            if (!bareNameChar(c)) return false;
        e.sheet = name;
        e.hasSheet = true;
        s = mid(s, dot + 1);
    }
    static const std::regex address("^(\\$?)([A-Za-z]{0,3})(\\$?)([0-9]{0,7})$");
    std::smatch m;
    if (!std::regex_match(s, m, address)) return false;
    bool d1 = m[1].length() > 0, d2 = m[3].length() > 0;
    std::string letters = m[2].str(), digits = m[4].str();
    if (!letters.empty() && !digits.empty()) {
        e.kind = 'X';
        e.colAbs = d1;
        e.rowAbs = d2;
    } else if (!letters.empty() && !d2) {
        e.kind = 'C';
        e.colAbs = d1;
    } else if (letters.empty() && !digits.empty() && !(d1 && d2)) {
        e.kind = 'R';
        e.rowAbs = d1 || d2;
    } else {
        return false;
    }
    for (char c : letters) e.colNo = e.colNo * 26 + (Lower(c) - 'a' + 1);
    if (!digits.empty()) {
        e.rowNo = std::stoll(digits);
        if (e.rowNo == 0) return false;
    }
    return true;
}

std::string refPart(const std::string& mark, bool abs, std::int64_t value, std::int64_t here) {
    if (abs) return mark + str(value);
    std::int64_t off = wrapSub(value, here);
    return off == 0 ? mark : mark + "[" + str(off) + "]";
}

std::string refEndText(const RefEnd& e, std::int64_t row, std::int64_t col) {
    std::string o;
    if (e.kind != 'C') o += refPart("R", e.rowAbs, e.rowNo, row);
    if (e.kind != 'R') o += refPart("C", e.colAbs, e.colNo, col);
    return o;
}

bool refReference(const std::string& r, std::int64_t row, std::int64_t col, std::string& out) {
    // The range mark is the one ":" outside quoted names.
    std::int64_t colon = 0;
    bool quoted = false;
    for (std::int64_t i = 1; i <= len(r); ++i) {
        std::string c = mid(r, i, 1);
        if (c == "'")
            quoted = !quoted;
        else if (c == ":" && !quoted) {
            if (colon != 0) return false;
            colon = i;
        }
    }
    RefEnd a, b;
    if (!parseRefEnd(colon ? left(r, colon - 1) : r, a)) return false;
    if (colon && !parseRefEnd(mid(r, colon + 1), b)) return false;
    if (colon && b.kind != a.kind) return false;
    if (colon && b.hasSheet && (!a.hasSheet || b.sheet != a.sheet)) return false;
    if (a.hasSheet) out += a.sheet + "!";
    out += refEndText(a, row, col);
    if (colon) out += ":" + refEndText(b, row, col);
    return true;
}

bool special(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// Whether the end of the normalised text lies inside a data element's
// content. The last data element tag ("<Data" or "</Data", with or without
// a prefix, the name followed by a blank, a line break, "/" or ">")
// decides: after an end tag, outside; after a start tag, inside when the
// first ">" after its name has come and does not close the tag itself. A
// "Data" name at the very end of the text, or a start tag without its ">",
// counts as outside. The text only grows: each call reads the tags that
// came since the last one.
struct RefContent {
    std::int64_t next = 1;  // the first "<" not read yet
    int lastKind = 0;       // of the last data element tag read: 1 start, 2 end
    std::int64_t lastName = 0;

    bool At(const std::string& t) {
        for (std::int64_t lt = find(t, "<", next); lt > 0; lt = find(t, "<", lt + 1)) {
            std::int64_t p = lt + 1;
            bool end = mid(t, p, 1) == "/";
            if (end) ++p;
            std::int64_t q = p;
            while (q <= len(t) && q - p < 64 && nameChar(t[static_cast<std::size_t>(q - 1)])) ++q;
            if (q <= len(t) && mid(t, q, 1) == ":" && q > p) {
                p = q + 1;
                q = p;
                while (q <= len(t) && q - p < 64 && nameChar(t[static_cast<std::size_t>(q - 1)])) ++q;
            }
            bool isData = q - p == 4 && EqualCI(mid(t, p, 4), "data");
            if (q > len(t)) {
                // The name is not complete: read this tag again next time.
                next = lt;
                return isData ? false : result(t);
            }
            next = lt + 1;
            if (!isData || std::string(" \t\r\n/>").find(t[static_cast<std::size_t>(q - 1)]) == std::string::npos)
                continue;
            lastKind = end ? 2 : 1;
            lastName = p;
        }
        next = len(t) + 1;
        return result(t);
    }
    bool result(const std::string& t) const {
        if (lastKind != 1) return false;
        std::int64_t gt = find(t, ">", lastName + 4);
        return gt > 0 && mid(t, gt - 1, 1) != "/";
    }
};

// The normalisation of the workbook text: each run of blanks and line
// breaks inside a data element's content stays, its line breaks written as
// "&#10;"; elsewhere the line breaks go, and the run goes when a ">" comes
// before it or a "<" after it.
std::string refNormalise(const std::string& in) {
    std::string out;
    RefContent content;
    std::size_t i = 0;
    while (i < in.size()) {
        if (!special(in[i])) {
            out += in[i++];
            continue;
        }
        std::size_t j = i;
        while (j < in.size() && special(in[j])) ++j;
        std::string run = in.substr(i, j - i);
        bool nextToTag = (!out.empty() && out.back() == '>') || (j < in.size() && in[j] == '<');
        if (run.find_first_not_of(' ') == std::string::npos && !nextToTag) {
            out += run;
        } else if (content.At(out)) {
            out += replaceAll(replaceAll(replaceAll(run, "\r\n", "&#10;"), "\r", "&#10;"), "\n", "&#10;");
        } else if (!nextToTag) {
            out += replaceAll(replaceAll(run, "\r", ""), "\n", "");
        }
        i = j;
    }
    return out;
}

// `t` with its entity and character references decoded.
std::string refDecode(const std::string& t) {
    std::string out;
    std::int64_t i = 1;
    while (i <= len(t)) {
        std::int64_t semi = mid(t, i, 1) == "&" ? find(t, ";", i + 1) : 0;
        if (semi == 0 || semi - i > 12) {
            out += mid(t, i, 1);
            ++i;
            continue;
        }
        std::string ref = mid(t, i + 1, semi - i - 1);
        std::string decoded;
        bool done = true;
        if (ref == "amp")
            decoded = "&";
        else if (ref == "lt")
            decoded = "<";
        else if (ref == "gt")
            decoded = ">";
        else if (ref == "quot")
            decoded = "\"";
        else if (ref == "apos")
            decoded = "'";
        else if (len(ref) > 1 && ref[0] == '#') {
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            std::string digits = mid(ref, hex ? 3 : 2);
            static const std::regex dec("[0-9]+"), hx("[0-9a-fA-F]+");
            unsigned long long cp = 0;
            done = std::regex_match(digits, hex ? hx : dec);
            if (done) cp = std::stoull(digits, nullptr, hex ? 16 : 10);  // at most 10 digits
            done = done && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            if (done) putUtf8(static_cast<std::uint32_t>(cp), decoded);
        } else {
            done = false;
        }
        if (done) {
            out += decoded;
            i = semi + 1;
        } else {
            out += mid(t, i, 1);
            ++i;
        }
    }
    return out;
}

// Rewrites the tags written with a prefix of the spreadsheet namespace.
std::string refUnprefix(const std::string& t) {
    const std::string ns = "urn:schemas-microsoft-com:office:spreadsheet";
    const std::string stops = "= \t/>:<";
    std::vector<std::string> prefixes;
    for (std::int64_t at = find(t, "xmlns:"); at > 0; at = find(t, "xmlns:", at + 6)) {
        std::string rest = mid(t, at + 6);
        std::int64_t e = 1;
        while (e <= len(rest) && stops.find(rest[static_cast<std::size_t>(e - 1)]) == std::string::npos) ++e;
        if (e == 1 || e >= len(rest) || mid(rest, e, 1) != "=") continue;
        std::string q = mid(rest, e + 1, 1);
        if (q != "\"" && q != "'") continue;
        std::string value = mid(rest, e + 2);
        if (!EqualCI(left(value, len(ns)), ns) || mid(value, len(ns) + 1, 1) != q) continue;
        std::string prefix = left(rest, e - 1);
        bool known = false;
        for (const auto& k : prefixes)
            if (EqualCI(k, prefix)) known = true;
        if (!known) prefixes.push_back(prefix);
    }
    if (prefixes.empty()) return t;
    // The prefix of the namespace that `rest` begins with, with its colon.
    auto prefixOf = [&](const std::string& rest) -> std::string {
        for (const auto& p : prefixes)
            if (EqualCI(left(rest, len(p) + 1), p + ":")) return p;
        return {};
    };
    std::string out;
    std::int64_t i = 1;
    for (;;) {
        std::int64_t lt = find(t, "<", i);
        if (lt == 0) {
            out += mid(t, i);
            break;
        }
        out += mid(t, i, lt - i + 1);
        std::int64_t k = lt + 1;
        if (mid(t, k, 1) == "/") {
            out += "/";
            ++k;
        }
        std::string p = prefixOf(mid(t, k));
        if (!p.empty()) {
            std::string name = mid(t, k + len(p) + 1);
            std::int64_t end = 1;
            while (end <= len(name) &&
                   std::string(" \t/>").find(name[static_cast<std::size_t>(end - 1)]) == std::string::npos)
                ++end;
            if (EqualCI(left(name, end - 1), "Data")) out += EqualCI(p, "ss") ? mid(t, k, len(p) + 1) : "ss:";
            k += len(p) + 1;
        }
        // The rest of the tag up to ">" or "<" outside quotes, with the
        // namespace's attribute prefixes written "ss".
        std::string quote;
        std::int64_t j = k;
        while (j <= len(t)) {
            std::string c = mid(t, j, 1);
            if (!quote.empty()) {
                if (c == quote) quote.clear();
                out += c;
                ++j;
                continue;
            }
            if (c == "\"" || c == "'") quote = c;
            if (c == ">" || c == "<") break;
            out += c;
            ++j;
            if (c == " " || c == "\t") {
                std::string a = prefixOf(mid(t, j));
                if (!a.empty() && !EqualCI(a, "ss")) {
                    out += "ss";
                    j += len(a);
                }
            }
        }
        i = j;
    }
    return out;
}

}  // namespace

bool RefTranslateOpenFormula(const std::string& formula, std::int64_t row, std::int64_t col, std::string& out) {
    static const std::regex entity("^&[A-Za-z0-9#]{1,10};");
    static const std::regex errorValue("^#[A-Za-z0-9/]*[!?]?");
    const std::string body = mid(formula, 4);
    out.clear();
    bool inString = false;
    int braces = 0;
    std::int64_t i = 1;
    while (i <= len(body)) {
        std::string c = mid(body, i, 1);
        if (c == "\"" || EqualCI(mid(body, i, 6), "&quot;")) {
            std::string q = c == "\"" ? c : mid(body, i, 6);
            inString = !inString;
            out += q;
            i += len(q);
            continue;
        }
        if (inString) {
            out += c;
            ++i;
            continue;
        }
        std::string rest = mid(body, i);
        std::smatch m;
        if (c == "[") {
            std::int64_t close = find(body, "]", i + 1);
            if (close == 0 || !refReference(mid(body, i + 1, close - i - 1), row, col, out)) {
                out = body;
                return false;
            }
            i = close + 1;
        } else if (c == ";") {
            out += ",";
            ++i;
        } else if (c == "|") {
            out += braces > 0 ? ";" : "|";
            ++i;
        } else if (c == "~" || c == "!") {
            out = body;
            return false;
        } else if (c == "&" && std::regex_search(rest, m, entity)) {
            out += m.str();
            i += static_cast<std::int64_t>(m.length());
        } else if (c == "#" && std::regex_search(rest, m, errorValue)) {
            out += m.str();
            i += static_cast<std::int64_t>(m.length());
        } else {
            if (c == "{") ++braces;
            if (c == "}" && braces > 0) --braces;
            out += c;
            ++i;
        }
    }
    return true;
}

void RefWorksheet::Reset() {
    mSheet.clear();
    mStyleSheet.clear();
    mStyleSheetGiven = false;
    Cells.clear();
    Styles.clear();
    Cols.clear();
    ConFormats.clear();
    Conditions.clear();
    OpenFormulas = 0;
    UntranslatedFormulas = 0;
}

// An assigned style block runs the pipeline even when it is empty, so that a
// workbook without one still converts.
void RefWorksheet::SetSheet(std::string text) {
    mSheet = std::move(text);
    if (mStyleSheetGiven) Process();
}

void RefWorksheet::SetStyleSheet(std::string text) {
    mStyleSheet = std::move(text);
    mStyleSheetGiven = true;
    if (!mSheet.empty()) Process();
}

void RefWorksheet::Process() {
    std::string t = mSheet;
    StripWorksheet(t);
    StripTable(t);
    StripColumns(t);
    StripNames(t);
    StripWorksheetOptions(t);
    StripAutoHeight(t);
    DoConFormat(t);
    DoTheRows(t);
    CalculateStylesRequired();
}

void RefWorksheet::StripWorksheet(std::string& t) {
    std::int64_t start = find(t, "<Worksheet ");
    std::int64_t stop = find(t, ">", start + 1);
    t = right(t, len(t) - stop);
    std::int64_t close = orEnd(t, find(t, "</Worksheet>"));
    t = left(t, close - 1);
}

void RefWorksheet::StripTable(std::string& t) {
    std::int64_t start = find(t, "<Table ");
    std::int64_t stop = find(t, ">", start + 1);
    if (start > 0) stop = orEnd(t, stop);
    t = left(t, start - 1) + mid(t, stop + 1);
    t = replaceFirst(t, "</Table>", "");
}

void RefWorksheet::StripColumns(std::string& t) {
    std::int64_t start = find(t, "<Column ");
    std::int64_t stop = find(t, "/>", start + 1);
    while (start > 0 && stop > 0) {
        AddColumn(mid(t, start, stop - start + 2));
        t = left(t, start - 1) + mid(t, stop + 2);
        start = find(t, "<Column ");
        stop = find(t, "/>", start + 1);
    }
}

void RefWorksheet::AddColumn(const std::string& element) {
    constexpr std::int64_t kLastColumn = 16384;
    structColumn r;
    r.Index = Cols.empty() ? 1 : WrapAdd(Cols.back().Index, 1);
    std::int64_t pos = find(element, "ss:Width=");
    if (pos > 0) {
        std::string v = mid(element, pos + 10, len(element));
        v = before(v, "\"");
        r.Width = toInteger(toNumber(trim(v)));
    }
    pos = find(element, "ss:Span=");
    if (pos > 0) {
        std::string v = mid(element, pos + 9, len(element));
        v = before(v, "\"");
        r.Span = toInteger(toNumber(trim(v)));
    }
    if (r.Index > kLastColumn || r.Index < 1) return;
    Cols.push_back(r);
    for (std::int64_t i = 0; i < r.Span && r.Index < kLastColumn; ++i) {
        r.Index = r.Index + 1;
        Cols.push_back(r);
    }
}

void RefWorksheet::StripNames(std::string& t) {
    std::int64_t start = find(t, "<Names>");
    std::int64_t close = orEnd(t, find(t, "</Names>", start + 1));
    if (start > 0) t = left(t, start - 1) + right(t, len(t) - close - 7);
}

void RefWorksheet::StripWorksheetOptions(std::string& t) {
    std::int64_t start = find(t, "<WorksheetOptions ");
    if (start == 0) return;
    std::int64_t close = find(t, "</WorksheetOptions>", start + 1);
    if (close == 0) return;
    t = left(t, start - 1) + mid(t, close + 19);
}

void RefWorksheet::StripAutoHeight(std::string& t) { t = replaceAll(t, " ss:AutoFitHeight=\"0\"", ""); }

void RefWorksheet::DoConFormat(std::string& t) {
    for (;;) {
        std::int64_t start = find(t, "<ConditionalFormatting ");
        if (start == 0) break;
        std::int64_t close = find(t, "</ConditionalFormatting>", start + 1);
        if (close == 0) break;
        std::int64_t stop = close + 24;
        AddConFormat(mid(t, start, stop - start));
        t = left(t, start - 1) + mid(t, stop, len(t));
    }
}

void RefWorksheet::AddConFormat(const std::string& block) {
    std::string body = mid(block, find(block, ">") + 1, len(block));
    body = replaceFirst(body, "</ConditionalFormatting>", "");
    body = trim(body);
    structConFormat f;
    std::int64_t e = find(body, "<Range>");
    if (e > 0) {
        std::int64_t re = orEnd(body, find(body, "</Range>", e + 7));
        f.Range = FieldText(mid(body, e + 7, re - (e + 7)), kRangeCap);
        body = left(body, e - 1) + mid(body, re + 8);
    }
    ConFormats.push_back(f);
    std::int64_t k = static_cast<std::int64_t>(ConFormats.size()) - 1;
    for (;;) {
        std::int64_t s = find(body, "<Condition>");
        if (s == 0) break;
        std::int64_t x = find(body, "</Condition>", s + 11);
        if (x == 0) break;
        structCond c;
        c.ConFormat = k;
        std::string cond = mid(body, s + 11, x - 11 - s);
        body = left(body, s - 1) + mid(body, x + 12, len(body));

        std::int64_t qs = find(cond, "<Qualifier>");
        if (qs > 0) {
            std::int64_t qe = orEnd(cond, find(cond, "</Qualifier>"));
            std::string word = mid(cond, qs + 11, qe - 11 - qs);
            cond = left(cond, qs - 1) + mid(cond, qe + 12, len(cond));
            static const char* words[] = {"Between", "Equal",       "Greater",    "GreaterOrEqual",
                                          "Less",    "LessOrEqual", "NotBetween", "NotEqual"};
            c.Qualifier = 0;
            for (int i = 0; i < 8; ++i)
                if (EqualCI(word, words[i])) c.Qualifier = i + 1;
        }
        std::int64_t vs = find(cond, "<Value1>");
        if (vs > 0) {
            std::int64_t ve = orEnd(cond, find(cond, "</Value1>"));
            c.Value1 = FieldText(mid(cond, vs + 8, ve - (vs + 8)), kCondValueCap);
            cond = left(cond, vs - 1) + mid(cond, ve + 9, len(cond));
        }
        if (contains(cond, "<Value2>")) {
            vs = find(cond, "<Value2>");
            std::int64_t ve = orEnd(cond, find(cond, "</Value2>"));
            c.Value2 = FieldText(mid(cond, vs + 8, ve - (vs + 8)), kCondValueCap);
            cond = left(cond, vs - 1) + mid(cond, ve + 9, len(cond));
        }
        if (contains(cond, "<Format")) {
            std::int64_t fs = find(cond, "<Format ");
            std::int64_t fe = orEnd(cond, find(cond, "/>"));
            std::string style = mid(cond, fs + 8, fe - fs - 8);
            style = replaceFirst(style, "Style='", "");
            style = replaceFirst(style, "'", "");
            if (contains(style, "border-top:.")) c.BorderTop = true;
            if (contains(style, "border-bottom:.")) c.BorderBottom = true;
            if (contains(style, "border-left:.")) c.BorderLeft = true;
            if (contains(style, "border-right:.")) c.BorderRight = true;
            if (contains(style, "border:")) c.BorderTop = c.BorderBottom = c.BorderLeft = c.BorderRight = true;
            if (contains(style, "background")) {
                std::int64_t bp = find(style, "background:");
                std::int64_t sc = find(style, ";", bp);
                if (sc != 0)
                    c.Backcolor = FieldText(mid(style, bp + 11, sc - bp - 11), kCondBackcolorCap);
                else
                    c.Backcolor = FieldText(mid(style, bp + 11, len(style)), kCondBackcolorCap);
                if (contains(style, "font-weight:700")) c.Bold = true;
            }
        }
        Conditions.push_back(c);
    }
}

void RefWorksheet::DoTheRows(std::string& t) {
    // Pieces: the text before the first "<Row", then each text from one
    // "<Row" to the next.
    std::vector<std::string> rows;
    std::int64_t from = 1;
    std::int64_t at = find(t, "<Row");
    std::int64_t pieceStart = 1;
    while (at > 0) {
        rows.push_back(mid(t, pieceStart, at - pieceStart));
        pieceStart = at;
        from = at + 1;
        at = find(t, "<Row", from);
    }
    rows.push_back(mid(t, pieceStart));
    for (auto& r : rows) r = replaceAll(r, "</Row>", "");
    for (std::size_t i = rows.size(); i-- > 0;)
        if (rows[i].empty()) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));

    std::int64_t row = 0;
    for (std::string p : rows) {
        row = WrapAdd(row, 1);
        if (EqualCI(p, "<Row/>")) continue;
        std::int64_t ix = find(p, "Row ss:Index");
        if (ix > 0) {
            std::string v = mid(p, ix + 14);
            row = toInteger(toNumber(before(v, "\"")));
            p = mid(p, find(p, ">") + 1);
            p = replaceFirst(p, "</Row>", "");
        } else {
            p = replaceFirst(p, "<Row>", "");
            p = replaceFirst(p, "</Row>", "");
        }
        std::int64_t col = 0;
        while (!p.empty()) {
            std::string rest = mid(p, find(p, "<Cell"));
            std::int64_t gt = find(rest, ">");
            bool selfClosing = EqualCI(mid(rest, gt - 1, 1), "/");
            std::string cell = selfClosing ? left(rest, gt) : left(rest, find(rest, "</Cell>") + 6);
            col = WrapAdd(col, 1);
            AddCell(cell, row, col, find(p, "<Cell") > 0);
            col = WrapAdd(Cells.back().Col, Cells.back().MergeAcross);
            p = selfClosing ? mid(p, find(p, "/>") + 2) : mid(p, find(p, "</Cell>") + 7);
        }
    }
}

void RefWorksheet::AddCell(const std::string& cell, std::int64_t row, std::int64_t col, bool isCell) {
    structCell r;
    r.Row = row;
    r.Col = col;
    r.IsCell = isCell;
    std::string data, tag;
    std::int64_t d = find(cell, "<Data");
    std::int64_t comment = find(cell, "<Comment");
    std::string beforeComment = comment > 0 ? left(cell, comment - 1) : cell;
    bool rich = find(beforeComment, "<Data") == 0 && find(beforeComment, "<ss:Data") > 0;
    if (rich) {
        // Rich text: the first "<ss:Data" element, its value without tags.
        std::int64_t s = find(beforeComment, "<ss:Data");
        std::string rest = mid(cell, s + 8);
        std::int64_t gt = find(rest, ">");
        std::string attrs = gt > 0 ? left(rest, gt - 1) : rest;
        std::string content = gt > 0 ? mid(rest, gt + 1) : std::string();
        std::int64_t close = find(content, "</ss:Data>");
        std::string raw = close > 0 ? left(content, close - 1) : content;
        std::string value = textContent(raw);
        tag = left(cell, s - 1) + (close > 0 ? mid(content, close + 10) : std::string());
        tag = replaceFirst(tag, "<Cell ", "");
        tag = replaceFirst(tag, "</Cell>", "");
        std::int64_t tp = find(attrs, "ss:Type");
        if (tp > 0) r.Type = FieldText(quoted(attrs, tp), kCellTypeCap);
        r.Data = FieldText(value, kWholeField);
        r.HasData = true;
    } else if (d > 0) {
        data = mid(cell, d);
        data = before(data, "</Data>");
        data = replaceFirst(data, "<Data ", "");
        std::int64_t close = find(cell, "</Data>", d);
        tag = left(cell, d - 1) + (close > 0 ? mid(cell, close + 7) : std::string());
        tag = replaceFirst(tag, "<Cell ", "");
        tag = replaceFirst(tag, "</Cell>", "");
    } else {
        tag = replaceFirst(cell, "<Cell ", "");
        tag = replaceFirst(tag, "<Cell", "");
        tag = replaceFirst(tag, "</Cell>", "");
        tag = replaceFirst(tag, "/>", "");
    }
    if (rich) {
        // read above
    } else if (data.empty()) {
        r.Data = "0";
        r.Type = "Number";
    } else {
        std::int64_t tp = find(data, "ss:Type");
        if (tp > 0) r.Type = FieldText(quoted(data, tp), kCellTypeCap);
        r.Data = textContent(FieldText(mid(data, find(data, ">") + 1), kWholeField));
        r.HasData = true;
    }
    std::int64_t pos;
    if ((pos = find(tag, "ss:Index")) > 0) r.Col = toInteger(toNumber(quoted(tag, pos)));
    if ((pos = find(tag, "ss:StyleID")) > 0) r.Style = FieldText(quoted(tag, pos), kCellStyleCap);
    if ((pos = find(tag, "ss:MergeAcross")) > 0) r.MergeAcross = toInteger(toNumber(quoted(tag, pos)));
    if ((pos = find(tag, "ss:MergeDown")) > 0) r.MergeDown = toInteger(toNumber(quoted(tag, pos)));
    if ((pos = find(tag, "ss:Formula")) > 0) {
        std::string f = quoted(tag, pos);
        if (EqualCI(left(f, 4), "of:=")) {
            ++OpenFormulas;
            std::string translated;
            if (!RefTranslateOpenFormula(f, r.Row, r.Col, translated)) ++UntranslatedFormulas;
            f = translated;
        }
        r.Formula = FieldText(f, kWholeField);
    }
    if (!r.Formula.empty()) r.Data.clear();
    Cells.push_back(r);
}

void RefWorksheet::CalculateStylesRequired() {
    std::vector<std::string> list;
    for (const auto& c : Cells) {
        bool stop = false;
        for (const auto& e : list) {
            if (EqualCI(c.Style, e)) {
                stop = true;
                break;
            }
            if (c.Style.empty()) {
                stop = true;
                break;
            }
        }
        if (!stop) list.push_back(c.Style);
    }
    for (std::size_t i = list.size(); i-- > 0;)
        if (list[i].empty()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    for (const auto& id : list) {
        std::vector<std::string> chain;
        Styles.push_back(ReturnNewStyle(id, chain));
    }
}

std::string RefWorksheet::GetStyle(const std::string& id) const {
    std::string key = "<Style ss:ID=\"" + id + "\"";
    std::int64_t pos = find(mStyleSheet, key);
    if (pos == 0) return {};
    std::string rest = mid(mStyleSheet, pos);
    std::int64_t gt = find(rest, ">");
    if (gt > 1 && EqualCI(mid(rest, gt - 1, 1), "/")) return left(rest, gt);
    return before(rest, "</Style>");
}

structStyle RefWorksheet::ReturnNewStyle(const std::string& id, std::vector<std::string>& chain) {
    constexpr std::size_t kMaxParentLevels = 32;
    std::string xml = GetStyle(id);
    structStyle r;
    r.Bold = "N";
    std::int64_t p = find(xml, "ss:Parent");
    if (p > 0) {
        std::string parent = before(mid(xml, p + 11), "\"");
        chain.push_back(id);
        bool repeats = false;
        for (const auto& c : chain)
            if (EqualCI(c, parent)) repeats = true;
        if (!repeats && chain.size() <= kMaxParentLevels) {
            r = ReturnNewStyle(parent, chain);
            r.Name.clear();
            r.NewName.clear();
        }
        chain.pop_back();
    }
    r.Name = FieldText(id, kStyleNameCap);
    std::int64_t a = find(xml, "<Alignment");
    if (a > 0) {
        std::string tag = before(mid(xml, a), ">");
        std::int64_t h = find(tag, "ss:Horizontal");
        if (h > 0) r.Horiz = FieldText(before(mid(tag, h + 15), "\""), kStyleHorizCap);
        std::int64_t v = find(tag, "ss:Vertical");
        if (v > 0) r.Vert = FieldText(before(mid(tag, v + 13), "\""), kStyleVertCap);
    }
    std::int64_t f = find(xml, "<Font");
    if (f > 0) {
        std::string tag = before(mid(xml, f), ">");
        if (contains(tag, "ss:Bold=\"1\"")) r.Bold = "Y";
    }
    std::int64_t in = find(xml, "<Interior");
    if (in > 0) {
        std::string tag = before(mid(xml, in), ">");
        std::int64_t k = find(tag, "ss:Color");
        if (k > 0) r.IntColor = FieldText(before(mid(tag, k + 10), "\""), kStyleIntColorCap);
    }
    std::int64_t nf = find(xml, "<NumberFormat");
    if (nf > 0) {
        std::string tag = before(mid(xml, nf), ">");
        std::int64_t k = find(tag, "ss:Format");
        if (k > 0) r.NumFormat = FieldText(before(mid(tag, k + 11), "\""), kWholeField);
    }
    std::int64_t b = find(xml, "<Borders>");
    if (b > 0) {
        std::string body = before(mid(xml, b + 9), "</Borders>");
        auto weightOne = [&](const char* mark) {
            std::int64_t at = find(body, mark);
            if (at == 0) return false;
            std::string tag = mid(body, at);
            std::int64_t gt = find(tag, ">");
            tag = gt == 0 ? tag : left(tag, gt);
            return contains(tag, "ss:Weight=\"1\"");
        };
        std::string B = "N,";
        if (weightOne("<Border ss:Position=\"Top\"")) B = "Y,";
        B += "N,";
        if (weightOne("<Border ss:Position=\"Bottom\"")) B = left(B, len(B) - 2) + "Y,";
        B += "N,";
        if (weightOne("<Border ss:Position=\"Left\"")) B = left(B, len(B) - 2) + "Y,";
        B += "N";
        if (weightOne("<Border ss:Position=\"Right\"")) B = left(B, len(B) - 1) + "Y";
        r.Borders = FieldText(B, kStyleBordersCap);
    }
    if (r.Horiz.empty() && r.Vert.empty() && r.Borders.empty() && r.IntColor.empty() && r.NumFormat.empty())
        r.Horiz = "Left";
    char buf[32];
    std::snprintf(buf, sizeof buf, "TarnS%06zu", Styles.size());
    r.NewName = buf;
    return r;
}

std::string RefWorksheet::StyleNewName(const std::string& id) const {
    for (const auto& s : Styles)
        if (EqualCI(s.Name, id)) return s.NewName;
    return id;
}

std::string RefWorksheet::SourceCode() const {
    std::string o;
    auto line = [&](const std::string& s) {
        o += s;
        o += kEol;
    };
    line("dim fn As FolderItem = GetExcelFileName(\"Untitled\")");
    line("if fn = nil then exit sub");
    line("");
    line("dim xl As new xlWorkbook");
    line("xl.OutputFile = fn");
    line("xl.SetZoom(125)");
    line("xl.SheetDisplayGrid = false");
    line("xl.SheetDisplayZeroes = false");
    line("");
    line("' Column Widths");
    for (const auto& c : Cols) line("xl.SetColumnWidth(" + str(c.Index) + ", " + str(c.Width) + ")");
    if (!Cols.empty()) line("");
    line("' Styles");
    for (const auto& s : Styles) {
        line("xl.AddStyle(\"" + esc(s.NewName) + "\")");
        for (const char* w : {"Left", "Right", "Center"}) {
            if (EqualCI(s.Horiz, w)) line(std::string("xl.StyleHorizontal = xlAlign") + w);
        }
        for (const char* w : {"Left", "Right", "Center"}) {
            if (EqualCI(s.Vert, w)) line(std::string("xl.StyleVertical = xlAlign") + w);
        }
        if (EqualCI(s.Bold, "Y")) line("xl.StyleBold = true");
        if (!s.IntColor.empty()) line("xl.StyleInteriorColor = \"" + esc(s.IntColor) + "\"");
        if (!s.NumFormat.empty()) line("xl.StyleNumberFormat = \"" + esc(s.NumFormat) + "\"");
        if (!s.Borders.empty()) {
            std::string b = "xl.SetStyleBorders(";
            for (const auto& piece : split(s.Borders, ",")) b += EqualCI(piece, "Y") ? "true," : "false,";
            b = left(b, len(b) - 1) + ")";
            line(b);
        }
        line("");
    }
    line("' Cells");
    for (const auto& c : Cells) {
        bool formatted = c.IsCell && (!c.Style.empty() || c.MergeAcross != 0 || c.MergeDown != 0);
        if (!c.HasData && c.Formula.empty() && !formatted) continue;
        std::string cr = str(c.Col) + ", " + str(c.Row);
        if (c.HasData && !c.Data.empty()) {
            if (EqualCI(c.Type, "DateTime") || EqualCI(c.Type, "String")) {
                line("xl.SetCellValue(" + cr + ", \"" + esc(c.Data) + "\")");
            } else if (EqualCI(c.Type, "Number")) {
                // Blanks, tabs and line breaks around a number are layout.
                std::string number = c.Data;
                bool trimmed = true;
                while (trimmed) {
                    trimmed = false;
                    for (const std::string& layout : {std::string(" "), std::string("\t"), std::string("&#10;")}) {
                        if (number.size() >= layout.size() && number.compare(0, layout.size(), layout) == 0) {
                            number.erase(0, layout.size());
                            trimmed = true;
                        }
                        if (number.size() >= layout.size() &&
                            number.compare(number.size() - layout.size(), layout.size(), layout) == 0) {
                            number.erase(number.size() - layout.size());
                            trimmed = true;
                        }
                    }
                }
                if (number.empty()) {
                } else if (plainNumber(number))
                    line("xl.SetCellValue(" + cr + ", " + number + ")");
                else
                    line("xl.SetCellValue(" + cr + ", \"" + esc(number) + "\")");
            } else if (EqualCI(c.Type, "Boolean")) {
                bool isFalse = c.Data == "0" || EqualCI(c.Data, "false");
                line("xl.SetCellFormula(" + cr + ", \"=" + (isFalse ? "FALSE" : "TRUE") + "\")");
            } else if (EqualCI(c.Type, "Error")) {
                line("xl.SetCellFormula(" + cr + ", \"=" + esc(c.Data) + "\")");
            }
        }
        if (!c.Formula.empty()) line("xl.SetCellFormula(" + cr + ", \"" + esc(c.Formula) + "\")");
        if (c.MergeAcross != 0) line("xl.SetCellMergeAcross(" + cr + ", " + str(c.MergeAcross) + ")");
        if (c.MergeDown != 0) line("xl.SetCellMergeDown(" + cr + ", " + str(c.MergeDown) + ")");
        if (!c.Style.empty()) line("xl.SetCellStyleID(" + cr + ", \"" + esc(StyleNewName(c.Style)) + "\")");
        line("");
    }
    if (!ConFormats.empty()) {
        line("' Conditional Formatting");
        for (std::size_t k = 0; k < ConFormats.size(); ++k) {
            line("xl.AddConditionalFormat(\"" + esc(ConFormats[k].Range) + "\")");
            for (const auto& c : Conditions) {
                if (c.ConFormat != static_cast<std::int64_t>(k)) continue;
                line("xl.AddConFormatCondition(" + str(c.Qualifier) + ")");
                if (c.Bold) line("xl.SetConFormatConditionBold");
                std::string v = "xl.AddConFormatConditionValue(\"" + esc(c.Value1) + "\"";
                if (!c.Value2.empty())
                    v += ", \"" + esc(c.Value2) + "\")";
                else
                    v += ")";
                line(v);
                if (!c.Backcolor.empty()) line("xl.SetConFormatConditionBackColor(\"" + esc(c.Backcolor) + "\")");
                std::string b = "xl.SetConFormatConditionBorder(";
                for (bool f : {c.BorderTop, c.BorderBottom, c.BorderLeft, c.BorderRight}) b += f ? "true," : "false,";
                b = left(b, len(b) - 1) + ")";
                line(b);
            }
            line("");
        }
    }
    line("SaveExcelFile(xl, True)");
    return o;
}

RefWorkbook RefLoad(const std::string& fileText) {
    RefWorkbook wb;
    std::string t = refNormalise(FromUtf16(fileText));
    if (find(t, "<Worksheet ") == 0) t = refUnprefix(t);
    wb.RawFileText = t;
    std::string rest = t;
    std::int64_t F = find(rest, "<Worksheet ");
    while (F > 0) {
        std::string tail = mid(rest, F);
        std::int64_t G = find(tail, "</Worksheet>");
        std::string fragment = left(tail, G + 11);
        rest = mid(rest, F + G + 11);
        if (G == 0) {
            // No closing tag: the worksheet takes the rest of the text.
            fragment = tail;
            rest.clear();
            wb.Truncated = true;
        }
        F = find(rest, "<Worksheet ");
        wb.Sheets.push_back(fragment);
    }
    std::int64_t E = find(t, "<Styles>");
    if (E > 0) {
        wb.RawStyles = mid(t, E + 8);
        wb.RawStyles = before(wb.RawStyles, "</Styles>");
    }
    for (std::size_t i = 0; i < wb.Sheets.size(); ++i) {
        const std::string& fragment = wb.Sheets[i];
        std::string tag = find(fragment, ">") > 0 ? left(fragment, find(fragment, ">") - 1) : fragment;
        std::string name = "Sheet " + str(static_cast<std::int64_t>(i) + 1);
        for (std::int64_t at = find(tag, "ss:Name"); at > 0; at = find(tag, "ss:Name", at + 1)) {
            std::string rest = mid(tag, at + 7);
            rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t") == std::string::npos
                                                         ? rest.size()
                                                         : rest.find_first_not_of(" \t")));
            if (left(rest, 1) != "=") continue;
            rest = mid(rest, 2);
            std::size_t v = rest.find_first_not_of(" \t");
            rest = v == std::string::npos ? std::string() : rest.substr(v);
            std::string quote = left(rest, 1);
            if (quote != "\"" && quote != "'") continue;
            name = refDecode(before(mid(rest, 2), quote));
            break;
        }
        wb.Names.push_back(name);
    }
    return wb;
}

}  // namespace vantorel::ref
