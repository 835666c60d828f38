#include "BasicText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace vantorel::ref;

TEST(BasicText, OneBasedHelpersClampOutOfRangeArguments) {
    EXPECT_EQ(find("aXbx", "x"), 2);
    EXPECT_EQ(find("aXbx", "x", 3), 4);
    EXPECT_EQ(find("aXbx", "x", 0), 2);
    EXPECT_EQ(find("abc", "z"), 0);
    EXPECT_EQ(find("abc", "c", 9), 0);
    EXPECT_EQ(left("abc", 0), "");
    EXPECT_EQ(left("abc", -4), "");
    EXPECT_EQ(left("abc", 9), "abc");
    EXPECT_EQ(mid("abcdef", 0), "abcdef");
    EXPECT_EQ(mid("abcdef", -3, 2), "ab");
    EXPECT_EQ(mid("abcdef", 3, 2), "cd");
    EXPECT_EQ(mid("abcdef", 9), "");
    EXPECT_EQ(mid("abcdef", 2, 0), "");
    EXPECT_EQ(replaceFirst("a<ROW>b<row>", "<Row>", ""), "ab<row>");
    EXPECT_EQ(split("|a||b|", "|"), (std::vector<std::string>{"", "a", "", "b", ""}));
    EXPECT_EQ(split("ab", "|"), (std::vector<std::string>{"ab"}));
}

TEST(BasicText, HelpersClampCountsAndIgnoreLetterCase) {
    EXPECT_EQ(right("abc", 2), "bc");
    EXPECT_EQ(right("abc", 9), "abc");
    EXPECT_EQ(right("abc", 0), "");
    EXPECT_EQ(right("abc", -1), "");
    EXPECT_EQ(replaceAll("aaaa", "aa", "b"), "bb");
    EXPECT_EQ(replaceAll("a<ROW>b<row>", "<Row>", "|"), "a|b|");
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(trim("  a b \t "), "a b \t");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(str(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}
