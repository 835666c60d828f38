#include "CellStore.h"

#include "TWorksheet.h"

#include <algorithm>
#include <iterator>

namespace vantorel {

CellValues CellCursor::At(std::size_t i, std::int64_t& row) {
    const CellRec& r = mWs.mCells[i];
    const auto& rows = mWs.mRows;
    if (mRow >= rows.size() || rows[mRow].first > i) mRow = 0;
    if (mRow + 1 < rows.size() && rows[mRow + 1].first <= i) {
        // Near the last place: step; otherwise search.
        if (mRow + 2 < rows.size() && rows[mRow + 2].first <= i) {
            auto it = std::upper_bound(rows.begin(), rows.end(), i,
                                       [](std::size_t index, const RowStart& s) { return index < s.first; });
            mRow = static_cast<std::size_t>(std::prev(it) - rows.begin());
        } else {
            ++mRow;
        }
    }
    row = rows[mRow].row;

    CellValues v;
    if (r.Col == kBig) {
        const BigNumbers& b = mWs.mBig.at(i);
        v.Col = b.Col;
        v.Across = b.Across;
        v.Down = b.Down;
    } else {
        v.Col = r.Col;
        v.Across = r.Across;
        v.Down = r.Down;
    }
    v.Type = r.Type & ~kHasFormula;
    v.Style = r.Style;
    v.Data = r.Data;
    if (r.Type & kHasFormula) {
        const auto& f = mWs.mFormulas;
        if (mFormula >= f.size() || f[mFormula].first != i) {
            auto it = std::lower_bound(
                f.begin(), f.end(), i,
                [](const std::pair<std::size_t, TextRef>& e, std::size_t index) { return e.first < index; });
            mFormula = static_cast<std::size_t>(it - f.begin());
        }
        v.Formula = f[mFormula].second;
        ++mFormula;
    }
    return v;
}

structCell CellStore::ToStructCell(const CellValues& v, std::int64_t row) const {
    structCell c;
    c.Row = row;
    c.Col = v.Col;
    c.Type = std::string(Shared(v.Type & kTypeIndex));
    c.MergeAcross = v.Across;
    c.Data = std::string(Text(v.Data));
    c.Formula = std::string(Text(v.Formula));
    c.Style = std::string(Shared(v.Style));
    c.MergeDown = v.Down;
    c.HasData = (v.Type & kHasData) != 0;
    c.IsCell = (v.Type & kIsCell) != 0;
    return c;
}

}  // namespace vantorel
