// libFuzzer target for the load-and-convert path of the conversion engine.
//
// Each input is used twice:
//  1. as a whole workbook: normalised, cut into worksheets, and every worksheet
//     (at most kMaxSheets) converted and its code generated;
//  2. as a bare worksheet with its own style block: the first byte chooses
//     where the rest splits into style text and sheet text, so the style
//     resolver sees arbitrary style blocks next to arbitrary cells. The low
//     bit of that byte chooses whether both pieces are normalised first.
//
// Besides the sanitizers, these invariants are checked: the streamed code
// equals SourceCode() and has SourceCodeSize() bytes, converting the same sheet twice gives the same code,
// that handing the workbook's text over gives the code that copying gives,
// and that an engine working in the sheet text's own buffer (as the
// command-line tool lets it) gives the same code too.

#include "TWorksheet.h"
#include "Workbook.h"
#include "WorkbookText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

using namespace vantorel;

namespace {

constexpr std::size_t kMaxSheets = 8;

// The code of `sheet` from an engine that takes the sheet text over.
std::string ConsumingCode(const std::string& styles, std::string sheet) {
    TWorksheet ws;
    ws.SetConsumeSheet(true);
    ws.Reset();
    ws.SetStyleSheet(styles);
    ws.SetSheet(std::move(sheet));
    return ws.SourceCode();
}

std::string Streamed(const TWorksheet& ws) {
    std::string out;
    ws.WriteSourceCode([&](std::string_view s) { out.append(s); });
    return out;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    // 1. The whole-workbook path, as the converter and the window use it.
    {
        Workbook wb = ParseWorkbook(input);
        Check(wb.Names.size() == wb.SheetCount());
        const std::size_t n = std::min(wb.SheetCount(), kMaxSheets);
        TWorksheet ws;
        for (std::size_t i = 0; i < n; ++i) {
            Check(wb.Sheets[i].pos + wb.Sheets[i].len <= wb.RawFileText.size());
            (void)WorksheetName(wb.Sheet(i), i);
            (void)WorksheetNameValue(wb.Sheet(i));
            Check(ConvertWorksheet(wb, i, ws));
            Check(ws.UntranslatedFormulaCount() <= ws.OpenFormulaCount());
            const std::string code = ws.SourceCode();
            Check(Streamed(ws) == code);
            Check(ws.SourceCodeSize() == code.size());
            if (i == 0) {
                // Same sheet again on the same object: Reset must leave nothing behind.
                Check(ConvertWorksheet(wb, 0, ws));
                Check(ws.SourceCode() == code);
                Check(ConsumingCode(wb.RawStyles, std::string(wb.Sheet(0))) == code);
            }
        }
        Check(!ConvertWorksheet(wb, wb.SheetCount(), ws));
        if (wb.SheetCount() > 0) {
            // Handing the text over converts as copying does, for the last
            // worksheet (the one a cut-off file leaves open) and, further
            // on in the text, the first.
            for (std::size_t i : {wb.SheetCount() - 1, std::size_t{0}}) {
                Workbook handed = wb;
                TWorksheet copied, taken;
                Check(ConvertWorksheet(wb, i, copied));
                Check(ConvertWorksheet(std::move(handed), i, taken));
                Check(taken.SourceCode() == copied.SourceCode());
                if (wb.SheetCount() == 1) break;
            }
        }
    }

    // 2. Bare sheet and style block split from the input.
    if (size >= 1) {
        const std::size_t rest = size - 1;
        const std::size_t split = rest * data[0] / 255;
        std::string styles = input.substr(1, split);
        std::string sheet = input.substr(1 + split);
        if (data[0] & 1) {
            NormaliseWorkbookText(styles);
            NormaliseWorkbookText(sheet);
        }
        TWorksheet ws;
        ws.Reset();
        ws.SetStyleSheet(styles);
        ws.SetSheet(sheet);
        const std::string code = ws.SourceCode();
        Check(Streamed(ws) == code);
        Check(ws.SourceCodeSize() == code.size());
        Check(ConsumingCode(styles, sheet) == code);
        for (const auto& st : ws.Styles()) (void)ws.StyleNewName(st.Name);
        for (std::size_t i = 0; i < ws.CellCount() && i < 64; ++i) (void)ws.StyleNewName(ws.Cell(i).Style);
    }
    return 0;
}
