#include "ErrorQuestion.h"
#include "PacketSigner.h"
#include "TestHttpServer.h"
#include "UpdateChecker.h"
#include "UpdatePacket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

  const QByteArray body = "[{\"Version\": \"1.3\"}]\n";
  const QByteArray packet = PacketSigner::SignPacket(keys.privateKeyPem, body, error);
  ASSERT_TRUE(packet.startsWith("TEND "));
  EXPECT_TRUE(packet.endsWith("\n" + body));
  EXPECT_EQ(packet.indexOf('\n'), 5 + 512);  // 256 signature bytes as hex

  QString reason;
  EXPECT_TRUE(PacketSigner::VerifyPacket(packet, keys.publicKeyHex, reason)) << reason.toStdString();
  QByteArray changed = packet;
  changed[changed.size() - 5] = '4';  // "1.3" becomes "1.4"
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

  const QByteArray body = R"([{"Version": "1.3", "AppName": "Vantorel", "LinuxBinary": {"URL": "http://127.0.0.1/v.zip", "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}}])";
  Write(dir.filePath("body.json"), body);
  const ToolRun sign = Tool({"sign", key, dir.filePath("body.json"), dir.filePath("packet")});
  ASSERT_EQ(sign.exitCode, 0) << sign.err.toStdString();
  const QByteArray packet = Read(dir.filePath("packet"));
  EXPECT_TRUE(packet.endsWith("\n" + body));

  Write(dir.filePath("public.hex"), publicHex.toLatin1() + "\n");
  const ToolRun verify = Tool({"verify", dir.filePath("packet"), dir.filePath("public.hex")});
  EXPECT_EQ(verify.exitCode, 0);
  EXPECT_TRUE(verify.out.startsWith("valid:")) << verify.out.toStdString();

  QByteArray tampered = packet;
  tampered.replace("1.3", "9.9");
  Write(dir.filePath("tampered"), tampered);
  const ToolRun rejected = Tool({"verify", dir.filePath("tampered"), publicHex});
  EXPECT_EQ(rejected.exitCode, 1);
  EXPECT_TRUE(rejected.out.startsWith("NOT valid:")) << rejected.out.toStdString();

  Write(dir.filePath("empty.zip"), "");
  EXPECT_EQ(Tool({"hash", dir.filePath("empty.zip")}).out.trimmed(), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_NE(Tool({"hash", dir.filePath("missing.zip")}).exitCode, 0);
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
  checker->SetApplicationFolder(bundle);
  checker->SetRunningVersion("1.2");
  checker->SetErrorQuestion(std::make_shared<NoQuestion>());
  checker->Execute();
  EXPECT_EQ(checker->Result(), Tend::UpdateChecker::ResultType::UpdateAvailable);
}

}  // namespace
