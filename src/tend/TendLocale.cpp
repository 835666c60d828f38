#include "TendLocale.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace TendLocale {

// name, English text; module order. The table keeps its hand-made columns.
// clang-format off
#define TEND_LOCALE_TEXTS(X)                                                                              \
  X(kBadDownloadMessage, "The downloaded file appears to be corrupted.")                                  \
  X(kBinaryInfoInvalidReason, "Binary information is not valid")                                          \
  X(kCancelButton, "&Cancel")                                                                             \
  X(kCannotInstallMessage, "The update cannot be installed: <<Reason>>")                                  \
  X(kCannotSkipVersionsMessage,                                                                           \
    "You cannot skip versions until you have updated to version <<Version>> or beyond.")                  \
  X(kDownloadRefusedMessage, "The server refused the download (HTTP status <<Status>>).")                 \
  X(kDownloadingMessage, "Downloading...")                                                                \
  X(kDownloadTooLargeMessage,                                                                             \
    "The download is larger than expected: at most <<Limit>> bytes are allowed.")                          \
  X(kDryRunMessage, "(Dry run, not really installing)")                                                   \
  X(kErrorBadUpdateData, "The update data cannot be read.")                                               \
  X(kErrorIncorrectPacketMarker, "The update packet signature marker was incorrect.")                     \
  X(kErrorIncorrectPacketSignature, "The RSA signature of the update packet cannot be verified.")         \
  X(kErrorNoUpdateData, "No update data was available.")                                                  \
  X(kErrorOccurredMessage, "An error has occurred. Would you like to try again now or later?")            \
  X(kGenericErrorMessage, "An error has occurred.")                                                       \
  X(kInstallButton, "Install Update")                                                                     \
  X(kLaterButton, "Later")                                                                                \
  X(kMainNotice, "A new version of <<AppName>> is available!")                                            \
  X(kMissingAppNameReason, "Missing app name")                                                            \
  X(kMissingReason, "Missing")                                                                            \
  X(kNoUpdateInfoMessage, "NO UPDATE INFORMATION")                                                        \
  X(kNotesShortenedMessage, "[The release notes are too long to show in full; they end here.]")           \
  X(kPaymentRequiredMessage, "This update is not free and will require payment. Proceed anyway?")         \
  X(kProceedButton, "Proceed")                                                                            \
  X(kProcessingFileMessage, "Processing file...")                                                         \
  X(kQuitButton, "Quit && Install")                                                                       \
  X(kReadyMessage, "Ready to install")                                                                    \
  X(kReleaseNotesLabel, "Release Notes:")                                                                 \
  X(kRemindMeLaterButton, "Remind Me Later")                                                              \
  X(kRequiredUpdateFailedMessage,                                                                         \
    "<<AppName>> keeps running; the update will be offered again at the next start.")                     \
  X(kSecondaryNoticeMultiple,                                                                             \
    "You have version <<ThisVersion>> and there are multiple updates available. Install one?")            \
  X(kSecondaryNoticeOne, "You have version <<ThisVersion>>. Would you like to install version <<NewVersion>>?") \
  X(kSkipVersionButton, "Skip Version")                                                                   \
  X(kStopButton, "Stop")                                                                                  \
  X(kThisApplication, "this application")                                                                \
  X(kTimedOutMessage, "The operation has timed out.")                                                     \
  X(kTryAgainButton, "Try Again")                                                                         \
  X(kTryLaterButton, "Try Later")                                                                         \
  X(kUpdateInfoNotFoundMessage, "The update information for <<AppName>> could not be found.")             \
  X(kVersionMustBeInFormReason, "Version must be in one of these forms")                                  \
  X(kVersionsLabel, "Available Versions:")                                                                \
  X(kWindowTitle, "Update Available")
// clang-format on

namespace {

// language -> (key -> text). Used from the event thread only.
QHash<QString, QHash<QString, QString>>& Catalogues() {
  static QHash<QString, QHash<QString, QString>> catalogues;
  return catalogues;
}

const QString* Find(const QString& language, const QString& key) {
  const auto& catalogues = Catalogues();
  auto lang = catalogues.constFind(language);
  if (lang == catalogues.constEnd()) return nullptr;
  auto text = lang->constFind(key);
  return text == lang->constEnd() ? nullptr : &*text;
}

}  // namespace

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
#define TEND_LOCALE_ENTRY(name, english) {#name, english},
      TEND_LOCALE_TEXTS(TEND_LOCALE_ENTRY)
#undef TEND_LOCALE_ENTRY
  };
  return entries;
}

QString Lookup(const QString& key, const QString& english, const QString& language) {
  if (Catalogues().isEmpty()) return english;
  const QString lang = language.isEmpty() ? QLocale().name() : language;
  if (const QString* text = Find(lang, key)) return *text;
  const qsizetype cut = lang.indexOf(u'_');
  if (cut > 0) {
    if (const QString* text = Find(lang.left(cut), key)) return *text;
  }
  return english;
}

void InstallTranslations(const QString& language, const QHash<QString, QString>& texts) {
  Catalogues().insert(language, texts);
}

bool LoadCatalogueFile(const QString& language, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  QHash<QString, QString> texts;
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().isString()) return false;
    texts.insert(it.key(), it.value().toString());
  }
  InstallTranslations(language, texts);
  return true;
}

void ClearTranslations() { Catalogues().clear(); }

#define TEND_LOCALE_FUNCTION(name, english)                                                \
  QString name(const QString& language) {                                                  \
    return Lookup(QStringLiteral("TendLocale." #name), QStringLiteral(english), language); \
  }
TEND_LOCALE_TEXTS(TEND_LOCALE_FUNCTION)
#undef TEND_LOCALE_FUNCTION

}  // namespace TendLocale
