#pragma once

#include "UpdateData.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// Release-side handling of update packets: key pairs, signing, checking.
// The private key is kept as unencrypted PKCS#8 PEM in a file readable by
// its owner only; it is never printed.
namespace PacketSigner {

struct KeyPair {
  QByteArray privateKeyPem;
  QString publicKeyHex;  // hexadecimal DER SubjectPublicKeyInfo
};

// A new 2048-bit RSA key pair. Empty fields on failure.
KeyPair GenerateKeyPair();

// Writes the private key to a new file created with owner-only permissions.
// Refuses to replace an existing file. Sets `error` on failure.
bool WritePrivateKeyFile(const QString& path, const QByteArray& privateKeyPem, QString& error);

// Reads a private key file and returns its public key as hexadecimal text.
QString PublicKeyHexOf(const QByteArray& privateKeyPem, QString& error);

// RSASSA-PKCS1-v1_5 SHA-256 signature over exactly `bytes`. Empty on failure.
QByteArray Signature(const QByteArray& privateKeyPem, const QByteArray& bytes, QString& error);

// "TEND " + hexadecimal RSASSA-PKCS1-v1_5 SHA-256 signature + LF + `body`.
// Empty on failure (error set). The body must be a JSON array.
QByteArray SignPacket(const QByteArray& privateKeyPem, const QByteArray& body, QString& error);

// The body with `info` as its freshness element: any "PacketInfo" element
// it had is replaced, the new one goes last, and the array is written out
// again (indented by two). Empty on failure (error set).
QByteArray WithPacketInfo(const QByteArray& body, const Tend::PacketInfo& info, QString& error);

// Checks a packet as the update checker does: marker, signature line (hex
// only), a key of at least 2048 bits, the signature over the body, then the
// body: readable, every record valid, a PacketInfo element with both a
// Sequence and an Expires that has not passed. With `appName`, every record's
// AppName must be that name (letter case ignored), as the application offers
// no other. `reason` says why it fails, or describes the accepted packet.
// `warnings` (when given) receives what does not make the packet invalid but
// should be mended: downloads with an MD5 Hash but no SHA256 or Size.
bool VerifyPacket(const QByteArray& packet, const QString& publicKeyHex, QString& reason,
                  const QString& appName = QString(), QStringList* warnings = nullptr);

// True when a file's permissions let users other than its owner read it.
bool ReadableByOthers(const QString& path);

}  // namespace PacketSigner
