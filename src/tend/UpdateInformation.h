#pragma once

#include "BinaryInformation.h"
#include "Information.h"

#include <QImage>
#include <QString>

#include <memory>
#include <span>

namespace Tend {

// One offered release, read from one element of the update packet's array.
class UpdateInformation : public Information {
 public:
  // Longest Version text a record may carry.
  static constexpr qsizetype kMaxVersionLength = 64;

  UpdateInformation() = default;
  // Throws nlohmann::json errors for data that is not an object, a scalar of
  // the wrong type, or a binary key whose value is not an object.
  explicit UpdateInformation(const nlohmann::ordered_json& data);

  QString AppName;
  QString Version;
  QString MinimumRequiredVersion;
  QString ReleaseNotes;
  bool RequiresPayment = false;
  QString ImageURL;
  bool UseTransparency = true;
  std::shared_ptr<BinaryInformation> MacBinary;
  std::shared_ptr<BinaryInformation> WindowsBinary;
  std::shared_ptr<BinaryInformation> LinuxBinary;

  // The picture at ImageURL, fetched on first use (null when there is none
  // or it cannot be loaded; a failed fetch is tried again next time).
  QImage Image();

  // The download for the operating system this program runs on.
  std::shared_ptr<BinaryInformation> PlatformBinary() const;

  // Stage code of Version (0 development ... 3 final).
  int StageCode() const;

  // VersionToDouble(Version); throws TendException for a malformed version.
  double VersionAsDouble() const;

  nlohmann::ordered_json ToJSON() const override;

  // What an entry needs before the checker offers it: a Version of at most
  // kMaxVersionLength characters, no number above kMaxVersionPart in Version
  // or MinimumRequiredVersion, and a valid PlatformBinary() (see
  // BinaryInformation). False with the reason otherwise, in the form of
  // InvalidReason() ("Linux Binary information is not valid: ...").
  bool IsOfferable(QString& reason) const;

  static std::span<const PropertyEntry<UpdateInformation>> PropertyTable();

 protected:
  bool IsInvalid(QString& reason) const override;

 private:
  QImage mImage;
};

}  // namespace Tend
