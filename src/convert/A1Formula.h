#pragma once

// Formulas of Office Open XML workbooks (.xlsx), written in A1 notation,
// turned into the R1C1 form that XML Spreadsheet 2003 files carry in
// ss:Formula, as the spreadsheet application writes it when it saves a
// workbook in that format.

#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

// Translates the formula of the cell at `row`, `col` (1-based).
//
// In: the text of the cell's <f> element as the XML parser gives it, entities
// decoded and without a leading "=" ("SUM(A1:B2)", "IF(A1<>\"\",1,2)").
// Out: "=" and the R1C1 form, not escaped for XML ("=SUM(R[-1]C:RC[1])",
// "=IF(RC[-1]<>\"\",1,2)"); whoever writes it into an attribute escapes
// & < > and " as &amp; &lt; &gt; &quot;.
//
// - Relative parts become offsets, [0] left out ("RC[-1]", "R[1]C");
//   "$" parts become numbers ("$B$5" gives "R5C2").
// - Ranges keep both ends ("A1:B2"); whole columns "A:B" give "C[-1]:C" and
//   whole rows "1:3" give "R1:R3", one column or row written once ("A:A" in
//   column B gives "C[-1]", "$1:$1" gives "R1").
// - Another sheet's name is kept as written, quotes included ("'My Sheet'!",
//   "Sheet2!", "'O''Brien'!", "Jan:Mar!"); a bare name that would read as an
//   R1C1 reference ("R1", "RC", "C3") is put in quotes.
// - String literals, numbers ("1E+3", ".5"), operators, error values
//   ("#REF!", "#N/A"), array constants and names ("TRUE", "Total_1",
//   "LOG10(" as a function) stay as written. A run of letters and digits is a
//   cell only within the grid (A1 to XFD1048576); "XFE1" and "A0" are names.
// - The prefixes with which newer functions and their parameters are stored
//   ("_xlfn.", "_xlws.", "_xlpm.") are dropped: the application writes the
//   formula as it shows it, "=_xlfn.CONCAT(A1)" shows as "=CONCAT(A1)".
//
// Returns false when the formula has no R1C1 form here: a reference to
// another workbook ("[1]Sheet1!A1"), a structured reference
// ("Table1[Amount]"), or text that is not a formula (an unclosed string or
// quote); `out` then holds "=" and the formula as written. Linear in the
// formula's length.
bool TranslateA1Formula(std::string_view a1Formula, std::int64_t row, std::int64_t col, std::string& out);

// Translates a shared formula for one cell of its range: `masterFormula` is
// the text of the <f> element of the range's first cell (at `masterRow`,
// `masterCol`); the cell at `row`, `col` gets the formula the application
// fills into it, relative parts moved by the distance between the two cells
// (wrapping around the grid's edge as the application does), and written
// relative to the cell. For any cell whose moved references stay inside the
// grid, the result equals the master's own translation, so a caller may
// translate the master once and reuse the text; this function gives the
// exact result for every cell.
bool TranslateSharedA1Formula(std::string_view masterFormula, std::int64_t masterRow, std::int64_t masterCol,
                              std::int64_t row, std::int64_t col, std::string& out);

// Translates the formula of a conditional format's rule (the text of
// <cfRule><formula>, taken as TranslateA1Formula takes it) into the text of
// the rule's <Value1> or <Value2> in a 2003 file, for a rule whose range
// starts at `top`, `left` on the sheet named `sheetName`. It is what the
// application writes there, which differs from a cell's formula:
// - no leading "=";
// - each reference to this sheet, and "#REF!", carries the sheet's name,
//   quoted where needed ("CodeLists!R[-2428]C", "'My Sheet'!#REF!");
// - relative parts are moved as if the range started at A1, then written
//   relative to the range's first cell, wrapping around the grid's edge: on
//   A2430, "A2429" gives "CodeLists!R[1046146]C" and "A2431" gives
//   "CodeLists!R[-2428]C". Kept as the application writes it, so that the code
//   from a package equals the code from the application's own export.
// On false `out` holds the formula as written.
bool TranslateA1ConditionFormula(std::string_view a1Formula, std::string_view sheetName, std::int64_t top,
                                 std::int64_t left, std::string& out);

// Reads a cell's name as packages write it in "r" and "ref" attributes
// ("B12"; "$B$12" too) into its 1-based row and column. False for anything
// that is not a cell of the grid ("B0", "XFE1", "B12:C13").
bool ParseA1Cell(std::string_view name, std::int64_t& row, std::int64_t& col);

}  // namespace vantorel
