#pragma once

#include "Result.h"
#include "XlsxBook.h"
#include "ZipPackage.h"

#include <functional>
#include <string>
#include <vector>

namespace vantorel::xlsx {

// The parts one worksheet's text is made from.
struct SheetSources {
    const ZipPackage* package = nullptr;
    std::string shown;
    std::string stylesPart, sharedStringsPart, themePart;
    bool date1904 = false;
    std::function<void()> progress;  // run now and then while parts are read
    // The size of the pieces a large worksheet part is cut into, to be read
    // on several threads (0: the usual megabyte); small ones let tests cut
    // small parts.
    std::size_t splitPieceSize = 0;
    std::size_t* piecesRead = nullptr;  // when given: how many pieces the rows were read in (0: in one pass)
};

// Where the parts of a worksheet text stand, as its maker wrote them.
struct SheetTextLayout {
    bool normal = false;                         // normalising the text would give it back as it is
    std::size_t stylesBegin = 0, stylesEnd = 0;  // the style block's content
    std::size_t sheetBegin = 0, sheetEnd = 0;    // the worksheet element
};

// Writes the XML Spreadsheet 2003 text of one worksheet (a workbook element
// with the style block and that worksheet) into `text`; `layout`, when
// given, gets where its parts stand.
Result MakeWorksheetText(const SheetSources& sources, const SheetEntry& sheet, std::string& text,
                         std::vector<std::string>& warnings, SheetTextLayout* layout = nullptr);

// "A1" -> row 1, column 1; false when the text is not a cell reference.
bool ParseCellRef(std::string_view ref, std::int64_t& row, std::int64_t& col);

// A date serial number as the 2003 format writes a date and time
// ("2014-03-01T12:00:00.000"), with the 1900 leap-year rule or the 1904
// date system. False for a number that is no date (negative, too large).
bool SerialToDateTime(double serial, bool date1904, std::string& out);

// Decodes the _xHHHH_ escapes of package text in place.
void DecodeEscapes(std::string& text);

}  // namespace vantorel::xlsx
