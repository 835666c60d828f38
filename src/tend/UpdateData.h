#pragma once

#include "Result.h"
#include "UpdateInformation.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace Tend {

// The packet body's freshness element, one more element of the array:
//   {"PacketInfo": {"Sequence": 12, "Expires": "2027-01-31T00:00:00Z"}}
// Both members are optional. A reader without it sees an element without a
// download for any platform and leaves it out. Since the body is signed, the
// element tells the checker that a packet is stale (past Expires) or older
// than one this user has already seen (Sequence below the highest seen): a
// mirror or attacker can neither freeze users on an old packet for ever nor
// replay an older signed one.
struct PacketInfo {
  static constexpr char kKey[] = "PacketInfo";

  std::optional<qint64> Sequence;    // >= 0
  std::optional<QDateTime> Expires;  // UTC

  // True for an element that is an object with the key "PacketInfo".
  static bool IsPacketInfo(const nlohmann::ordered_json& element);
  // Reads such an element into `info`. Fails with BadData when the value is
  // not an object, Sequence is not a whole number >= 0, or Expires is not an
  // ISO 8601 date and time text.
  static vantorel::Result Read(const nlohmann::ordered_json& element, PacketInfo& info);
  // The element, with Expires as "yyyy-MM-ddTHH:mm:ssZ".
  nlohmann::ordered_json ToJSON() const;

  // Why a packet with this element is refused at `now` by a user who has
  // seen `highestSequence` (-1: none yet) and, when `expiresSeen`, an
  // earlier packet with an Expires; "" when it is fresh. A sequence equal to
  // the highest seen is the same packet fetched again and passes. Once a
  // sequence (or an expiry) has been seen, a packet without one is refused:
  // otherwise an old signed packet without the element could be served for
  // ever in place of newer ones. A packet without the element is checked as
  // an element with neither member.
  QString Refusal(const QDateTime& now, qint64 highestSequence, bool expiresSeen = false) const;
};

// What a packet body holds: its records in packet order and its freshness
// element, if any.
struct UpdateData {
  QList<std::shared_ptr<UpdateInformation>> records;
  std::optional<PacketInfo> info;
};

// Reads a packet body (the bytes after the signature line) into `data`.
// Fails with BadData, and a message that says why, for text that is not a
// JSON array, an element that is not an object, a record that cannot be read
// (see UpdateInformation), a malformed freshness element or a second one.
vantorel::Result ParseUpdateData(const QByteArray& body, UpdateData& data);

}  // namespace Tend
