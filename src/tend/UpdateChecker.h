#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>

namespace Tend {

class ErrorQuestion;
class UpdateWindowHandoff;

// Finds out whether a newer version is available: fetches the signed update
// packet, checks its marker and signature, filters the offered releases and
// hands the survivors to the update window. Keeps the versions the user
// chose to skip in "Tend_Preferences" inside its preferences folder: read
// when created, written when destroyed.
//
// "Tend_Preferences" holds one JSON object: "IgnoreVersionsPref", an array
// of version texts, and, once a packet with a freshness element (see
// PacketInfo) carried a sequence number, "PacketSequencePref", the highest
// sequence number seen, and once one carried an expiry,
// "PacketExpiresSeenPref": true. A signed packet that has expired, whose
// sequence is below that number, or that lacks a sequence or an expiry once
// one has been seen, is refused as bad update data.
//
// Only entries whose AppName is ApplicationName (letter case ignored) are
// offered.
class UpdateChecker : public std::enable_shared_from_this<UpdateChecker> {
  struct Token {};

 public:
  enum class ResultType : int {
    NotYetChecked = -9999,
    UpdateWindowAlreadyOpen = -100,
    UnsupportedOS = -70,
    NoWritePermission = -50,
    CheckFailed = -1,
    NoUpdateAvailable = 0,
    IgnoredUpdatesOnly = 1,
    UpdateAvailable = 2,
    RequiredUpdateAvailable = 3,
  };

  // Bits of AllowedInteraction.
  static constexpr quint32 kAllowErrorDialog = 8;
  static constexpr quint32 kAllowUpdateWindow = 128;

  static std::shared_ptr<UpdateChecker> Create(const QString& preferencesFolder);
  UpdateChecker(Token, const QString& preferencesFolder);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  quint32 AllowedInteraction = 0xFFFF;
  int AllowedStage = 0;
  bool AllowRedirection = false;
  QImage DefaultImage;
  bool DefaultUseTransparency = true;
  bool HonorIgnored = true;
  bool QuitOnCancelIfRequired = true;
  // Hexadecimal DER SubjectPublicKeyInfo of the packet signing key.
  QString ServerPublicRSAKey;
  // This application's name: entries with another AppName are never offered
  // (an entry for another product would be installed over this one). Empty
  // offers nothing.
  QString ApplicationName;
  QString UpdateURL;

  // Runs one check. Throws TendException when UpdateURL is empty.
  void Execute();
  // Processes an update-information JSON text as a dry run: no network, no
  // marker, no signature; every entry counts as newer.
  void TestUpdate(const QString& data);

  bool DryRun() const { return mDryRun; }
  ResultType Result() const { return mResult; }
  // True when the last Execute ended because the server answered 404 for the
  // packet (Result() is then NoUpdateAvailable).
  bool PacketNotFound() const { return mPacketNotFound; }
  bool UpdateWindowIsOpen() const;

  void IgnoreVersion(const QString& version);
  void ResetIgnored();
  QStringList IgnoredVersions() const { return mIgnoreVersionsPref; }

  // The window that receives the offers; held weakly.
  void SetUpdateWindow(std::weak_ptr<UpdateWindowHandoff> window) { mWindow = std::move(window); }
  // The try-again question; without one, errors end the check at once.
  void SetErrorQuestion(std::shared_ptr<ErrorQuestion> question) { mQuestion = std::move(question); }
  // The application folder that an update would replace; defaults to
  // TrueExecutableFile(). Empty means no update can be installed.
  void SetApplicationFolder(const QString& folder) { mApplicationFolder = folder; }
  // The running version text; defaults to AppVersionString().
  void SetRunningVersion(const QString& version) { mRunningVersion = version; }

  QString PreferencesFile() const { return mPrefFile; }
  // Highest packet sequence number seen; -1 before the first.
  qint64 HighestPacketSequence() const { return mPacketSequencePref; }
  // True once an accepted packet carried an expiry.
  bool PacketExpiresSeen() const { return mPacketExpiresSeenPref; }

  // The contents of a "Tend_Preferences" file.
  struct Preferences {
    QStringList IgnoreVersionsPref;
    qint64 PacketSequencePref = -1;
    bool PacketExpiresSeenPref = false;
  };
  // Reads the text of a "Tend_Preferences" file. False, with `why`, for
  // text that is not a JSON object or whose members have the wrong type;
  // unknown members are ignored.
  static bool ReadPreferences(const QByteArray& text, Preferences& prefs, QString& why);

 private:
  bool HandleError(const QString& message);
  bool IsAllowed(quint32 bits) const;
  bool ProcessUpdateData(const QByteArray& data);
  bool CanInstallUpdates() const;
  void LoadPrefs();
  void SavePrefs() const;
  void SetAsideBadPrefs(const QString& why);

  QStringList mIgnoreVersionsPref;
  qint64 mPacketSequencePref = -1;
  bool mPacketExpiresSeenPref = false;
  bool mDryRun = false;
  bool mPacketNotFound = false;
  ResultType mResult = ResultType::NotYetChecked;
  QString mPrefFile;
  QString mApplicationFolder;
  QString mRunningVersion;
  std::weak_ptr<UpdateWindowHandoff> mWindow;
  std::shared_ptr<ErrorQuestion> mQuestion;
};

}  // namespace Tend
