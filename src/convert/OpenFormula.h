#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// Formulas saved in OpenFormula syntax ("of:=SUM([.B2:.B6])", as LibreOffice
// writes them) turned into the R1C1 form that the generated code uses for
// every other formula.

// The formula starts with "of:=" (letter case ignored).
bool IsOpenFormula(std::string_view formula);

// Translates an OpenFormula formula of the cell at `row`, `col` (1-based) into
// R1C1 form: "[.B2]" in C2 gives "RC[-1]", "[.$B$2]" gives "R2C2", a range
// "[.B2:.B6]" gives "R[..]C[..]:R[..]C[..]", another sheet's
// "[$'R&amp;D'.B2]" gives "'R&amp;D'!R[..]C[..]"; ";" between arguments
// becomes ","; string literals, numbers, operators, names and error values
// stay as written, entity references included. Returns false, with `out`
// holding the formula without its "of:" prefix, when a part has no R1C1 form
// (a reference to another file, a 3-D range, the union "~" or intersection
// "!" operators). `formula` must satisfy IsOpenFormula.
bool TranslateOpenFormula(std::string_view formula, std::int64_t row, std::int64_t col, std::string& out);

}  // namespace vantorel
