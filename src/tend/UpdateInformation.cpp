#include "UpdateInformation.h"

#include "HTTPSSocket.h"
#include "TendLocale.h"
#include "Version.h"

#include <QRegularExpression>

#include <array>

namespace Tend {

namespace {

constexpr int kImageTimeoutSeconds = 5;
constexpr int kImageRedirectLimit = 5;

const QRegularExpression& ValidVersionPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"((?mi-Us)\A\d+(\.\d+){0,2}(?:[dab]\d+|\x20\(\d+\))?\z)"));
  return pattern;
}

std::shared_ptr<BinaryInformation> BinaryFrom(const nlohmann::ordered_json& data, const char* key,
                                              bool executableNameRequired) {
  const auto it = data.find(key);
  if (it == data.end()) return nullptr;
  if (!it->is_object()) {
    throw nlohmann::json::type_error::create(302, std::string(key) + " must be an object, not " + it->type_name(),
                                             &*it);
  }
  return std::make_shared<BinaryInformation>(executableNameRequired, *it);
}

}  // namespace

UpdateInformation::UpdateInformation(const nlohmann::ordered_json& data) {
  JSONToProperties(data, *this);
  MacBinary = BinaryFrom(data, "MacBinary", false);
  WindowsBinary = BinaryFrom(data, "WindowsBinary", true);
  LinuxBinary = BinaryFrom(data, "LinuxBinary", true);
}

std::span<const PropertyEntry<UpdateInformation>> UpdateInformation::PropertyTable() {
  static const std::array<PropertyEntry<UpdateInformation>, 7> table{{
      {"AppName", &UpdateInformation::AppName},
      {"Version", &UpdateInformation::Version},
      {"MinimumRequiredVersion", &UpdateInformation::MinimumRequiredVersion},
      {"ReleaseNotes", &UpdateInformation::ReleaseNotes},
      {"RequiresPayment", &UpdateInformation::RequiresPayment},
      {"ImageURL", &UpdateInformation::ImageURL},
      {"UseTransparency", &UpdateInformation::UseTransparency},
  }};
  return table;
}

QImage UpdateInformation::Image() {
  if (!mImage.isNull()) return mImage;
  const QString address = ImageURL.trimmed();
  // Only web addresses are fetched, as for redirects: any other scheme would
  // be sent as an http request to a host named after it.
  if (address.isEmpty() || !IsWebAddress(address)) return QImage();

  HTTPSSocket socket;
  const QString resolved = socket.GetRedirectAddress(address, kImageTimeoutSeconds, kImageRedirectLimit);
  const QByteArray body = socket.Get(resolved, kImageTimeoutSeconds, HTTPSSocket::kMaxPictureBytes);
  if (body.isEmpty()) return QImage();
  QImage image;
  if (image.loadFromData(body)) mImage = image;
  return mImage;
}

std::shared_ptr<BinaryInformation> UpdateInformation::PlatformBinary() const {
#if defined(Q_OS_MACOS)
  return MacBinary;
#elif defined(Q_OS_WIN)
  return WindowsBinary;
#else
  return LinuxBinary;
#endif
}

int UpdateInformation::StageCode() const { return StageCodeOf(Version); }

double UpdateInformation::VersionAsDouble() const { return VersionToDouble(Version); }

nlohmann::ordered_json UpdateInformation::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const PropertyEntry<UpdateInformation>& entry : PropertyTable()) {
    if (auto text = std::get_if<QString UpdateInformation::*>(&entry.field)) {
      json[entry.key] = (this->*(*text)).toStdString();
    } else {
      json[entry.key] = this->*std::get<bool UpdateInformation::*>(entry.field);
    }
  }
  if (MacBinary) json["MacBinary"] = MacBinary->ToJSON();
  if (WindowsBinary) json["WindowsBinary"] = WindowsBinary->ToJSON();
  if (LinuxBinary) json["LinuxBinary"] = LinuxBinary->ToJSON();
  return json;
}

namespace {

QString VersionTooLongReason() {
  return QStringLiteral("Version must be at most %1 characters").arg(UpdateInformation::kMaxVersionLength);
}

// Why Version or MinimumRequiredVersion cannot be ordered; "" when both can.
// Such a record is refused rather than compared: a part of 1000 or more
// carries into the next part, so "0.0.2000" would be offered over 0.1.
QString OversizedPartReason(const QString& version, const QString& minimumRequiredVersion) {
  for (const auto& [field, text] :
       {std::pair{"Version", &version}, std::pair{"MinimumRequiredVersion", &minimumRequiredVersion}}) {
    if (!VersionPartsFit(*text)) {
      return QStringLiteral(
                 "%1 \"%2\" has a number above %3; every number in a version after the first must stay below %4")
          .arg(QLatin1String(field), text->left(UpdateInformation::kMaxVersionLength))
          .arg(kMaxVersionPart)
          .arg(kMaxVersionPart + 1);
    }
  }
  return QString();
}

const char* PlatformPrefix() {
#if defined(Q_OS_MACOS)
  return "Mac ";
#elif defined(Q_OS_WIN)
  return "Windows ";
#else
  return "Linux ";
#endif
}

}  // namespace

bool UpdateInformation::IsOfferable(QString& reason) const {
  if (Version.size() > kMaxVersionLength) {
    reason = VersionTooLongReason();
    return false;
  }
  if (reason = OversizedPartReason(Version, MinimumRequiredVersion); !reason.isEmpty()) return false;
  const std::shared_ptr<BinaryInformation> binary = PlatformBinary();
  if (!binary) {
    reason = QString::fromLatin1(PlatformPrefix()) + TendLocale::kBinaryInfoInvalidReason() + QStringLiteral(": ") +
             TendLocale::kMissingReason();
    return false;
  }
  if (!binary->IsValid()) {
    reason = QString::fromLatin1(PlatformPrefix()) + TendLocale::kBinaryInfoInvalidReason() + QStringLiteral(": ") +
             binary->InvalidReason();
    return false;
  }
  return true;
}

bool UpdateInformation::IsInvalid(QString& reason) const {
  if (Version.size() > kMaxVersionLength) {
    reason = VersionTooLongReason();
    return true;
  }
  if (!ValidVersionPattern().match(Version).hasMatch()) {
    reason = TendLocale::kVersionMustBeInFormReason() +
             QStringLiteral(": 1, 1.2, 1.2.3, 1.2d4, 1.2a4, 1.2b4, 1.2.4b4, 1.3.4 (232), etc.");
    return true;
  }
  if (reason = OversizedPartReason(Version, MinimumRequiredVersion); !reason.isEmpty()) return true;
  if (AppName.trimmed().isEmpty()) {
    reason = TendLocale::kMissingAppNameReason();
    return true;
  }
  const std::pair<const char*, const std::shared_ptr<BinaryInformation>*> binaries[] = {
      {"Mac ", &MacBinary}, {"Windows ", &WindowsBinary}, {"Linux ", &LinuxBinary}};
  for (const auto& [prefix, binary] : binaries) {
    if (*binary && !(*binary)->IsValid()) {
      reason = QString::fromLatin1(prefix) + TendLocale::kBinaryInfoInvalidReason() + QStringLiteral(": ") +
               (*binary)->InvalidReason();
      return true;
    }
  }
  return false;
}

}  // namespace Tend
