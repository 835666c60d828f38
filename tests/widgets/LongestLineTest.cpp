// The longest line of a text that arrives in pieces, wherever it is cut.

#include "LongestLine.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vantorel {
namespace {

struct Case {
    std::string_view text;
    std::size_t start, length;
};

TEST(LongestLine, SameWhereverTheTextIsCut) {
    const Case cases[] = {
        {"", 0, 0},
        {"\n", 0, 0},
        {"abc", 0, 3},               // no line end at all
        {"ab\ncdef\ng", 3, 4},       // in the middle
        {"ab\ncd\nefghi", 6, 5},     // the last line, without its line end
        {"abcd\nef\ngh\n", 0, 4},    // the first; ties keep the first
        {"\n\n\nxy\n\nzz\n", 3, 2},  // empty lines around
        {"a\r\nbb\r\n", 3, 3},       // a carriage return counts as a byte of its line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        // Whole, in two pieces at every cut, and byte by byte.
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            LongestLine lines;
            lines.Add(c.text.substr(0, cut));
            lines.Add(c.text.substr(cut));
            EXPECT_EQ(lines.Start(), c.start) << "cut at " << cut;
            EXPECT_EQ(lines.Length(), c.length) << "cut at " << cut;
            EXPECT_EQ(lines.Bytes(), c.text.size());
        }
        LongestLine bytes;
        for (char ch : c.text) bytes.Add(std::string_view(&ch, 1));
        EXPECT_EQ(bytes.Start(), c.start);
        EXPECT_EQ(bytes.Length(), c.length);
    }
}

}  // namespace
}  // namespace vantorel
