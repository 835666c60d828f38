#pragma once

// Office Open XML workbooks (.xlsx, .xlsm, .xltx, .xltm) read as the XML
// Spreadsheet 2003 text that the spreadsheet application writes for the same
// workbook, so that one engine converts both.

#include "Result.h"
#include "ZipPackage.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::xlsx {

// What the first bytes of a file say it is.
enum class FileKind {
    Other,    // anything else (an XML Spreadsheet 2003 text, say)
    Zip,      // a zip package
    Compound  // an OLE compound file (the old binary format, or an encrypted package)
};
FileKind SniffFileKind(std::string_view head);

// Why a compound file cannot be read, as one line after the file's name:
// a password-protected workbook or the old binary format.
std::string CompoundFileMessage(std::string_view bytes);

// The list row of one worksheet.
struct SheetTextLayout;

struct SheetEntry {
    std::string name;   // as the application shows it
    std::string part;   // the worksheet part, a package part name without "/"
    std::string state;  // "hidden", "veryHidden" or empty
};

// How a large worksheet part is cut into pieces read on several threads.
struct SplitOptions {
    std::size_t pieceSize = 0;          // 0: the usual size
    std::size_t* piecesRead = nullptr;  // when given: the pieces the rows were read in (0: in one pass)
};

class Book {
public:
    // Reads the package's directory, its content types and relationships
    // and the workbook part: the worksheet list. No worksheet part is
    // inflated. `shown` names the file in messages.
    static Result Open(std::string bytes, const std::string& shown, std::shared_ptr<const Book>& out,
                       ZipLimits limits = {});

    const std::vector<SheetEntry>& Sheets() const { return mSheets; }

    // The XML Spreadsheet 2003 text of worksheet `index`: a workbook element
    // holding the style block and that one worksheet. Inflates that
    // worksheet part and the shared parts (styles, shared strings, theme).
    // What the 2003 format cannot hold and is left out, or is kept as it
    // stands, is said in `warnings`, one line each.
    // `progress` runs now and then while the parts are read (from this
    // thread; the window keeps its busy indicator turning with it).
    // `split` sets how a large worksheet part is cut to be read on several
    // threads (for tests).
    // `layout`, when given, gets where the text's parts stand.
    Result WorksheetText(std::size_t index, std::string& text, std::vector<std::string>& warnings,
                         const std::function<void()>& progress = {}, SplitOptions split = {},
                         SheetTextLayout* layout = nullptr) const;

private:
    std::shared_ptr<const ZipPackage> mPackage;
    std::string mShown;
    std::string mWorkbookPart;
    std::string mStylesPart, mSharedStringsPart, mThemePart;
    bool mDate1904 = false;
    std::vector<SheetEntry> mSheets;
};

// The text with the references the application writes in its 2003 files:
// & < > " and line breaks.
void AppendEscaped(std::string& out, std::string_view text);

}  // namespace vantorel::xlsx
