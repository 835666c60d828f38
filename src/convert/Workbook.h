#pragma once

#include "Progress.h"
#include "Result.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class TWorksheet;
namespace xlsx {
class Book;
}  // namespace xlsx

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

    // A workbook read from an Office Open XML package (.xlsx): loading reads
    // only its list of worksheets (RawFileText then holds one empty
    // worksheet element per sheet, with its name); PrepareWorksheet makes a
    // worksheet's text from the package when it is to be converted.
    std::shared_ptr<const xlsx::Book> Package;
    std::string PreparedText;  // the prepared worksheet's text
    Span PreparedSpan;         // where it stands in PreparedText
    std::size_t PreparedSheet = static_cast<std::size_t>(-1);
    std::vector<std::string> Warnings;  // what the preparation could not carry over

    std::size_t SheetCount() const { return Sheets.size(); }
    std::string_view Sheet(std::size_t i) const {
        return std::string_view(RawFileText).substr(Sheets[i].pos, Sheets[i].len);
    }
};

// What the front ends say about a file without worksheets, and about a
// workbook whose last worksheet is not closed.
inline constexpr const char* kNoWorksheetFound = "no worksheet found (is it an XML Spreadsheet 2003 file?)";
inline constexpr const char* kLooksTruncated = "the workbook looks truncated (its last worksheet has no closing tag)";

// What LoadWorkbook gives: the workbook, or the reason there is none.
struct LoadedWorkbook {
    // On failure a one-line message naming the file as given ("standard
    // input" for "-"). Status Failed: the file cannot be read, is larger
    // than the engine can hold (4 GiB), cannot be decoded from the encoding
    // it declares, or is a package or binary workbook that cannot be opened
    // (the message says why); BadData: it holds no worksheet (the
    // message ends in kNoWorksheetFound), and `book` is then read but empty.
    Result result;
    Workbook book;

    explicit operator bool() const { return static_cast<bool>(result); }
};

// The way in for the front ends: reads a workbook file (or standard input for
// "-"), normalising its text on the way, and cuts it into its worksheets. A
// text in UTF-16 (with its byte-order mark) or in the encoding its XML
// declaration names is turned into UTF-8; tags and attributes with a prefix
// of the spreadsheet namespace (as LibreOffice and others write them) are read
// as the usual ones. A
// workbook whose last worksheet is not closed loads, with book.Truncated set.
// `progress` runs a few times per second at most while reading and cutting;
// `share`, when given, holds the bytes read so far of the file's size (of 0
// for a stream) while the file is read.
// Exceptions (std::bad_alloc, or one thrown by `progress`) pass through.
LoadedWorkbook LoadWorkbook(const std::string& path, Progress::Callback progress = {}, ProgressShare* share = nullptr);

// The same for a workbook text already in memory (tests and the fuzzer).
Workbook ParseWorkbook(std::string text);

// `t` with its XML entity references (&amp; &lt; &gt; &quot; &apos;) and
// character references (&#NN; &#xHH;) decoded; others stay as written.
std::string DecodeReferences(std::string_view t);

// The value of the ss:Name attribute of a worksheet fragment's opening tag,
// between either quote character, as written (entity references kept); none
// when the tag has no name.
std::optional<std::string> WorksheetNameValue(std::string_view fragment);

// Makes worksheet `index` ready for ConvertWorksheet. Only a workbook read
// from a package has work to do here: it reads that worksheet's part and the
// parts it needs, and fills PreparedText, RawStyles and Warnings. On failure
// the message names the file and the part.
// `progress` runs a few times per second at most while the parts are read.
Result PrepareWorksheet(Workbook& wb, std::size_t index, Progress::Callback progress = {});

// Runs worksheet `index` of `wb` through `ws`: Reset, the style block, then
// the worksheet, which runs the conversion; ws.SourceCode() and
// ws.WriteSourceCode() give the code. False when there is no such worksheet.
// The worksheet gets its own copy of the worksheet's text and works in it;
// `wb` stays whole for further conversions (the window).
bool ConvertWorksheet(const Workbook& wb, std::size_t index, TWorksheet& ws);

// The same, but the workbook hands its text over to the worksheet instead of
// copying it, which saves a copy of a large workbook when one worksheet is all
// that is wanted (the command-line converter). `wb` is left empty.
bool ConvertWorksheet(Workbook&& wb, std::size_t index, TWorksheet& ws);

// The same as ConvertWorksheet(const Workbook&), except that a package's
// worksheet that PrepareWorksheet has made is handed over to the worksheet
// instead of copied: the workbook forgets it, and converting it again reads it
// from the package again (the window: the first conversion of a large sheet
// is quicker and needs less memory).
bool ConvertPreparedWorksheet(Workbook& wb, std::size_t index, TWorksheet& ws);

}  // namespace vantorel
