#include "BinaryInformation.h"

#include "TendLocale.h"

#include <QUrl>

#include <array>

namespace Tend {

BinaryInformation::BinaryInformation(bool isExecutableNameRequired)
    : mIsExecutableNameRequired(isExecutableNameRequired) {}

BinaryInformation::BinaryInformation(bool isExecutableNameRequired, const nlohmann::ordered_json& data)
    : mIsExecutableNameRequired(isExecutableNameRequired) {
  JSONToProperties(data, *this);
}

std::span<const PropertyEntry<BinaryInformation>> BinaryInformation::PropertyTable() {
  static const std::array<PropertyEntry<BinaryInformation>, 3> table{{
      {"ExecutableName", &BinaryInformation::ExecutableName},
      {"Hash", &BinaryInformation::Hash},
      {"URL", &BinaryInformation::URL},
  }};
  return table;
}

QString BinaryInformation::FileName() const {
  if (URL.isEmpty()) return QString();
  return QUrl::fromPercentEncoding(URL.split(u'/').last().toUtf8());
}

nlohmann::ordered_json BinaryInformation::ToJSON() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["Hash"] = Hash.toStdString();
  json["URL"] = URL.toStdString();
  if (!ExecutableName.isEmpty()) json["ExecutableName"] = ExecutableName.toStdString();
  return json;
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
  return false;
}

}  // namespace Tend
