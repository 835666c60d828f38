#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <span>
#include <stdexcept>
#include <string>
#include <variant>

namespace Tend {

// Common base of the update records: validation and writing back to JSON.
class Information {
 public:
  virtual ~Information() = default;

  // Runs the record's checks; afterwards InvalidReason() tells why it failed.
  bool IsValid();
  QString InvalidReason() const { return mInvalidReason; }

  virtual nlohmann::ordered_json ToJSON() const = 0;

 protected:
  Information() = default;
  Information(const Information&) = default;
  Information& operator=(const Information&) = default;

  // Returns true and sets `reason` when the record is not valid.
  virtual bool IsInvalid(QString& reason) const = 0;

 private:
  QString mInvalidReason;
};

// One row of a record class's key table: a JSON key and the field it fills.
template <class Record>
struct PropertyEntry {
  const char* key;
  std::variant<QString Record::*, bool Record::*> field;
};

// Fills `target` from the JSON object `data` through Record::PropertyTable():
// a key that names a field and holds a scalar is converted to the field's
// type (string to QString, boolean to bool); objects, arrays and null are
// skipped, unknown keys ignored. A scalar of another type throws
// nlohmann::json::type_error, as does a `data` that is not an object.
template <class Record>
void JSONToProperties(const nlohmann::ordered_json& data, Record& target) {
  if (!data.is_object()) {
    throw nlohmann::json::type_error::create(302, std::string("record data must be an object, not ") + data.type_name(),
                                             &data);
  }
  for (const PropertyEntry<Record>& entry : Record::PropertyTable()) {
    const auto it = data.find(entry.key);
    if (it == data.end() || it->is_object() || it->is_array() || it->is_null()) continue;
    if (auto text = std::get_if<QString Record::*>(&entry.field)) {
      target.*(*text) = QString::fromStdString(it->template get<std::string>());
    } else {
      target.*std::get<bool Record::*>(entry.field) = it->template get<bool>();
    }
  }
}

}  // namespace Tend
