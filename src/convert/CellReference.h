#pragma once

// Pieces of a cell reference that both formula translations (A1 from .xlsx
// packages, OpenFormula from LibreOffice files) share: the column letters and
// the R1C1 form the generated code uses.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel::cellref {

// The grid of a worksheet: a reference past these is not a reference.
inline constexpr std::int64_t kLastRow = 1048576;
inline constexpr std::int64_t kLastColumn = 16384;
// "XFD", the last column, has three letters.
inline constexpr std::size_t kMaxColumnLetters = 3;

// 1-based number of a run of ASCII letters ("A" is 1, "AA" 27), case ignored.
// The caller limits the run's length.
inline std::int64_t ColumnNumber(std::string_view letters) {
    std::int64_t number = 0;
    for (char c : letters) number = number * 26 + ((c | 0x20) - 'a' + 1);
    return number;
}

// Appends one part of an R1C1 reference: `mark` ('R' or 'C'), then the
// absolute number, or the offset from `here` in brackets ("R[-2]"), nothing
// for an offset of 0 ("R"). The offset wraps like 64-bit two's complement so
// that no input can overflow it.
inline void AppendR1C1Part(std::string& out, char mark, bool absolute, std::int64_t value, std::int64_t here) {
    out += mark;
    if (absolute) {
        out += std::to_string(value);
        return;
    }
    const auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(here));
    if (offset != 0) {
        out += '[';
        out += std::to_string(offset);
        out += ']';
    }
}

}  // namespace vantorel::cellref
