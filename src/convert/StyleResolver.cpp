#include "StyleResolver.h"

#include "TextOps.h"

#include <algorithm>
#include <cstdio>

namespace vantorel {

using text::FindCI;
using text::ToLowerCopy;

namespace {
constexpr std::string_view kStyleKey = "<Style ss:ID=\"";
constexpr std::string_view kParentAttribute = "ss:Parent";
constexpr std::string_view kHorizontalAttribute = "ss:Horizontal";
constexpr std::string_view kVerticalAttribute = "ss:Vertical";
// Between an attribute's name and its value; stepped over without checking
// that it is there.
constexpr std::string_view kValueOpen = "=\"";
constexpr std::string_view kBordersOpen = "<Borders>";
constexpr std::size_t kMaxParentLevels = 32;
}  // namespace

StyleResolver::StyleResolver(std::string_view styleSheet) : mSheet(styleSheet) {
    // Map every style ID to the first element that carries it. The ID of an
    // element runs to the next double quote; without one no ID can match.
    for (std::size_t at : Index(kStyleKey).at) {
        std::size_t idStart = at + kStyleKey.size();
        std::size_t q = mSheet.find('"', idStart);
        if (q == npos) break;
        mElementById.emplace(ToLowerCopy(mSheet.substr(idStart, q - idStart)), at);
    }
}

const StyleResolver::Occurrences& StyleResolver::Index(std::string_view pattern) {
    for (const auto& o : mIndexes)
        if (o.pattern == pattern) return o;
    Occurrences o;
    o.pattern = std::string(pattern);
    for (std::size_t p = FindCI(mSheet, pattern, 0); p != npos; p = FindCI(mSheet, pattern, p + 1)) o.at.push_back(p);
    mIndexes.push_back(std::move(o));
    return mIndexes.back();
}

std::size_t StyleResolver::FirstIn(std::string_view pattern, std::size_t lo, std::size_t hi) {
    if (lo >= hi) return npos;
    const auto& occ = Index(pattern).at;
    auto it = std::lower_bound(occ.begin(), occ.end(), lo);
    if (it == occ.end() || *it + pattern.size() > hi) return npos;
    return *it;
}

std::string_view StyleResolver::UpToQuote(std::size_t from, std::size_t hi) {
    if (from >= hi) return {};
    std::size_t q = FirstIn("\"", from, hi);
    return mSheet.substr(from, (q == npos ? hi : q) - from);
}

std::size_t StyleResolver::ElementOf(std::string_view id) {
    mKey.assign(id);
    for (char& c : mKey) c = text::Lower(c);
    auto it = mElementById.find(mKey);
    return it == mElementById.end() ? npos : it->second;
}

const StyleResolver::Own& StyleResolver::OwnOf(std::size_t element) {
    auto found = mOwn.find(element);
    if (found != mOwn.end()) return found->second;

    // The element runs to its first "</Style>"; a self-closing element is
    // just its tag.
    std::size_t b = element, e = mSheet.size();
    std::size_t gt = FirstIn(">", b, mSheet.size());
    if (gt != npos && gt > b && mSheet[gt - 1] == '/') {
        e = gt + 1;
    } else {
        std::size_t close = FirstIn("</Style>", b, mSheet.size());
        if (close != npos) e = close;
    }

    Own own;
    // The opening tag of a sub-element, cut before its first ">".
    auto tagEnd = [&](std::size_t at) {
        std::size_t g = FirstIn(">", at, e);
        return g == npos ? e : g;
    };
    // The value of the attribute `attribute` found at `at`, up to the next
    // quote before `hi`.
    auto valueOf = [&](std::size_t at, std::string_view attribute, std::size_t hi) {
        return UpToQuote(at + attribute.size() + kValueOpen.size(), hi);
    };
    std::size_t p = FirstIn(kParentAttribute, b, e);
    if (p != npos) {
        own.hasParent = true;
        own.parentAt = p;
        own.parentId = valueOf(p, kParentAttribute, e);
    }
    std::size_t a = FirstIn("<Alignment", b, e);
    if (a != npos) {
        std::size_t te = tagEnd(a);
        std::size_t h = FirstIn(kHorizontalAttribute, a, te);
        if (h != npos) {
            own.hasHoriz = true;
            own.horiz = FieldText(valueOf(h, kHorizontalAttribute, te), kStyleHorizCap);
        }
        std::size_t v = FirstIn(kVerticalAttribute, a, te);
        if (v != npos) {
            own.hasVert = true;
            own.vert = FieldText(valueOf(v, kVerticalAttribute, te), kStyleVertCap);
        }
    }
    std::size_t f = FirstIn("<Font", b, e);
    if (f != npos && FirstIn("ss:Bold=\"1\"", f, tagEnd(f)) != npos) own.bold = true;
    // A value from a sub-element's opening tag.
    auto tagValue = [&](std::string_view element, std::string_view attribute, std::size_t capacity, bool& has,
                        std::string& value) {
        std::size_t at = FirstIn(element, b, e);
        if (at == npos) return;
        std::size_t te = tagEnd(at);
        std::size_t k = FirstIn(attribute, at, te);
        if (k == npos) return;
        has = true;
        value = FieldText(valueOf(k, attribute, te), capacity);
    };
    tagValue("<Interior", "ss:Color", kStyleIntColorCap, own.hasIntColor, own.intColor);
    tagValue("<NumberFormat", "ss:Format", kWholeField, own.hasNumFormat, own.numFormat);
    std::size_t bs = FirstIn(kBordersOpen, b, e);
    if (bs != npos) {
        std::size_t bodyStart = bs + kBordersOpen.size();
        std::size_t bodyEnd = FirstIn("</Borders>", bodyStart, e);
        if (bodyEnd == npos) bodyEnd = e;
        // A border counts when its own tag carries a weight of exactly 1.
        auto weightOne = [&](std::string_view mark) {
            std::size_t at = FirstIn(mark, bodyStart, bodyEnd);
            if (at == npos) return false;
            std::size_t g = FirstIn(">", at, bodyEnd);
            std::size_t te = g == npos ? bodyEnd : g + 1;
            return FirstIn("ss:Weight=\"1\"", at, te) != npos;
        };
        std::string flags;
        flags += weightOne("<Border ss:Position=\"Top\"") ? "Y," : "N,";
        flags += weightOne("<Border ss:Position=\"Bottom\"") ? "Y," : "N,";
        flags += weightOne("<Border ss:Position=\"Left\"") ? "Y," : "N,";
        flags += weightOne("<Border ss:Position=\"Right\"") ? "Y" : "N";
        own.hasBorders = true;
        own.borders = flags;
    }
    return mOwn.emplace(element, std::move(own)).first->second;
}

structStyle StyleResolver::ResolveElement(std::size_t element, std::vector<std::size_t>& chain) {
    // Built from std::string values: assigning short literals here trips a
    // false -Wrestrict warning in GCC 12.
    static const std::string kNo = "N", kYes = "Y", kLeft = "Left";
    structStyle r;
    r.Bold = kNo;
    if (element == npos) {
        r.Horiz = kLeft;
        return r;
    }
    const Own own = OwnOf(element);
    if (own.hasParent) {
        std::size_t parent;
        auto cached = mParentElement.find(own.parentAt);
        if (cached != mParentElement.end()) {
            parent = cached->second;
        } else {
            parent = ElementOf(own.parentId);
            mParentElement.emplace(own.parentAt, parent);
        }
        chain.push_back(element);
        // Two IDs are equal (letter case ignored) exactly when they lead to
        // the same element, so a repeat shows as a repeated element.
        bool repeats = parent != npos && std::find(chain.begin(), chain.end(), parent) != chain.end();
        if (!repeats && chain.size() <= kMaxParentLevels) {
            r = ResolveElement(parent, chain);
            r.Name.clear();
            r.NewName.clear();
        }
        chain.pop_back();
    }
    if (own.hasHoriz) r.Horiz = own.horiz;
    if (own.hasVert) r.Vert = own.vert;
    if (own.bold) r.Bold = kYes;
    if (own.hasIntColor) r.IntColor = own.intColor;
    if (own.hasNumFormat) r.NumFormat = own.numFormat;
    if (own.hasBorders) r.Borders = own.borders;
    if (r.Horiz.empty() && r.Vert.empty() && r.Borders.empty() && r.IntColor.empty() && r.NumFormat.empty())
        r.Horiz = kLeft;
    return r;
}

structStyle StyleResolver::Resolve(std::string_view id, std::size_t position) {
    std::vector<std::size_t> chain;
    structStyle r = ResolveElement(ElementOf(id), chain);
    r.Name = FieldText(id, kStyleNameCap);
    char buf[40];
    std::snprintf(buf, sizeof buf, "TarnS%06zu", position);
    r.NewName = buf;
    return r;
}

}  // namespace vantorel
