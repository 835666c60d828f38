#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantorel {

// Capacities of the text fields of the engine's records, in bytes. Storing a
// longer value keeps its first bytes only (never half a UTF-8 character), and
// a value is read up to its first zero byte.
inline constexpr std::size_t kCellTypeCap = 20;
// Cell values, formulas and number formats have no capacity: they are kept
// whole on purpose, since cutting them (once at 2000 and 128 bytes) lost the
// user's text. They still read up to a zero byte.
inline constexpr std::size_t kWholeField = static_cast<std::size_t>(-1);
inline constexpr std::size_t kCellStyleCap = 60;
inline constexpr std::size_t kStyleNameCap = 30;
inline constexpr std::size_t kStyleHorizCap = 10;
inline constexpr std::size_t kStyleVertCap = 10;
inline constexpr std::size_t kStyleBoldCap = 1;
inline constexpr std::size_t kStyleBordersCap = 25;
inline constexpr std::size_t kStyleIntColorCap = 25;
inline constexpr std::size_t kStyleNewNameCap = 30;
inline constexpr std::size_t kRangeCap = 100;
inline constexpr std::size_t kCondValueCap = 100;
inline constexpr std::size_t kCondBackcolorCap = 20;

// The part of `value` that a field of `capacity` bytes keeps.
std::string_view FieldCutLong(std::string_view value, std::size_t capacity);
inline std::string_view FieldCut(std::string_view value, std::size_t capacity) {
    // Short values without a zero byte are kept whole. From 8 bytes on, a
    // word at a time (the last word overlapping the one before).
    const std::size_t n = value.size();
    if (n <= capacity && n <= 32) {
        if (n < 8) {
            for (char c : value)
                if (c == '\0') return FieldCutLong(value, capacity);
            return value;
        }
        constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        std::uint64_t zero = 0, w;
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&w, value.data() + i, 8);
            zero |= (w - ones) & ~w & highs;
        }
        std::memcpy(&w, value.data() + n - 8, 8);
        zero |= (w - ones) & ~w & highs;
        return zero == 0 ? value : FieldCutLong(value, capacity);
    }
    return FieldCutLong(value, capacity);
}
inline std::string FieldText(std::string_view value, std::size_t capacity) {
    return std::string(FieldCut(value, capacity));
}

struct structCell {
    std::int64_t Row = 0;
    std::int64_t Col = 0;
    std::string Type;
    std::int64_t MergeAcross = 0;
    std::string Data;
    std::string Formula;
    std::string Style;
    std::int64_t MergeDown = 0;
    // The cell has a data element (Data and Type are "0" and "Number"
    // without one), and it is a real cell element rather than left-over text
    // read as one. Kept apart so that a written zero is not taken for a cell
    // without a value, and a formatted empty cell is not taken for left-over
    // text.
    bool HasData = false;
    bool IsCell = false;
};

struct structStyle {
    std::string Name;
    std::string Horiz;
    std::string Vert;
    std::string Bold;
    std::string Borders;
    std::string IntColor;
    std::string NumFormat;
    std::string NewName;
};

struct structColumn {
    std::int64_t Index = 0;
    std::int64_t Width = 0;
    std::int64_t Span = 0;
};

struct structConFormat {
    std::string Range;
};

struct structCond {
    std::int64_t ConFormat = 0;
    std::int64_t Qualifier = 0;
    std::string Value1;
    std::string Value2;
    std::string Backcolor;
    bool Bold = false;
    bool BorderTop = false;
    bool BorderBottom = false;
    bool BorderLeft = false;
    bool BorderRight = false;
};

}  // namespace vantorel
