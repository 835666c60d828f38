#include "PacketSigner.h"

#include "TendException.h"
#include "UpdateInformation.h"
#include "UpdatePacket.h"
#include "Version.h"

#include <QDateTime>
#include <QFile>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace PacketSigner {

namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

QString PublicHex(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) return QString();
  const QByteArray bytes(reinterpret_cast<const char*>(der), length);
  OPENSSL_free(der);
  return QString::fromLatin1(bytes.toHex());
}

Pkey ReadPrivateKey(const QByteArray& pem) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())));
  if (!bio) return nullptr;
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (key && EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return nullptr;
  return key;
}

}  // namespace

KeyPair GenerateKeyPair() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048)));
  if (!key) return {};
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  KeyPair pair;
  pair.privateKeyPem = QByteArray(data, qsizetype(length));
  pair.publicKeyHex = PublicHex(key.get());
  // Wipe the PEM copy inside the memory BIO before it is freed.
  if (data && length > 0) OPENSSL_cleanse(data, size_t(length));
  return pair;
}

bool WritePrivateKeyFile(const QString& path, const QByteArray& privateKeyPem, QString& error) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    error = QStringLiteral("cannot create %1 (it must not exist yet): %2")
                .arg(path, QString::fromLocal8Bit(strerror(errno)));
    return false;
  }
  qsizetype written = 0;
  while (written < privateKeyPem.size()) {
    const ssize_t n = ::write(fd, privateKeyPem.constData() + written, size_t(privateKeyPem.size() - written));
    if (n <= 0) {
      error = QStringLiteral("cannot write %1").arg(path);
      ::close(fd);
      ::unlink(native.constData());
      return false;
    }
    written += n;
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = QStringLiteral("cannot write %1").arg(path);
    ::unlink(native.constData());
    return false;
  }
  return true;
}

QString PublicKeyHexOf(const QByteArray& privateKeyPem, QString& error) {
  const Pkey key = ReadPrivateKey(privateKeyPem);
  if (!key) {
    error = QStringLiteral("the private key cannot be read (an RSA key in PEM form is expected)");
    return QString();
  }
  return PublicHex(key.get());
}

QByteArray Signature(const QByteArray& privateKeyPem, const QByteArray& bytes, QString& error) {
  const Pkey key = ReadPrivateKey(privateKeyPem);
  if (!key) {
    error = QStringLiteral("the private key cannot be read (an RSA key in PEM form is expected)");
    return QByteArray();
  }
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
  const auto data = reinterpret_cast<const unsigned char*>(bytes.constData());
  size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, size_t(bytes.size())) != 1) {
    ERR_clear_error();
    error = QStringLiteral("signing failed");
    return QByteArray();
  }
  QByteArray signature(qsizetype(length), '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     size_t(bytes.size())) != 1) {
    ERR_clear_error();
    error = QStringLiteral("signing failed");
    return QByteArray();
  }
  signature.resize(qsizetype(length));
  return signature;
}

QByteArray SignPacket(const QByteArray& privateKeyPem, const QByteArray& body, QString& error) {
  const auto json = nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) {
    error = QStringLiteral("the body is not a JSON array");
    return QByteArray();
  }
  const QByteArray signature = Signature(privateKeyPem, body, error);
  if (signature.isEmpty()) return QByteArray();
  return QByteArray(Tend::UpdatePacket::kMarker) + signature.toHex() + '\n' + body;
}

QByteArray WithPacketInfo(const QByteArray& body, const Tend::PacketInfo& info, QString& error) {
  auto json = nlohmann::ordered_json::parse(body.cbegin(), body.cend(), nullptr, false);
  if (json.is_discarded() || !json.is_array()) {
    error = QStringLiteral("the body is not a JSON array");
    return QByteArray();
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (auto& element : json) {
    if (!Tend::PacketInfo::IsPacketInfo(element)) out.push_back(std::move(element));
  }
  out.push_back(info.ToJSON());
  const std::string text = out.dump(2) + "\n";
  return QByteArray(text.data(), qsizetype(text.size()));
}

bool VerifyPacket(const QByteArray& packet, const QString& publicKeyHex, QString& reason, const QString& appName,
                  QStringList* warnings) {
  namespace Packet = Tend::UpdatePacket;
  if (packet.isEmpty()) {
    reason = QStringLiteral("the packet is empty");
    return false;
  }
  const int bits = Packet::RSAKeyBits(publicKeyHex);
  if (bits == 0) {
    reason = QStringLiteral("the public key cannot be read (hexadecimal DER of an RSA key is expected)");
    return false;
  }
  if (bits < Packet::kMinimumKeyBits) {
    reason = QStringLiteral("the public key has %1 bits; the update checker refuses keys under %2")
                 .arg(bits)
                 .arg(Packet::kMinimumKeyBits);
    return false;
  }
  const Packet::Parts parts = Packet::Separate(packet);
  if (!Packet::HasMarker(parts.firstLine)) {
    reason = QStringLiteral("the first line does not start with the marker \"TEND \"");
    return false;
  }
  const QByteArray signature = Packet::SignatureOf(parts.firstLine);
  if (signature.isEmpty()) {
    reason = QStringLiteral("the signature line holds something other than an even number of hexadecimal digits");
    return false;
  }
  if (!Packet::VerifySignature(parts.body, signature, publicKeyHex)) {
    reason = QStringLiteral("the signature does not verify with this public key over the body's bytes");
    return false;
  }

  Tend::UpdateData data;
  if (const vantorel::Result parsed = Tend::ParseUpdateData(parts.body, data); !parsed) {
    reason = QStringLiteral("the signature verifies, but the update checker cannot read the body: %1")
                 .arg(QString::fromStdString(parsed.message));
    return false;
  }
  for (qsizetype i = 0; i < data.records.size(); ++i) {
    Tend::UpdateInformation& record = *data.records[i];
    const QString which = QStringLiteral("entry %1 (version \"%2\")").arg(i + 1).arg(record.Version.left(64));
    try {
      (void)record.VersionAsDouble();
      if (!record.MinimumRequiredVersion.isEmpty()) (void)Tend::VersionToDouble(record.MinimumRequiredVersion);
    } catch (const Tend::TendException& e) {
      reason =
          QStringLiteral("the signature verifies, but the update checker cannot read %1: %2").arg(which, e.Message());
      return false;
    }
    if (!record.IsValid()) {
      reason = QStringLiteral("the signature verifies, but %1 is not valid: %2").arg(which, record.InvalidReason());
      return false;
    }
    if (!appName.isEmpty() && record.AppName.trimmed().compare(appName.trimmed(), Qt::CaseInsensitive) != 0) {
      reason = QStringLiteral(
                   "the signature verifies, but %1 is for \"%2\", not \"%3\"; the application leaves "
                   "it out")
                   .arg(which, record.AppName.left(256), appName);
      return false;
    }
    if (warnings) {
      const std::pair<const char*, const std::shared_ptr<Tend::BinaryInformation>*> binaries[] = {
          {"MacBinary", &record.MacBinary},
          {"WindowsBinary", &record.WindowsBinary},
          {"LinuxBinary", &record.LinuxBinary}};
      for (const auto& [key, binary] : binaries) {
        if (!*binary || (*binary)->Hash.trimmed().isEmpty()) continue;
        QStringList missing;
        if ((*binary)->SHA256.trimmed().isEmpty()) missing << QStringLiteral("SHA256");
        if ((*binary)->Size < 0) missing << QStringLiteral("Size");
        if (missing.isEmpty()) continue;
        warnings->append(QStringLiteral("%1: %2 has an MD5 Hash but no %3; MD5 alone does not keep a changed "
                                        "download out (tend-packet archive prints both)")
                             .arg(which, QLatin1String(key), missing.join(QStringLiteral(" or "))));
      }
    }
  }
  // Users who have seen a packet with a sequence and an expiry refuse one
  // without them, so a packet lacking either is not fit to publish.
  if (!data.info || !data.info->Sequence || !data.info->Expires) {
    reason = QStringLiteral("the signature verifies, but the packet has no %1 (sign it with --expires and --sequence)")
                 .arg(!data.info             ? QStringLiteral("PacketInfo element")
                      : !data.info->Sequence ? QStringLiteral("PacketInfo Sequence")
                                             : QStringLiteral("PacketInfo Expires"));
    return false;
  }
  const QString refusal = data.info->Refusal(QDateTime::currentDateTimeUtc(), -1);
  if (!refusal.isEmpty()) {
    reason = QStringLiteral("the signature verifies, but %1").arg(refusal);
    return false;
  }
  reason = QStringLiteral("the signature verifies; the body holds %1 entries; sequence %2; expires %3")
               .arg(data.records.size())
               .arg(*data.info->Sequence)
               .arg(data.info->Expires->toString(Qt::ISODate));
  return true;
}

bool ReadableByOthers(const QString& path) {
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  if (::stat(native.constData(), &info) != 0) return false;
  return (info.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace PacketSigner
