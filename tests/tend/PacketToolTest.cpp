#include "ErrorQuestion.h"
#include "FileUtils.h"
#include "PacketSigner.h"
#include "TestHttpServer.h"
#include "UnpackedApplication.h"
#include "UpdateChecker.h"
#include "UpdatePacket.h"
#include "ZipArchive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

struct ToolRun {
  int exitCode;
  QByteArray out;
  QByteArray err;
};

ToolRun Tool(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(TEND_PACKET_TOOL), arguments);
  EXPECT_TRUE(process.waitForFinished(60000));
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

void Write(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PacketSigner, SignVerifyRoundTripAndRejections) {
  const PacketSigner::KeyPair keys = PacketSigner::GenerateKeyPair();
  ASSERT_FALSE(keys.privateKeyPem.isEmpty());
  EXPECT_EQ(keys.publicKeyHex.size(), 588);  // DER SubjectPublicKeyInfo of RSA-2048, e = 65537
  QString error;
  EXPECT_EQ(PacketSigner::PublicKeyHexOf(keys.privateKeyPem, error), keys.publicKeyHex);

  const QByteArray body =
      "[{\"Version\": \"1.3\", \"AppName\": \"Vantorel\"},"
      " {\"PacketInfo\": {\"Sequence\": 1, \"Expires\": \"2999-01-01T00:00:00Z\"}}]\n";
  const QByteArray packet = PacketSigner::SignPacket(keys.privateKeyPem, body, error);
  ASSERT_TRUE(packet.startsWith("TEND "));
  EXPECT_TRUE(packet.endsWith("\n" + body));
  EXPECT_EQ(packet.indexOf('\n'), 5 + 512);  // 256 signature bytes as hex

  QString reason;
  EXPECT_TRUE(PacketSigner::VerifyPacket(packet, keys.publicKeyHex, reason)) << reason.toStdString();
  QByteArray changed = packet;
  changed.replace("1.3", "1.4");
  EXPECT_FALSE(PacketSigner::VerifyPacket(changed, keys.publicKeyHex, reason));
  EXPECT_FALSE(PacketSigner::VerifyPacket("tend" + packet.mid(4), keys.publicKeyHex, reason));
  EXPECT_FALSE(PacketSigner::VerifyPacket(packet, PacketSigner::GenerateKeyPair().publicKeyHex, reason));
  EXPECT_FALSE(PacketSigner::VerifyPacket(packet, "00ff", reason));

  EXPECT_TRUE(PacketSigner::SignPacket(keys.privateKeyPem, "{\"not\": \"an array\"}", error).isEmpty());
  EXPECT_TRUE(PacketSigner::SignPacket("not a key", body, error).isEmpty());
}

TEST(UpdatePacket, SeparatesAtFirstLineBreak) {
  using Tend::UpdatePacket::Separate;
  EXPECT_EQ(Separate("TEND ab\r\nbody\r\n").body, "body\r\n");
  EXPECT_EQ(Separate("TEND ab\r\r\nbody").body, "\r\nbody");
  EXPECT_EQ(Separate("TEND ab\nbody").firstLine, "TEND ab");
  EXPECT_EQ(Separate("TEND ab\rbody").body, "body");
  EXPECT_EQ(Separate("TEND ab").firstLine, "TEND ab");
  EXPECT_EQ(Separate("TEND ab").body, "");
  EXPECT_EQ(Separate("\n[]").firstLine, "");
}

class NoQuestion : public Tend::ErrorQuestion {
 public:
  bool AskTryAgain(const QString&, const QString&, const QString&, const QString&) override { return false; }
};

TEST(PacketTool, KeygenSignVerifyHashAndCheckerAcceptsPacket) {
  QTemporaryDir dir;
  const QString key = dir.filePath("release.key");

  const ToolRun keygen = Tool({"keygen", key});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err.toStdString();
  const QString publicHex = QString::fromLatin1(keygen.out).trimmed();
  EXPECT_EQ(publicHex.size(), 588);
  EXPECT_EQ(QFile::permissions(key) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
            QFile::Permissions());
  const QByteArray pem = Read(key);
  ASSERT_TRUE(pem.startsWith("-----BEGIN PRIVATE KEY-----"));
  const QByteArray keyLine = pem.split('\n').value(1);  // never printed
  EXPECT_FALSE(keygen.out.contains(keyLine));
  EXPECT_FALSE(keygen.err.contains(keyLine));
  EXPECT_NE(Tool({"keygen", key}).exitCode, 0);  // an existing key is never replaced
  EXPECT_EQ(Read(key), pem);

  EXPECT_EQ(QString::fromLatin1(Tool({"public-key", key}).out).trimmed(), publicHex);

  const QByteArray body =
      R"([{"Version": "1.3", "AppName": "Vantorel", "LinuxBinary": {"URL": "http://127.0.0.1/v.zip", "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}}])";
  Write(dir.filePath("body.json"), body);
  // Every packet carries an expiry and a sequence: signing without them is
  // refused.
  for (const QStringList& missing : {QStringList{}, QStringList{"--expires", "30"}, QStringList{"--sequence", "1"}}) {
    const ToolRun refused = Tool(QStringList{"sign"} + missing + QStringList{key, dir.filePath("body.json"), "-"});
    EXPECT_EQ(refused.exitCode, 2) << missing.join(' ').toStdString();
    EXPECT_TRUE(refused.err.contains("sign needs --expires DAYS and --sequence N")) << refused.err.toStdString();
    EXPECT_TRUE(refused.out.isEmpty());
  }
  const ToolRun sign =
      Tool({"sign", "--expires", "30", "--sequence", "1", key, dir.filePath("body.json"), dir.filePath("packet")});
  ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
  const QByteArray packet = Read(dir.filePath("packet"));
  EXPECT_TRUE(packet.contains(R"("Version": "1.3")")) << packet.constData();

  Write(dir.filePath("public.hex"), publicHex.toLatin1() + "\n");
  const ToolRun verify = Tool({"verify", dir.filePath("packet"), dir.filePath("public.hex")});
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_TRUE(verify.out.startsWith("valid:")) << verify.out.toStdString();

  // Given the archives too, verify refuses one whose entries others may
  // write (installed copies would drop those bits).
  const QString app = dir.filePath("Vantorel.app");
  QDir().mkpath(app + "/Contents/Linux");
  Write(app + "/Contents/Linux/Vantorel", "#!/bin/sh\n");
  QFile::setPermissions(app + "/Contents/Linux/Vantorel", QFileDevice::Permissions(0x7777));
  ASSERT_TRUE(Tend::ZipArchive::Pack(app, dir.filePath("sane.zip")).ok);
  QByteArray loose = Read(dir.filePath("sane.zip"));
  for (qsizetype at = loose.indexOf("PK\x01\x02"); at >= 0; at = loose.indexOf("PK\x01\x02", at + 4)) {
    loose[at + 40] = char(loose[at + 40] | 022);  // low byte of the Unix mode
  }
  Write(dir.filePath("loose.zip"), loose);
  const ToolRun sane = Tool({"verify", dir.filePath("packet"), publicHex, dir.filePath("sane.zip")});
  EXPECT_EQ(sane.exitCode, 0) << sane.out.toStdString();
  const ToolRun writable =
      Tool({"verify", dir.filePath("packet"), publicHex, dir.filePath("sane.zip"), dir.filePath("loose.zip")});
  EXPECT_EQ(writable.exitCode, 1);
  EXPECT_TRUE(writable.out.startsWith("NOT valid: ")) << writable.out.toStdString();
  EXPECT_TRUE(writable.out.contains("writable by group or others: Vantorel.app/")) << writable.out.toStdString();
  EXPECT_EQ(Tool({"verify", dir.filePath("packet"), publicHex, dir.filePath("missing.zip")}).exitCode, 2);

  QByteArray tampered = packet;
  tampered.replace("1.3", "9.9");
  Write(dir.filePath("tampered"), tampered);
  const ToolRun rejected = Tool({"verify", dir.filePath("tampered"), publicHex});
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_TRUE(rejected.out.startsWith("NOT valid:")) << rejected.out.toStdString();

  Write(dir.filePath("empty.zip"), "");
  EXPECT_EQ(Tool({"hash", dir.filePath("empty.zip")}).out.trimmed(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Tool({"hash", dir.filePath("missing.zip")}).exitCode, 2);
  EXPECT_EQ(Tool({}).exitCode, 2);

  // The update checker accepts the packet the tool signed.
  TestHttpServer server([&](const TestHttpServer::Request&) {
    TestHttpServer::Response response;
    response.body = packet;
    return response;
  });
  QTemporaryDir prefs;
  const QString bundle = dir.filePath("Vantorel.app");
  QDir().mkpath(bundle + "/Contents/Linux");
  auto checker = Tend::UpdateChecker::Create(prefs.path());
  checker->ServerPublicRSAKey = publicHex;
  checker->UpdateURL = server.Url("/Vantorel/UpdateInformation.html");
  checker->ApplicationName = "Vantorel";
  checker->SetApplicationFolder(bundle);
  checker->SetRunningVersion("1.2");
  checker->SetErrorQuestion(std::make_shared<NoQuestion>());
  checker->Execute();
  EXPECT_EQ(checker->Result(), Tend::UpdateChecker::ResultType::UpdateAvailable);
}

QByteArray ShortKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(1024)),
                                                          &EVP_PKEY_free);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  const QByteArray pem(data, qsizetype(length));
  BIO_free(bio);
  return pem;
}

TEST(PacketTool, VerifyChecksTheBodyAndTellsInvalidFromUnreadable) {
  QTemporaryDir dir;
  const QString key = dir.filePath("release.key");
  const ToolRun keygen = Tool({"keygen", key});
  ASSERT_EQ(keygen.exitCode, 0);
  const QString publicHex = QString::fromLatin1(keygen.out).trimmed();
  const QByteArray pem = Read(key);
  const auto signedBody = [&](const QByteArray& body) {
    QString error;
    return PacketSigner::SignPacket(pem, body, error);
  };
  const QByteArray good = R"([{"Version": "1.3", "AppName": "Vantorel", "LinuxBinary": {"URL": "https://h/v.zip",
    "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}}])";

  QString shortError;
  const QByteArray shortPem = ShortKeyPem();
  const QString shortHex = PacketSigner::PublicKeyHexOf(shortPem, shortError);
  const QByteArray signedWithShortKey =
      "TEND " + PacketSigner::Signature(shortPem, good, shortError).toHex() + "\n" + good;

  struct Case {
    const char* name;
    QByteArray packet;
    QString key;
    int exitCode;
    const char* says;
    QStringList options = {};
    const char* warns = nullptr;  // on standard error; nullptr: no warning
  };
  const QByteArray fresh = R"(, {"PacketInfo": {"Sequence": 3, "Expires": "2999-01-01T00:00:00Z"}}])";
  const auto withInfo = [&](const QByteArray& body, const QByteArray& info) {
    return signedBody(body.left(body.lastIndexOf(']')) + info);
  };
  const QByteArray md5Only = "entry 1 (version \"1.3\"): LinuxBinary has an MD5 Hash but no SHA256 or Size";
  const QByteArray described = QByteArray(good).replace(
      "\"ExecutableName\"", "\"SHA256\": \"" + QByteArray(64, 'a') + "\", \"Size\": 12, \"ExecutableName\"");
  QByteArray blankInSignature = withInfo(good, fresh);
  blankInSignature.insert(20, ' ');
  const Case cases[] = {
      {"good", withInfo(described, fresh), publicHex, 0,
       "valid: the signature verifies; the body holds 1 entries; sequence 3; expires 2999-01-01T00:00:00Z"},
      {"MD5 only", withInfo(good, fresh), publicHex, 0, "valid:", {}, md5Only},
      {"no size",
       withInfo(QByteArray(described).replace(", \"Size\": 12", ""), fresh),
       publicHex,
       0,
       "valid:",
       {},
       "LinuxBinary has an MD5 Hash but no Size"},
      {"element not an object", signedBody("[1]"), publicHex, 1, "cannot read the body"},
      {"invalid record", withInfo(QByteArray(good).replace("0123456789abcdef0123456789abcdef", "h"), fresh), publicHex,
       1, "entry 1 (version \"1.3\") is not valid: Linux Binary information is not valid: Hash must be 32"},
      {"missing app name", withInfo(QByteArray(good).replace("\"AppName\": \"Vantorel\", ", ""), fresh), publicHex, 1,
       "Missing app name"},
      {"malformed version", withInfo(QByteArray(good).replace("\"1.3\"", "\"1.3b\""), fresh), publicHex, 1,
       "Version is not properly formatted"},
      {"version number too large", withInfo(QByteArray(good).replace("\"1.3\"", "\"0.0.2000\""), fresh), publicHex, 1,
       "Version \"0.0.2000\" has a number above 999; every number in a version after the first must stay below 1000"},
      {"expired", withInfo(good, R"(, {"PacketInfo": {"Sequence": 3, "Expires": "2020-01-01T00:00:00Z"}}])"), publicHex,
       1, "the packet expired"},
      {"no PacketInfo", signedBody(good), publicHex, 1, "the packet has no PacketInfo element"},
      {"no sequence", withInfo(good, R"(, {"PacketInfo": {"Expires": "2999-01-01T00:00:00Z"}}])"), publicHex, 1,
       "the packet has no PacketInfo Sequence"},
      {"no expiry", withInfo(good, R"(, {"PacketInfo": {"Sequence": 3}}])"), publicHex, 1,
       "the packet has no PacketInfo Expires"},
      {"this application's name", withInfo(described, fresh), publicHex, 0, "valid:", {"--app-name", "VANTOREL"}},
      {"another application's entry",
       withInfo(described, fresh),
       publicHex,
       1,
       "entry 1 (version \"1.3\") is for \"Vantorel\", not \"Kestrel Mail\"",
       {"--app-name", "Kestrel Mail"}},
      {"blank in signature line", blankInSignature, publicHex, 1, "hexadecimal digits"},
      {"short key", signedWithShortKey, shortHex, 1, "1024 bits"},
  };
  for (const Case& c : cases) {
    Write(dir.filePath("packet"), c.packet);
    const ToolRun run = Tool(QStringList{"verify"} + c.options + QStringList{dir.filePath("packet"), c.key});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(c.says)) << c.name << ": " << run.out.toStdString();
    if (c.exitCode == 1) {
      EXPECT_TRUE(run.out.startsWith("NOT valid:")) << c.name;
    }
    if (c.warns) {
      EXPECT_TRUE(run.err.startsWith("tend-packet: warning: ") && run.err.contains(c.warns))
          << c.name << ": " << run.err.toStdString();
    } else if (c.exitCode == 0) {
      EXPECT_FALSE(run.err.contains("warning")) << c.name << ": " << run.err.toStdString();
    }
  }
  // The library refuses the short key as the checker does.
  QString reason;
  EXPECT_FALSE(PacketSigner::VerifyPacket(signedWithShortKey, shortHex, reason));

  // Cannot read, or wrong usage: 2.
  EXPECT_EQ(Tool({"verify", dir.filePath("missing"), publicHex}).exitCode, 2);
  EXPECT_EQ(Tool({"verify", dir.filePath("packet")}).exitCode, 2);
  EXPECT_EQ(Tool({"verify", "--app-name", dir.filePath("packet"), publicHex}).exitCode, 2);
  EXPECT_EQ(Tool({"sign", key, dir.filePath("missing.json"), "-"}).exitCode, 2);
  EXPECT_EQ(Tool({"frobnicate"}).exitCode, 2);
  const ToolRun help = Tool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.startsWith("usage:"));
  EXPECT_TRUE(help.err.isEmpty());
  const ToolRun usage = Tool({});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_TRUE(usage.out.isEmpty());
  EXPECT_TRUE(usage.err.startsWith("usage:"));
}

TEST(PacketTool, SignAddsFreshnessAndWarnsAboutReadableKey) {
  QTemporaryDir dir;
  const QString key = dir.filePath("release.key");
  const ToolRun keygen = Tool({"keygen", key});
  ASSERT_EQ(keygen.exitCode, 0);
  const QString publicHex = QString::fromLatin1(keygen.out).trimmed();
  Write(dir.filePath("body.json"), R"([{"PacketInfo": {"Sequence": 1}}, {"Version": "1.3", "AppName": "Vantorel"}])");

  const ToolRun sign =
      Tool({"sign", "--expires", "30", "--sequence", "7", key, dir.filePath("body.json"), dir.filePath("packet")});
  ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
  EXPECT_FALSE(sign.err.contains("warning"));  // keygen's file is owner-only
  const QByteArray packet = Read(dir.filePath("packet"));
  const auto body = nlohmann::ordered_json::parse(Tend::UpdatePacket::Separate(packet).body.toStdString());
  ASSERT_EQ(body.size(), 2u);  // the old element replaced, the new one last
  EXPECT_EQ(body[0]["Version"], "1.3");
  EXPECT_EQ(body[1]["PacketInfo"]["Sequence"], 7);
  const QDateTime expires =
      QDateTime::fromString(QString::fromStdString(body[1]["PacketInfo"]["Expires"].get<std::string>()), Qt::ISODate);
  EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(expires)), 30.0 * 86400, 600.0);

  const ToolRun verify = Tool({"verify", dir.filePath("packet"), publicHex});
  EXPECT_EQ(verify.exitCode, 0) << verify.out.toStdString();
  EXPECT_TRUE(verify.out.contains("sequence 7")) << verify.out.toStdString();

  for (const QStringList& bad : {QStringList{"--expires", "0"}, QStringList{"--sequence", "-1"},
                                 QStringList{"--expires", "x"}, QStringList{"--other", "1"}}) {
    EXPECT_EQ(Tool(bad + QStringList{key, dir.filePath("body.json"), "-"}).exitCode, 2) << bad.join(' ').toStdString();
  }

  QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  const ToolRun warned = Tool({"sign", "--expires", "1", "--sequence", "8", key, dir.filePath("body.json"), "-"});
  EXPECT_EQ(warned.exitCode, 0);
  EXPECT_TRUE(warned.err.contains("warning")) << warned.err.toStdString();
  EXPECT_TRUE(warned.out.startsWith("TEND "));
}

}  // namespace

namespace {

// The release archive unpacks, with the shell's own checks, to the folder
// under its own name with its executable, and the printed record describes
// the archive that was written.
TEST(PacketTool, ArchiveWritesTheUpdateArchiveAndItsRecord) {
  QTemporaryDir dir;
  const QString app = dir.filePath("Vantorel.app");
  QDir().mkpath(app + "/Contents/Linux");
  QDir().mkpath(app + "/Contents/Resources");
  Write(app + "/Contents/Linux/Vantorel", "#!/bin/sh\necho new\n");
  QFile::setPermissions(app + "/Contents/Linux/Vantorel", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                              QFileDevice::ExeOther);
  Write(app + "/Contents/Resources/notes.txt", QByteArray(5000, 'n'));

  const QString zip = dir.filePath("Vantorel 1.2.zip");
  const ToolRun run = Tool({"archive", app, zip});
  ASSERT_EQ(run.exitCode, 0) << run.err.constData();
  const auto record = nlohmann::ordered_json::parse(run.out.constData());
  ASSERT_TRUE(record.contains("LinuxBinary")) << run.out.constData();
  const auto& binary = record["LinuxBinary"];
  EXPECT_EQ(binary["Hash"].get<std::string>(), Tend::HashOfFile(zip).toStdString());
  EXPECT_EQ(binary["SHA256"].get<std::string>(), Tend::SHA256OfFile(zip).toStdString());
  EXPECT_EQ(binary["Size"].get<qint64>(), QFileInfo(zip).size());
  EXPECT_EQ(binary["ExecutableName"].get<std::string>(), "Vantorel");
  EXPECT_TRUE(QString::fromStdString(binary["URL"].get<std::string>()).endsWith("/Vantorel 1.2.zip"));

  const QString out = dir.filePath("unpacked");
  ASSERT_TRUE(Tend::ZipArchive::Unpack(zip, out).ok);
  EXPECT_EQ(Tend::ZipArchive::FirstEntryName(zip), "Vantorel.app");
  EXPECT_EQ(Tend::FindUnpackedApplication(out, "Vantorel"), out + "/Vantorel.app");
  EXPECT_EQ(Read(out + "/Vantorel.app/Contents/Resources/notes.txt"), QByteArray(5000, 'n'));

  // An application the users' copies would refuse is not archived.
  QFile::setPermissions(app + "/Contents/Linux/Vantorel", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  const ToolRun refused = Tool({"archive", app, dir.filePath("bad.zip")});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_TRUE(refused.err.contains("refused")) << refused.err.constData();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("bad.zip")));
  EXPECT_EQ(Tool({"archive", dir.filePath("missing.app"), dir.filePath("x.zip")}).exitCode, 2);
  EXPECT_EQ(Tool({"archive", app}).exitCode, 2);
}

}  // namespace
