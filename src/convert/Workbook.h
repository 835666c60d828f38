#pragma once

#include "Progress.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class TWorksheet;

// A workbook read whole and cut into its worksheets and its style block.
// The worksheet fragments are positions into the one normalised text.
struct Workbook {
    struct Span {
        std::size_t pos = 0;
        std::size_t len = 0;
    };

    std::string RawFileText;         // the normalised text of the file
    std::vector<Span> Sheets;        // one fragment per worksheet, in file order
    std::string RawStyles;           // the text between <Styles> and </Styles>
    std::vector<std::string> Names;  // the list row of each fragment
    // The last worksheet has no closing tag: the file was most likely cut
    // short. That worksheet's fragment runs to the end of the text.
    bool Truncated = false;

    std::size_t SheetCount() const { return Sheets.size(); }
    std::string_view Sheet(std::size_t i) const {
        return std::string_view(RawFileText).substr(Sheets[i].pos, Sheets[i].len);
    }
};

// What the front ends say about a file without worksheets, and about a
// workbook whose last worksheet is not closed.
inline constexpr const char* kNoWorksheetFound = "no worksheet found (is it an XML Spreadsheet 2003 file?)";
inline constexpr const char* kLooksTruncated = "the workbook looks truncated (its last worksheet has no closing tag)";

// Removes carriage returns and line feeds, and every run of spaces that
// directly follows a ">" or directly precedes a "<". Works in place.
void NormaliseWorkbookText(std::string& text, Progress* progress = nullptr);

// Normalises `text` and cuts it into worksheets, style block and names. A
// text in UTF-16 (with its byte-order mark) is turned into UTF-8 first.
Workbook ParseWorkbook(std::string text, Progress* progress = nullptr);

// The same for a text that is already normalised.
Workbook ParseNormalisedWorkbook(std::string text, Progress* progress = nullptr);

// The list row shown for one worksheet fragment.
std::string WorksheetName(std::string_view fragment);

// The value of the ss:Name attribute of a worksheet fragment's opening tag,
// as written (entity references kept); none when the tag has no name.
std::optional<std::string> WorksheetNameValue(std::string_view fragment);

// Reads a whole file (or standard input for "-"), turning UTF-16 (with its
// byte-order mark) into UTF-8. On failure returns false and sets `error` to a
// one-line reason naming the file. A file larger than the engine can hold is
// refused: a regular file before it is read, a stream once it passes the
// limit, with no more than the limit held.
bool ReadWorkbookFile(const std::string& path, std::string& out, std::string& error);

// Reads a whole file (or standard input for "-") and normalises it on the
// way, which spares a large file one pass and one copy. Same errors.
bool ReadNormalisedWorkbookFile(const std::string& path, std::string& out, std::string& error,
                                Progress* progress = nullptr);

// Runs worksheet `index` of `wb` through `ws` (Reset, StyleSheet, Sheet).
// Returns false when there is no such worksheet. SourceCode() gives the code.
bool ConvertWorksheet(const Workbook& wb, std::size_t index, TWorksheet& ws);

// Keeps only worksheet `index` of `wb`, in place, and hands its text over;
// saves a copy of a large workbook when only one sheet is wanted.
std::string TakeWorksheet(Workbook& wb, std::size_t index);

} // namespace vantorel
