#include "TendLocale.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using TextFunction = QString (*)(const QString&);

struct Text {
  const char* name;
  TextFunction function;
  const char* english;
};

// The fixed English texts, in module order.
const Text kTexts[] = {
    {"kBadDownloadMessage", TendLocale::kBadDownloadMessage, "The downloaded file appears to be corrupted."},
    {"kBinaryInfoInvalidReason", TendLocale::kBinaryInfoInvalidReason, "Binary information is not valid"},
    {"kCancelButton", TendLocale::kCancelButton, "&Cancel"},
    {"kCannotInstallMessage", TendLocale::kCannotInstallMessage, "The update cannot be installed: <<Reason>>"},
    {"kCannotSkipVersionsMessage", TendLocale::kCannotSkipVersionsMessage,
     "You cannot skip versions until you have updated to version <<Version>> or beyond."},
    {"kDownloadRefusedMessage", TendLocale::kDownloadRefusedMessage,
     "The server refused the download (HTTP status <<Status>>)."},
    {"kDownloadingMessage", TendLocale::kDownloadingMessage, "Downloading..."},
    {"kDownloadTooLargeMessage", TendLocale::kDownloadTooLargeMessage,
     "The download is larger than expected: at most <<Limit>> bytes are allowed."},
    {"kDryRunMessage", TendLocale::kDryRunMessage, "(Dry run, not really installing)"},
    {"kErrorBadUpdateData", TendLocale::kErrorBadUpdateData, "The update data cannot be read."},
    {"kErrorIncorrectPacketMarker", TendLocale::kErrorIncorrectPacketMarker,
     "The update packet signature marker was incorrect."},
    {"kErrorIncorrectPacketSignature", TendLocale::kErrorIncorrectPacketSignature,
     "The RSA signature of the update packet cannot be verified."},
    {"kErrorNoUpdateData", TendLocale::kErrorNoUpdateData, "No update data was available."},
    {"kErrorOccurredMessage", TendLocale::kErrorOccurredMessage,
     "An error has occurred. Would you like to try again now or later?"},
    {"kGenericErrorMessage", TendLocale::kGenericErrorMessage, "An error has occurred."},
    {"kInstallButton", TendLocale::kInstallButton, "Install Update"},
    {"kLaterButton", TendLocale::kLaterButton, "Later"},
    {"kMainNotice", TendLocale::kMainNotice, "A new version of <<AppName>> is available!"},
    {"kMissingAppNameReason", TendLocale::kMissingAppNameReason, "Missing app name"},
    {"kMissingReason", TendLocale::kMissingReason, "Missing"},
    {"kNoUpdateInfoMessage", TendLocale::kNoUpdateInfoMessage, "NO UPDATE INFORMATION"},
    {"kNotesShortenedMessage", TendLocale::kNotesShortenedMessage,
     "[The release notes are too long to show in full; they end here.]"},
    {"kPaymentRequiredMessage", TendLocale::kPaymentRequiredMessage,
     "This update is not free and will require payment. Proceed anyway?"},
    {"kProceedButton", TendLocale::kProceedButton, "Proceed"},
    {"kProcessingFileMessage", TendLocale::kProcessingFileMessage, "Processing file..."},
    {"kQuitButton", TendLocale::kQuitButton, "Quit && Install"},
    {"kReadyMessage", TendLocale::kReadyMessage, "Ready to install"},
    {"kReleaseNotesLabel", TendLocale::kReleaseNotesLabel, "Release Notes:"},
    {"kRemindMeLaterButton", TendLocale::kRemindMeLaterButton, "Remind Me Later"},
    {"kRequiredUpdateFailedMessage", TendLocale::kRequiredUpdateFailedMessage,
     "<<AppName>> keeps running; the update will be offered again at the next start."},
    {"kSecondaryNoticeMultiple", TendLocale::kSecondaryNoticeMultiple,
     "You have version <<ThisVersion>> and there are multiple updates available. Install one?"},
    {"kSecondaryNoticeOne", TendLocale::kSecondaryNoticeOne,
     "You have version <<ThisVersion>>. Would you like to install version <<NewVersion>>?"},
    {"kSkipVersionButton", TendLocale::kSkipVersionButton, "Skip Version"},
    {"kStopButton", TendLocale::kStopButton, "Stop"},
    {"kThisApplication", TendLocale::kThisApplication, "this application"},
    {"kTimedOutMessage", TendLocale::kTimedOutMessage, "The operation has timed out."},
    {"kTryAgainButton", TendLocale::kTryAgainButton, "Try Again"},
    {"kTryLaterButton", TendLocale::kTryLaterButton, "Try Later"},
    {"kUpdateInfoNotFoundMessage", TendLocale::kUpdateInfoNotFoundMessage,
     "The update information for <<AppName>> could not be found."},
    {"kVersionMustBeInFormReason", TendLocale::kVersionMustBeInFormReason, "Version must be in one of these forms"},
    {"kVersionsLabel", TendLocale::kVersionsLabel, "Available Versions:"},
    {"kWindowTitle", TendLocale::kWindowTitle, "Update Available"},
};

class TendLocaleTest : public ::testing::Test {
 protected:
  void TearDown() override { TendLocale::ClearTranslations(); }
};

TEST_F(TendLocaleTest, EnglishTextsExactly) {
  ASSERT_EQ(TendLocale::Entries().size(), std::size(kTexts));
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    EXPECT_STREQ(TendLocale::Entries()[i].name, kTexts[i].name);
    EXPECT_EQ(kTexts[i].function(QString()), QString::fromUtf8(kTexts[i].english)) << kTexts[i].name;
    EXPECT_EQ(kTexts[i].function("fr"), QString::fromUtf8(kTexts[i].english)) << kTexts[i].name;
  }
}

TEST_F(TendLocaleTest, EachConstantLooksUpItsOwnKey) {
  QHash<QString, QString> all;
  for (const Text& text : kTexts)
    all.insert(QStringLiteral("TendLocale.") + text.name, QStringLiteral("xx ") + text.name);
  TendLocale::InstallTranslations("xx", all);
  for (const Text& text : kTexts) EXPECT_EQ(text.function("xx"), QStringLiteral("xx ") + text.name);
  // A regional language falls back to its base language.
  EXPECT_EQ(TendLocale::kWindowTitle("xx_YY"), "xx kWindowTitle");
}

TEST_F(TendLocaleTest, CatalogueWithSomeKeysFallsBackToEnglish) {
  QTemporaryDir dir;
  const QString path = dir.filePath("de.json");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"TendLocale.kLaterButton": "Später", "TendLocale.kTryAgainButton": "Erneut versuchen"})");
  file.close();
  ASSERT_TRUE(TendLocale::LoadCatalogueFile("de", path));
  EXPECT_EQ(TendLocale::kLaterButton("de"), QString::fromUtf8("Später"));
  EXPECT_EQ(TendLocale::kTryAgainButton("de"), "Erneut versuchen");
  EXPECT_EQ(TendLocale::kWindowTitle("de"), "Update Available");
  EXPECT_EQ(TendLocale::kLaterButton("en"), "Later");

  EXPECT_FALSE(TendLocale::LoadCatalogueFile("de", dir.filePath("missing.json")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("[1, 2]");
  file.close();
  EXPECT_FALSE(TendLocale::LoadCatalogueFile("de", path));
  EXPECT_EQ(TendLocale::kLaterButton("de"), QString::fromUtf8("Später"));  // kept
}

}  // namespace
