// vantorel-genexport: writes a workbook shaped like LibreOffice Calc's
// "Excel 2003 XML" export of an ordinary .xlsx file, for timing the loader and
// the converter on it.
//
//   vantorel-genexport FILLER_ROWS OUTPUT [SHEETS]
//
// Everything is on one line, the worksheets are written as <ss:Worksheet>
// with the spreadsheet namespace bound to "ss", and each of the SHEETS
// (default 2) worksheets spans the whole grid: a column element spanning
// all 16384 columns, 200 rows of data (numbers, texts, rich text and
// OpenFormula formulas), then FILLER_ROWS rows that hold only an empty
// cell in the last column, the way LibreOffice writes rows whose height is
// set. 500000 filler rows and 2 sheets give about 56 MB. The same arguments
// always give the same bytes. Prints "bytes N" on success.

#include "ParseCount.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void DataRows(std::string& o, int sheet) {
    const char* cols = "ABCDEFGH";
    for (int r = 1; r <= 200; ++r) {
        o += "<Row ss:Height=\"12.816\">";
        o += "<Cell><Data ss:Type=\"String\">Item " + std::to_string(r) + " &amp; more</Data></Cell>";
        for (int c = 1; c < 6; ++c)
            o += "<Cell ss:StyleID=\"ce1\"><Data ss:Type=\"Number\">" + std::to_string(r * 7 + c * 3 + sheet) +
                 ".25</Data></Cell>";
        o += "<Cell ss:Formula=\"of:=SUM([.B" + std::to_string(r) + ":.F" + std::to_string(r) +
             "])\"><Data "
             "ss:Type=\"Number\">0</Data></Cell>";
        if (r % 10 == 0)
            o += "<Cell><ss:Data xmlns=\"http://www.w3.org/TR/REC-html40\" ss:Type=\"String\"><B>Note</B> row " +
                 std::to_string(r) + "</ss:Data></Cell>";
        else
            o += "<Cell ss:Formula=\"of:=IF([.$" + std::string(1, cols[r % 5]) + "$1]&gt;0;&quot;yes&quot;;[$Sheet1.A" +
                 std::to_string(r) + "])\"><Data ss:Type=\"String\">yes</Data></Cell>";
        o += "<Cell ss:Index=\"16384\"/></Row>";
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t filler = 0, sheets = 2;
    if (argc < 3 || argc > 4 || !ParseCount(argv[1], 0, 1048000, filler) ||
        (argc == 4 && !ParseCount(argv[3], 1, 64, sheets))) {
        std::fprintf(stderr,
                     "Usage: vantorel-genexport FILLER_ROWS OUTPUT [SHEETS]\n"
                     "FILLER_ROWS from 0 to 1048000, SHEETS from 1 to 64 (default 2).\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::fprintf(stderr, "vantorel-genexport: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::uint64_t bytes = 0;
    std::string o;
    auto flush = [&](bool force) {
        if (!force && o.size() < (1u << 20)) return;
        if (std::fwrite(o.data(), 1, o.size(), f) != o.size()) {
            std::fprintf(stderr, "vantorel-genexport: write failed: %s\n", std::strerror(errno));
            std::exit(1);
        }
        bytes += o.size();
        o.clear();
    };
    o += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<?mso-application progid=\"Excel.Sheet\"?>"
         "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
         "xmlns:c=\"urn:schemas-microsoft-com:office:component:spreadsheet\" "
         "xmlns:html=\"http://www.w3.org/TR/REC-html40\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
         "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\" "
         "xmlns:x2=\"http://schemas.microsoft.com/office/excel/2003/xml\" "
         "xmlns:x=\"urn:schemas-microsoft-com:office:excel\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<OfficeDocumentSettings xmlns=\"urn:schemas-microsoft-com:office:office\"><Colors><Color><Index>3</Index>"
         "<RGB>#000000</RGB></Color></Colors></OfficeDocumentSettings>"
         "<ExcelWorkbook xmlns=\"urn:schemas-microsoft-com:office:excel\"><WindowHeight>9000</WindowHeight>"
         "</ExcelWorkbook><Styles><Style ss:ID=\"Default\" ss:Name=\"Default\"/>"
         "<Style ss:ID=\"ce1\"><NumberFormat ss:Format=\"0.00\"/><Font ss:Bold=\"1\"/></Style>"
         "<Style ss:ID=\"ta1\"/></Styles>";
    for (std::int64_t s = 1; s <= sheets; ++s) {
        o += "<ss:Worksheet ss:Name=\"Sheet" + std::to_string(s) +
             "\"><Table ss:StyleID=\"ta1\">"
             "<Column ss:Span=\"16383\" ss:Width=\"64.0063\"/>";
        DataRows(o, static_cast<int>(s));
        for (std::int64_t r = 0; r < filler; ++r) {
            o += "<Row ss:Height=\"14.9976\"><Cell ss:Index=\"16384\"/></Row>";
            flush(false);
        }
        o += "</Table><x:WorksheetOptions/></ss:Worksheet>";
    }
    o += "</Workbook>";
    flush(true);
    if (std::fclose(f) != 0) {
        std::fprintf(stderr, "vantorel-genexport: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    std::printf("bytes %llu\n", static_cast<unsigned long long>(bytes));
    return 0;
}
