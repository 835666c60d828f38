#pragma once

// The conversion pipeline of TWorksheet, private to the engine. One class,
// its steps in one file per family: the cutting steps (WorksheetCuts.cpp),
// the column, condition, row and cell scanners (WorksheetColumns.cpp,
// WorksheetConditions.cpp, WorksheetRows.cpp, WorksheetCells.cpp); Run, in
// TWorksheet.cpp, calls them in order. The members declared inline are
// defined in, and only called from, the one file of their family, so the
// compiler inlines them into their callers there as it did when the class
// was one file.

#include "CellStore.h"
#include "GapText.h"
#include "MarkupTokens.h"
#include "TWorksheet.h"
#include "TextOps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantorel {

class TWorksheet::Pipeline {
public:
    explicit Pipeline(TWorksheet& ws) : W(ws), S(*ws.mCellStore), mFirstCell(S.mCells.size()) {}

    void Run();

private:
    void Tick() { W.mProgress.Tick(); }

    // The working text: its buffer from mBase on. Cuts near its front move
    // the part before them instead of the long rest.
    std::string_view Work(const std::string& t) const { return std::string_view(t).substr(mBase); }

    // The stretch [mQuietLo, mQuietHi) of the working text holds no rare
    // mark (kRareMarks) from end to end, so the searches for those marks
    // skip it; every cut of the text updates it. Matches reaching into the
    // stretch from either side are still found.
    template <class Text>
    std::size_t FindQuiet(const Text& t, std::string_view mark, std::size_t from) const {
        const std::size_t m = mark.size();
        if (mQuietLo < mQuietHi && mQuietHi - mQuietLo >= m && from + m <= mQuietHi) {
            if (from < mQuietLo) {
                // Matches that start before the stretch.
                std::size_t hit = FindBounded(t, mark, from, mQuietLo + m - 1);
                if (hit != text::npos) return hit;
            }
            from = mQuietHi - m + 1;
        }
        return FindBounded(t, mark, from, text::npos);
    }
    static std::size_t FindBounded(std::string_view t, std::string_view p, std::size_t from, std::size_t limit) {
        return text::FindCI(t.substr(0, std::min(limit, t.size())), p, from);
    }
    static std::size_t FindBounded(const GapText& t, std::string_view p, std::size_t from, std::size_t limit) {
        return t.find(p, from, limit);
    }

    // Cuts every element from `open` through the first `close` after it out
    // of the text, left to right, and hands each one to `take`. An opening
    // mark without a closing one after it ends the scan.
    template <class Take>
    void CutElements(std::string& t, std::string_view open, std::string_view close, Take take) {
        GapText g(t, mBase);
        std::size_t from = 0;
        for (;;) {
            std::size_t start = FindQuiet(g, open, from);
            if (start == text::npos) break;
            std::size_t stop = g.find(close, start + 1);
            if (stop == text::npos) break;
            std::size_t length = stop + close.size() - start;
            take(g.substr(start, length));
            g.erase(start, length);
            QuietErase(start, length);
            // Nothing before the cut matched; a new match can only straddle it.
            from = start >= open.size() - 1 ? start - (open.size() - 1) : 0;
            Tick();
        }
        mBase = g.finish();
    }

    // Removes the first `p` at or after `from`, letter case ignored.
    static void EraseFirst(std::string& t, std::string_view p, std::size_t from = 0) {
        std::size_t at = text::FindCI(t, p, from);
        if (at != text::npos) t.erase(at, p.size());
    }

    // The rest of `t` from `pos` on (empty past its end).
    static std::string_view From(std::string_view t, std::size_t pos) {
        return pos >= t.size() ? std::string_view() : t.substr(pos);
    }

    // What one scan of a row piece finds: where the next "<Row" at or after
    // the search start begins (the end of the text when none), the first
    // "Row ss:Index" from the piece start on (npos when none), and every
    // "</Row>" of the piece, in mRowEnds.
    struct RowMarks {
        std::size_t next;
        std::size_t index;
    };
    static constexpr std::size_t kUnknown = text::npos - 1;

    // The type and value of a rich-text cell, read before its record is added.
    struct RichValue {
        std::string_view type, data;
    };

    // What the attribute text of a cell tag says.
    struct TagInfo {
        std::int64_t col = 0;  // the ss:Index column, when hasIndex
        std::int64_t across = 0;
        std::int64_t down = 0;
        std::uint32_t style = 0;
        bool hasIndex = false;
        bool hasFormula = false;  // an ss:Formula attribute, even an empty one
    };

    // The reading of a usual cell's tag attributes and data attributes is
    // kept for the next cells with the same texts; a tag with a formula is
    // read anew each time (an OpenFormula formula is translated for the
    // cell's place).
    static constexpr std::size_t kMemoText = 48;
    struct TagMemo {
        bool valid = false;
        std::uint8_t len = 0;
        char text[kMemoText];
        TagInfo info;
    };
    struct TypeMemo {
        bool valid = false;
        std::uint8_t len = 0;
        char text[kMemoText];
        std::uint32_t type = 0;
    };
    static constexpr std::size_t kTagMemoBits = 7, kTypeMemoBits = 4;  // sets of two

    // WorksheetCuts.cpp: the cutting steps
    std::string StripWorksheetAndTable();
    inline void EraseWork(std::string& t, std::size_t pos, std::size_t length);
    void QuietErase(std::size_t at, std::size_t length);
    void EraseAllKeepingQuiet(std::string& buf, std::string_view p);
    inline bool FitsAfterEdits(std::string_view t);
    bool RowAttributesCanWait(const std::string& buf);
    void StripNames(std::string& t);
    void StripWorksheetOptions(std::string& t);

    // WorksheetColumns.cpp
    void StripColumns(std::string& t);
    inline void AddColumn(std::string_view element);

    // WorksheetConditions.cpp
    void DoConFormat(std::string& t);
    inline void AddConFormat(std::string_view block);
    static inline structCond ReadCondition(std::string cond, std::int64_t k);

    // WorksheetRows.cpp
    void DoTheRows(char* data, std::size_t n);
    inline RowMarks ScanRow(std::string_view t, std::size_t ps, std::size_t searchFrom);
    static inline bool HasRowAt(std::string_view t, std::size_t q);
    void ReadRowWithoutAttributes(char* data, std::size_t ps, std::size_t pe, std::size_t f0, std::size_t f1,
                                  const RowMarks& marks, std::int64_t& row);
    inline void ReadRow(char* data, std::size_t start, std::size_t end, bool joined, std::int64_t& row,
                        std::size_t index);

    // WorksheetCells.cpp
    void ReadCells(std::string_view p, std::size_t cur, std::int64_t row);
    inline bool ReadUsualCell(std::string_view p, std::size_t& cur, std::int64_t row, std::int64_t& col);
    inline TextRef Store(std::string_view value);
    inline TextRef Ref(std::string_view value);
    inline std::uint32_t Intern(std::string_view value, std::unordered_map<std::string, std::uint32_t>& table);
    inline void AddCell(std::string_view cell, std::size_t at, std::int64_t row, std::int64_t col, bool isCell);
    inline void Remember(std::size_t at, std::size_t length, bool hasIndex);
    inline bool ReadRichCell(std::string_view cell, std::size_t d, std::int64_t row, std::int64_t col, bool& hasIndex,
                             bool isCell);
    inline void AddParsed(std::string_view tagV, std::string_view dataV, std::int64_t row, std::int64_t col,
                          bool& hasIndex, bool isCell, const RichValue* rich = nullptr);
    static inline std::size_t FindType(std::string_view dataV);
    inline TagInfo ParseTag(std::string_view tv, std::int64_t row, std::int64_t col, std::string_view& formulaText);
    inline CellValues Add(const TagInfo& tag, std::int64_t col, std::uint32_t type, std::string_view dataText,
                          std::string_view formulaText, std::int64_t row);
    static inline std::uint64_t MemoHash(std::string_view s);
    template <class Memo>
    static inline bool Holds(const Memo& m, std::string_view s);
    template <class Memo>
    static inline void Keep(Memo& m, std::string_view s);
    inline void AddUsual(std::string_view tagV, std::string_view dataV, std::size_t gt, std::int64_t row,
                         std::int64_t col);
    inline void Push(const CellValues& v, std::int64_t row);
    void CalculateStylesRequired();

    TWorksheet& W;
    CellStore& S;                  // W's cells
    const std::size_t mFirstCell;  // cells already there from an earlier run
    std::vector<char> mStyleSeen;  // by shared-text index
    std::vector<std::uint32_t> mStyleOrder;
    std::size_t mBase = 0;  // where the working text starts in its buffer
    std::size_t mQuietLo = 0, mQuietHi = 0;
    std::vector<std::size_t> mJoins;
    // Where the row attribute stands in the working text as the first pass
    // saw it (once clipped), and the cuts made since, while they are few.
    static constexpr std::size_t kMostEdits = 256;
    std::vector<std::size_t> mFits;
    std::vector<std::pair<std::size_t, std::size_t>> mEdits;
    bool mFitsKnown = false;
    std::vector<std::size_t> mRowEnds;                        // the "</Row>" of the current row piece
    std::vector<std::pair<std::size_t, std::size_t>> mParts;  // what stays of a row piece
    std::vector<std::size_t> mFitJoins;
    std::string mData, mTag, mFormulaText, mPlain;
    std::unordered_map<std::string, std::uint32_t> mTypes, mStyleIds;
    struct CacheEntry {
        bool valid = false;
        std::uint32_t index = 0;
    };
    static constexpr std::size_t kInternCache = 64;
    CacheEntry mTypeCache[kInternCache], mStyleCache[kInternCache];
    std::string mKey;
    std::uint8_t mSource = 0;
    bool mMemoValid = false;
    std::size_t mMemoAt = 0, mMemoLen = 0;
    CellValues mMemo, mLast;
    std::int64_t mNextCol = 0;
    bool mMemoHasIndex = false;
    bool mMemoTranslated = false, mLastTranslated = false;
    // On the heap: the pipeline itself lives on the stack of the thread that
    // converts.
    std::vector<TagMemo> mTagMemo = std::vector<TagMemo>(std::size_t{2} << kTagMemoBits);
    std::vector<TypeMemo> mTypeMemo = std::vector<TypeMemo>(std::size_t{2} << kTypeMemoBits);
    bool mHaveUsualNumber = false;
    std::uint32_t mNumberType = 0;
    bool mHaveZero = false;
    TextRef mZero;
};

}  // namespace vantorel
