#include "Records.h"
#include "TextOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace vantorel;
using namespace vantorel::text;

TEST(TextOps, FindIgnoresAsciiCaseOnly) {
    EXPECT_EQ(FindCI("xx<WORKSHEET y", "<Worksheet "), 2u);
    EXPECT_EQ(FindCI("\xC3\x89", "\xC3\xA9"), npos);  // no folding beyond ASCII
    EXPECT_EQ(FindCI("RowRow ss:index", "Row ss:Index"), 3u);
    EXPECT_EQ(FindCI("abc", "abc", 1), npos);
    EXPECT_EQ(FindCI("ab", "abc"), npos);
}

TEST(TextOps, NumbersAreReadFromTheStart) {
    struct Case {
        const char* text;
        double number;
        std::int64_t integer;
    };
    const Case cases[] = {
        {"54.75", 54.75, 54}, {"-54.75", -54.75, -54},
        {"+3", 3, 3},         {"1e3", 1000, 1000},
        {"2.5E-1x", 0.25, 0}, {".5", 0.5, 0},
        {"7.", 7, 7},         {"12abc", 12, 12},
        {"abc", 0, 0},        {" 5", 0, 0},
        {"", 0, 0},           {"-", 0, 0},
        {".", 0, 0},          {"1e", 1, 1},
        {"0x10", 0, 0},       {"3\"", 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(toNumber(c.text), c.number);
        EXPECT_EQ(NumberToInteger(c.text), c.integer);
    }
}

TEST(TextOps, HugeNumbersSaturate) {
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(NumberToInteger("99999999999999999999999"), max);
    EXPECT_EQ(NumberToInteger("-99999999999999999999999"), min);
    EXPECT_EQ(NumberToInteger("1e999"), max);
    EXPECT_EQ(NumberToInteger("-1e999"), min);
    EXPECT_EQ(NumberToInteger("1e-999"), 0);
    EXPECT_EQ(NumberToInteger("0e999999999999"), 0);
    EXPECT_EQ(toInteger(std::nan("")), 0);
    EXPECT_EQ(WrapAdd(max, 1), min);
}

TEST(Records, FieldCapacityKeepsWholeCharactersUpToAZeroByte) {
    struct Case {
        std::string value;
        std::size_t cap;
        std::string kept;
    };
    const Case cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 4, "abc"},
        {std::string("ab\0cd", 5), 4, "ab"},
        {"ab\xC3\xA9", 3, "ab"},  // two-byte character cut in half
        {"a\xE2\x82\xAC"
         "b",
         4, "a\xE2\x82\xAC"},  // three-byte character fits exactly
        {"a\xE2\x82\xAC", 3, "a"},
        {"\xF0\x9F\x98\x80x", 2, ""},     // four-byte character, nothing fits
        {"\x80\x80\x80\x80\x80", 2, ""},  // continuation bytes only: at most three dropped
    };
    for (const auto& c : cases) EXPECT_EQ(FieldText(c.value, c.cap), c.kept);
}

TEST(TextOps, FindAgreesWithAPlainSearchOnLongTexts) {
    // Long enough for the vector paths, with matches across block edges.
    std::mt19937 rng(5);
    const std::string alphabet = "<>/ \"=aArRoOwW:sS|\x80\xC3";
    const std::vector<std::string> patterns = {"<Row", "</Row>", "Row ss:Index",      "ss:", "<", "/>",
                                               "a",    "\"",     "<WorksheetOptions "};
    for (int round = 0; round < 2000; ++round) {
        std::string t(static_cast<std::size_t>(rng() % 400), ' ');
        for (char& c : t) c = alphabet[rng() % alphabet.size()];
        const std::string& p = patterns[rng() % patterns.size()];
        for (int k = static_cast<int>(rng() % 4); k > 0 && t.size() > p.size(); --k) {
            std::string q = p;
            for (char& c : q)
                if (rng() % 2 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
            t.replace(rng() % (t.size() - p.size()), p.size(), q);
        }
        std::size_t from = t.empty() ? 0 : rng() % (t.size() + 1);
        std::size_t expected = npos;
        for (std::size_t s = from; s + p.size() <= t.size(); ++s) {
            if (EqualCI(std::string_view(t).substr(s, p.size()), p)) {
                expected = s;
                break;
            }
        }
        ASSERT_EQ(FindCI(t, p, from), expected) << "pattern " << p << " from " << from << " in " << t;
    }
}
