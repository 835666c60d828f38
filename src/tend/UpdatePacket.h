#pragma once

#include <QByteArray>
#include <QString>

// The signed update packet: a first line "TEND " + hexadecimal signature, one
// line break (CR-LF, CR or LF), then the body whose exact bytes are signed
// with RSASSA-PKCS1-v1_5 / SHA-256.
namespace Tend::UpdatePacket {

inline constexpr char kMarker[] = "TEND ";

struct Parts {
  QByteArray firstLine;
  QByteArray body;
};

// Splits at the first CR or LF (a CR-LF pair counts as one break). Without a
// break the whole packet is the first line and the body is empty.
Parts Separate(const QByteArray& packet);

// True when the first line starts with the marker, letter case counting.
bool HasMarker(const QByteArray& firstLine);

// The signature bytes of a first line that has the marker: everything after
// the marker must be an even number of hexadecimal digits (either case).
// Anything else (a blank, a stray character) gives an empty result, which
// never verifies.
QByteArray SignatureOf(const QByteArray& firstLine);

// Smallest RSA key the packet's signature is accepted with.
inline constexpr int kMinimumKeyBits = 2048;

// Size in bits of an RSA public key given as hexadecimal DER
// SubjectPublicKeyInfo; 0 when it cannot be read or is not RSA.
int RSAKeyBits(const QString& publicKeyHex);

// Verifies an RSASSA-PKCS1-v1_5 SHA-256 signature over `body` with an RSA
// public key given as hexadecimal DER SubjectPublicKeyInfo. False for any
// failure, including a key that cannot be read, is not RSA or is shorter
// than kMinimumKeyBits.
bool VerifySignature(const QByteArray& body, const QByteArray& signature, const QString& publicKeyHex);

}  // namespace Tend::UpdatePacket
