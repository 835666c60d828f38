#pragma once

// The style part of a package (with its theme's colours), written as the
// style block of an XML Spreadsheet 2003 text the way the spreadsheet
// application writes it: one style per cell format in use, under a parent
// named style where the format has one, each listing only what differs
// from its parent.

#include "Result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel::xlsx {

struct Color {
    enum class Kind { None, Auto, Rgb, Theme, Indexed } kind = Kind::None;
    std::uint32_t rgb = 0;
    int index = 0;
    double tint = 0;
};

class XmlAttributes;

// A colour element's attributes (rgb, theme, indexed, auto, tint), as the
// styles part and the rich-text runs of shared strings write them.
Color ReadColor(const XmlAttributes& a);

struct Font {
    std::string name;
    std::string size;
    std::string family;
    std::string charset;
    bool bold = false, italic = false, strike = false, outline = false, shadow = false;
    std::string underline;
    std::string vertAlign;
    Color color;
};

struct Fill {
    std::string pattern;
    Color fg, bg;
};

struct BorderSide {
    std::string style;
    Color color;
};

struct Border {
    BorderSide left, right, top, bottom, diagonal;
    bool diagonalUp = false, diagonalDown = false;
};

struct Xf {
    int numFmt = 0, font = 0, fill = 0, border = 0, xfId = 0;
    std::string horizontal, vertical, readingOrder;
    bool wrap = false, shrink = false;
    int indent = 0, rotation = 0;
    bool locked = true, hidden = false;
    // applyAlignment, applyBorder, applyFont, applyFill, applyNumberFormat,
    // applyProtection: -1 when not given.
    signed char apply[6] = {-1, -1, -1, -1, -1, -1};
};

struct Dxf {
    bool hasFont = false, hasFill = false, hasBorder = false;
    Font font;
    Fill fill;
    Border border;
};

class Styles {
public:
    // Parses the style part and the theme part (either may be empty).
    Result Parse(std::string_view stylesXml, const std::string& stylesPart, std::string_view themeXml,
                 const std::string& themePart);

    // The style ID that a cell of format `xf` carries; "Default" for the
    // workbook's normal style. Marks the style as used.
    const std::string& StyleId(int xf);
    // The format that the first cell of a merged area shows: its own, with
    // the right border of the area's top-right cell and the bottom border of
    // its bottom-left cell (the area's outline, as the application writes
    // it). Adds a format when that is a new one.
    int MergedAreaXf(int topLeft, int topRight, int bottomLeft);
    // Whether format `xf` shows numbers as a date or a time.
    bool IsDateFormat(int xf) const;
    // The style block, <Styles> through </Styles>, of the styles used.
    std::string StylesBlock() const;
    // The format of a conditional-format rule, as the CSS-like declarations
    // of the 2003 format ("color:#9C0006;background:#FFC7CE").
    std::string DxfStyle(int dxf) const;
    // A colour as #RRGGBB, or empty for none or automatic.
    std::string ColorText(const Color& color) const;
    // A colour of a conditional format's style, as the application writes it.
    std::string DxfColorText(const Color& color) const;
    // The font of the normal style (for column widths).
    const Font& NormalFont() const;

    // The parsed parts, for the readers that need them.
    std::vector<Font> fonts;
    std::vector<Fill> fills;
    std::vector<Border> borders;
    std::vector<Xf> cellStyleXfs, cellXfs;
    std::vector<Dxf> dxfs;
    std::map<int, std::string> numFmts;
    struct NamedStyle {
        std::string name;
        int xfId = 0;
        int builtinId = -1;
    };
    std::vector<NamedStyle> namedStyles;
    std::vector<std::uint32_t> palette;      // indexed colours
    std::vector<std::uint32_t> themeColors;  // dk1, lt1, dk2, lt2, accent1-6, hlink, folHlink

private:
    struct Rendered {
        std::string parent;       // the ss:Parent ID, empty for none
        std::string elements[6];  // Alignment, Borders, Font, Interior, NumberFormat, Protection
    };
    Rendered Render(const Xf& xf) const;
    std::string NumberFormatText(int id) const;
    std::string BorderElement(const Border& border) const;
    int NormalXfId() const;
    const std::string& NamedStyleId(int styleXf);

    // A colour where the application compares colours to pick a palette
    // entry (see ColorText); the palette's entries from 8 on are kept so.
    struct ColourPoint {
        double x = 0, y = 0, l = 0;
    };
    static ColourPoint PointOf(std::uint32_t rgb);
    std::vector<ColourPoint> mPalettePoints;

    std::map<int, std::string> mIdOfXf;  // cell format -> style ID
    std::map<std::string, std::string> mIdOfKey;
    struct Written {
        std::string id, name;
        std::string text;  // the elements
        std::string parent;
    };
    std::vector<Written> mWritten;          // in order of first use
    std::map<int, std::string> mIdOfNamed;  // style format -> style ID
    std::vector<Written> mNamedWritten;
    std::vector<int> mMergedAreaXfs;  // formats made by MergedAreaXf
    std::string mDefault = "Default";
    int mNextId = 16;
};

// The number-format codes built in by number.
std::string_view BuiltinNumberFormat(int id);

}  // namespace vantorel::xlsx
