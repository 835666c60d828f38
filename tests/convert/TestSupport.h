#pragma once

#include "RefWorksheet.h"
#include "TWorksheet.h"

#include <string>
#include <vector>

namespace vantorel::testing {

struct Result {
    std::vector<structCell> Cells;
    std::vector<structStyle> Styles;
    std::vector<structColumn> Cols;
    std::vector<structConFormat> ConFormats;
    std::vector<structCond> Conditions;
    std::string Code;
    std::size_t OpenFormulas = 0;
    std::size_t UntranslatedFormulas = 0;
};

Result Take(const TWorksheet& ws);
Result Take(const ref::RefWorksheet& ws);
// Converts with the engine and with the step-by-step reference, expects the
// two to agree, and returns the engine's result.
Result Convert(const std::string& sheet, const std::string& styles);
// Compares two results field by field; empty when equal, else a description.
std::string Diff(const Result& a, const Result& b);

// A worksheet element around `tableBody`, shaped like a spreadsheet
// application writes it (already normalised).
std::string SheetXml(const std::string& tableBody, const std::string& afterTable = "");

std::vector<std::string> Lines(const std::string& code);

} // namespace vantorel::testing
