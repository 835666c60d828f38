#pragma once

#include <QHash>
#include <QString>

#include <vector>

// Every user-facing text of the update engine and its window. Each constant
// takes a language identifier ("" = the user's current language) and returns
// the translated text when a catalogue supplies one, else the English text.
// Placeholders such as <<AppName>> are returned unreplaced.
namespace TendLocale {

struct Entry {
  const char* name;     // constant name, e.g. "kWindowTitle"
  const char* english;  // the default text
};

// All constants in module order.
const std::vector<Entry>& Entries();

// Looks up `key` for `language`; falls back to `english`. A language such as
// "de_CH" also tries "de". An empty language means QLocale().name().
QString Lookup(const QString& key, const QString& english, const QString& language = QString());

// Installs (replaces) the translations of one language: key -> text.
void InstallTranslations(const QString& language, const QHash<QString, QString>& texts);

// Reads a catalogue file (a JSON object of key -> text) for one language.
// Returns false, leaving the installed texts alone, when the file cannot be
// read or is not such an object.
bool LoadCatalogueFile(const QString& language, const QString& path);

// Forgets every installed translation.
void ClearTranslations();

QString kBadDownloadMessage(const QString& language = QString());
QString kBinaryInfoInvalidReason(const QString& language = QString());
QString kCancelButton(const QString& language = QString());
QString kCannotInstallMessage(const QString& language = QString());
QString kCannotSkipVersionsMessage(const QString& language = QString());
QString kDownloadRefusedMessage(const QString& language = QString());
QString kDownloadingMessage(const QString& language = QString());
QString kDownloadTooLargeMessage(const QString& language = QString());
QString kDryRunMessage(const QString& language = QString());
QString kErrorBadUpdateData(const QString& language = QString());
QString kErrorIncorrectPacketMarker(const QString& language = QString());
QString kErrorIncorrectPacketSignature(const QString& language = QString());
QString kErrorNoUpdateData(const QString& language = QString());
QString kErrorOccurredMessage(const QString& language = QString());
QString kGenericErrorMessage(const QString& language = QString());
QString kInstallButton(const QString& language = QString());
QString kLaterButton(const QString& language = QString());
QString kMainNotice(const QString& language = QString());
QString kMissingAppNameReason(const QString& language = QString());
QString kMissingReason(const QString& language = QString());
QString kNoUpdateInfoMessage(const QString& language = QString());
QString kNotesShortenedMessage(const QString& language = QString());
QString kPaymentRequiredMessage(const QString& language = QString());
QString kProceedButton(const QString& language = QString());
QString kProcessingFileMessage(const QString& language = QString());
QString kQuitButton(const QString& language = QString());
QString kReadyMessage(const QString& language = QString());
QString kReleaseNotesLabel(const QString& language = QString());
QString kRemindMeLaterButton(const QString& language = QString());
QString kRequiredUpdateFailedMessage(const QString& language = QString());
QString kSecondaryNoticeMultiple(const QString& language = QString());
QString kSecondaryNoticeOne(const QString& language = QString());
QString kSkipVersionButton(const QString& language = QString());
QString kStopButton(const QString& language = QString());
QString kThisApplication(const QString& language = QString());
QString kTimedOutMessage(const QString& language = QString());
QString kTryAgainButton(const QString& language = QString());
QString kTryLaterButton(const QString& language = QString());
QString kUpdateInfoNotFoundMessage(const QString& language = QString());
QString kVersionMustBeInFormReason(const QString& language = QString());
QString kVersionsLabel(const QString& language = QString());
QString kWindowTitle(const QString& language = QString());

}  // namespace TendLocale
