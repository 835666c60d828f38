#include "UpdatePacket.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace Tend::UpdatePacket {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

Parts Separate(const QByteArray& packet) {
  qsizetype i = 0;
  while (i < packet.size() && packet.at(i) != '\r' && packet.at(i) != '\n') ++i;
  if (i == packet.size()) return {packet, QByteArray()};
  qsizetype bodyStart = i + 1;
  if (packet.at(i) == '\r' && bodyStart < packet.size() && packet.at(bodyStart) == '\n') ++bodyStart;
  return {packet.left(i), packet.mid(bodyStart)};
}

bool HasMarker(const QByteArray& firstLine) { return firstLine.startsWith(kMarker); }

QByteArray SignatureOf(const QByteArray& firstLine) {
  const QByteArray hex = firstLine.mid(qsizetype(sizeof(kMarker) - 1));
  if (hex.size() % 2 != 0) return QByteArray();
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return QByteArray();
  }
  return QByteArray::fromHex(hex);
}

namespace {

std::unique_ptr<EVP_PKEY, PkeyDeleter> ReadRSAPublicKey(const QString& publicKeyHex) {
  const QByteArray der = QByteArray::fromHex(publicKeyHex.trimmed().toLatin1());
  if (der.isEmpty()) return nullptr;
  auto data = reinterpret_cast<const unsigned char*>(der.constData());
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(d2i_PUBKEY(nullptr, &data, long(der.size())));
  ERR_clear_error();
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

}  // namespace

int RSAKeyBits(const QString& publicKeyHex) {
  const auto key = ReadRSAPublicKey(publicKeyHex);
  return key ? EVP_PKEY_get_bits(key.get()) : 0;
}

bool VerifySignature(const QByteArray& body, const QByteArray& signature, const QString& publicKeyHex) {
  if (signature.isEmpty()) return false;
  const auto key = ReadRSAPublicKey(publicKeyHex);
  // A short key can be factored: a signature made with it proves nothing.
  if (!key || EVP_PKEY_get_bits(key.get()) < kMinimumKeyBits) return false;

  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  if (!ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) return false;
  const int result = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                      size_t(signature.size()),
                                      reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()));
  ERR_clear_error();
  return result == 1;
}

}  // namespace Tend::UpdatePacket
