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
  return QByteArray::fromHex(firstLine.mid(qsizetype(sizeof(kMarker) - 1)));
}

bool VerifySignature(const QByteArray& body, const QByteArray& signature, const QString& publicKeyHex) {
  if (signature.isEmpty()) return false;
  const QByteArray der = QByteArray::fromHex(publicKeyHex.trimmed().toLatin1());
  if (der.isEmpty()) return false;

  auto data = reinterpret_cast<const unsigned char*>(der.constData());
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(d2i_PUBKEY(nullptr, &data, long(der.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    ERR_clear_error();
    return false;
  }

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
