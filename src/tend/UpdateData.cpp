#include "UpdateData.h"

#include <limits>
#include <string>

namespace Tend {

namespace {

using vantorel::Result;

Result Malformed(const std::string& what) { return Result::Failure(Result::Status::BadData, "PacketInfo: " + what); }

}  // namespace

bool PacketInfo::IsPacketInfo(const nlohmann::ordered_json& element) {
  return element.is_object() && element.contains(kKey);
}

Result PacketInfo::Read(const nlohmann::ordered_json& element, PacketInfo& info) {
  const auto found = element.find(kKey);
  if (found == element.end()) return Malformed("missing");
  const nlohmann::ordered_json& value = *found;
  if (!value.is_object()) return Malformed(std::string("must be an object, not ") + value.type_name());

  info = PacketInfo();
  if (const auto sequence = value.find("Sequence"); sequence != value.end()) {
    if (sequence->is_number_unsigned() &&
        sequence->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max())) {
      info.Sequence = qint64(sequence->get<std::uint64_t>());
    } else if (sequence->is_number_integer() && sequence->get<std::int64_t>() >= 0) {
      info.Sequence = sequence->get<std::int64_t>();
    } else {
      return Malformed("Sequence must be a whole number >= 0");
    }
  }
  if (const auto expires = value.find("Expires"); expires != value.end()) {
    if (!expires->is_string()) return Malformed("Expires must be a date and time text");
    const QDateTime when = QDateTime::fromString(QString::fromStdString(expires->get<std::string>()), Qt::ISODate);
    if (!when.isValid()) return Malformed("Expires is not an ISO 8601 date and time");
    info.Expires = when.toUTC();
  }
  return Result::Success();
}

nlohmann::ordered_json PacketInfo::ToJSON() const {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  if (Sequence) value["Sequence"] = *Sequence;
  if (Expires) value["Expires"] = Expires->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ")).toStdString();
  nlohmann::ordered_json element = nlohmann::ordered_json::object();
  element[kKey] = std::move(value);
  return element;
}

QString PacketInfo::Refusal(const QDateTime& now, qint64 highestSequence, bool expiresSeen) const {
  if (!Sequence && highestSequence >= 0) {
    return QStringLiteral("the packet has no sequence, but sequence %1 was seen before").arg(highestSequence);
  }
  if (!Expires && expiresSeen) return QStringLiteral("the packet has no expiry, but earlier packets had one");
  if (Expires && now.toUTC() >= *Expires) {
    return QStringLiteral("the packet expired on %1").arg(Expires->toString(Qt::ISODate));
  }
  if (Sequence && *Sequence < highestSequence) {
    return QStringLiteral("the packet's sequence %1 is below %2, seen before").arg(*Sequence).arg(highestSequence);
  }
  return QString();
}

Result ParseUpdateData(const QByteArray& body, UpdateData& data) {
  data = UpdateData();
  UpdateData read;
  // The library tells where the text stops being JSON, and records tell why
  // they cannot be read, by throwing; both end here.
  try {
    const nlohmann::ordered_json packet = nlohmann::ordered_json::parse(body.cbegin(), body.cend());
    if (!packet.is_array()) {
      return Result::Failure(Result::Status::BadData,
                             std::string("update data must be an array, not ") + packet.type_name());
    }
    for (const auto& element : packet) {
      if (PacketInfo::IsPacketInfo(element)) {
        if (read.info) return Malformed("more than one in the packet");
        PacketInfo info;
        if (Result result = PacketInfo::Read(element, info); !result) return result;
        read.info = info;
        continue;
      }
      read.records.append(std::make_shared<UpdateInformation>(element));
    }
  } catch (const nlohmann::json::exception& error) {
    return Result::Failure(Result::Status::BadData, error.what());
  }
  data = std::move(read);
  return Result::Success();
}

}  // namespace Tend
