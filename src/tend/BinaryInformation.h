#pragma once

#include "Information.h"

#include <QString>

#include <span>

namespace Tend {

// One download of a release for one operating system.
//
// JSON members (names exact): "URL", "Hash" (MD5, 32 hexadecimal digits),
// "ExecutableName", and two optional ones that readers without them ignore:
// "SHA256" (64 hexadecimal digits) and "Size" (the archive's length in bytes,
// a whole JSON number).
//
// A record is offered only when it is valid: besides the missing-field
// checks, the URL must be an http or https address, Hash 32 hexadecimal
// digits, ExecutableName (when given) a plain file name, SHA256 (when given)
// 64 hexadecimal digits and Size (when given) a whole number >= 0.
class BinaryInformation : public Information {
 public:
  // Size when the record gives none.
  static constexpr qint64 kSizeNotGiven = -1;
  // Name of the download when the URL's last segment is not a plain name.
  static constexpr char kFallbackFileName[] = "update.zip";

  explicit BinaryInformation(bool isExecutableNameRequired);
  // Throws nlohmann::json errors for data that is not an object or a scalar
  // of the wrong type ("URL", "Hash", "ExecutableName", "SHA256" must be
  // strings). A "Size" that is not a whole number >= 0 makes the record
  // invalid instead.
  BinaryInformation(bool isExecutableNameRequired, const nlohmann::ordered_json& data);

  QString ExecutableName;
  QString Hash;
  QString URL;
  QString SHA256;
  qint64 Size = kSizeNotGiven;

  // Safe name for the downloaded file inside a temporary folder: the URL's
  // last "/" segment, percent-decoded, when that is a plain file name (see
  // IsPlainFileName); otherwise "update.zip". "" for an empty URL.
  QString FileName() const;

  // "Hash" and "URL" always; "ExecutableName" and "SHA256" when not empty;
  // "Size" when given.
  nlohmann::ordered_json ToJSON() const override;

  bool IsExecutableNameRequired() const { return mIsExecutableNameRequired; }

  // Outcome of comparing a downloaded file with the record.
  enum class FileCheck {
    Matches,
    Unreadable,   // missing, not a regular file, or cannot be read
    WrongSize,    // Size is given and differs from the file's length
    WrongHash,    // MD5 differs from Hash (letter case ignored)
    WrongSHA256,  // SHA256 is given and differs (letter case ignored)
  };
  // Checks the downloaded file against Size, Hash and SHA256. A digest that
  // cannot be computed never matches, and an empty Hash never matches.
  FileCheck CheckFile(const QString& path) const;
  bool MatchesFile(const QString& path) const { return CheckFile(path) == FileCheck::Matches; }

  // Fills Hash (MD5), SHA256 and Size from a file; URL and ExecutableName
  // are left as they are. False (and the record unchanged) when the file
  // cannot be read. Used by the release tool to write the record.
  bool DescribeFile(const QString& path);

  static std::span<const PropertyEntry<BinaryInformation>> PropertyTable();

 protected:
  bool IsInvalid(QString& reason) const override;

 private:
  bool mIsExecutableNameRequired = false;
  bool mSizeMalformed = false;
};

// True for text of exactly `digits` hexadecimal digits (either letter case).
bool IsHexDigest(const QString& text, qsizetype digits);

// True for an absolute http or https address with a host (scheme in any
// letter case).
bool IsWebAddress(const QString& address);

}  // namespace Tend
