#pragma once

#include "Information.h"

#include <QString>

#include <span>

namespace Tend {

// One download of a release for one operating system.
class BinaryInformation : public Information {
 public:
  explicit BinaryInformation(bool isExecutableNameRequired);
  BinaryInformation(bool isExecutableNameRequired, const nlohmann::ordered_json& data);

  QString ExecutableName;
  QString Hash;
  QString URL;

  // Last path segment of URL, percent-decoded ("" for an empty URL).
  QString FileName() const;

  // "Hash" and "URL" always, "ExecutableName" when it is not empty.
  nlohmann::ordered_json ToJSON() const override;

  bool IsExecutableNameRequired() const { return mIsExecutableNameRequired; }

  static std::span<const PropertyEntry<BinaryInformation>> PropertyTable();

 protected:
  bool IsInvalid(QString& reason) const override;

 private:
  bool mIsExecutableNameRequired = false;
};

}  // namespace Tend
