// The column scanner of the pipeline: every <Column> element becomes column records.

#include "WorksheetPipeline.h"

namespace vantorel {

using namespace text;

namespace {

constexpr std::int64_t kLastColumn = 16384;
// Each followed by the value's opening quote, which the reading steps over.
constexpr std::string_view kWidth = "ss:Width=";
constexpr std::string_view kSpan = "ss:Span=";

}  // namespace

void TWorksheet::Pipeline::StripColumns(std::string& t) {
    CutElements(t, markup::kColumnOpen, "/>", [this](std::string_view element) { AddColumn(element); });
}

inline void TWorksheet::Pipeline::AddColumn(std::string_view element) {
    auto& cols = W.mCols;
    structColumn r;
    r.Index = cols.empty() ? 1 : WrapAdd(cols.back().Index, 1);
    std::size_t pos = FindCI(element, kWidth);
    if (pos != npos) {
        std::string_view v = From(element, pos + kWidth.size() + 1);
        r.Width = NumberToInteger(TrimView(v.substr(0, v.find('"'))));
    }
    pos = FindCI(element, kSpan);
    if (pos != npos) {
        std::string_view v = From(element, pos + kSpan.size() + 1);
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
