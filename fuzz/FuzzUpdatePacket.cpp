// libFuzzer target for everything the network (and the user's preferences
// file) hands the update engine.
//
// Each input is used as:
//  1. a whole update packet: split into the first line and the body, the
//     marker tested, the signature line decoded and verified against a fixed
//     2048-bit key (it practically never verifies; the point is that
//     decoding and verification take any bytes);
//  2. the body behind the signature check, as if it had verified: read into
//     records and the freshness element, and every record taken through what
//     the checker and the update window do with it (validation, versions,
//     stage, download name, writing back to JSON); then the checker's own
//     processing of it as a dry run;
//  3. the text of a "Tend_Preferences" file.
//
// Besides the sanitizers these invariants are checked: a download name is
// empty or a plain file name; an offerable record has an http(s) URL, a
// 32-digit Hash and a plain or empty ExecutableName; a record read back from
// its own JSON writes the same JSON; a decoded signature has half the digits.

#include "BinaryInformation.h"
#include "FileUtils.h"
#include "TendException.h"
#include "UpdateChecker.h"
#include "UpdateData.h"
#include "UpdateInformation.h"
#include "UpdatePacket.h"
#include "Version.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

QString MakePublicKeyHex() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
  Check(key != nullptr);
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  Check(length > 0);
  const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(der), length).toHex());
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  return hex;
}

const QString& PublicKeyHex() {
  static const QString hex = MakePublicKeyHex();
  return hex;
}

std::shared_ptr<Tend::UpdateChecker> Checker() {
  // One checker for the whole run, its preferences in a folder of its own.
  static const std::shared_ptr<Tend::UpdateChecker> checker = [] {
    const QString folder = QDir::temp().filePath(QStringLiteral("vantorel-fuzz-update-prefs"));
    QDir().mkpath(folder);
    auto made = Tend::UpdateChecker::Create(folder);
    made->SetRunningVersion(QStringLiteral("1.2"));
    made->AllowedInteraction = 0;  // no dialog, no window
    return made;
  }();
  return checker;
}

void CheckBinary(Tend::BinaryInformation& binary) {
  const QString name = binary.FileName();
  Check(name.isEmpty() == binary.URL.isEmpty());
  Check(name.isEmpty() || Tend::IsPlainFileName(name));
  if (binary.IsValid()) {
    Check(Tend::IsWebAddress(binary.URL));
    Check(Tend::IsHexDigest(binary.Hash.trimmed(), 32));
    Check(binary.ExecutableName.isEmpty() || Tend::IsPlainFileName(binary.ExecutableName));
  }
}

void ExerciseRecord(Tend::UpdateInformation& update) {
  QString reason;
  const bool offerable = update.IsOfferable(reason);
  Check(offerable == reason.isEmpty());
  if (offerable) Check(update.Version.size() <= Tend::UpdateInformation::kMaxVersionLength);
  update.IsValid();
  (void)update.StageCode();
  try {
    (void)update.VersionAsDouble();
  } catch (const Tend::TendException&) {
  }
  if (!update.MinimumRequiredVersion.isEmpty()) {
    try {
      (void)Tend::VersionToDouble(update.MinimumRequiredVersion);
    } catch (const Tend::TendException&) {
    }
  }
  for (const auto& binary : {update.MacBinary, update.WindowsBinary, update.LinuxBinary}) {
    if (binary) CheckBinary(*binary);
  }
  const nlohmann::ordered_json json = update.ToJSON();
  Check(Tend::UpdateInformation(json).ToJSON() == json);
}

void ExerciseBody(const QByteArray& body) {
  try {
    const Tend::UpdateData data = Tend::ParseUpdateData(body);
    for (const auto& update : data.records) ExerciseRecord(*update);
    if (data.info) {
      (void)data.info->Refusal(QDateTime::currentDateTimeUtc(), 3);
      const Tend::PacketInfo again = Tend::PacketInfo::FromJSON(data.info->ToJSON());
      Check(again.Sequence == data.info->Sequence);
    }
  } catch (const nlohmann::json::exception&) {
  }
  // The checker's own processing, as a dry run (no network, no dialog).
  Checker()->TestUpdate(QString::fromUtf8(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));

  namespace Packet = Tend::UpdatePacket;
  const Packet::Parts parts = Packet::Separate(input);
  Check(parts.firstLine.size() + parts.body.size() <= input.size());
  if (Packet::HasMarker(parts.firstLine)) {
    const QByteArray signature = Packet::SignatureOf(parts.firstLine);
    Check(signature.isEmpty() || signature.size() * 2 == parts.firstLine.size() - 5);
    (void)Packet::VerifySignature(parts.body, signature, PublicKeyHex());
  }
  ExerciseBody(parts.body);
  if (parts.body != input) ExerciseBody(input);

  Tend::UpdateChecker::Preferences prefs;
  QString why;
  if (Tend::UpdateChecker::ReadPreferences(input, prefs, why)) {
    Check(why.isEmpty());
    Check(prefs.PacketSequencePref >= -1);
  } else {
    Check(!why.isEmpty());
  }
  return 0;
}
