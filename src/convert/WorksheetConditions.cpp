// The condition scanner of the pipeline: every <ConditionalFormatting>
// block becomes a format record and its condition records.

#include "WorksheetPipeline.h"

namespace vantorel {

using namespace text;

namespace {

constexpr std::string_view kConFormatClose = "</ConditionalFormatting>";
constexpr std::string_view kRangeOpen = "<Range>";
constexpr std::string_view kRangeClose = "</Range>";
constexpr std::string_view kConditionOpen = "<Condition>";
constexpr std::string_view kConditionClose = "</Condition>";
constexpr std::string_view kFormatOpen = "<Format ";
constexpr std::string_view kBackground = "background:";

// t[from, to), empty when `to` is not past `from`.
std::string_view Between(std::string_view t, std::size_t from, std::size_t to) {
    return to > from ? t.substr(from, to - from) : std::string_view();
}

int QualifierCode(std::string_view word) {
    static constexpr std::string_view words[] = {"Between", "Equal",       "Greater",    "GreaterOrEqual",
                                                 "Less",    "LessOrEqual", "NotBetween", "NotEqual"};
    for (int i = 0; i < 8; ++i)
        if (EqualCI(word, words[i])) return i + 1;
    return 0;
}

}  // namespace

void TWorksheet::Pipeline::DoConFormat(std::string& t) {
    CutElements(t, markup::kConFormatOpen, kConFormatClose, [this](std::string_view block) { AddConFormat(block); });
}

inline void TWorksheet::Pipeline::AddConFormat(std::string_view block) {
    std::size_t openEnd = FindCI(block, ">");
    std::string body(openEnd == npos ? block : block.substr(openEnd + 1));
    EraseFirst(body, kConFormatClose);
    body = std::string(TrimView(body));

    structConFormat f;
    std::size_t range = FindCI(body, kRangeOpen);
    if (range != npos) {
        const std::size_t valueAt = range + kRangeOpen.size();
        std::size_t rangeClose = FindCI(body, kRangeClose, valueAt);
        std::size_t end = rangeClose == npos ? body.size() : rangeClose;
        f.Range = FieldText(std::string_view(body).substr(valueAt, end - valueAt), kRangeCap);
        body.erase(range, rangeClose == npos ? npos : rangeClose + kRangeClose.size() - range);
    }
    W.mConFormats.push_back(f);
    const std::int64_t k = static_cast<std::int64_t>(W.mConFormats.size()) - 1;

    GapText rest(body);
    std::size_t from = 0;
    for (;;) {
        std::size_t open = rest.find(kConditionOpen, from);
        if (open == npos) break;
        const std::size_t contentAt = open + kConditionOpen.size();
        std::size_t close = rest.find(kConditionClose, contentAt);
        if (close == npos) break;
        std::string cond = rest.substr(contentAt, close - contentAt);
        rest.erase(open, close + kConditionClose.size() - open);
        // Nothing before the cut matched; a new match can only straddle it.
        from = open >= kConditionOpen.size() - 1 ? open - (kConditionOpen.size() - 1) : 0;
        W.Conditions.push_back(ReadCondition(cond, k));
        Tick();
    }
}

// One condition: its qualifier, values and format. A closing tag that is
// missing means the element runs to the end of the condition.
inline structCond TWorksheet::Pipeline::ReadCondition(std::string cond, std::int64_t k) {
    structCond c;
    c.ConFormat = k;
    // Takes the first element `open`...`close` out of the condition and
    // gives its content. The closing tag is the first one in the whole
    // condition: one that stands before the opening tag gives no content,
    // and the text between them stays.
    auto cutElement = [&](std::string_view open, std::string_view close) -> std::string {
        const std::size_t start = FindCI(cond, open);  // there: the callers checked
        std::size_t end = FindCI(cond, close);
        if (end == npos) end = cond.size();
        std::string content(Between(cond, start + open.size(), end));
        std::string kept = cond.substr(0, start);
        if (end + close.size() < cond.size()) kept.append(cond, end + close.size());
        cond = std::move(kept);
        return content;
    };
    auto has = [&](std::string_view text, std::string_view p) { return FindCI(text, p) != npos; };
    if (has(cond, "<Qualifier>")) c.Qualifier = QualifierCode(cutElement("<Qualifier>", "</Qualifier>"));
    if (has(cond, "<Value1>")) c.Value1 = FieldText(cutElement("<Value1>", "</Value1>"), kCondValueCap);
    if (has(cond, "<Value2>")) c.Value2 = FieldText(cutElement("<Value2>", "</Value2>"), kCondValueCap);
    if (has(cond, "<Format")) {
        // A "<Format" without the space reads the style from where it would
        // start if the tag stood one byte before the condition.
        const std::size_t format = FindCI(cond, kFormatOpen);
        const std::size_t styleAt = format == npos ? kFormatOpen.size() - 1 : format + kFormatOpen.size();
        std::size_t styleEnd = FindCI(cond, "/>");
        if (styleEnd == npos) styleEnd = cond.size();
        std::string style(Between(cond, styleAt, styleEnd));
        EraseFirst(style, "Style='");
        EraseFirst(style, "'");
        if (has(style, "border-top:.")) c.BorderTop = true;
        if (has(style, "border-bottom:.")) c.BorderBottom = true;
        if (has(style, "border-left:.")) c.BorderLeft = true;
        if (has(style, "border-right:.")) c.BorderRight = true;
        if (has(style, "border:")) c.BorderTop = c.BorderBottom = c.BorderLeft = c.BorderRight = true;
        if (has(style, "background")) {
            // The colour runs to the first ";" from the property on (from
            // the start when "background" has no colon, the colour then
            // read from where it would start if the property stood one byte
            // before the style).
            const std::size_t property = FindCI(style, kBackground);
            const std::size_t colourAt = property == npos ? kBackground.size() - 1 : property + kBackground.size();
            std::size_t colourEnd = FindCI(style, ";", property == npos ? 0 : property);
            if (colourEnd == npos) colourEnd = style.size();
            c.Backcolor = FieldText(Between(style, colourAt, colourEnd), kCondBackcolorCap);
            if (has(style, "font-weight:700")) c.Bold = true;
        }
    }
    return c;
}

}  // namespace vantorel
