#include "BinaryInformation.h"

#include "FileUtils.h"
#include "TendLocale.h"

#include <QFileInfo>
#include <QUrl>

#include <array>
#include <limits>

namespace Tend {

namespace {

const char kSizeKey[] = "Size";

}  // namespace

bool IsHexDigest(const QString& text, qsizetype digits) {
  if (text.size() != digits) return false;
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) return false;
  }
  return true;
}

bool IsWebAddress(const QString& address) {
  const QUrl url(address.trimmed());
  if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == u"http" || scheme == u"https";
}

BinaryInformation::BinaryInformation(bool isExecutableNameRequired)
    : mIsExecutableNameRequired(isExecutableNameRequired) {}

BinaryInformation::BinaryInformation(bool isExecutableNameRequired, const nlohmann::ordered_json& data)
    : mIsExecutableNameRequired(isExecutableNameRequired) {
  JSONToProperties(data, *this);
  // "Size" is read here rather than through the table: a value that is not a
  // whole number of bytes makes this record invalid, not the whole packet.
  const auto size = data.find(kSizeKey);
  if (size != data.end() && !size->is_null()) {
    if (size->is_number_unsigned() && size->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
      Size = qint64(size->get<std::uint64_t>());
    } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
      Size = size->get<std::int64_t>();
    } else {
      mSizeMalformed = true;
    }
  }
}

std::span<const PropertyEntry<BinaryInformation>> BinaryInformation::PropertyTable() {
  static const std::array<PropertyEntry<BinaryInformation>, 4> table{{
      {"ExecutableName", &BinaryInformation::ExecutableName},
      {"Hash", &BinaryInformation::Hash},
      {"URL", &BinaryInformation::URL},
      {"SHA256", &BinaryInformation::SHA256},
  }};
  return table;
}

QString BinaryInformation::FileName() const {
  if (URL.isEmpty()) return QString();
  // Decoding may turn "%2F" into "/" or give "..": such a name is never used
  // as a path, the fixed fallback is.
  const QString name = QUrl::fromPercentEncoding(URL.split(u'/').last().toUtf8());
  return IsPlainFileName(name) ? name : QString::fromLatin1(kFallbackFileName);
}

nlohmann::ordered_json BinaryInformation::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["Hash"] = Hash.toStdString();
  json["URL"] = URL.toStdString();
  if (!ExecutableName.isEmpty()) json["ExecutableName"] = ExecutableName.toStdString();
  if (!SHA256.isEmpty()) json["SHA256"] = SHA256.toStdString();
  if (Size >= 0) json[kSizeKey] = Size;
  return json;
}

BinaryInformation::FileCheck BinaryInformation::CheckFile(const QString& path) const {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.isFile() || !info.isReadable()) return FileCheck::Unreadable;
  if (Size >= 0 && info.size() != Size) return FileCheck::WrongSize;

  const QString md5 = HashOfFile(path);
  if (md5.isEmpty()) return FileCheck::Unreadable;
  const QString expectedMd5 = Hash.trimmed();
  if (expectedMd5.isEmpty() || md5.compare(expectedMd5, Qt::CaseInsensitive) != 0) return FileCheck::WrongHash;

  const QString expectedSha256 = SHA256.trimmed();
  if (!expectedSha256.isEmpty()) {
    const QString sha256 = SHA256OfFile(path);
    if (sha256.isEmpty()) return FileCheck::Unreadable;
    if (sha256.compare(expectedSha256, Qt::CaseInsensitive) != 0) return FileCheck::WrongSHA256;
  }
  return FileCheck::Matches;
}

bool BinaryInformation::DescribeFile(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  const QString md5 = HashOfFile(path);
  const QString sha256 = SHA256OfFile(path);
  if (md5.isEmpty() || sha256.isEmpty()) return false;
  Hash = md5;
  SHA256 = sha256;
  Size = info.size();
  mSizeMalformed = false;
  return true;
}

bool BinaryInformation::IsInvalid(QString& reason) const {
  if (Hash.trimmed().isEmpty()) {
    reason = TendLocale::kMissingReason() + QStringLiteral(" Hash");
    return true;
  }
  if (URL.trimmed().isEmpty()) {
    reason = TendLocale::kMissingReason() + QStringLiteral(" URL");
    return true;
  }
  if (mIsExecutableNameRequired && ExecutableName.trimmed().isEmpty()) {
    reason = TendLocale::kMissingReason() + QStringLiteral(" Executable Name");
    return true;
  }
  // What a download may be: these fields end up as a request, a comparison
  // and a path inside the unpacked application.
  if (!IsWebAddress(URL)) {
    reason = QStringLiteral("URL must be an http or https address");
    return true;
  }
  if (!IsHexDigest(Hash.trimmed(), 32)) {
    reason = QStringLiteral("Hash must be 32 hexadecimal digits");
    return true;
  }
  if (!ExecutableName.isEmpty() && !IsPlainFileName(ExecutableName)) {
    reason = QStringLiteral("Executable Name must be a plain file name");
    return true;
  }
  if (!SHA256.isEmpty() && !IsHexDigest(SHA256.trimmed(), 64)) {
    reason = QStringLiteral("SHA256 must be 64 hexadecimal digits");
    return true;
  }
  if (mSizeMalformed) {
    reason = QStringLiteral("Size must be a whole number of bytes");
    return true;
  }
  return false;
}

}  // namespace Tend
