#pragma once

#include "Progress.h"
#include "Records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel {

struct CellStore;

// Turns one worksheet of a SpreadsheetML workbook (and the workbook's style
// block) into BASIC source code that rebuilds it through xlWorkbook.
//
// Usage for one conversion: Reset(); SetStyleSheet(styles); SetSheet(sheet)
// (this runs the pipeline); SourceCode(). The front ends leave the first
// three steps to ConvertWorksheet (Workbook.h).
class TWorksheet {
public:
    TWorksheet();
    ~TWorksheet();
    // A moved-from worksheet may only be assigned to or destroyed.
    TWorksheet(TWorksheet&&) noexcept;
    TWorksheet& operator=(TWorksheet&&) noexcept;

    // Empties both texts and every list.
    void Reset();

    const std::string& Sheet() const { return mSheet; }
    // Stores the worksheet text; runs the pipeline when a style sheet has
    // been assigned since the last Reset (an empty one included).
    void SetSheet(std::string text);

    // The same for a worksheet that is buffer[from, end), as a whole workbook
    // text cut after its worksheet is: a consuming conversion works in that
    // buffer where the worksheet stands, without moving it to the front.
    void SetSheet(std::string buffer, std::size_t from);

    const std::string& StyleSheet() const { return mStyleSheet; }
    // Stores the style block; runs the pipeline when a worksheet is set.
    void SetStyleSheet(std::string text);

    // The generated code for the current records.
    std::string SourceCode() const;
    // The same text, handed to `sink` piece by piece (for large outputs).
    void WriteSourceCode(const std::function<void(std::string_view)>& sink) const;
    // The size of that text in bytes, found without writing it (in about
    // two thirds of the time), for a caller that makes room for it first.
    std::size_t SourceCodeSize() const;

    // The generated name of a style ID, or the ID itself when no resolved
    // style has that name.
    std::string StyleNewName(std::string_view id) const;

    // Lets the next conversion take the worksheet text over instead of
    // copying it, which halves the memory a large sheet needs; Sheet() is
    // empty afterwards. ConvertWorksheet always lets it.
    void SetConsumeSheet(bool consume) { mConsumeSheet = consume; }

    // Called a few times per second at most during long loops.
    void SetProgressCallback(Progress::Callback cb);
    // Where the conversion notes how far it has got through the worksheet's
    // rows (bytes of the sheet text); none by default.
    void SetProgressShare(ProgressShare* share) { mProgress.SetShare(share); }

    // Formulas in OpenFormula syntax ("of:=...") read since the last Reset,
    // and how many of them had no R1C1 form and were kept as written
    // (without their "of:" prefix).
    std::size_t OpenFormulaCount() const { return mOpenFormulas; }
    std::size_t UntranslatedFormulaCount() const { return mUntranslatedFormulas; }

    // Read access to the records.
    std::size_t CellCount() const;
    structCell Cell(std::size_t i) const;
    std::vector<structCell> Cells() const;
    const std::vector<structStyle>& Styles() const { return mStyles; }
    const std::vector<structColumn>& Cols() const { return mCols; }
    const std::vector<structConFormat>& ConFormats() const { return mConFormats; }

    std::vector<structCond> Conditions;

private:
    // Writes the code through `o`: the real writer or one that only counts.
    template <class Writer>
    void WriteCode(Writer& o) const;

    class Pipeline;
    friend class Pipeline;

    void Process();

    std::string mSheet;
    std::size_t mSheetFrom = 0;             // where the worksheet starts in mSheet (only while a conversion takes it)
    std::unique_ptr<CellStore> mCellStore;  // never null, except in a moved-from worksheet
    std::vector<structStyle> mStyles;
    std::string mStyleSheet;
    bool mStyleSheetGiven = false;  // SetStyleSheet ran since the last Reset
    std::vector<structColumn> mCols;
    std::vector<structConFormat> mConFormats;

    std::unordered_map<std::string, std::size_t> mStyleIndex;  // lower-case Name -> first record
    mutable Progress mProgress;
    bool mConsumeSheet = false;
    std::size_t mOpenFormulas = 0;
    std::size_t mUntranslatedFormulas = 0;
};

}  // namespace vantorel
