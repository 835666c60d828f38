#include "UpdateData.h"

#include <limits>
#include <string>

namespace Tend {

namespace {

[[noreturn]] void Malformed(const std::string& what, const nlohmann::ordered_json& where) {
  throw nlohmann::json::type_error::create(302, "PacketInfo: " + what, &where);
}

}  // namespace

bool PacketInfo::IsPacketInfo(const nlohmann::ordered_json& element) {
  return element.is_object() && element.contains(kKey);
}

PacketInfo PacketInfo::FromJSON(const nlohmann::ordered_json& element) {
  const nlohmann::ordered_json& value = element.at(kKey);
  if (!value.is_object()) Malformed(std::string("must be an object, not ") + value.type_name(), value);

  PacketInfo info;
  if (const auto sequence = value.find("Sequence"); sequence != value.end()) {
    if (sequence->is_number_unsigned() &&
        sequence->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
      info.Sequence = qint64(sequence->get<std::uint64_t>());
    } else if (sequence->is_number_integer() && sequence->get<std::int64_t>() >= 0) {
      info.Sequence = sequence->get<std::int64_t>();
    } else {
      Malformed("Sequence must be a whole number >= 0", *sequence);
    }
  }
  if (const auto expires = value.find("Expires"); expires != value.end()) {
    if (!expires->is_string()) Malformed("Expires must be a date and time text", *expires);
    const QDateTime when = QDateTime::fromString(QString::fromStdString(expires->get<std::string>()), Qt::ISODate);
    if (!when.isValid()) Malformed("Expires is not an ISO 8601 date and time", *expires);
    info.Expires = when.toUTC();
  }
  return info;
}

nlohmann::ordered_json PacketInfo::ToJSON() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  if (Sequence) value["Sequence"] = *Sequence;
  if (Expires) value["Expires"] = Expires->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
  nlohmann::ordered_json element = nlohmann::ordered_json::object();
  element[kKey] = std::move(value);
  return element;
}

QString PacketInfo::Refusal(const QDateTime& now, qint64 highestSequence) const {
  if (Expires && now.toUTC() >= *Expires) {
    return QStringLiteral("the packet expired on %1").arg(Expires->toString(Qt::ISODate));
  }
  if (Sequence && *Sequence < highestSequence) {
    return QStringLiteral("the packet's sequence %1 is below %2, seen before").arg(*Sequence).arg(highestSequence);
  }
  return QString();
}

UpdateData ParseUpdateData(const QByteArray& body) {
  const nlohmann::ordered_json packet = nlohmann::ordered_json::parse(body.cbegin(), body.cend());
  if (!packet.is_array()) {
    throw nlohmann::json::type_error::create(302, std::string("update data must be an array, not ") +
                                                      packet.type_name(), &packet);
  }
  UpdateData data;
  for (const auto& element : packet) {
    if (PacketInfo::IsPacketInfo(element)) {
      if (data.info) Malformed("more than one in the packet", element);
      data.info = PacketInfo::FromJSON(element);
      continue;
    }
    data.records.append(std::make_shared<UpdateInformation>(element));
  }
  return data;
}

}  // namespace Tend
