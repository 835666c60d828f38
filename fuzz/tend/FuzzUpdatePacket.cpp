// libFuzzer target for everything the network (and the user's preferences
// file) hands the update engine.
//
// Each input is used as:
//  1. a whole update packet: split into the first line and the body, the
//     marker tested, the signature line decoded and verified against a fixed
//     2048-bit public key (it practically never verifies; the point is that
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
// 32-digit Hash and a plain or empty ExecutableName, and versions whose
// numbers all stay below 1000; a record read back from its own JSON writes
// the same JSON; a decoded signature has half the digits; a preferences text
// without the expiry mark never reads as having one.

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
#include <QLoggingCategory>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A fixed 2048-bit RSA public key (its private half was thrown away), so that
// no input pays for key generation.
const QString& PublicKeyHex() {
  static const QString hex = QStringLiteral(
      "30820122300d06092a864886f70d01010105000382010f003082010a0282010100c3cf890e86e04defc503965c956bf1"
      "5c5182dabdb8b81da4a5310dbd731a11c261add7a05c5398891228b19e6a822fbf1c4647ccac3616dc5bbc6020be6be4"
      "814d567508d10a26f75c1c4023669d29fde5eb806b002b3980d970767b2810c47614da97d8fae3e4de3d0c7ed9049402"
      "4a0597da2afcdaa1b69a4feed42a4c30ce4ce58188359b9ebb839c8bb82a9bad56596723d01c40b34100a8f4921c44c9"
      "49b5fb2f23dfce8304a80dbde6cbffb12761ac7e7096d4d73e10b2cf1eca4f3f1cd0ee9a3cd26b5b227353f06675399b"
      "767d51a223d4005a8b7f8979fcc7be6871da5f47834abafa160a87999a19905a7033972d5c8e6806f43a7e37a0ed91f1"
      "b10203010001");
  return hex;
}

std::shared_ptr<Tend::UpdateChecker> Checker() {
  // One checker for the whole run, its preferences in a folder of its own.
  static const std::shared_ptr<Tend::UpdateChecker> checker = [] {
    const QString folder = QDir::temp().filePath(QStringLiteral("vantorel-fuzz-update-prefs"));
    QDir().mkpath(folder);
    auto made = Tend::UpdateChecker::Create(folder);
    made->SetRunningVersion(QStringLiteral("1.2"));
    made->ApplicationName = QStringLiteral("Vantorel");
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
  if (offerable) {
    Check(update.Version.size() <= Tend::UpdateInformation::kMaxVersionLength);
    Check(Tend::VersionPartsFit(update.Version) && Tend::VersionPartsFit(update.MinimumRequiredVersion));
  }
  update.IsValid();
  (void)update.StageCode();
  try {
    (void)update.VersionAsDouble();
  } catch (const Tend::TendException&) {}
  if (!update.MinimumRequiredVersion.isEmpty()) {
    try {
      (void)Tend::VersionToDouble(update.MinimumRequiredVersion);
    } catch (const Tend::TendException&) {}
  }
  for (const auto& binary : {update.MacBinary, update.WindowsBinary, update.LinuxBinary}) {
    if (binary) CheckBinary(*binary);
  }
  const nlohmann::ordered_json json = update.ToJSON();
  Check(Tend::UpdateInformation(json).ToJSON() == json);
}

void ExerciseBody(const QByteArray& body) {
  Tend::UpdateData data;
  const vantorel::Result parsed = Tend::ParseUpdateData(body, data);
  // A body that cannot be read says why and leaves nothing half-read.
  Check(parsed || (!parsed.message.empty() && data.records.isEmpty() && !data.info));
  try {
    for (const auto& update : data.records) ExerciseRecord(*update);
    if (data.info) {
      (void)data.info->Refusal(QDateTime::currentDateTimeUtc(), 3, true);
      Tend::PacketInfo again;
      Check(static_cast<bool>(Tend::PacketInfo::Read(data.info->ToJSON(), again)));
      Check(again.Sequence == data.info->Sequence);
    }
  } catch (const nlohmann::json::exception&) {}
  // The checker's own processing, as a dry run (no network, no dialog).
  Checker()->TestUpdate(QString::fromUtf8(body));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The checker explains every refused packet in the log: not here.
  QLoggingCategory::setFilterRules(QStringLiteral("vantorel.tend.*=false"));
  // Set up once, outside the time of the first input.
  (void)PublicKeyHex();
  (void)Checker();
  return 0;
}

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
    // A file without the expiry mark never reads as having one.
    if (!input.contains("PacketExpiresSeenPref")) Check(!prefs.PacketExpiresSeenPref);
  } else {
    Check(!why.isEmpty());
  }
  return 0;
}
