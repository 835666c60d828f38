#include "UpdateChecker.h"

#include "ErrorQuestion.h"
#include "FileUtils.h"
#include "HTTPSSocket.h"
#include "TendException.h"
#include "TendLocale.h"
#include "UpdateData.h"
#include "UpdateInformation.h"
#include "UpdatePacket.h"
#include "UpdateWindowHandoff.h"
#include "Version.h"
#include "Yield.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

namespace Tend {

Q_LOGGING_CATEGORY(lcTendChecker, "vantorel.tend.checker")

namespace {

constexpr int kFetchTimeoutSeconds = 5;
constexpr int kRedirectLimit = 5;
const char kPrefFileName[] = "Tend_Preferences";
const char kIgnoreVersionsKey[] = "IgnoreVersionsPref";
const char kPacketSequenceKey[] = "PacketSequencePref";
const char kPacketExpiresSeenKey[] = "PacketExpiresSeenPref";

}  // namespace

std::shared_ptr<UpdateChecker> UpdateChecker::Create(const QString& preferencesFolder) {
  return std::make_shared<UpdateChecker>(Token{}, preferencesFolder);
}

UpdateChecker::UpdateChecker(Token, const QString& preferencesFolder)
    : mPrefFile(QDir(preferencesFolder).filePath(QLatin1String(kPrefFileName))),
      mApplicationFolder(TrueExecutableFile()),
      mRunningVersion(AppVersionString()) {
  LoadPrefs();
}

UpdateChecker::~UpdateChecker() { SavePrefs(); }

bool UpdateChecker::UpdateWindowIsOpen() const {
  const auto window = mWindow.lock();
  return window && window->UpdateWindowIsOpen();
}

bool UpdateChecker::CanInstallUpdates() const {
  if (mApplicationFolder.isEmpty()) return false;
  const QFileInfo bundle(mApplicationFolder);
  if (!bundle.isDir()) return false;
  return QFileInfo(bundle.absolutePath()).isWritable() && IsWriteableRecursive(bundle.absoluteFilePath());
}

void UpdateChecker::Execute() {
  if (UpdateWindowIsOpen()) {
    mResult = ResultType::UpdateWindowAlreadyOpen;
    return;
  }
  // Every platform this program is built for is supported: UnsupportedOS is
  // never the outcome here.
  if (!CanInstallUpdates()) {
    mResult = ResultType::NoWritePermission;
    return;
  }
  mDryRun = false;
  mPacketNotFound = false;

  if (UpdateURL.trimmed().isEmpty()) {
    throw TendException(TendException::kErrorMissingUpdateURL(), QStringLiteral("Tend.UpdateChecker.Execute"));
  }

  QString address = UpdateURL;
  if (AllowRedirection) {
    HTTPSSocket socket;
    address = socket.GetRedirectAddress(address, kFetchTimeoutSeconds, kRedirectLimit);
  }

  bool first = true;
  while (true) {
    if (!first) YieldToEventLoop();
    first = false;

    HTTPSSocket socket;
    const QByteArray packet = socket.Get(address, kFetchTimeoutSeconds);
    if (socket.HTTPStatusCode() == 404) {
      mResult = ResultType::NoUpdateAvailable;
      mPacketNotFound = true;
      return;
    }
    if (packet.isEmpty()) {
      if (HandleError(TendLocale::kErrorNoUpdateData())) continue;
      return;
    }

    const UpdatePacket::Parts parts = UpdatePacket::Separate(packet);
    if (!UpdatePacket::HasMarker(parts.firstLine)) {
      if (HandleError(TendLocale::kErrorIncorrectPacketMarker())) continue;
      return;
    }
    const QByteArray signature = UpdatePacket::SignatureOf(parts.firstLine);
    if (!UpdatePacket::VerifySignature(parts.body, signature, ServerPublicRSAKey)) {
      if (HandleError(TendLocale::kErrorIncorrectPacketSignature())) continue;
      return;
    }
    if (ProcessUpdateData(parts.body)) return;
  }
}

void UpdateChecker::TestUpdate(const QString& data) {
  if (UpdateWindowIsOpen()) {
    mResult = ResultType::UpdateWindowAlreadyOpen;
    return;
  }
  mDryRun = true;
  const QByteArray bytes = data.toUtf8();
  while (!ProcessUpdateData(bytes)) YieldToEventLoop();
}

bool UpdateChecker::HandleError(const QString& message) {
  if (!IsAllowed(kAllowErrorDialog) || !mQuestion) {
    mResult = ResultType::CheckFailed;
    return false;
  }
  if (mQuestion->AskTryAgain(TendLocale::kErrorOccurredMessage(), message, TendLocale::kTryAgainButton(),
                             TendLocale::kLaterButton())) {
    return true;
  }
  mResult = ResultType::CheckFailed;
  return false;
}

bool UpdateChecker::IsAllowed(quint32 bits) const {
  if (bits == 0) return AllowedInteraction == 0;
  return (AllowedInteraction & bits) == bits;
}

bool UpdateChecker::ProcessUpdateData(const QByteArray& data) {
  mResult = ResultType::NoUpdateAvailable;
  const auto rejected = [this](const QString& why) {
    qCDebug(lcTendChecker) << "Update data rejected:" << why;
    return !HandleError(TendLocale::kErrorBadUpdateData());
  };
  UpdateData packet;
  if (const vantorel::Result parsed = ParseUpdateData(data, packet); !parsed) {
    return rejected(QString::fromStdString(parsed.message));
  }
  // A signed packet must keep what earlier ones promised: once a sequence or
  // an expiry has been seen, a packet without one (or without the element)
  // is refused, or an old packet could be replayed for ever. A dry run's
  // data is not signed and has nothing to keep.
  const QDateTime now = QDateTime::currentDateTimeUtc();
  QString refusal;
  if (!mDryRun) {
    refusal = packet.info.value_or(PacketInfo()).Refusal(now, mPacketSequencePref, mPacketExpiresSeenPref);
  } else if (packet.info) {
    refusal = packet.info->Refusal(now, packet.info->Sequence ? mPacketSequencePref : -1);
  }
  if (!refusal.isEmpty()) return rejected(refusal);
  // A version that cannot be read (the running one, or a required minimum)
  // throws TendException.
  try {
    const double running = mDryRun ? -1.0 : VersionToDouble(mRunningVersion);

    QList<std::shared_ptr<UpdateInformation>> offers;
    bool required = false;
    for (const auto& update : packet.records) {
      YieldToEventLoop();

      if (!update->PlatformBinary()) continue;
      // A record that is not fit to download from is never offered.
      QString reason;
      if (!update->IsOfferable(reason)) {
        qCWarning(lcTendChecker) << "Update entry" << update->Version.left(UpdateInformation::kMaxVersionLength)
                                 << "left out:" << reason;
        continue;
      }
      // Another product's entry in this packet would be installed over this
      // application, under its name: only entries for this one are offered.
      if (ApplicationName.isEmpty() ||
          update->AppName.trimmed().compare(ApplicationName.trimmed(), Qt::CaseInsensitive) != 0) {
        qCWarning(lcTendChecker) << "Update entry" << update->Version.left(UpdateInformation::kMaxVersionLength)
                                 << "left out: it is for" << update->AppName.left(256) << "not" << ApplicationName;
        continue;
      }
      if (update->StageCode() < AllowedStage) continue;
      if (!(update->VersionAsDouble() > running)) continue;

      const bool isRequired =
          !update->MinimumRequiredVersion.isEmpty() && VersionToDouble(update->MinimumRequiredVersion) > running;
      if (isRequired) required = true;
      const bool ignored = !isRequired && HonorIgnored && mIgnoreVersionsPref.contains(update->Version);
      if (ignored) {
        mResult = ResultType::IgnoredUpdatesOnly;
      } else {
        offers.append(update);
      }
    }

    // Only a signed packet may raise the sequence this user has seen.
    if (!mDryRun && packet.info && packet.info->Sequence && *packet.info->Sequence > mPacketSequencePref) {
      mPacketSequencePref = *packet.info->Sequence;
    }
    if (!mDryRun && packet.info && packet.info->Expires) mPacketExpiresSeenPref = true;
    if (!offers.isEmpty()) {
      mResult = required ? ResultType::RequiredUpdateAvailable : ResultType::UpdateAvailable;
      if (IsAllowed(kAllowUpdateWindow)) {
        if (const auto window = mWindow.lock()) window->ChooseUpdate(shared_from_this(), offers);
      }
    }
    return true;
  } catch (const std::exception& error) {
    return rejected(QString::fromUtf8(error.what()));
  }
}

void UpdateChecker::IgnoreVersion(const QString& version) {
  if (!version.isEmpty() && !mIgnoreVersionsPref.contains(version)) mIgnoreVersionsPref.append(version);
}

void UpdateChecker::ResetIgnored() { mIgnoreVersionsPref.clear(); }

bool UpdateChecker::ReadPreferences(const QByteArray& text, Preferences& prefs, QString& why) {
  const nlohmann::ordered_json json = nlohmann::ordered_json::parse(text.cbegin(), text.cend(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    why = QStringLiteral("not a JSON object");
    return false;
  }
  Preferences read;
  if (const auto it = json.find(kIgnoreVersionsKey); it != json.end()) {
    if (!it->is_array()) {
      why = QStringLiteral("skipped versions are not an array");
      return false;
    }
    read.IgnoreVersionsPref.reserve(qsizetype(it->size()));
    for (const auto& version : *it) {
      if (!version.is_string()) {
        why = QStringLiteral("skipped versions are not all strings");
        return false;
      }
      read.IgnoreVersionsPref.append(QString::fromStdString(version.get<std::string>()));
    }
  }
  if (const auto it = json.find(kPacketSequenceKey); it != json.end()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
      read.PacketSequencePref = qint64(it->get<std::uint64_t>());
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      read.PacketSequencePref = it->get<std::int64_t>();
    } else {
      why = QStringLiteral("the packet sequence is not a whole number >= 0");
      return false;
    }
  }
  if (const auto it = json.find(kPacketExpiresSeenKey); it != json.end()) {
    if (!it->is_boolean()) {
      why = QStringLiteral("the packet expiry mark is not true or false");
      return false;
    }
    read.PacketExpiresSeenPref = it->get<bool>();
  }
  prefs = read;
  return true;
}

void UpdateChecker::LoadPrefs() {
  QFile file(mPrefFile);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcTendChecker) << "Cannot read" << mPrefFile << ":" << file.errorString();
    return;
  }
  const QByteArray text = file.readAll();
  file.close();

  Preferences prefs;
  QString why;
  if (!ReadPreferences(text, prefs, why)) {
    SetAsideBadPrefs(why);
    return;
  }
  mIgnoreVersionsPref = prefs.IgnoreVersionsPref;
  mPacketSequencePref = prefs.PacketSequencePref;
  mPacketExpiresSeenPref = prefs.PacketExpiresSeenPref;
}

void UpdateChecker::SetAsideBadPrefs(const QString& why) {
  const QString bad = mPrefFile + QStringLiteral(".bad");
  QFile::remove(bad);
  if (!QFile::rename(mPrefFile, bad)) QFile::remove(mPrefFile);
  qCWarning(lcTendChecker) << "Preferences file set aside (" << why << "):" << bad;
}

void UpdateChecker::SavePrefs() const {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  for (const QString& version : mIgnoreVersionsPref) versions.push_back(version.toStdString());
  nlohmann::ordered_json prefs = nlohmann::ordered_json::object();
  prefs[kIgnoreVersionsKey] = std::move(versions);
  if (mPacketSequencePref >= 0) prefs[kPacketSequenceKey] = mPacketSequencePref;
  if (mPacketExpiresSeenPref) prefs[kPacketExpiresSeenKey] = true;
  const std::string text = prefs.dump();

  QSaveFile file(mPrefFile);
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), qint64(text.size())) != qint64(text.size()) ||
      !file.commit()) {
    qCWarning(lcTendChecker) << "Cannot write" << mPrefFile << ":" << file.errorString();
  }
}

}  // namespace Tend
