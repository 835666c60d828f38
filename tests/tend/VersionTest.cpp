#include "TendException.h"
#include "TendLocale.h"
#include "VantorelVersion.h"
#include "Version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace {

struct NumberCase {
  const char* text;
  double number;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << '"' << c.text << "\" -> " << c.number; }

// "1.3.4 (232)" shows as 10_1_3_4__232_: the case's place, then its text with
// everything but letters and digits as "_" ("empty" for "").
std::string CaseName(const ::testing::TestParamInfo<NumberCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  if (!*info.param.text) name += "empty";
  for (const char* c = info.param.text; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
}

class VersionToDoubleTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(VersionToDoubleTest, MapsTextToOrderingNumber) {
  EXPECT_DOUBLE_EQ(Tend::VersionToDouble(QString::fromUtf8(GetParam().text)), GetParam().number) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Examples, VersionToDoubleTest,
                         ::testing::Values(NumberCase{"", 0.0}, NumberCase{"1", 1000000.4},
                                           NumberCase{"1.2", 1002000.4}, NumberCase{"1.2.0", 1002000.4},
                                           NumberCase{"1.2.3", 1002003.4}, NumberCase{"1.2.3.4", 1002003.4},
                                           NumberCase{"1.2d4", 1002000.0004}, NumberCase{"2.0a1", 2000000.1001},
                                           NumberCase{"1.2.3b4", 1002003.2004}, NumberCase{"1.2B4", 1002000.2004},
                                           NumberCase{"1.3.4 (232)", 1003004.4232}, NumberCase{"1..2", 1000002.4},
                                           NumberCase{"abc\n1.2", 1002000.4}, NumberCase{"1.2a3000", 1002000.4}),
                         CaseName);

TEST(VersionOrder, StagesAndBuildNumbersSortAsReleased) {
  const char* ascending[] = {"1.3.4d9", "1.3.4a9", "1.3.4b9", "1.3.4", "1.3.4 (232)", "1.3.5a1"};
  for (size_t i = 1; i < std::size(ascending); ++i) {
    EXPECT_LT(Tend::VersionToDouble(ascending[i - 1]), Tend::VersionToDouble(ascending[i]))
        << ascending[i - 1] << " < " << ascending[i];
  }
}

TEST(VersionToDoubleErrors, MalformedTextRaisesWithMessageAndLocation) {
  for (const char* text : {"1.2b", " 1.2", "v1.2", "1.2x4", "1.3.4 (232", "1.2b4 (5)", "1.2b4a1"}) {
    try {
      Tend::VersionToDouble(QString::fromUtf8(text));
      ADD_FAILURE() << "no exception for " << text;
    } catch (const Tend::TendException& error) {
      EXPECT_EQ(error.Message(), QStringLiteral("Version is not properly formatted: ") + text);
      EXPECT_EQ(error.Location(), QStringLiteral("Tend.VersionToDouble"));
    }
  }
}

TEST(VersionStringFor, BuildsTextFromFields) {
  struct Case {
    int major, minor, bug, stage, nonRelease;
    const char* text;
  };
  const Case cases[] = {{1, 2, 0, 3, 0, "1.2"},     {1, 2, 3, 3, 0, "1.2.3"}, {1, 3, 4, 3, 232, "1.3.4 (232)"},
                        {1, 2, 4, 2, 4, "1.2.4b4"}, {1, 0, 0, 0, 0, "1.0d0"}, {1, 2, 0, 2, 0, "1.2b0"},
                        {1, 2, 0, 1, 7, "1.2a7"},   {1, 2, 0, 9, 7, "1.27"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Tend::VersionStringFor(c.major, c.minor, c.bug, c.stage, c.nonRelease), QString::fromUtf8(c.text));
  }
}

TEST(AppVersionString, ComesFromTheProjectVersion) {
  // The same three-field text as the status bar and --version, ordering as its short form.
  EXPECT_EQ(Tend::AppVersionString(), QStringLiteral(VANTOREL_VERSION));
  EXPECT_EQ(Tend::AppVersionString().count(u'.'), 2);
  EXPECT_EQ(Tend::VersionToDouble(Tend::AppVersionString()),
            Tend::VersionToDouble(QStringLiteral("%1.%2").arg(VANTOREL_VERSION_MAJOR).arg(VANTOREL_VERSION_MINOR)));
}

TEST(StageCode, FirstStageLetterDecides) {
  EXPECT_EQ(Tend::StageCodeOf("1.3.4 (232)"), 3);
  EXPECT_EQ(Tend::StageCodeOf("1.2"), 3);
  EXPECT_EQ(Tend::StageCodeOf("1.2d4"), 0);
  EXPECT_EQ(Tend::StageCodeOf("1.2a4"), 1);
  EXPECT_EQ(Tend::StageCodeOf("1.2.4b4"), 2);
  EXPECT_EQ(Tend::StageCodeOf("1.2B4"), 2);
}

TEST(TendExceptionTexts, KeysAndEnglishDefaults) {
  TendLocale::ClearTranslations();
  EXPECT_EQ(Tend::TendException::kErrorImproperFunction(), "This function cannot be used on this platform.");
  EXPECT_EQ(Tend::TendException::kErrorMissingUpdateURL(), "The update URL is missing.");
  TendLocale::InstallTranslations("xx", {{"TendException.kErrorMissingUpdateURL", "URL fehlt"},
                                         {"TendException.kErrorImproperFunction", "Nicht hier"}});
  EXPECT_EQ(Tend::TendException::kErrorMissingUpdateURL("xx"), "URL fehlt");
  EXPECT_EQ(Tend::TendException::kErrorImproperFunction("xx"), "Nicht hier");
  TendLocale::ClearTranslations();
}

}  // namespace
