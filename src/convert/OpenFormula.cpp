#include "OpenFormula.h"

#include "CellReference.h"
#include "TextOps.h"

#include <string>

namespace vantorel {

using text::npos;
using text::StartsWithCI;

namespace {

// An OpenFormula is "of:" followed by the formula proper, which starts with "=".
constexpr std::string_view kPrefix = "of:";
constexpr char kFormulaStart = '=';
constexpr std::string_view kQuotEntity = "&quot;";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// One end of a reference: an optional sheet, then a cell, a whole column or
// a whole row, each part relative or absolute.
struct RefEnd {
    enum Kind { Cell, Column, Row } kind = Cell;
    std::string_view sheet;  // as written, quotes included; empty for this sheet
    bool hasSheet = false;
    bool colAbs = false, rowAbs = false;
    std::int64_t colNo = 0, rowNo = 0;
};

// Characters of a sheet name written without quotes.
bool IsBareNameChar(char c) {
    return text::IsLetter(c) || IsDigit(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool ParseEnd(std::string_view s, RefEnd& e) {
    std::size_t k = 0;
    bool dollar = false;
    if (k < s.size() && s[k] == '$') {
        dollar = true;
        ++k;
    }
    if (k < s.size() && s[k] == '\'') {
        // A quoted name; a doubled quote stands for one quote.
        std::size_t m = k + 1;
        for (;;) {
            if (m >= s.size()) return false;
            if (s[m] == '\'') {
                if (m + 1 < s.size() && s[m + 1] == '\'') {
                    m += 2;
                    continue;
                }
                break;
            }
            ++m;
        }
        e.sheet = s.substr(k, m + 1 - k);
        e.hasSheet = true;
        k = m + 1;
        if (k >= s.size() || s[k] != '.') return false;
        ++k;
    } else if (k < s.size() && s[k] == '.') {
        if (dollar) return false;
        ++k;
    } else {
        std::size_t dot = s.find('.', k);
        if (dot == npos || dot == k) return false;
        for (std::size_t i = k; i < dot; ++i)
            if (!IsBareNameChar(s[i])) return false;
        e.sheet = s.substr(k, dot - k);
        e.hasSheet = true;
        k = dot + 1;
    }
    // [$]letters[$]digits, [$]letters or [$]digits.
    bool d1 = false, d2 = false;
    if (k < s.size() && s[k] == '$') {
        d1 = true;
        ++k;
    }
    std::size_t letters = 0;
    while (k < s.size() && text::IsLetter(s[k])) {
        ++letters;
        ++k;
        if (letters > cellref::kMaxColumnLetters) return false;
    }
    const std::int64_t colNo = cellref::ColumnNumber(s.substr(k - letters, letters));
    if (k < s.size() && s[k] == '$') {
        d2 = true;
        ++k;
    }
    std::size_t digits = 0;
    std::int64_t rowNo = 0;
    while (k < s.size() && IsDigit(s[k])) {
        rowNo = rowNo * 10 + (s[k] - '0');
        ++digits;
        ++k;
        if (digits > 7) return false;
    }
    if (k != s.size()) return false;
    if (letters > 0 && digits > 0) {
        e.kind = RefEnd::Cell;
        e.colAbs = d1;
        e.rowAbs = d2;
    } else if (letters > 0 && !d2) {
        e.kind = RefEnd::Column;
        e.colAbs = d1;
    } else if (letters == 0 && digits > 0 && !(d1 && d2)) {
        e.kind = RefEnd::Row;
        e.rowAbs = d1 || d2;
    } else {
        return false;
    }
    if (digits > 0 && rowNo == 0) return false;
    e.colNo = colNo;
    e.rowNo = rowNo;
    return true;
}

void AppendEnd(std::string& out, const RefEnd& e, std::int64_t row, std::int64_t col) {
    if (e.kind != RefEnd::Column) cellref::AppendR1C1Part(out, 'R', e.rowAbs, e.rowNo, row);
    if (e.kind != RefEnd::Row) cellref::AppendR1C1Part(out, 'C', e.colAbs, e.colNo, col);
}

// The text between "[" and "]".
bool TranslateReference(std::string_view r, std::int64_t row, std::int64_t col, std::string& out) {
    std::size_t colon = npos;
    bool quoted = false;
    for (std::size_t i = 0; i < r.size(); ++i) {
        if (r[i] == '\'') {
            quoted = !quoted;
        } else if (r[i] == ':' && !quoted) {
            if (colon != npos) return false;
            colon = i;
        }
    }
    RefEnd a, b;
    if (!ParseEnd(r.substr(0, colon), a)) return false;
    if (colon != npos) {
        if (!ParseEnd(r.substr(colon + 1), b)) return false;
        if (b.kind != a.kind) return false;
        if (b.hasSheet && (!a.hasSheet || b.sheet != a.sheet)) return false;
    }
    if (a.hasSheet) {
        out.append(a.sheet);
        out += '!';
    }
    AppendEnd(out, a, row, col);
    if (colon != npos) {
        out += ':';
        AppendEnd(out, b, row, col);
    }
    return true;
}

}  // namespace

bool IsOpenFormula(std::string_view formula) {
    return StartsWithCI(formula, kPrefix) && formula.substr(kPrefix.size()).starts_with(kFormulaStart);
}

bool TranslateOpenFormula(std::string_view formula, std::int64_t row, std::int64_t col, std::string& out) {
    const std::string_view body = formula.substr(kPrefix.size());
    out.clear();
    out.reserve(body.size() + 16);
    bool inString = false;
    int braces = 0;
    bool ok = true;
    for (std::size_t i = 0; i < body.size() && ok;) {
        const char c = body[i];
        if (c == '"' || (c == '&' && StartsWithCI(body.substr(i), kQuotEntity))) {
            std::size_t n = c == '"' ? 1 : kQuotEntity.size();
            inString = !inString;
            out.append(body.substr(i, n));
            i += n;
            continue;
        }
        if (inString) {
            out += c;
            ++i;
            continue;
        }
        switch (c) {
        case '[': {
            std::size_t close = body.find(']', i + 1);
            if (close == npos || !TranslateReference(body.substr(i + 1, close - i - 1), row, col, out)) {
                ok = false;
                break;
            }
            i = close + 1;
            continue;
        }
        case ';': out += ','; break;
        case '{':
            ++braces;
            out += c;
            break;
        case '}':
            if (braces > 0) --braces;
            out += c;
            break;
        case '|': out += braces > 0 ? ';' : '|'; break;
        case '&': {
            // An entity or character reference is copied whole, its ";"
            // included.
            std::size_t k = i + 1;
            while (k < body.size() && k - i <= 10 && (text::IsLetter(body[k]) || IsDigit(body[k]) || body[k] == '#'))
                ++k;
            if (k > i + 1 && k < body.size() && body[k] == ';') {
                out.append(body.substr(i, k + 1 - i));
                i = k + 1;
                continue;
            }
            out += c;
            break;
        }
        case '~':
        case '!': ok = false; break;
        case '#': {
            // An error value: "#", letters, digits and "/", then one "!" or "?".
            std::size_t k = i + 1;
            while (k < body.size() && (text::IsLetter(body[k]) || IsDigit(body[k]) || body[k] == '/')) ++k;
            if (k < body.size() && (body[k] == '!' || body[k] == '?')) ++k;
            out.append(body.substr(i, k - i));
            i = k;
            continue;
        }
        default: out += c; break;
        }
        ++i;
    }
    if (!ok) out.assign(body);
    return ok;
}

}  // namespace vantorel
