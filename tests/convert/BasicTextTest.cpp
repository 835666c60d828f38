#include "BasicText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using namespace vantorel::ref;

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
