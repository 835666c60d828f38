#include "TWorksheet.h"

#include "CellStore.h"
#include "TextOps.h"
#include "WorksheetPipeline.h"

namespace vantorel {

using namespace text;

void TWorksheet::Pipeline::Run() {
    std::string t = StripWorksheetAndTable();
    StripColumns(t);
    StripNames(t);
    StripWorksheetOptions(t);
    const bool attributesWait = RowAttributesCanWait(t);
    if (!attributesWait) EraseAllKeepingQuiet(t, markup::kAutoFit);
    DoConFormat(t);
    if (!attributesWait) mFits.clear();
    // The cells refer to their texts where they stand, so the working
    // text is kept for them.
    if (S.mTexts.size() < kMaxTextSources) {
        S.mTexts.push_back(std::move(t));
        mSource = static_cast<std::uint8_t>(S.mTexts.size());
        std::string& kept = S.mTexts.back();
        DoTheRows(kept.data() + mBase, kept.size() - mBase);
    } else {
        mSource = 0;
        DoTheRows(t.data() + mBase, t.size() - mBase);
    }
    CalculateStylesRequired();
}

TWorksheet::TWorksheet() : mCellStore(std::make_unique<CellStore>()) { Reset(); }
TWorksheet::~TWorksheet() = default;
TWorksheet::TWorksheet(TWorksheet&&) noexcept = default;
TWorksheet& TWorksheet::operator=(TWorksheet&&) noexcept = default;

void TWorksheet::Reset() {
    mSheet.clear();
    mSheetFrom = 0;
    mStyleSheet.clear();
    mStyleSheetGiven = false;
    mCellStore->mCells.clear();
    mStyles.clear();
    mCols.clear();
    mConFormats.clear();
    Conditions.clear();
    mCellStore->mStore.clear();
    mCellStore->mTexts.clear();
    mCellStore->mRows.clear();
    mCellStore->mFormulas.clear();
    mCellStore->mBig.clear();
    mCellStore->mShared.clear();
    mStyleIndex.clear();
    mOpenFormulas = 0;
    mUntranslatedFormulas = 0;
}

// A style block that was assigned counts even when it is empty: a workbook
// without one (as scripts often write them) still converts, its styles
// resolving to no properties. Deliberately so; waiting for a non-empty style
// block would turn such a workbook into the empty frame and lose every cell.
void TWorksheet::SetSheet(std::string text) {
    mSheet = std::move(text);
    if (mStyleSheetGiven) Process();
}

void TWorksheet::SetSheet(std::string buffer, std::size_t from) {
    from = std::min(from, buffer.size());
    if (!mConsumeSheet || !mStyleSheetGiven) {
        // Sheet() shows the worksheet alone.
        buffer.erase(0, from);
        SetSheet(std::move(buffer));
        return;
    }
    mSheet = std::move(buffer);
    mSheetFrom = from;
    Process();
    mSheetFrom = 0;
}

void TWorksheet::SetStyleSheet(std::string text) {
    mStyleSheet = std::move(text);
    mStyleSheetGiven = true;
    if (!mSheet.empty()) Process();
}

void TWorksheet::SetProgressCallback(Progress::Callback cb) { mProgress.SetCallback(std::move(cb)); }

void TWorksheet::Process() {
    Pipeline(*this).Run();
    // The first record of a name wins the lookup.
    for (std::size_t i = 0; i < mStyles.size(); ++i) mStyleIndex.emplace(ToLowerCopy(mStyles[i].Name), i);
}

std::size_t TWorksheet::CellCount() const { return mCellStore->mCells.size(); }

structCell TWorksheet::Cell(std::size_t i) const {
    CellCursor cursor(*mCellStore);
    std::int64_t row = 0;
    CellValues v = cursor.At(i, row);
    return mCellStore->ToStructCell(v, row);
}

std::vector<structCell> TWorksheet::Cells() const {
    std::vector<structCell> out;
    out.reserve(CellCount());
    CellCursor cursor(*mCellStore);
    for (std::size_t i = 0; i < CellCount(); ++i) {
        std::int64_t row = 0;
        CellValues v = cursor.At(i, row);
        out.push_back(mCellStore->ToStructCell(v, row));
    }
    return out;
}

std::string TWorksheet::StyleNewName(std::string_view id) const {
    auto it = mStyleIndex.find(ToLowerCopy(id));
    return it == mStyleIndex.end() ? std::string(id) : mStyles[it->second].NewName;
}

}  // namespace vantorel
