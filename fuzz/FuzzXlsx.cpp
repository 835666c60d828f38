// libFuzzer target for the .xlsx package reader: the input is taken as a zip
// package; its worksheet list is read, and every worksheet (at most
// kMaxSheets) is written as 2003 text and converted by the engine. Small caps
// keep each input's work bounded; a refused package is fine, a crash, a leak
// or undefined behaviour is not. Also checked: the 2003 text is cut into
// exactly one worksheet, and making it twice gives the same text.

#include "TWorksheet.h"
#include "Workbook.h"
#include "WorkbookText.h"
#include "xlsx/XlsxBook.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace vantorel;

namespace {
constexpr std::size_t kMaxSheets = 4;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (xlsx::SniffFileKind(bytes) == xlsx::FileKind::Compound) (void)xlsx::CompoundFileMessage(bytes);
    xlsx::ZipLimits limits;
    limits.partSize = 8u << 20;
    limits.totalSize = 16u << 20;
    limits.entryCount = 1000;
    std::shared_ptr<const xlsx::Book> book;
    if (!xlsx::Book::Open(std::move(bytes), "fuzz.xlsx", book, limits)) return 0;
    for (std::size_t i = 0; i < book->Sheets().size() && i < kMaxSheets; ++i) {
        std::string text, again;
        std::vector<std::string> warnings;
        if (!book->WorksheetText(i, text, warnings)) continue;
        if (!book->WorksheetText(i, again, warnings) || again != text) std::abort();
        NormaliseWorkbookText(text);
        Workbook wb = ParseNormalisedWorkbook(std::move(text));
        if (wb.SheetCount() != 1) std::abort();
        TWorksheet ws;
        ConvertWorksheet(wb, 0, ws);
        (void)ws.SourceCode();
    }
    return 0;
}
