#pragma once

#include "RefWorksheet.h"
#include "TWorksheet.h"

#include <string>
#include <vector>

namespace vantorel::testing {

struct Conversion {
    std::vector<structCell> Cells;
    std::vector<structStyle> Styles;
    std::vector<structColumn> Cols;
    std::vector<structConFormat> ConFormats;
    std::vector<structCond> Conditions;
    std::string Code;
    std::size_t OpenFormulas = 0;
    std::size_t UntranslatedFormulas = 0;
};

Conversion Take(const TWorksheet& ws);
Conversion Take(const ref::RefWorksheet& ws);
// Converts with the engine and with the step-by-step reference, expects the
// two to agree, and returns the engine's result.
Conversion Convert(const std::string& sheet, const std::string& styles);
// Compares two results field by field; empty when equal, else a description.
std::string Diff(const Conversion& a, const Conversion& b);

// A worksheet element around `tableBody`, shaped like a spreadsheet
// application writes it (already normalised).
std::string SheetXml(const std::string& tableBody, const std::string& afterTable = "");

std::vector<std::string> Lines(const std::string& code);

// The bytes of a file as they stand; empty when it cannot be read.
std::string FileBytes(const std::string& path);

}  // namespace vantorel::testing
