#pragma once

// A literal, step-by-step rendering of the conversion rules with the classic
// 1-based string helpers. Slow (quadratic) on purpose: it is the yardstick
// that the linear-time engine is compared against.

#include "Records.h"

#include <string>
#include <vector>

namespace vantorel::ref {

class RefWorksheet {
public:
    void Reset();
    void SetSheet(std::string text);
    void SetStyleSheet(std::string text);
    std::string SourceCode() const;
    std::string StyleNewName(const std::string& id) const;

    std::vector<structCell> Cells;
    std::vector<structStyle> Styles;
    std::vector<structColumn> Cols;
    std::vector<structConFormat> ConFormats;
    std::vector<structCond> Conditions;
    std::size_t OpenFormulas = 0;
    std::size_t UntranslatedFormulas = 0;

private:
    void Process();
    void StripWorksheet(std::string& t);
    void StripTable(std::string& t);
    void StripColumns(std::string& t);
    void AddColumn(const std::string& element);
    void StripNames(std::string& t);
    void StripWorksheetOptions(std::string& t);
    void StripAutoHeight(std::string& t);
    void DoConFormat(std::string& t);
    void AddConFormat(const std::string& block);
    void DoTheRows(std::string& t);
    void AddCell(const std::string& cell, std::int64_t row, std::int64_t col, bool isCell);
    void CalculateStylesRequired();
    std::string GetStyle(const std::string& id) const;
    structStyle ReturnNewStyle(const std::string& id, std::vector<std::string>& chain);

    std::string mSheet;
    std::string mStyleSheet;
    bool mStyleSheetGiven = false;
};

// Reference workbook cutting: normalised text, fragments, styles, names.
struct RefWorkbook {
    std::string RawFileText;
    std::vector<std::string> Sheets;
    std::string RawStyles;
    std::vector<std::string> Names;
    bool Truncated = false;
};
RefWorkbook RefLoad(const std::string& fileText);

// Reference OpenFormula translation: the R1C1 form of "of:=..." in the cell
// at row, col; false (with the formula minus "of:") when it has none.
bool RefTranslateOpenFormula(const std::string& formula, std::int64_t row, std::int64_t col, std::string& out);

}  // namespace vantorel::ref
