// The column scanner of the pipeline: every <Column> element becomes column records.

#include "WorksheetPipeline.h"

namespace vantorel {

using namespace text;

namespace {

constexpr std::int64_t kLastColumn = 16384;

}  // namespace

void TWorksheet::Pipeline::StripColumns(std::string& t) {
    CutElements(t, "<Column ", "/>", [this](std::string_view element) { AddColumn(element); });
}

inline void TWorksheet::Pipeline::AddColumn(std::string_view element) {
    auto& cols = W.mCols;
    structColumn r;
    r.Index = cols.empty() ? 1 : WrapAdd(cols.back().Index, 1);
    std::size_t pos = FindCI(element, "ss:Width=");
    if (pos != npos) {
        std::string_view v = From(element, pos + 10);
        r.Width = NumberToInteger(TrimView(v.substr(0, v.find('"'))));
    }
    pos = FindCI(element, "ss:Span=");
    if (pos != npos) {
        std::string_view v = From(element, pos + 9);
        r.Span = NumberToInteger(TrimView(v.substr(0, v.find('"'))));
    }
    if (r.Index > kLastColumn) return;
    cols.push_back(r);
    for (std::int64_t i = 0; i < r.Span && r.Index < kLastColumn; ++i) {
        ++r.Index;
        cols.push_back(r);
        Tick();
    }
}

}  // namespace vantorel
