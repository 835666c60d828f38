// The condition scanner of the pipeline: every <ConditionalFormatting>
// block becomes a format record and its condition records.

#include "WorksheetPipeline.h"

namespace vantorel {

using namespace text;

namespace {

int QualifierCode(std::string_view word) {
    static constexpr std::string_view words[] = {"Between", "Equal",       "Greater",    "GreaterOrEqual",
                                                 "Less",    "LessOrEqual", "NotBetween", "NotEqual"};
    for (int i = 0; i < 8; ++i)
        if (EqualCI(word, words[i])) return i + 1;
    return 0;
}

}  // namespace

void TWorksheet::Pipeline::DoConFormat(std::string& t) {
    CutElements(t, "<ConditionalFormatting ", "</ConditionalFormatting>",
                [this](std::string_view block) { AddConFormat(block); });
}

inline void TWorksheet::Pipeline::AddConFormat(std::string_view block) {
    std::size_t gt = FindCI(block, ">");
    std::string body(gt == npos ? block : block.substr(gt + 1));
    EraseFirst(body, "</ConditionalFormatting>");
    body = std::string(TrimView(body));

    structConFormat f;
    std::size_t e = FindCI(body, "<Range>");
    if (e != npos) {
        std::size_t re = FindCI(body, "</Range>", e + 7);
        std::size_t end = re == npos ? body.size() : re;
        f.Range = FieldText(std::string_view(body).substr(e + 7, end - (e + 7)), kRangeCap);
        body.erase(e, re == npos ? npos : re + 8 - e);
    }
    W.mConFormats.push_back(f);
    const std::int64_t k = static_cast<std::int64_t>(W.mConFormats.size()) - 1;

    GapText g(body);
    std::size_t from = 0;
    for (;;) {
        std::size_t s = g.find("<Condition>", from);
        if (s == npos) break;
        std::size_t x = g.find("</Condition>", s + 11);
        if (x == npos) break;
        std::string cond = g.substr(s + 11, x - (s + 11));
        g.erase(s, x + 12 - s);
        from = s >= 10 ? s - 10 : 0;
        W.Conditions.push_back(ReadCondition(cond, k));
        Tick();
    }
}

// One condition: its qualifier, values and format. A closing tag that is
// missing means the element runs to the end of the condition.
inline structCond TWorksheet::Pipeline::ReadCondition(std::string cond, std::int64_t k) {
    structCond c;
    c.ConFormat = k;
    auto cutElement = [&](std::string_view open, std::string_view close) -> std::string {
        std::int64_t s = find(cond, open);
        std::int64_t e = find(cond, close);
        if (e == 0) e = len(cond) + 1;
        std::int64_t ol = len(open), cl = len(close);
        std::string content = mid(cond, s + ol, e - ol - s);
        cond = left(cond, s - 1) + mid(cond, e + cl, len(cond));
        return content;
    };
    if (find(cond, "<Qualifier>") > 0) c.Qualifier = QualifierCode(cutElement("<Qualifier>", "</Qualifier>"));
    if (find(cond, "<Value1>") > 0) c.Value1 = FieldText(cutElement("<Value1>", "</Value1>"), kCondValueCap);
    if (find(cond, "<Value2>") > 0) c.Value2 = FieldText(cutElement("<Value2>", "</Value2>"), kCondValueCap);
    if (find(cond, "<Format") > 0) {
        std::int64_t fs = find(cond, "<Format ");
        std::int64_t fe = find(cond, "/>");
        if (fe == 0) fe = len(cond) + 1;
        std::string style = mid(cond, fs + 8, fe - fs - 8);
        style = replaceFirst(style, "Style='", "");
        style = replaceFirst(style, "'", "");
        auto has = [&](std::string_view p) { return FindCI(style, p) != npos; };
        if (has("border-top:.")) c.BorderTop = true;
        if (has("border-bottom:.")) c.BorderBottom = true;
        if (has("border-left:.")) c.BorderLeft = true;
        if (has("border-right:.")) c.BorderRight = true;
        if (has("border:")) c.BorderTop = c.BorderBottom = c.BorderLeft = c.BorderRight = true;
        if (has("background")) {
            std::int64_t bp = find(style, "background:");
            std::int64_t sc = find(style, ";", bp);
            c.Backcolor = FieldText(sc != 0 ? mid(style, bp + 11, sc - bp - 11) : mid(style, bp + 11, len(style)),
                                    kCondBackcolorCap);
            if (has("font-weight:700")) c.Bold = true;
        }
    }
    return c;
}

}  // namespace vantorel
