#pragma once

#include "Records.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vantorel {

// Resolves the style IDs that cells use against the workbook's style block:
// finds a style's element, follows its parent chain (at most 32 levels,
// stopping at a repeated ID) and reduces it to the properties the generated
// code can express.
//
// Every search inside the block goes through sorted occurrence lists, so that
// resolving many styles costs time linear in the block plus a logarithm per
// lookup, even when style elements overlap (a missing closing tag).
class StyleResolver {
public:
    explicit StyleResolver(std::string_view styleSheet);

    // The resolved record of `id`, named "TarnS" + `position` (six digits).
    structStyle Resolve(std::string_view id, std::size_t position);

private:
    static constexpr std::size_t npos = std::string_view::npos;

    struct Own {
        bool hasParent = false;
        std::size_t parentAt = 0;  // position of "ss:Parent"
        std::string_view parentId;
        bool hasHoriz = false, hasVert = false, hasIntColor = false, hasNumFormat = false;
        bool hasBorders = false, bold = false;
        std::string horiz, vert, intColor, numFormat, borders;
    };

    // All occurrence positions of one pattern, sorted.
    struct Occurrences {
        std::string pattern;
        std::vector<std::size_t> at;
    };

    const Occurrences& Index(std::string_view pattern);
    // First occurrence of `pattern` lying wholly inside [lo, hi).
    std::size_t FirstIn(std::string_view pattern, std::size_t lo, std::size_t hi);
    // Text from `from` up to the first double quote before `hi` (or `hi`).
    std::string_view UpToQuote(std::size_t from, std::size_t hi);

    // Position of the element of `id`, or npos when the block has none.
    std::size_t ElementOf(std::string_view id);
    const Own& OwnOf(std::size_t element);
    structStyle ResolveElement(std::size_t element, std::vector<std::size_t>& chain);

    std::string_view mSheet;
    std::vector<Occurrences> mIndexes;
    std::unordered_map<std::string, std::size_t> mElementById;  // lower-case ID -> key position
    std::unordered_map<std::size_t, Own> mOwn;
    std::unordered_map<std::size_t, std::size_t> mParentElement;  // "ss:Parent" position -> element
    std::string mKey;
};

}  // namespace vantorel
