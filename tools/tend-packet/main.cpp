// tend-packet: release tool for signed update packets.
//
//   tend-packet keygen <private-key-file>
//   tend-packet public-key <private-key-file>
//   tend-packet sign --expires DAYS --sequence N <private-key-file> <body.json> <packet-file | ->
//   tend-packet verify [--app-name NAME] <packet-file> <public-key-hex | file holding it> [archive...]
//   tend-packet hash <archive>
//   tend-packet archive [--executable NAME] <Vantorel.app folder> <out.zip>
//   tend-packet --help
//
// Exit status: 0 success (for verify: the packet is valid); 1 failure (for
// verify: the packet is not valid); 2 wrong usage, or a file that cannot be
// read.

#include "BinaryInformation.h"
#include "FileUtils.h"
#include "PacketSigner.h"
#include "UnpackedApplication.h"
#include "ZipArchive.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

void Print(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
  std::fputc('\n', stream);
}

constexpr int kFailed = 1;
constexpr int kCannotRun = 2;

int Fail(const QString& message, int status = kFailed) {
  Print(stderr, QStringLiteral("tend-packet: ") + message);
  return status;
}

const char kUsage[] =
    "usage:\n"
    "  tend-packet keygen <private-key-file>\n"
    "      writes a new 2048-bit RSA private key (owner-only file) and prints\n"
    "      the public key as the hexadecimal text the update checker takes\n"
    "  tend-packet public-key <private-key-file>\n"
    "      prints the public key of an existing private key file\n"
    "  tend-packet sign --expires DAYS --sequence N <private-key-file> <body.json> <packet-file | ->\n"
    "      writes the packet: \"TEND \" + signature, a line feed, the body's bytes;\n"
    "      --expires and --sequence are both required: they add the PacketInfo\n"
    "      element (the packet is refused DAYS days from now, and by users who\n"
    "      have seen a higher N; raise N with every packet)\n"
    "  tend-packet verify [--app-name NAME] <packet-file> <public-key-hex | file holding it> [archive...]\n"
    "      checks the packet as the update checker does: marker, signature,\n"
    "      every record, expiry and sequence (a packet without both is not\n"
    "      valid); with --app-name, an entry for another application is not\n"
    "      valid either; warns about downloads with an MD5 Hash but no SHA256\n"
    "      or Size; each archive given must hold no entry that group or others\n"
    "      may write; exit status 1 when it is not valid, 2 when a file cannot\n"
    "      be read\n"
    "  tend-packet hash <archive>\n"
    "      prints the archive's MD5 digest for the \"Hash\" fields\n"
    "  tend-packet archive [--executable NAME] <Vantorel.app folder> <out.zip>\n"
    "      packs the application folder under its own name, executable bits\n"
    "      kept, unpacks it again as the update window will, and prints the\n"
    "      LinuxBinary or MacBinary record for the packet (URL to fill in,\n"
    "      Hash, SHA256, Size); NAME defaults to Vantorel\n"
    "  tend-packet --help\n"
    "      prints this text";

int Usage() {
  Print(stderr, QString::fromLatin1(kUsage));
  return kCannotRun;
}

int Help() {
  Print(stdout, QString::fromLatin1(kUsage));
  return 0;
}

bool ReadFile(const QString& path, QByteArray& contents, QString& error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
    return false;
  }
  contents = file.readAll();
  return true;
}

int Keygen(const QString& keyFile) {
  const PacketSigner::KeyPair pair = PacketSigner::GenerateKeyPair();
  if (pair.privateKeyPem.isEmpty()) return Fail(QStringLiteral("key generation failed"));
  QString error;
  if (!PacketSigner::WritePrivateKeyFile(keyFile, pair.privateKeyPem, error)) return Fail(error);
  Print(stderr, QStringLiteral("private key written to %1 (keep it secret; it is not shown)").arg(keyFile));
  Print(stdout, pair.publicKeyHex);
  return 0;
}

int PublicKey(const QString& keyFile) {
  QByteArray pem;
  QString error;
  if (!ReadFile(keyFile, pem, error)) return Fail(error, kCannotRun);
  const QString hex = PacketSigner::PublicKeyHexOf(pem, error);
  if (hex.isEmpty()) return Fail(error);
  Print(stdout, hex);
  return 0;
}

int Sign(QStringList args) {
  Tend::PacketInfo info;
  while (!args.isEmpty() && args.first().startsWith(u"--")) {
    const QString option = args.takeFirst();
    if (args.isEmpty()) return Usage();
    const QString value = args.takeFirst();
    bool ok = false;
    if (option == u"--expires") {
      const int days = value.toInt(&ok);
      if (!ok || days < 1) return Fail(QStringLiteral("--expires takes a whole number of days >= 1"), kCannotRun);
      info.Expires = QDateTime::currentDateTimeUtc().addDays(days);
    } else if (option == u"--sequence") {
      const qint64 sequence = value.toLongLong(&ok);
      if (!ok || sequence < 0) return Fail(QStringLiteral("--sequence takes a whole number >= 0"), kCannotRun);
      info.Sequence = sequence;
    } else {
      return Usage();
    }
  }
  // A packet without both can be replayed (no sequence) or served for ever
  // (no expiry); once users have seen a packet with them, they refuse one
  // without. So every packet carries them.
  if (!info.Expires || !info.Sequence) {
    Print(stderr, QStringLiteral("tend-packet: sign needs --expires DAYS and --sequence N"));
    return Usage();
  }
  if (args.size() != 3) return Usage();
  const QString& keyFile = args[0];
  const QString& bodyFile = args[1];
  const QString& packetFile = args[2];

  QByteArray pem;
  QByteArray body;
  QString error;
  if (!ReadFile(keyFile, pem, error) || !ReadFile(bodyFile, body, error)) return Fail(error, kCannotRun);
  if (PacketSigner::ReadableByOthers(keyFile)) {
    Print(stderr, QStringLiteral("tend-packet: warning: %1 can be read by other users; the private key should be "
                                 "readable by its owner only (chmod 600)")
                      .arg(keyFile));
  }
  body = PacketSigner::WithPacketInfo(body, info, error);
  if (body.isEmpty()) return Fail(error);
  const QByteArray packet = PacketSigner::SignPacket(pem, body, error);
  if (packet.isEmpty()) return Fail(error);
  if (packetFile == u"-") {
    std::fwrite(packet.constData(), 1, size_t(packet.size()), stdout);
    return std::fflush(stdout) == 0 ? 0 : kFailed;
  }
  QSaveFile out(packetFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(packet) != packet.size() || !out.commit()) {
    return Fail(QStringLiteral("cannot write %1: %2").arg(packetFile, out.errorString()));
  }
  return 0;
}

// An archive whose entries others may write would be installed with those
// bits dropped, so the release differs from what was tested; refused here.
bool ArchiveModesAreSane(const QString& archive, QString& reason) {
  QStringList loose;
  QString why;
  if (!Tend::ZipArchive::EntriesWritableByOthers(archive, &loose, &why)) {
    reason = QStringLiteral("cannot read the archive %1: %2").arg(archive, why);
    return false;
  }
  if (loose.isEmpty()) return true;
  reason =
      QStringLiteral("%1: %2 writable by group or others: %3")
          .arg(archive)
          .arg(loose.size() == 1 ? QStringLiteral("an entry is") : QStringLiteral("%1 entries are").arg(loose.size()))
          .arg(loose.mid(0, 5).join(QStringLiteral(", ")));
  return false;
}

int Verify(QStringList args) {
  QString appName;
  if (args.size() >= 2 && args[0] == u"--app-name") {
    appName = args[1];
    args = args.mid(2);
  }
  if (args.size() < 2 || args[0].startsWith(u"--")) return Usage();
  const QString& packetFile = args[0];
  const QString& keyArgument = args[1];
  const QStringList archives = args.mid(2);
  QByteArray packet;
  QString error;
  if (!ReadFile(packetFile, packet, error)) return Fail(error, kCannotRun);
  QString keyHex = keyArgument;
  if (QFileInfo(keyArgument).isFile()) {
    QByteArray keyText;
    if (!ReadFile(keyArgument, keyText, error)) return Fail(error, kCannotRun);
    keyHex = QString::fromLatin1(keyText).trimmed();
  }
  QString reason;
  for (const QString& archive : archives) {
    if (!QFileInfo(archive).isFile()) return Fail(QStringLiteral("cannot read %1").arg(archive), kCannotRun);
    if (!ArchiveModesAreSane(archive, reason)) {
      Print(stdout, QStringLiteral("NOT valid: ") + reason);
      return kFailed;
    }
  }
  QStringList warnings;
  const bool valid = PacketSigner::VerifyPacket(packet, keyHex, reason, appName, &warnings);
  for (const QString& warning : warnings) Print(stderr, QStringLiteral("tend-packet: warning: ") + warning);
  if (valid) {
    Print(stdout, QStringLiteral("valid: ") + reason);
    return 0;
  }
  Print(stdout, QStringLiteral("NOT valid: ") + reason);
  return kFailed;
}

int Hash(const QString& archive) {
  const QString hash = Tend::HashOfFile(archive);
  if (hash.isEmpty()) return Fail(QStringLiteral("cannot read %1").arg(archive), kCannotRun);
  Print(stdout, hash);
  return 0;
}

// The archive is checked by unpacking it the way the update window does, so
// that a release never ships an archive the users' copies would refuse.
int Archive(QStringList args) {
  QString executable = QStringLiteral("Vantorel");
  if (args.size() == 4 && args[0] == u"--executable") {
    executable = args[1];
    args = args.mid(2);
  }
  if (args.size() != 2) return Usage();
  const QString folder = QFileInfo(args[0]).absoluteFilePath();
  const QString archive = QFileInfo(args[1]).absoluteFilePath();
  if (!QFileInfo(folder).isDir()) return Fail(QStringLiteral("%1 is not a folder").arg(args[0]), kCannotRun);

  QString platform;
  if (QFileInfo(folder + QStringLiteral("/Contents/Linux")).isDir()) platform = QStringLiteral("Linux");
  if (QFileInfo(folder + QStringLiteral("/Contents/MacOS")).isDir()) {
    if (!platform.isEmpty())
      return Fail(QStringLiteral("%1 holds both Contents/Linux and Contents/MacOS").arg(args[0]));
    platform = QStringLiteral("MacOS");
  }
  if (platform.isEmpty()) return Fail(QStringLiteral("%1 has no Contents/Linux or Contents/MacOS folder").arg(args[0]));

  const Tend::ZipArchive::Outcome packed = Tend::ZipArchive::Pack(folder, archive);
  if (!packed.ok) return Fail(packed.error);

  QTemporaryDir check;
  const Tend::ZipArchive::Outcome unpacked = Tend::ZipArchive::Unpack(archive, check.path());
  QString why;
  if (!unpacked.ok) {
    why = unpacked.error;
  } else if (platform == Tend::PlatformFolderName() &&
             Tend::FindUnpackedApplication(check.path(), executable, &why).isEmpty()) {
    // why is set
  } else if (platform != Tend::PlatformFolderName()) {
    const QFileInfo program(check.path() + u'/' + QFileInfo(folder).fileName() + QStringLiteral("/Contents/") +
                            platform + u'/' + executable);
    if (!program.isFile() || program.isSymLink() || !program.permission(QFileDevice::ExeOwner)) {
      why = QStringLiteral("no executable file %1").arg(program.filePath());
    }
  }
  if (!why.isEmpty()) {
    QFile::remove(archive);
    return Fail(QStringLiteral("the archive would be refused when installed: ") + why);
  }

  Tend::BinaryInformation binary(true);
  binary.URL = QStringLiteral("https://REPLACE-WITH-DOWNLOAD-HOST/") + QFileInfo(archive).fileName();
  binary.ExecutableName = executable;
  if (!binary.DescribeFile(archive)) return Fail(QStringLiteral("cannot read %1").arg(archive));
  nlohmann::ordered_json record;
  record[platform == u"Linux" ? "LinuxBinary" : "MacBinary"] = binary.ToJSON();
  Print(stdout, QString::fromStdString(record.dump(2)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  if (args.isEmpty()) return Usage();
  const QString command = args.takeFirst();
  if (command == u"keygen" && args.size() == 1) return Keygen(args[0]);
  if (command == u"public-key" && args.size() == 1) return PublicKey(args[0]);
  if (command == u"--help" || command == u"-h" || command == u"help") return Help();
  if (command == u"sign") return Sign(args);
  if (command == u"verify") return Verify(args);
  if (command == u"hash" && args.size() == 1) return Hash(args[0]);
  if (command == u"archive") return Archive(args);
  return Usage();
}
