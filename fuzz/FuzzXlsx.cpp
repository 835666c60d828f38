// libFuzzer target for the .xlsx package reader: the input is taken as a zip
// package; its worksheet list is read, and every worksheet (at most
// kMaxSheets) is written as 2003 text and converted by the engine. Small caps
// keep each input's work bounded; a refused package is fine, a crash, a leak
// or undefined behaviour is not. Also checked: the 2003 text is cut into
// exactly one worksheet; reading the rows cut into small pieces on several
// threads gives the same text (or the same message) as reading them in one
// pass; and where the text says it needs no normalising and where its parts
// stand, normalising and cutting it agree.

#include "TWorksheet.h"
#include "Workbook.h"
#include "WorkbookText.h"
#include "xlsx/XlsxBook.h"
#include "xlsx/XlsxSheet.h"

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
        std::string text, split;
        std::vector<std::string> warnings, splitWarnings;
        xlsx::SheetTextLayout layout;
        const Result made = book->WorksheetText(i, text, warnings, {}, {SIZE_MAX, nullptr}, &layout);
        const Result again = book->WorksheetText(i, split, splitWarnings, {}, {64, nullptr});
        if (static_cast<bool>(again) != static_cast<bool>(made) || again.message != made.message) std::abort();
        if (!made) continue;
        if (split != text || splitWarnings != warnings) std::abort();
        const std::string written = text;
        NormaliseWorkbookText(text);
        Workbook wb = ParseNormalisedWorkbook(std::move(text));
        if (wb.SheetCount() != 1) std::abort();
        if (layout.normal &&
            (wb.RawFileText != written || wb.Sheets[0].pos != layout.sheetBegin ||
             wb.Sheets[0].len != layout.sheetEnd - layout.sheetBegin ||
             wb.RawStyles != written.substr(layout.stylesBegin, layout.stylesEnd - layout.stylesBegin)))
            std::abort();
        TWorksheet ws;
        ConvertWorksheet(wb, 0, ws);
        (void)ws.SourceCode();
    }
    return 0;
}
