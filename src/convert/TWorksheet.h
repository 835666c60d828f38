#pragma once

#include "ChunkedList.h"
#include "Progress.h"
#include "Records.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel {

// Turns one worksheet of a SpreadsheetML workbook (and the workbook's style
// block) into BASIC source code that rebuilds it through xlWorkbook.
//
// Usage for one conversion: Reset(); SetStyleSheet(styles); SetSheet(sheet)
// (this runs the pipeline); SourceCode().
class TWorksheet {
public:
    TWorksheet();

    // Empties both texts and every list.
    void Reset();

    const std::string& Sheet() const { return mSheet; }
    // Stores the worksheet text; runs the pipeline when a style sheet is set.
    void SetSheet(std::string text);

    const std::string& StyleSheet() const { return mStyleSheet; }
    // Stores the style block; runs the pipeline when a worksheet is set.
    void SetStyleSheet(std::string text);

    // The generated code for the current records.
    std::string SourceCode() const;
    // The same text, handed to `sink` piece by piece (for large outputs).
    void WriteSourceCode(const std::function<void(std::string_view)>& sink) const;

    // The generated name of a style ID, or the ID itself when no resolved
    // style has that name.
    std::string StyleNewName(std::string_view id) const;

    // Lets the next conversion take the worksheet text over instead of
    // copying it, which halves the memory a large sheet needs; Sheet() is
    // empty afterwards. For one-shot callers such as the command-line tool.
    void SetConsumeSheet(bool consume) { mConsumeSheet = consume; }

    // Called a few times per second at most during long loops.
    void SetProgressCallback(Progress::Callback cb);

    // Read access to the records.
    std::size_t CellCount() const { return mCells.size(); }
    structCell Cell(std::size_t i) const;
    std::vector<structCell> Cells() const;
    const std::vector<structStyle>& Styles() const { return mStyles; }
    const std::vector<structColumn>& Cols() const { return mCols; }
    const std::vector<structConFormat>& ConFormats() const { return mConFormats; }

    std::vector<structCond> Conditions;

    // Compact cell record. A text field refers to bytes where they stand in
    // the working text of the run that read the cell, or to bytes kept apart.
    struct TextRef {
        std::uint32_t pos = 0;
        std::uint16_t len = 0;     // field capacities stay below 64 KiB
        std::uint16_t source = 0;  // 0: kept apart; k: working text k - 1
        std::uint64_t Key() const { return (std::uint64_t{source} << 48) | (std::uint64_t{len} << 32) | pos; }
    };
    // The row number is kept once per run of cells of one row; merges that
    // do not fit 32 bits are kept apart.
    struct CellRec {
        std::int64_t Col = 0;
        TextRef Type, Data, Formula, Style;
        std::int32_t Across = 0;
        std::int32_t Down = 0;
    };

private:
    class Pipeline;
    friend class Pipeline;

    void Process();
    static constexpr std::int32_t kBigMerge = INT32_MIN;
    struct RowStart {
        std::size_t first;  // index of the first cell of the run
        std::int64_t row;
    };

    void PushCell(const CellRec& r, std::int64_t row, std::int64_t across, std::int64_t down);
    std::int64_t RowOf(std::size_t i) const;
    std::int64_t AcrossOf(std::size_t i) const;
    std::int64_t DownOf(std::size_t i) const;

    std::string_view Text(const TextRef& r) const {
        const std::string& from = r.source == 0 ? mStore : mTexts[r.source - 1];
        return std::string_view(from.data() + r.pos, r.len);
    }

    std::string mSheet;
    ChunkedList<CellRec> mCells;
    std::vector<RowStart> mRows;
    std::unordered_map<std::size_t, std::pair<std::int64_t, std::int64_t>> mBigMerges;
    std::vector<structStyle> mStyles;
    std::string mStyleSheet;
    std::vector<structColumn> mCols;
    std::vector<structConFormat> mConFormats;

    std::string mStore;                 // cell texts kept apart from the working texts
    std::vector<std::string> mTexts;    // the working text of each run, kept for the cells
    std::unordered_map<std::string, std::size_t> mStyleIndex;  // lower-case Name -> first record
    mutable Progress mProgress;
    bool mConsumeSheet = false;
};

} // namespace vantorel
