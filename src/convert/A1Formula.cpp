#include "A1Formula.h"

#include "CellReference.h"
#include "TextOps.h"

namespace vantorel {

using text::IsLetter;
using text::npos;

namespace {

constexpr char kFormulaStart = '=';
// Prefixes under which a workbook stores functions newer than its format and
// the parameters of LAMBDA and LET; the application shows the formula
// without them.
constexpr std::string_view kStoragePrefixes[] = {"_xlfn.", "_xlws.", "_xlpm."};
constexpr std::string_view kReferenceError = "#REF!";
// "1048576", the last row, has seven digits.
constexpr std::size_t kMaxRowDigits = 7;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Characters of a name, a function, a bare sheet name or a reference: a run
// of them is one token ("A1", "$B$2", "LOG10", "STDEV.S", "HSI\10_1").
bool IsNameChar(char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || c == '\\' || c == '?' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameStart(char c) {
    return IsLetter(c) || c == '_' || c == '\\' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// One end of a reference: a cell, a whole column or a whole row.
struct End {
    bool hasRow = false, hasCol = false;
    bool rowAbs = false, colAbs = false;
    std::int64_t row = 0, col = 0;
};

// Reads all of `token` as [$]letters (when `col`) followed by [$]digits (when
// `row`), inside the grid.
bool ParseEnd(std::string_view token, bool col, bool row, End& e) {
    std::size_t k = 0;
    if (col) {
        e.hasCol = true;
        e.colAbs = k < token.size() && token[k] == '$';
        if (e.colAbs) ++k;
        const std::size_t start = k;
        while (k < token.size() && IsLetter(token[k])) ++k;
        if (k == start || k - start > cellref::kMaxColumnLetters) return false;
        e.col = cellref::ColumnNumber(token.substr(start, k - start));
        if (e.col > cellref::kLastColumn) return false;
    }
    if (row) {
        e.hasRow = true;
        e.rowAbs = k < token.size() && token[k] == '$';
        if (e.rowAbs) ++k;
        const std::size_t start = k;
        while (k < token.size() && IsDigit(token[k])) ++k;
        if (k == start || k - start > kMaxRowDigits) return false;
        e.row = 0;
        for (char c : token.substr(start, k - start)) e.row = e.row * 10 + (c - '0');
        if (e.row < 1 || e.row > cellref::kLastRow) return false;
    }
    return k == token.size();
}

// A sheet name written without quotes that reads as an R1C1 reference ("R",
// "C3", "R1C1"): the R1C1 form needs it quoted.
bool ReadsAsR1C1(std::string_view name) {
    std::size_t k = 0;
    if (k < name.size() && text::Lower(name[k]) == 'r') {
        ++k;
        while (k < name.size() && IsDigit(name[k])) ++k;
    }
    if (k < name.size() && text::Lower(name[k]) == 'c') {
        ++k;
        while (k < name.size() && IsDigit(name[k])) ++k;
    }
    return k > 0 && k == name.size();
}

// A relative part moved by `shift` (already reduced below `last`), wrapping
// around the grid's edge.
std::int64_t Moved(std::int64_t value, std::int64_t shift, std::int64_t last) {
    std::int64_t moved = (value - 1 + shift) % last;
    if (moved < 0) moved += last;
    return moved + 1;
}

// Where a translation writes its references from.
struct Placement {
    std::int64_t row = 1, col = 1;            // the cell the offsets are counted from
    std::int64_t shiftRow = 0, shiftCol = 0;  // moves the relative parts first
    std::string_view ownSheet;                // written before references to this sheet, when not empty
    bool formulaStart = true;                 // the leading "="
};

class Translator {
public:
    Translator(std::string_view formula, const Placement& place, std::string& out)
        : mF(formula),
          mRow(place.row),
          mCol(place.col),
          mShiftRow(place.shiftRow % cellref::kLastRow),
          mShiftCol(place.shiftCol % cellref::kLastColumn),
          mOwnSheet(place.ownSheet),
          mFormulaStart(place.formulaStart),
          mOut(out) {}

    bool Run() {
        mOut.clear();
        mOut.reserve(mF.size() + mOwnSheet.size() + 16);
        if (mFormulaStart) mOut += kFormulaStart;
        while (mAt < mF.size()) {
            const char c = mF[mAt];
            if (c == '"') {
                const std::size_t close = ClosingQuote(mAt);
                if (close == npos) return false;
                mOut.append(mF.substr(mAt, close + 1 - mAt));
                mAt = close + 1;
            } else if (c == '\'') {
                // A quoted sheet name (or two, "'Jan:Mar'!"); brackets in it
                // name another workbook.
                const std::size_t close = ClosingQuote(mAt);
                if (close == npos || close + 1 >= mF.size() || mF[close + 1] != '!') return false;
                const std::string_view sheet = mF.substr(mAt, close + 1 - mAt);
                if (sheet.find_first_of("[]") != npos) return false;
                mAt = close + 2;
                if (!Reference(sheet)) return false;
            } else if (c == '[') {
                // Another workbook or a structured reference.
                return false;
            } else if (c == '#') {
                ErrorValue({});
            } else if ((IsDigit(c) || c == '$') && RowRange({})) {
                // Whole rows, written.
            } else if (IsDigit(c) || (c == '.' && mAt + 1 < mF.size() && IsDigit(mF[mAt + 1]))) {
                Number();
            } else if (IsNameStart(c)) {
                const std::size_t end = NameEnd(mAt);
                std::size_t sheetEnd = npos;
                if (end < mF.size() && mF[end] == '!') {
                    sheetEnd = end;
                } else if (end < mF.size() && mF[end] == ':') {
                    // "Jan:Mar!A1" spans sheets.
                    const std::size_t second = NameEnd(end + 1);
                    if (second > end + 1 && second < mF.size() && mF[second] == '!') sheetEnd = second;
                }
                if (sheetEnd != npos) {
                    const std::string_view sheet = mF.substr(mAt, sheetEnd - mAt);
                    mAt = sheetEnd + 1;
                    if (!Reference(sheet)) return false;
                } else if (!Reference({})) {
                    return false;
                }
            } else {
                mOut += c;
                ++mAt;
            }
        }
        return true;
    }

private:
    // Position of the quote that closes the one at `open`; a doubled quote
    // stands for one. npos when none does.
    std::size_t ClosingQuote(std::size_t open) const {
        const char quote = mF[open];
        std::size_t at = open + 1;
        for (;;) {
            const std::size_t q = mF.find(quote, at);
            if (q == npos) return npos;
            if (q + 1 < mF.size() && mF[q + 1] == quote) {
                at = q + 2;
                continue;
            }
            return q;
        }
    }

    std::size_t NameEnd(std::size_t from) const {
        while (from < mF.size() && IsNameChar(mF[from])) ++from;
        return from;
    }

    // What follows a sheet name (empty for this sheet): a cell, a range of
    // columns or rows, an error value or a name.
    bool Reference(std::string_view sheet) {
        if (mAt < mF.size() && mF[mAt] == '#') {
            ErrorValue(sheet);
            return true;
        }
        if (mAt < mF.size() && (IsDigit(mF[mAt]) || mF[mAt] == '$') && RowRange(sheet)) return true;
        const std::size_t end = NameEnd(mAt);
        if (end == mAt) return false;
        const std::string_view token = mF.substr(mAt, end - mAt);
        const bool call = end < mF.size() && mF[end] == '(';
        End first;
        if (!call && ParseEnd(token, true, true, first)) {
            AppendSheet(sheet, true);
            AppendEnd(first);
            mAt = end;
            return true;
        }
        first = End{};
        if (!call && end < mF.size() && mF[end] == ':' && ParseEnd(token, true, false, first)) {
            const std::size_t secondEnd = NameEnd(end + 1);
            End second;
            if (!FollowedByCallOrSheet(secondEnd) &&
                ParseEnd(mF.substr(end + 1, secondEnd - end - 1), true, false, second)) {
                AppendSheet(sheet, true);
                AppendLines(first, second);
                mAt = secondEnd;
                return true;
            }
        }
        // "$" belongs to references only.
        if (token.find('$') != npos) return false;
        AppendSheet(sheet, false);
        std::string_view name = token;
        for (bool dropped = true; dropped;) {
            dropped = false;
            for (std::string_view prefix : kStoragePrefixes) {
                if (text::StartsWithCI(name, prefix)) {
                    name.remove_prefix(prefix.size());
                    dropped = true;
                }
            }
        }
        mOut.append(name);
        mAt = end;
        return true;
    }

    bool FollowedByCallOrSheet(std::size_t at) const { return at < mF.size() && (mF[at] == '(' || mF[at] == '!'); }

    // "1:3", "$2:$2": whole rows, written when the text at mAt is one.
    bool RowRange(std::string_view sheet) {
        auto rowEnd = [this](std::size_t from) {
            if (from < mF.size() && mF[from] == '$') ++from;
            while (from < mF.size() && IsDigit(mF[from])) ++from;
            return from;
        };
        const std::size_t colon = rowEnd(mAt);
        if (colon >= mF.size() || mF[colon] != ':') return false;
        const std::size_t end = rowEnd(colon + 1);
        if (end < mF.size() && (IsNameChar(mF[end]) || FollowedByCallOrSheet(end))) return false;
        End first, second;
        if (!ParseEnd(mF.substr(mAt, colon - mAt), false, true, first) ||
            !ParseEnd(mF.substr(colon + 1, end - colon - 1), false, true, second))
            return false;
        AppendSheet(sheet, true);
        AppendLines(first, second);
        mAt = end;
        return true;
    }

    // "#REF!", "#N/A", "#DIV/0!", "#NAME?"; a lone "#" (a spilled range's
    // mark) stays as it is. "#REF!" is a reference gone, and gets the sheet's
    // name as references do.
    void ErrorValue(std::string_view sheet) {
        std::size_t end = mAt + 1;
        while (end < mF.size() && (IsLetter(mF[end]) || IsDigit(mF[end]) || mF[end] == '/' || mF[end] == '_')) ++end;
        if (end < mF.size() && (mF[end] == '!' || mF[end] == '?')) ++end;
        const std::string_view error = mF.substr(mAt, end - mAt);
        AppendSheet(sheet, text::EqualCI(error, kReferenceError));
        mOut.append(error);
        mAt = end;
    }

    // Digits, a fraction and an exponent ("1.5E+3", ".5").
    void Number() {
        std::size_t end = mAt;
        while (end < mF.size() && IsDigit(mF[end])) ++end;
        if (end < mF.size() && mF[end] == '.') {
            ++end;
            while (end < mF.size() && IsDigit(mF[end])) ++end;
        }
        if (end < mF.size() && (mF[end] == 'E' || mF[end] == 'e')) {
            std::size_t digits = end + 1;
            if (digits < mF.size() && (mF[digits] == '+' || mF[digits] == '-')) ++digits;
            if (digits < mF.size() && IsDigit(mF[digits])) {
                end = digits;
                while (end < mF.size() && IsDigit(mF[end])) ++end;
            }
        }
        mOut.append(mF.substr(mAt, end - mAt));
        mAt = end;
    }

    // A sheet's name as written and "!"; for a reference to this sheet
    // (`sheet` empty) the own sheet's name when there is one.
    void AppendSheet(std::string_view sheet, bool reference) {
        if (sheet.empty()) {
            if (reference && !mOwnSheet.empty()) {
                mOut.append(mOwnSheet);
                mOut += '!';
            }
            return;
        }
        bool quote = false;
        if (sheet.front() != '\'') {
            for (std::size_t from = 0; from <= sheet.size() && !quote;) {
                std::size_t colon = sheet.find(':', from);
                if (colon == npos) colon = sheet.size();
                quote = ReadsAsR1C1(sheet.substr(from, colon - from));
                from = colon + 1;
            }
        }
        if (quote) mOut += '\'';
        mOut.append(sheet);
        if (quote) mOut += '\'';
        mOut += '!';
    }

    void AppendEnd(const End& e) {
        if (e.hasRow) {
            const std::int64_t value = e.rowAbs ? e.row : Moved(e.row, mShiftRow, cellref::kLastRow);
            cellref::AppendR1C1Part(mOut, 'R', e.rowAbs, value, mRow);
        }
        if (e.hasCol) {
            const std::int64_t value = e.colAbs ? e.col : Moved(e.col, mShiftCol, cellref::kLastColumn);
            cellref::AppendR1C1Part(mOut, 'C', e.colAbs, value, mCol);
        }
    }

    // Whole columns or rows: one of them is written once ("C[-1]", "R1").
    void AppendLines(const End& first, const End& second) {
        const std::size_t start = mOut.size();
        AppendEnd(first);
        const std::size_t firstSize = mOut.size() - start;
        mOut += ':';
        AppendEnd(second);
        const std::string_view written(mOut);
        if (written.substr(start, firstSize) == written.substr(start + firstSize + 1)) mOut.resize(start + firstSize);
    }

    std::string_view mF;
    std::size_t mAt = 0;
    std::int64_t mRow, mCol;
    std::int64_t mShiftRow, mShiftCol;
    std::string_view mOwnSheet;
    bool mFormulaStart;
    std::string& mOut;
};

bool Translate(std::string_view formula, const Placement& place, std::string& out) {
    if (Translator(formula, place, out).Run()) return true;
    out.clear();
    if (place.formulaStart) out += kFormulaStart;
    out.append(formula);
    return false;
}

std::int64_t Distance(std::int64_t to, std::int64_t from) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from));
}

// A sheet's name as a formula writes it: in quotes, a quote doubled, unless it
// is made of letters, digits, "_" and "." only, starts with no digit or ".",
// and reads as no reference.
std::string QuotedSheetName(std::string_view name) {
    bool quote = name.empty() || IsDigit(name.front()) || name.front() == '.' || ReadsAsR1C1(name);
    for (std::size_t i = 0; i < name.size() && !quote; ++i) {
        const char c = name[i];
        quote = !(IsLetter(c) || IsDigit(c) || c == '_' || c == '.' || static_cast<unsigned char>(c) >= 0x80);
    }
    End cell;
    if (!quote && ParseEnd(name, true, true, cell)) quote = true;
    if (!quote) return std::string(name);
    std::string quoted = "'";
    for (char c : name) {
        if (c == '\'') quoted += '\'';
        quoted += c;
    }
    quoted += '\'';
    return quoted;
}

}  // namespace

bool TranslateA1Formula(std::string_view a1Formula, std::int64_t row, std::int64_t col, std::string& out) {
    Placement place;
    place.row = row;
    place.col = col;
    return Translate(a1Formula, place, out);
}

bool TranslateSharedA1Formula(std::string_view masterFormula, std::int64_t masterRow, std::int64_t masterCol,
                              std::int64_t row, std::int64_t col, std::string& out) {
    Placement place;
    place.row = row;
    place.col = col;
    place.shiftRow = Distance(row, masterRow);
    place.shiftCol = Distance(col, masterCol);
    return Translate(masterFormula, place, out);
}

bool TranslateA1ConditionFormula(std::string_view a1Formula, std::string_view sheetName, std::int64_t top,
                                 std::int64_t left, std::string& out) {
    const std::string ownSheet = QuotedSheetName(sheetName);
    Placement place;
    place.row = top;
    place.col = left;
    place.shiftRow = Distance(1, top);
    place.shiftCol = Distance(1, left);
    place.ownSheet = ownSheet;
    place.formulaStart = false;
    return Translate(a1Formula, place, out);
}

bool ParseA1Cell(std::string_view name, std::int64_t& row, std::int64_t& col) {
    End cell;
    if (!ParseEnd(name, true, true, cell)) return false;
    row = cell.row;
    col = cell.col;
    return true;
}

}  // namespace vantorel
