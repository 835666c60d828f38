/*
 * Converts a package's styles and theme parts into XML Spreadsheet 2003 style text. Styles::Parse
 * streams the theme XML through ThemeReader and the styles XML through StylesReader, filling the
 * fonts, fills, borders, formats, named styles and palette that Styles holds, and then adds
 * defaults for whatever is absent. StyleId and NamedStyleId then hand out style ids on demand,
 * rendering each format through Render and caching the ids and text, so StylesBlock must run after
 * every StyleId call whose style should appear. ColorText resolves theme or indexed colours,
 * applies the tint and snaps the result to the nearest palette entry, while DxfStyle writes
 * conditional formats as CSS-like declarations that keep their own colours.
 */
#include "XlsxStyles.h"

#include "XlsxBook.h"
#include "XmlStream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vantorel::xlsx {

namespace {

// The palette of a workbook that sets none, indexes 0 to 63: the
// application's standard palette as its Mac version has it, which wrote the
// reference 2003 files. Its first eight entries after the fixed ones are the
// Mac system colours (red #DD0806, blue #0000D4 and yellow #FCF305 are
// confirmed by those files, green, magenta and cyan are their companions),
// and the olive entry is the Mac tan #90713A, which those files use.
constexpr std::uint32_t kDefaultPalette[64] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF,  // 0-7
    0x000000, 0xFFFFFF, 0xDD0806, 0x1FB714, 0x0000D4, 0xFCF305, 0xF20884, 0x02ABEA,  // 8-15
    0x800000, 0x008000, 0x000080, 0x90713A, 0x800080, 0x008080, 0xC0C0C0, 0x808080,  // 16-23
    0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF,  // 24-31
    0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,  // 32-39
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,  // 40-47
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696,  // 48-55
    0x003366, 0x339966, 0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,  // 56-63
};

// The theme colours of the default theme, for a package without one.
constexpr std::uint32_t kDefaultTheme[12] = {0x000000, 0xFFFFFF, 0x1F497D, 0xEEECE1, 0x4F81BD, 0xC0504D,
                                             0x9BBB59, 0x8064A2, 0x4BACC6, 0xF79646, 0x0000FF, 0x800080};

// Only empty text gives the fallback; any other text goes through atoi, so non-numeric text gives
// 0 and trailing text is ignored ("12px" gives 12).
int ToInt(std::string_view v, int fallback = 0) {
    if (v.empty()) return fallback;
    return std::atoi(std::string(v).c_str());
}

// An absent attribute gives the fallback, but a present one is true only for "1" or "true"; "0",
// "false" or any other text gives false.
bool ToBool(const XmlAttributes& a, std::string_view name, bool fallback) {
    const char* v = a.Find(name);
    if (!v) return fallback;
    std::string_view s(v);
    return s == "1" || s == "true";
}

// Hue (0 to 1, a turn), lightness and saturation of a colour.
struct Hls {
    // All three values lie between 0 and 1; for a grey, h and s stay 0.
    double h = 0, l = 0, s = 0;
};

// Example: pure red 0xFF0000 gives r=1 and g=b=0, so l=0.5, d=1, s=1/(1+0)=1 and h=(0-0)/1/6=0.
Hls ToHls(std::uint32_t rgb) {
    const double r = ((rgb >> 16) & 0xFF) / 255.0, g = ((rgb >> 8) & 0xFF) / 255.0, b = (rgb & 0xFF) / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    Hls c;
    c.l = (mx + mn) / 2;
    // When the largest and smallest channels are equal the colour is a grey, so hue and saturation
    // keep their 0 and only the lightness is set.
    if (mx != mn) {
        const double d = mx - mn;
        c.s = c.l > 0.5 ? d / (2 - mx - mn) : d / (mx + mn);
        // Adding 6 when g is below b keeps the sextant between 0 and 6, so hue lands in [0,1)
        // after dividing by 6.
        if (mx == r)
            c.h = (g - b) / d + (g < b ? 6 : 0);
        else if (mx == g)
            c.h = (b - r) / d + 2;
        else
            c.h = (r - g) / d + 4;
        c.h /= 6;
    }
    return c;
}

// A tint moves the colour's lightness toward white (above 0) or black.
std::uint32_t ApplyTint(std::uint32_t rgb, double tint) {
    // A zero tint returns the input unchanged and skips the HLS round trip, whose rounding could
    // shift a channel by one.
    if (tint == 0) return rgb;
    const Hls c = ToHls(rgb);
    double h = c.h, s = c.s, l = c.l, r = 0, g = 0, b = 0;
    // Example: for l=0.5, a tint of 0.4 gives 0.5*0.6+0.4=0.7, and a tint of -0.25 gives
    // 0.5*0.75=0.375.
    l = tint < 0 ? l * (1 + tint) : l * (1 - tint) + tint;
    // The usual HLS-to-RGB helper: t is wrapped into [0,1], then the channel is chosen piecewise
    // between the lower bound p and the upper bound q.
    auto hue = [](double p, double q, double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    // With no saturation the colour is a grey, so every channel equals the new lightness.
    if (s == 0) {
        r = g = b = l;
    } else {
        // q and p are the highest and lowest channel values that this lightness and saturation
        // allow; the three channels are read at hue offsets of a third of a turn.
        double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
        double p = 2 * l - q;
        r = hue(p, q, h + 1.0 / 3);
        g = hue(p, q, h);
        b = hue(p, q, h - 1.0 / 3);
    }
    // Clamping to [0,1] before rounding keeps each channel a byte from 0 to 255 even when floating
    // error strays out of range.
    auto byte = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return (byte(r) << 16) | (byte(g) << 8) | byte(b);
}

// Only the low 24 bits are written, as six upper-case hex digits after '#' (0xDD0806 gives
// "#DD0806"); the eight-byte buffer holds these seven characters and the terminator.
std::string Hex(std::uint32_t rgb) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(rgb & 0xFFFFFF));
    return buf;
}

// Unknown names, "none" among them, give an empty view, which Render takes as no interior.
std::string_view PatternName(std::string_view p) {
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"solid", "Solid"},
        {"darkGray", "Gray75"},
        {"mediumGray", "Gray50"},
        {"lightGray", "Gray25"},
        {"gray125", "Gray125"},
        {"gray0625", "Gray0625"},
        {"darkHorizontal", "HorzStripe"},
        {"darkVertical", "VertStripe"},
        {"darkDown", "ReverseDiagStripe"},
        {"darkUp", "DiagStripe"},
        {"darkGrid", "DiagCross"},
        {"darkTrellis", "ThickDiagCross"},
        {"lightHorizontal", "ThinHorzStripe"},
        {"lightVertical", "ThinVertStripe"},
        {"lightDown", "ThinReverseDiagStripe"},
        {"lightUp", "ThinDiagStripe"},
        {"lightGrid", "ThinHorzCross"},
        {"lightTrellis", "ThinDiagCross"},
    };
    for (const auto& [from, to] : names)
        if (from == p) return to;
    return {};
}

// Line style and weight of a border as the 2003 format writes them.
std::pair<std::string_view, std::string_view> BorderLine(std::string_view style) {
    // "hair" has no weight, so BorderElement leaves ss:Weight out; any style not listed, "none"
    // and empty among them, gives an empty pair and BorderElement skips that side.
    static const struct {
        std::string_view from, line, weight;
    } lines[] = {
        {"thin", "Continuous", "1"},
        {"medium", "Continuous", "2"},
        {"thick", "Continuous", "3"},
        {"hair", "Continuous", ""},
        {"dotted", "Dot", "1"},
        {"dashed", "Dash", "1"},
        {"double", "Double", "3"},
        {"mediumDashed", "Dash", "2"},
        {"dashDot", "DashDot", "1"},
        {"mediumDashDot", "DashDot", "2"},
        {"dashDotDot", "DashDotDot", "1"},
        {"mediumDashDotDot", "DashDotDot", "2"},
        {"slantDashDot", "SlantDashDot", "2"},
    };
    for (const auto& l : lines)
        if (l.from == style) return {l.line, l.weight};
    return {};
}

// The text is copied into the caller's buffer, so the returned view lives as long as buf; only an
// ASCII lower-case first letter changes ("top" gives "Top").
std::string_view Capitalised(std::string_view v, std::string& buf) {
    buf.assign(v);
    if (!buf.empty() && buf[0] >= 'a' && buf[0] <= 'z') buf[0] = static_cast<char>(buf[0] - 'a' + 'A');
    return buf;
}

// A streaming handler that fills a Styles as elements open and close. mSection holds the enclosing
// list element's name, mInDxf marks a differential format, and the pointers name the font, fill,
// border, side or format being filled, so child elements such as b or color know their target. End
// clears each pointer as its element closes, so children outside it are dropped.
class StylesReader : public XmlHandler {
public:
    explicit StylesReader(Styles& s) : mS(s) {}

    void Start(std::string_view name, const XmlAttributes& a) override {
        // A numFmt inside a differential format is skipped, so it cannot replace the workbook's
        // code of the same id; a later numFmt with a repeated id replaces the earlier one.
        if (name == "numFmt" && !mInDxf) {
            mS.numFmts[ToInt(a.Get("numFmtId"))] = std::string(a.Get("formatCode"));
        } else if (name == "fonts" || name == "fills" || name == "borders" || name == "cellStyleXfs" ||
                   name == "cellXfs" || name == "dxfs" || name == "indexedColors") {
            mSection = std::string(name);
        } else if (name == "dxf") {
            mInDxf = true;
            // Every dxf element appends an entry, even an empty one, so an entry's position is the
            // index that DxfStyle is given.
            mS.dxfs.emplace_back();
        } else if (name == "font") {
            // A font outside a dxf and outside the fonts list sets no target, so its child
            // elements are ignored.
            if (mInDxf) {
                mS.dxfs.back().hasFont = true;
                // The pointer into the vector stays valid because nothing is appended to that
                // vector before End clears it.
                mFont = &mS.dxfs.back().font;
            } else if (mSection == "fonts") {
                mS.fonts.emplace_back();
                mFont = &mS.fonts.back();
            }
        } else if (mFont && (name == "b" || name == "i" || name == "strike" || name == "outline" || name == "shadow")) {
            // An element without val turns the effect on, so <b/> sets bold, while val="0" clears
            // it.
            bool on = ToBool(a, "val", true);
            if (name == "b") mFont->bold = on;
            if (name == "i") mFont->italic = on;
            if (name == "strike") mFont->strike = on;
            if (name == "outline") mFont->outline = on;
            if (name == "shadow") mFont->shadow = on;
        } else if (mFont && name == "u") {
            // An underline element without val means a single underline.
            mFont->underline = a.Has("val") ? std::string(a.Get("val")) : "single";
        } else if (mFont && name == "sz") {
            mFont->size = a.Get("val");
        } else if (mFont && (name == "name" || name == "rFont")) {
            mFont->name = a.Get("val");
        } else if (mFont && name == "family") {
            mFont->family = a.Get("val");
        } else if (mFont && name == "charset") {
            mFont->charset = a.Get("val");
        } else if (mFont && name == "vertAlign") {
            mFont->vertAlign = a.Get("val");
        } else if (mFont && name == "color") {
            mFont->color = ReadColor(a);
        } else if (name == "fill") {
            if (mInDxf) {
                mS.dxfs.back().hasFill = true;
                mFill = &mS.dxfs.back().fill;
            } else if (mSection == "fills") {
                mS.fills.emplace_back();
                mFill = &mS.fills.back();
            }
        } else if (mFill && name == "patternFill") {
            // Without patternType a differential fill counts as solid and an ordinary fill as
            // "none", which Render writes as an empty interior.
            mFill->pattern = a.Has("patternType") ? std::string(a.Get("patternType")) : (mInDxf ? "solid" : "none");
        } else if (mFill && name == "fgColor") {
            mFill->fg = ReadColor(a);
        } else if (mFill && name == "bgColor") {
            mFill->bg = ReadColor(a);
        } else if (name == "border") {
            if (mInDxf) {
                mS.dxfs.back().hasBorder = true;
                mBorder = &mS.dxfs.back().border;
            } else if (mSection == "borders") {
                mS.borders.emplace_back();
                mBorder = &mS.borders.back();
            }
            // The diagonal flags are reset from each border's own attributes, so they default to
            // off.
            if (mBorder) {
                mBorder->diagonalUp = ToBool(a, "diagonalUp", false);
                mBorder->diagonalDown = ToBool(a, "diagonalDown", false);
            }
        } else if (mBorder && (name == "left" || name == "start" || name == "right" || name == "end" || name == "top" ||
                               name == "bottom" || name == "diagonal")) {
            // "start" and "end" are taken as the left and right sides.
            mSide = name == "left" || name == "start"  ? &mBorder->left
                    : name == "right" || name == "end" ? &mBorder->right
                    : name == "top"                    ? &mBorder->top
                    : name == "bottom"                 ? &mBorder->bottom
                                                       : &mBorder->diagonal;
            mSide->style = a.Get("style");
        } else if (mSide && name == "color") {
            mSide->color = ReadColor(a);
        } else if (name == "xf" && (mSection == "cellXfs" || mSection == "cellStyleXfs")) {
            auto& list = mSection == "cellXfs" ? mS.cellXfs : mS.cellStyleXfs;
            list.emplace_back();
            mXf = &list.back();
            mXf->numFmt = ToInt(a.Get("numFmtId"));
            mXf->font = ToInt(a.Get("fontId"));
            mXf->fill = ToInt(a.Get("fillId"));
            mXf->border = ToInt(a.Get("borderId"));
            mXf->xfId = ToInt(a.Get("xfId"));
            // The flag order, alignment, border, font, fill, number format, protection, matches
            // the six elements Render produces; a flag is set, to 1 or 0, only when its attribute
            // is present.
            static constexpr std::string_view applies[6] = {"applyAlignment", "applyBorder",       "applyFont",
                                                            "applyFill",      "applyNumberFormat", "applyProtection"};
            for (int k = 0; k < 6; ++k)
                if (a.Has(applies[k])) mXf->apply[k] = ToBool(a, applies[k], false) ? 1 : 0;
        } else if (mXf && name == "alignment") {
            mXf->horizontal = a.Get("horizontal");
            mXf->vertical = a.Get("vertical");
            mXf->wrap = ToBool(a, "wrapText", false);
            mXf->shrink = ToBool(a, "shrinkToFit", false);
            mXf->indent = ToInt(a.Get("indent"));
            // The rotation is kept as written (1 to 90 upward, 91 to 180 downward, 255 stacked)
            // and Render converts it.
            mXf->rotation = ToInt(a.Get("textRotation"));
            mXf->readingOrder = a.Get("readingOrder");
        } else if (mXf && name == "protection") {
            // A protection element without locked leaves the cell locked.
            mXf->locked = ToBool(a, "locked", true);
            mXf->hidden = ToBool(a, "hidden", false);
        } else if (name == "cellStyle") {
            Styles::NamedStyle n;
            n.name = a.Get("name");
            n.xfId = ToInt(a.Get("xfId"));
            // A missing builtinId becomes -1; NormalXfId looks for builtinId 0.
            n.builtinId = a.Has("builtinId") ? ToInt(a.Get("builtinId")) : -1;
            mS.namedStyles.push_back(std::move(n));
        } else if (name == "rgbColor" && mSection == "indexedColors") {
            Color c = ReadColor(a);
            mS.palette.push_back(c.rgb);
        }
    }

    void End(std::string_view name) override {
        if (name == "font") mFont = nullptr;
        if (name == "fill") mFill = nullptr;
        if (name == "border") mBorder = nullptr;
        if (name == "left" || name == "right" || name == "top" || name == "bottom" || name == "diagonal" ||
            name == "start" || name == "end")
            mSide = nullptr;
        if (name == "xf") mXf = nullptr;
        if (name == "dxf") mInDxf = false;
        // mSection holds the list element's name, so it is cleared only when that list closes
        // ("fonts" ending the fonts list).
        if (name == mSection) mSection.clear();
    }

private:
    Styles& mS;
    std::string mSection;
    bool mInDxf = false;
    Font* mFont = nullptr;
    Fill* mFill = nullptr;
    Border* mBorder = nullptr;
    BorderSide* mSide = nullptr;
    Xf* mXf = nullptr;
};

// The colour scheme of a theme part: dk1, lt1, dk2, lt2, six accents, the
// two link colours, in that order.
class ThemeReader : public XmlHandler {
public:
    explicit ThemeReader(std::vector<std::uint32_t>& out) : mOut(out) {}
    // Only the first colour scheme is read, since mDone stops later ones. A slot element such as
    // dk2 sets mSlot, and the next srgbClr or sysClr child fills that slot, sysClr with its
    // lastClr value.
    void Start(std::string_view name, const XmlAttributes& a) override {
        if (name == "clrScheme") {
            mInScheme = !mDone;
            return;
        }
        if (!mInScheme) return;
        static constexpr std::string_view slots[] = {"dk1",     "lt1",     "dk2",     "lt2",     "accent1", "accent2",
                                                     "accent3", "accent4", "accent5", "accent6", "hlink",   "folHlink"};
        for (std::size_t i = 0; i < std::size(slots); ++i)
            if (name == slots[i]) mSlot = static_cast<int>(i);
        if (mSlot >= 0 && (name == "srgbClr" || name == "sysClr")) {
            std::string_view v = name == "srgbClr" ? a.Get("val") : a.Get("lastClr");
            // The defaults are copied in at the first colour read, so slots a scheme leaves out
            // keep the default theme colour.
            if (mOut.size() < 12) mOut.assign(kDefaultTheme, kDefaultTheme + 12);
            mOut[static_cast<std::size_t>(mSlot)] =
                static_cast<std::uint32_t>(std::strtoul(std::string(v).c_str(), nullptr, 16));
            // Resetting the slot keeps a later colour element from overwriting the same slot.
            mSlot = -1;
        }
    }
    void End(std::string_view name) override {
        if (name == "clrScheme" && mInScheme) {
            mInScheme = false;
            mDone = true;
        }
    }

private:
    std::vector<std::uint32_t>& mOut;
    bool mInScheme = false, mDone = false;
    int mSlot = -1;
};

}  // namespace

// The first of rgb, theme, indexed and auto that is present decides the kind; with none of them
// the kind stays as Color's default. A tint is read for any kind.
Color ReadColor(const XmlAttributes& a) {
    Color c;
    if (const char* rgb = a.Find("rgb")) {
        c.kind = Color::Kind::Rgb;
        std::string_view s(rgb);
        // Example: "FF1F497D" keeps its last six digits, "1F497D".
        if (s.size() > 6) s = s.substr(s.size() - 6);  // ARGB: the alpha is not kept
        c.rgb = static_cast<std::uint32_t>(std::strtoul(std::string(s).c_str(), nullptr, 16));
    } else if (const char* theme = a.Find("theme")) {
        c.kind = Color::Kind::Theme;
        c.index = std::atoi(theme);
    } else if (const char* indexed = a.Find("indexed")) {
        c.kind = Color::Kind::Indexed;
        c.index = std::atoi(indexed);
    } else if (ToBool(a, "auto", false)) {
        c.kind = Color::Kind::Auto;
    }
    if (const char* tint = a.Find("tint")) c.tint = std::strtod(tint, nullptr);
    return c;
}

// Ids not listed, 5 to 8 and 23 to 36 among them, give an empty view.
std::string_view BuiltinNumberFormat(int id) {
    switch (id) {
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13:
        return "# ?"
               "?/?"
               "?";
    case 14: return "m/d/yy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
    default: return {};
    }
}

// The theme is read before the styles, and any parse failure returns at once without the defaults
// below being filled in.
Result Styles::Parse(std::string_view stylesXml, const std::string& stylesPart, std::string_view themeXml,
                     const std::string& themePart) {
    if (!themeXml.empty()) {
        ThemeReader theme(themeColors);
        if (Result r = ParseXml(themeXml, theme, themePart); !r) return r;
    }
    // A missing theme, or one whose scheme gives no colour, falls back to the default theme
    // colours.
    if (themeColors.size() < 12) themeColors.assign(kDefaultTheme, kDefaultTheme + 12);
    if (!stylesXml.empty()) {
        StylesReader reader(*this);
        if (Result r = ParseXml(stylesXml, reader, stylesPart); !r) return r;
    }
    // The palette points are cached from entry 8 onward, point i-8 for entry i, so ColorText never
    // picks one of the first eight fixed entries as a nearest colour.
    if (palette.empty()) palette.assign(kDefaultPalette, kDefaultPalette + 64);
    mPalettePoints.clear();
    for (std::size_t i = 8; i < palette.size(); ++i) mPalettePoints.push_back(PointOf(palette[i]));
    // Each list gets at least one entry, so fonts[0] and the index of the normal style format
    // always exist for Render and StylesBlock.
    if (fonts.empty()) fonts.emplace_back();
    if (cellStyleXfs.empty()) cellStyleXfs.emplace_back();
    if (cellXfs.empty()) cellXfs.emplace_back();
    return Result::Success();
}

std::string Styles::ColorText(const Color& c) const {
    std::uint32_t rgb = 0;
    switch (c.kind) {
    case Color::Kind::None:
    case Color::Kind::Auto: return {};
    case Color::Kind::Rgb: rgb = c.rgb; break;
    case Color::Kind::Theme: {
        // Themes count light before dark: 0 is lt1, 1 is dk1, 2 lt2, 3 dk2.
        int i = c.index < 4 ? (c.index ^ 1) : c.index;
        if (i < 0 || static_cast<std::size_t>(i) >= themeColors.size()) return {};
        rgb = themeColors[static_cast<std::size_t>(i)];
        break;
    }
    case Color::Kind::Indexed:
        if (c.index < 0 || static_cast<std::size_t>(c.index) >= palette.size()) return {};  // system colours
        rgb = palette[static_cast<std::size_t>(c.index)];
        break;
    }
    // The tint is applied before the palette match, so a tinted theme colour snaps to the entry
    // nearest the tinted value.
    rgb = ApplyTint(rgb, c.tint);
    // The 2003 format holds palette colours only; the application writes the
    // palette entry nearest in hue, saturation and lightness, not in red,
    // green and blue (a pale orange becomes the palette's tan #FFCC99, not
    // the nearer light yellow).
    const ColourPoint here = PointOf(rgb);
    // If the palette has no entries past the first eight, no entry is tried and the colour is
    // written as it is.
    std::uint32_t best = rgb;
    double bestDistance = -1;
    // An exact match returns at once; otherwise, since only a strictly smaller distance replaces
    // the best, the first of equally near entries wins.
    for (std::size_t i = 8; i < palette.size() && i - 8 < mPalettePoints.size(); ++i) {
        const std::uint32_t p = palette[i];
        if (p == rgb) return Hex(p);
        const ColourPoint& q = mPalettePoints[i - 8];
        const double d =
            (q.x - here.x) * (q.x - here.x) + (q.y - here.y) * (q.y - here.y) + (q.l - here.l) * (q.l - here.l);
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = p;
        }
    }
    return Hex(best);
}

// Hue and saturation make a point on a disc, lightness its height, which
// counts 1.2 times as much.
Styles::ColourPoint Styles::PointOf(std::uint32_t rgb) {
    // Example: pure red (h=0, s=1, l=0.5) becomes the point (1, 0, 0.6).
    const Hls c = ToHls(rgb);
    constexpr double kTurn = 6.283185307179586;
    return {c.s * std::cos(kTurn * c.h), c.s * std::sin(kTurn * c.h), 1.2 * c.l};
}

// A format or font index out of range falls back to font 0, which Parse guarantees exists.
const Font& Styles::NormalFont() const {
    const int xf = NormalXfId();
    const int font = xf >= 0 && static_cast<std::size_t>(xf) < cellStyleXfs.size() ? cellStyleXfs[xf].font : 0;
    return static_cast<std::size_t>(font) < fonts.size() ? fonts[static_cast<std::size_t>(font)] : fonts[0];
}

// Returns the format of the first named style with builtinId 0, or 0 when no named style has that
// id.
int Styles::NormalXfId() const {
    for (const NamedStyle& n : namedStyles)
        if (n.builtinId == 0) return n.xfId;
    return 0;
}

// A code in the workbook's table wins even for a built-in id, with "General" or empty meaning no
// format. Built-ins that the 2003 format names are written by name, 12, 13, 16 and 17 with
// backslash escapes, and the rest through BuiltinNumberFormat.
std::string Styles::NumberFormatText(int id) const {
    if (auto it = numFmts.find(id); it != numFmts.end()) {
        if (it->second == "General" || it->second.empty()) return {};
        return it->second;
    }
    switch (id) {
    case 0: return {};
    case 2: return "Fixed";
    case 4: return "Standard";
    case 10: return "Percent";
    case 11: return "Scientific";
    case 12: return "#\\ ?/?";
    case 13:
        return "#\\ ?"
               "?/?"
               "?";
    case 14: return "Short Date";
    case 15: return "Medium Date";
    case 16: return "d\\-mmm";
    case 17: return "mmm\\-yy";
    case 18: return "Medium Time";
    case 19: return "Long Time";
    case 20: return "Short Time";
    case 22: return "General Date";
    default: return std::string(BuiltinNumberFormat(id));
    }
}

// Makes a format for a merged area from its top-left cell's format, with the right border of the
// top-right cell and the bottom border of the bottom-left cell. When topLeft is out of range or
// neither border differs, topLeft comes back unchanged; otherwise a new border and format are
// appended and recorded, so StyleId gives it an "m" id. Nothing is cached, so every call that
// finds a difference appends new entries.
int Styles::MergedAreaXf(int topLeft, int topRight, int bottomLeft) {
    auto valid = [&](int xf) { return xf >= 0 && static_cast<std::size_t>(xf) < cellXfs.size(); };
    if (!valid(topLeft)) return topLeft;
    auto borderOf = [&](int xf) -> Border {
        if (!valid(xf)) return {};
        const int b = cellXfs[static_cast<std::size_t>(xf)].border;
        return b >= 0 && static_cast<std::size_t>(b) < borders.size() ? borders[static_cast<std::size_t>(b)] : Border{};
    };
    Border outline = borderOf(topLeft);
    const Border own = outline;
    outline.right = borderOf(topRight).right;
    outline.bottom = borderOf(bottomLeft).bottom;
    // Colours are compared as written text, so two colours that snap to the same palette entry
    // count as the same.
    if (outline.right.style == own.right.style && outline.bottom.style == own.bottom.style &&
        ColorText(outline.right.color) == ColorText(own.right.color) &&
        ColorText(outline.bottom.color) == ColorText(own.bottom.color))
        return topLeft;
    borders.push_back(outline);
    Xf merged = cellXfs[static_cast<std::size_t>(topLeft)];
    merged.border = static_cast<int>(borders.size() - 1);
    // The border flag is forced on, so StyleId always writes the merged border element.
    merged.apply[1] = 1;
    cellXfs.push_back(merged);
    mMergedAreaXfs.push_back(static_cast<int>(cellXfs.size() - 1));
    return static_cast<int>(cellXfs.size() - 1);
}

// The listed built-in ids count as date or time formats; other ids count only through a custom
// code in the workbook's table that passes the scan below.
bool Styles::IsDateFormat(int xf) const {
    if (xf < 0 || static_cast<std::size_t>(xf) >= cellXfs.size()) return false;
    const int id = cellXfs[static_cast<std::size_t>(xf)].numFmt;
    if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return numFmts.find(id) == numFmts.end() || true;
    auto it = numFmts.find(id);
    if (it == numFmts.end()) return false;
    // A custom code is a date or time code when, outside quoted text,
    // escapes and brackets ([Red], [$-409]; elapsed [h] counts), it uses a
    // date or time letter. Only the first section counts.
    std::string_view code = it->second;
    bool inQuote = false;
    // Examples: "yyyy-mm-dd" is a date at its first 'y'; "[Red]0.00" steps over the bracket and
    // finds no date letter; "0.00;dd" stops at the ';' and is not a date.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (inQuote) {
            if (c == '"') inQuote = false;
            continue;
        }
        if (c == '"') {
            inQuote = true;
        } else if (c == '\\' || c == '_' || c == '*') {
            // The character after a backslash, '_' or '*' is a literal, a space width or a fill
            // character, so it is stepped over.
            ++i;
        } else if (c == ';') {
            return false;
        } else if (c == '[') {
            std::size_t close = code.find(']', i);
            if (close == std::string_view::npos) return false;
            std::string_view inside = code.substr(i + 1, close - i - 1);
            // An elapsed bracket such as [h], [mm] or [ss] makes the code a time format.
            if (!inside.empty() && (inside[0] == 'h' || inside[0] == 'H' || inside[0] == 'm' || inside[0] == 'M' ||
                                    inside[0] == 's' || inside[0] == 'S'))
                return true;
            i = close;
        } else {
            // Setting bit 0x20 lower-cases an ASCII letter, so 'D' and 'd' are treated alike.
            const char l = static_cast<char>(c | 0x20);
            if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') {
                // "General" holds no date letters of its own: step over it.
                if (code.substr(i, 7) == "General" || code.substr(i, 7) == "general") {
                    i += 6;
                    continue;
                }
                return true;
            }
        }
    }
    return false;
}

// Sides are written in the order Bottom, diagonals, Left, Right, Top; the diagonal line is written
// as DiagonalLeft when it runs down and DiagonalRight when it runs up, possibly both. Sides with
// no known style are skipped, and with none left the result is "<Borders/>".
std::string Styles::BorderElement(const Border& b) const {
    std::string out;
    auto side = [&](std::string_view position, const BorderSide& s) {
        auto [line, weight] = BorderLine(s.style);
        if (line.empty()) return;
        out += "<Border ss:Position=\"";
        out += position;
        out += "\" ss:LineStyle=\"";
        out += line;
        out += '"';
        if (!weight.empty()) {
            out += " ss:Weight=\"";
            out += weight;
            out += '"';
        }
        if (std::string color = ColorText(s.color); !color.empty()) out += " ss:Color=\"" + color + "\"";
        out += "/>";
    };
    side("Bottom", b.bottom);
    if (b.diagonalDown) side("DiagonalLeft", b.diagonal);
    if (b.diagonalUp) side("DiagonalRight", b.diagonal);
    side("Left", b.left);
    side("Right", b.right);
    side("Top", b.top);
    return out.empty() ? "<Borders/>" : "<Borders>" + out + "</Borders>";
}

// Produces all six elements, in the same order as the apply flags, even when they carry nothing,
// so StyleId can compare a format with its parent element by element.
Styles::Rendered Styles::Render(const Xf& xf) const {
    Rendered r;
    std::string buf;
    // Alignment
    std::string& al = r.elements[0];
    al = "<Alignment";
    static const std::pair<std::string_view, std::string_view> horizontals[] = {
        {"left", "Left"},
        {"center", "Center"},
        {"right", "Right"},
        {"fill", "Fill"},
        {"justify", "Justify"},
        {"centerContinuous", "CenterAcrossSelection"},
        {"distributed", "Distributed"}};
    for (const auto& [from, to] : horizontals)
        if (xf.horizontal == from) al += " ss:Horizontal=\"" + std::string(to) + "\"";
    // An indent of 0 or less writes no attribute.
    if (xf.indent > 0) al += " ss:Indent=\"" + std::to_string(xf.indent) + "\"";
    if (xf.readingOrder == "1") al += " ss:ReadingOrder=\"LeftToRight\"";
    if (xf.readingOrder == "2") al += " ss:ReadingOrder=\"RightToLeft\"";
    if (xf.rotation == 255) {
        al += " ss:VerticalText=\"1\"";
    } else if (xf.rotation > 0) {
        // Examples: 45 stays 45, while 135 becomes 90-135 = -45, text turned downward.
        al += " ss:Rotate=\"" + std::to_string(xf.rotation <= 90 ? xf.rotation : 90 - xf.rotation) + "\"";
    }
    if (xf.shrink) al += " ss:ShrinkToFit=\"1\"";
    // A format without a vertical alignment counts as bottom, so ss:Vertical is always written
    // ("bottom" gives "Bottom").
    std::string_view vertical = xf.vertical.empty() ? "bottom" : std::string_view(xf.vertical);
    if (vertical == "center") {
        al += " ss:Vertical=\"Center\"";
    } else {
        al += " ss:Vertical=\"";
        al += Capitalised(vertical, buf);
        al += '"';
    }
    if (xf.wrap) al += " ss:WrapText=\"1\"";
    al += "/>";
    // Borders
    if (static_cast<std::size_t>(xf.border) < borders.size())
        r.elements[1] = BorderElement(borders[static_cast<std::size_t>(xf.border)]);
    else
        r.elements[1] = "<Borders/>";
    // Font
    const Font& f =
        static_cast<std::size_t>(xf.font) < fonts.size() ? fonts[static_cast<std::size_t>(xf.font)] : fonts[0];
    // A font index out of range uses fonts[0], which Parse guarantees.
    std::string& fo = r.elements[2];
    fo = "<Font";
    if (!f.name.empty()) fo += " ss:FontName=\"" + f.name + "\"";
    if (!f.size.empty()) fo += " ss:Size=\"" + f.size + "\"";
    if (std::string c = ColorText(f.color); !c.empty()) fo += " ss:Color=\"" + c + "\"";
    if (f.bold) fo += " ss:Bold=\"1\"";
    if (f.italic) fo += " ss:Italic=\"1\"";
    if (f.outline) fo += " ss:Outline=\"1\"";
    if (f.shadow) fo += " ss:Shadow=\"1\"";
    if (f.strike) fo += " ss:StrikeThrough=\"1\"";
    // Any underline value other than those named here is written as Single.
    if (!f.underline.empty() && f.underline != "none") {
        std::string_view u = f.underline;
        fo += " ss:Underline=\"";
        fo += u == "double"             ? "Double"
              : u == "singleAccounting" ? "SingleAccounting"
              : u == "doubleAccounting" ? "DoubleAccounting"
                                        : "Single";
        fo += '"';
    }
    if (f.vertAlign == "superscript") fo += " ss:VerticalAlign=\"Superscript\"";
    if (f.vertAlign == "subscript") fo += " ss:VerticalAlign=\"Subscript\"";
    fo += "/>";
    // Interior
    std::string& in = r.elements[3];
    in = "<Interior/>";
    // A fill index out of range, or a pattern PatternName does not know ("none" among them),
    // leaves "<Interior/>".
    if (static_cast<std::size_t>(xf.fill) < fills.size()) {
        const Fill& fill = fills[static_cast<std::size_t>(xf.fill)];
        std::string_view pattern = PatternName(fill.pattern);
        if (!pattern.empty()) {
            const bool solid = pattern == "Solid";
            // A solid fill takes its foreground as the colour; a patterned fill takes its
            // background, white when it has none, and writes its foreground as the pattern colour.
            std::string color = ColorText(solid ? fill.fg : fill.bg);
            if (!solid && color.empty()) color = "#FFFFFF";
            in = "<Interior";
            if (!color.empty()) in += " ss:Color=\"" + color + "\"";
            in += " ss:Pattern=\"" + std::string(pattern) + "\"";
            if (!solid) {
                std::string pc = ColorText(fill.fg);
                if (!pc.empty()) in += " ss:PatternColor=\"" + pc + "\"";
            }
            in += "/>";
        }
    }
    // NumberFormat
    std::string nf = NumberFormatText(xf.numFmt);
    if (nf.empty()) {
        r.elements[4] = "<NumberFormat/>";
    } else {
        r.elements[4] = "<NumberFormat ss:Format=\"";
        AppendEscaped(r.elements[4], nf);
        r.elements[4] += "\"/>";
    }
    // Protection
    std::string& pr = r.elements[5];
    pr = "<Protection";
    // Locked is the default and writes nothing; only an unlocked cell writes Protected="0".
    if (!xf.locked) pr += " ss:Protected=\"0\"";
    if (xf.hidden) pr += " x:HideFormula=\"1\"";
    pr += "/>";
    return r;
}

// The id for a cell style format is cached, so each style is rendered and listed once. Its name
// comes from the first named style pointing at that format, empty when none does.
const std::string& Styles::NamedStyleId(int styleXf) {
    if (auto it = mIdOfNamed.find(styleXf); it != mIdOfNamed.end()) return it->second;
    std::string name;
    for (const NamedStyle& n : namedStyles)
        if (n.xfId == styleXf) {
            name = n.name;
            break;
        }
    Written w;
    w.id = "s" + std::to_string(mNextId++);
    w.name = name;
    // A named style is written whole, as the normal style is.
    const Rendered own = Render(cellStyleXfs[static_cast<std::size_t>(styleXf)]);
    for (const std::string& element : own.elements) w.text += element;
    mNamedWritten.push_back(w);
    return mIdOfNamed[styleXf] = w.id;
}

// Ids are cached per format, and an index out of range gets the default id. The parent is the
// format's own cell style when that is valid and not the normal style, and the normal style
// otherwise; an element is written when its apply flag is 1 or when it differs from the parent's.
const std::string& Styles::StyleId(int xf) {
    if (auto it = mIdOfXf.find(xf); it != mIdOfXf.end()) return it->second;
    if (xf < 0 || static_cast<std::size_t>(xf) >= cellXfs.size()) return mIdOfXf[xf] = mDefault;
    const Xf& x = cellXfs[static_cast<std::size_t>(xf)];
    const int normalXf = NormalXfId();
    const bool named = x.xfId != normalXf && x.xfId >= 0 && static_cast<std::size_t>(x.xfId) < cellStyleXfs.size();
    const Rendered parent = Render(cellStyleXfs[static_cast<std::size_t>(named ? x.xfId : normalXf)]);
    const Rendered own = Render(x);
    // The application writes what the format applies over its parent
    // style, and what differs from it where the format does not say.
    std::string text;
    for (int e = 0; e < 6; ++e)
        if (x.apply[e] == 1 || own.elements[e] != parent.elements[e]) text += own.elements[e];
    // Format 0 always maps to the default style; a format without a named parent that adds nothing
    // maps there too, while one with a named parent still gets its own style so the parent link is
    // kept.
    if (xf == 0 || (!named && text.empty())) return mIdOfXf[xf] = mDefault;
    std::string parentId = named ? NamedStyleId(x.xfId) : std::string();
    // A merged area's own format is a style of its own, as the application
    // writes it ("m" and a number), never shared with a cell format.
    const bool mergedArea = std::find(mMergedAreaXfs.begin(), mMergedAreaXfs.end(), xf) != mMergedAreaXfs.end();
    // Formats with the same parent and the same text share one id: two formats that each only add
    // bold to Normal both get the key "|" followed by the same font element; a merged area's key
    // also carries its own index, so it is never shared.
    std::string key = (mergedArea ? "m" + std::to_string(xf) : std::string()) + parentId + "|" + text;
    if (auto it = mIdOfKey.find(key); it != mIdOfKey.end()) return mIdOfXf[xf] = it->second;
    Written w;
    // Named and cell styles draw from one counter, so their ids never clash.
    w.id = (mergedArea ? "m" : "s") + std::to_string(mNextId++);
    w.parent = parentId;
    w.text = std::move(text);
    mWritten.push_back(w);
    mIdOfKey[key] = w.id;
    return mIdOfXf[xf] = w.id;
}

// The default style comes first with the normal style rendered whole, then named styles, then cell
// styles in the order they were made, so each parent is listed before the styles that name it.
std::string Styles::StylesBlock() const {
    std::string out = "<Styles><Style ss:ID=\"Default\" ss:Name=\"Normal\">";
    const Rendered normal = Render(cellStyleXfs[static_cast<std::size_t>(NormalXfId())]);
    for (const std::string& e : normal.elements) out += e;
    out += "</Style>";
    for (const Written& w : mNamedWritten) {
        out += "<Style ss:ID=\"" + w.id + "\" ss:Name=\"";
        AppendEscaped(out, w.name);
        out += "\">" + w.text + "</Style>";
    }
    for (const Written& w : mWritten) {
        out += "<Style ss:ID=\"" + w.id + "\"";
        if (!w.parent.empty()) out += " ss:Parent=\"" + w.parent + "\"";
        out += ">" + w.text + "</Style>";
    }
    out += "</Styles>";
    return out;
}

// RGB colours keep their tinted value with no palette snap; theme and indexed colours still go
// through ColorText and snap to the palette.
std::string Styles::DxfColorText(const Color& c) const {
    // Conditional formats keep their colours as they are (no palette), and
    // the application writes the colours that have an HTML name by name.
    std::string hex;
    switch (c.kind) {
    case Color::Kind::None:
    case Color::Kind::Auto: return {};
    case Color::Kind::Rgb: hex = Hex(ApplyTint(c.rgb, c.tint)); break;
    default: return ColorText(c);
    }
    static const std::pair<std::string_view, std::string_view> names[] = {
        {"#000000", "black"},  {"#C0C0C0", "silver"}, {"#808080", "gray"},   {"#FFFFFF", "white"},
        {"#800000", "maroon"}, {"#FF0000", "red"},    {"#800080", "purple"}, {"#FF00FF", "fuchsia"},
        {"#008000", "green"},  {"#00FF00", "lime"},   {"#808000", "olive"},  {"#FFFF00", "yellow"},
        {"#000080", "navy"},   {"#0000FF", "blue"},   {"#008080", "teal"},   {"#00FFFF", "aqua"}};
    // Example: 0xFF0000 is written as "red", while 0x1F497D stays "#1F497D".
    for (const auto& [code, name] : names)
        if (hex == code) return std::string(name);
    return hex;
}

// Builds semicolon-separated declarations in the order font, borders, fill; an index out of range
// gives empty text.
std::string Styles::DxfStyle(int dxf) const {
    if (dxf < 0 || static_cast<std::size_t>(dxf) >= dxfs.size()) return {};
    const Dxf& d = dxfs[static_cast<std::size_t>(dxf)];
    std::string out;
    auto add = [&](const std::string& decl) {
        if (!out.empty()) out += ';';
        out += decl;
    };
    if (d.hasFont) {
        if (std::string c = DxfColorText(d.font.color); !c.empty()) add("color:" + c);
        if (d.font.bold) add("font-weight:700");
        if (d.font.italic) add("font-style:italic");
        if (d.font.strike) add("text-line-through:single");
        if (!d.font.underline.empty() && d.font.underline != "none") add("text-underline-style:single");
    }
    if (d.hasBorder) {
        auto side = [&](std::string_view name, const BorderSide& s) {
            // Every drawn side is written as a .5pt solid line, whatever its style.
            if (s.style.empty() || s.style == "none") return;
            std::string decl = "border-" + std::string(name) + ":.5pt solid";
            if (std::string c = DxfColorText(s.color); !c.empty()) decl += " " + c;
            add(decl);
        };
        side("top", d.border.top);
        side("bottom", d.border.bottom);
        side("left", d.border.left);
        side("right", d.border.right);
    }
    if (d.hasFill) {
        // A differential format fills with its background colour.
        std::string c = DxfColorText(d.fill.bg.kind != Color::Kind::None ? d.fill.bg : d.fill.fg);
        if (!c.empty()) add("background:" + c);
        // A solid or unset pattern adds an mso-pattern declaration using the foreground colour,
        // black when it has none.
        if (d.fill.pattern == "solid" || d.fill.pattern.empty()) {
            std::string pc = DxfColorText(d.fill.fg);
            add("mso-pattern:" + (pc.empty() ? std::string("black") : pc) + " none");
        }
    }
    return out;
}

}  // namespace vantorel::xlsx
