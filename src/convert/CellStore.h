#pragma once

// The cell storage of TWorksheet. Private to the engine: the front ends see
// cells only as structCell, through TWorksheet.

#include "ChunkedList.h"
#include "Records.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel {

// A text field of a cell: bytes where they stand in the working text of
// the run that read the cell, or bytes kept apart.
struct TextRef {
    std::uint32_t pos = 0;
    std::uint32_t len : 24 = 0;    // values and formulas are kept whole, up to kMaxTextRef bytes
    std::uint32_t source : 8 = 0;  // 0: kept apart; k: working text k - 1
};
inline constexpr std::size_t kMaxTextRef = (std::size_t{1} << 24) - 1;
inline constexpr std::size_t kMaxTextSources = 0xFF;
// A cell as the pipeline reads it: types and style IDs are shared texts
// (indexes into mShared), the value and the formula refer to their bytes.
struct CellValues {
    std::int64_t Col = 0;
    std::int64_t Across = 0;
    std::int64_t Down = 0;
    std::uint32_t Type = 0;  // with kHasData and kIsCell
    std::uint32_t Style = 0;
    TextRef Data;
    TextRef Formula;
};

// The stored record, 28 bytes: numbers that do not fit 32 bits are kept
// in mBig, formulas (few cells have one) in mFormulas, and the row number
// once per run of cells of one row in mRows.
struct CellRec {
    std::int32_t Col;
    std::int32_t Across;
    std::int32_t Down;
    std::uint32_t Type;  // the type's shared text, and the flags below
    std::uint32_t Style;
    TextRef Data;
};
inline constexpr std::int32_t kBig = INT32_MIN;
inline constexpr std::uint32_t kHasFormula = 0x80000000u;
inline constexpr std::uint32_t kHasData = 0x40000000u;  // structCell::HasData
inline constexpr std::uint32_t kIsCell = 0x20000000u;   // structCell::IsCell
inline constexpr std::uint32_t kTypeIndex = 0x1FFFFFFFu;
struct RowStart {
    std::size_t first;  // index of the first cell of the run
    std::int64_t row;
};
struct BigNumbers {
    std::int64_t Col, Across, Down;
};

// The cells read since the last Reset of their worksheet, and their texts.
struct CellStore {
    void PushCell(const CellValues& v, std::int64_t row);
    structCell ToStructCell(const CellValues& v, std::int64_t row) const;
    std::string_view Shared(std::uint32_t index) const { return Text(mShared[index]); }

    std::string_view Text(const TextRef& r) const {
        const std::string& from = r.source == 0 ? mStore : mTexts[r.source - 1];
        return std::string_view(from.data() + r.pos, r.len);
    }

    ChunkedList<CellRec> mCells;
    std::vector<RowStart> mRows;
    std::vector<std::pair<std::size_t, TextRef>> mFormulas;  // by cell index, rising
    std::unordered_map<std::size_t, BigNumbers> mBig;
    std::vector<TextRef> mShared;  // types and style IDs, each distinct text once per run

    std::string mStore;               // cell texts kept apart from the working texts
    std::vector<std::string> mTexts;  // the working text of each run, kept for the cells
};

// Walks the cells in order, keeping its place in the side lists.
class CellCursor {
public:
    explicit CellCursor(const CellStore& ws) : mWs(ws) {}
    // Cell i with its row; calls must come with rising i for speed (any
    // order works).
    CellValues At(std::size_t i, std::int64_t& row);

private:
    const CellStore& mWs;
    std::size_t mRow = 0;
    std::size_t mFormula = 0;
};

}  // namespace vantorel
