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
    // Stores the worksheet text; runs the pipeline when a style sheet has
    // been assigned since the last Reset (an empty one included).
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

    // Formulas in OpenFormula syntax ("of:=...") read since the last Reset,
    // and how many of them had no R1C1 form and were kept as written
    // (without their "of:" prefix).
    std::size_t OpenFormulaCount() const { return mOpenFormulas; }
    std::size_t UntranslatedFormulaCount() const { return mUntranslatedFormulas; }

    // Read access to the records.
    std::size_t CellCount() const { return mCells.size(); }
    structCell Cell(std::size_t i) const;
    std::vector<structCell> Cells() const;
    const std::vector<structStyle>& Styles() const { return mStyles; }
    const std::vector<structColumn>& Cols() const { return mCols; }
    const std::vector<structConFormat>& ConFormats() const { return mConFormats; }

    std::vector<structCond> Conditions;

private:
    class Pipeline;
    friend class Pipeline;

    // A text field of a cell: bytes where they stand in the working text of
    // the run that read the cell, or bytes kept apart.
    struct TextRef {
        std::uint32_t pos = 0;
        std::uint16_t len = 0;     // field capacities stay below 64 KiB
        std::uint16_t source = 0;  // 0: kept apart; k: working text k - 1
    };
    // A cell as the pipeline reads it: types and style IDs are shared texts
    // (indexes into mShared), the value and the formula refer to their bytes.
    struct CellValues {
        std::int64_t Col = 0;
        std::int64_t Across = 0;
        std::int64_t Down = 0;
        std::uint32_t Type = 0;
        std::uint32_t Style = 0;
        TextRef Data;
        TextRef Formula;
    };

    void Process();
    // The stored record, 28 bytes: numbers that do not fit 32 bits are kept
    // in mBig, formulas (few cells have one) in mFormulas, and the row number
    // once per run of cells of one row in mRows.
    struct CellRec {
        std::int32_t Col;
        std::int32_t Across;
        std::int32_t Down;
        std::uint32_t Type;  // bit 31: the cell has a formula
        std::uint32_t Style;
        TextRef Data;
    };
    static constexpr std::int32_t kBig = INT32_MIN;
    static constexpr std::uint32_t kHasFormula = 0x80000000u;
    struct RowStart {
        std::size_t first;  // index of the first cell of the run
        std::int64_t row;
    };
    struct BigNumbers {
        std::int64_t Col, Across, Down;
    };

    // Walks the cells in order, keeping its place in the side lists.
    class CellCursor {
    public:
        explicit CellCursor(const TWorksheet& ws) : mWs(ws) {}
        // Cell i with its row; calls must come with rising i for speed (any
        // order works).
        CellValues At(std::size_t i, std::int64_t& row);

    private:
        const TWorksheet& mWs;
        std::size_t mRow = 0;
        std::size_t mFormula = 0;
    };

    void PushCell(const CellValues& v, std::int64_t row);
    structCell ToStructCell(const CellValues& v, std::int64_t row) const;
    std::string_view Shared(std::uint32_t index) const { return Text(mShared[index]); }

    std::string_view Text(const TextRef& r) const {
        const std::string& from = r.source == 0 ? mStore : mTexts[r.source - 1];
        return std::string_view(from.data() + r.pos, r.len);
    }

    std::string mSheet;
    ChunkedList<CellRec> mCells;
    std::vector<RowStart> mRows;
    std::vector<std::pair<std::size_t, TextRef>> mFormulas;  // by cell index, rising
    std::unordered_map<std::size_t, BigNumbers> mBig;
    std::vector<TextRef> mShared;       // types and style IDs, each distinct text once per run
    std::vector<structStyle> mStyles;
    std::string mStyleSheet;
    bool mStyleSheetGiven = false;  // SetStyleSheet ran since the last Reset
    std::vector<structColumn> mCols;
    std::vector<structConFormat> mConFormats;

    std::string mStore;                 // cell texts kept apart from the working texts
    std::vector<std::string> mTexts;    // the working text of each run, kept for the cells
    std::unordered_map<std::string, std::size_t> mStyleIndex;  // lower-case Name -> first record
    mutable Progress mProgress;
    bool mConsumeSheet = false;
    std::size_t mOpenFormulas = 0;
    std::size_t mUntranslatedFormulas = 0;
};

} // namespace vantorel
