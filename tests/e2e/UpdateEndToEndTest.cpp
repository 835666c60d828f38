// A whole self-update on this machine: the application installed from the
// build into a temporary folder, a new version archived and signed with the
// release tool, served from a loopback server, found by the check, shown in
// the update window, downloaded, checked, unpacked and installed at quit by
// the replacement script. Then the ways it must fail, each leaving the
// installed application as it was.

#include "ScriptedHttpServer.h"
#include "TestCertificate.h"
#include "TestHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <memory>

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs a program to its end; its standard output, or a null array when it
// failed.
QByteArray Run(const QString& program, const QStringList& arguments, QString* error = nullptr) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    if (error)
      *error = program + " " + arguments.join(' ') + ": " + QString::fromLocal8Bit(process.readAllStandardError());
    return QByteArray();
  }
  QByteArray out = process.readAllStandardOutput();
  if (out.isNull()) out = "";
  return out;
}

quint32 Crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= quint8(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put16(QByteArray& out, quint16 v) { out.append(char(v & 0xFF)).append(char(v >> 8)); }
void Put32(QByteArray& out, quint32 v) {
  Put16(out, quint16(v & 0xFFFF));
  Put16(out, quint16(v >> 16));
}

// A ZIP archive of stored (uncompressed) files with the names given as they
// are, "../" and all: what a hostile server would send.
struct ZipItem {
  QByteArray name;
  QByteArray data;  // a link's target for a link
  quint32 mode = 0100755;
};
constexpr quint32 kLinkMode = 0120777;

QByteArray StoredZip(const QList<ZipItem>& files) {
  QByteArray out, central;
  for (const auto& [name, data, mode] : files) {
    const quint32 offset = quint32(out.size());
    const quint32 crc = Crc32(data);
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, crc);
    Put32(out, quint32(data.size()));
    Put32(out, quint32(data.size()));
    Put16(out, quint16(name.size()));
    Put16(out, 0);
    out += name + data;

    Put32(central, 0x02014b50);
    Put16(central, 0x031E);  // made by Unix
    Put16(central, 20);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, crc);
    Put32(central, quint32(data.size()));
    Put32(central, quint32(data.size()));
    Put16(central, quint16(name.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, mode << 16);
    Put32(central, offset);
    central += name;
  }
  const quint32 centralOffset = quint32(out.size());
  out += central;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, quint16(files.size()));
  Put16(out, quint16(files.size()));
  Put32(out, quint32(central.size()));
  Put32(out, centralOffset);
  Put16(out, 0);
  return out;
}

QString Md5(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
QString Sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Every file below `folder` with its contents' digest, for "nothing changed".
QStringList Tree(const QString& folder) {
  QStringList entries;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    entries << QDir(folder).relativeFilePath(path) + " " +
                   (info.isFile() ? Md5(ReadAll(path)) + " " + QString::number(int(info.permissions()), 16)
                                  : QStringLiteral("dir"));
  }
  entries.sort();
  return entries;
}

}  // namespace

class UpdateEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();

  void installsReplacesAndRelaunches();
  void upToDateOnDemand();
  void refusedDownloads_data();
  void refusedDownloads();
  void installsWhatTheArchiveShould_data();
  void installsWhatTheArchiveShould();
  void controlCharacterInTheInstallFolderIsRefused();
  void refusedPackets_data();
  void refusedPackets();
  void replayedPacketIsRefused();
  void stopMidDownloadLeavesNoFiles();
  void redirectFromTlsToPlainHttpIsRefused();
  void missingPacketOnDemand();
  void protectedArchiveIsDownloadedWithItsCredentials();

 private:
  // The packet body for one release whose download record is `record`.
  QByteArray Body(const QJsonObject& record) const;
  // Signs `body` into a packet; `options` go to the release tool, which
  // adds an expiry and a sequence (30 days and 1 unless `options` set them).
  QByteArray Sign(const QByteArray& body, const QStringList& options = {});
  // Signs `body` exactly as it is, freshness element and all.
  QByteArray SignAsIs(const QByteArray& body) const;
  // Runs the installed application with `scenario` until it ends; its
  // "E2E " lines.
  QStringList RunApp(const QString& scenario, const QStringList& more = {}, int timeoutMs = 120000);
  void ExpectInstalledUnchanged();

  QTemporaryDir mRoot;
  QString mTool;
  QString mPristine;    // the installed layout, as built
  QString mArchive;     // the new version, archived by the release tool
  QJsonObject mRecord;  // its download record
  QString mPublicKey;
  QString mKeyFile;

  // Per test.
  std::unique_ptr<QTemporaryDir> mCase;
  QString mApp;  // <case>/Vantorel.app
  QByteArray mPacket;
  QByteArray mServedArchive;
  QJsonObject mReleaseExtra;  // more members of the offered release
  ScriptedHttpServer::Reply mArchiveReply;
  std::unique_ptr<ScriptedHttpServer> mServer;
  QStringList mPristineTree;
};

void UpdateEndToEndTest::initTestCase() {
  QVERIFY(mRoot.isValid());
  mTool = QStringLiteral(TEND_PACKET_TOOL);
  QString error;

  // The real install layout, from the build.
  const QString prefix = mRoot.filePath("pristine");
  QVERIFY2(!Run(QStringLiteral(CMAKE_COMMAND), {"--install", QStringLiteral(BUILD_DIR), "--prefix", prefix}, &error)
                .isNull(),
           qPrintable(error));
  const QString bin = prefix + "/Vantorel.app/Contents/" + QStringLiteral(PLATFORM_DIR);
  QVERIFY(QFileInfo(bin + "/Vantorel").isExecutable());
  QVERIFY(QFile::copy(QStringLiteral(HARNESS), bin + "/UpdateHarness"));
  QFile::setPermissions(bin + "/UpdateHarness", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup);
  mPristine = prefix;

  // The new version: an application folder whose program records how it
  // was started, beside its folder.
  const QString fresh = mRoot.filePath("new/Vantorel.app");
  const QString freshBin = fresh + "/Contents/" + QStringLiteral(PLATFORM_DIR);
  QVERIFY(QDir().mkpath(freshBin));
  QVERIFY(QDir().mkpath(fresh + "/Contents/Resources"));
  QVERIFY(WriteAll(fresh + "/Contents/Resources/version.txt", "99.0\n"));
  QVERIFY(WriteAll(freshBin + "/Vantorel",
                   "#!/bin/sh\n"
                   "record=\"$(cd \"$(dirname \"$0\")/../../..\" && pwd)/launched.txt\"\n"
                   "printf 'new' >> \"$record\"\n"
                   "for a in \"$@\"; do printf ' %s' \"$a\" >> \"$record\"; done\n"
                   "echo >> \"$record\"\n"));
  QFile::setPermissions(freshBin + "/Vantorel", QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                    QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                    QFileDevice::ExeOther);

  mArchive = mRoot.filePath("Vantorel-99.0.zip");
  const QByteArray record = Run(mTool, {"archive", fresh, mArchive}, &error);
  QVERIFY2(!record.isNull(), qPrintable(error));
  // The record is the last JSON object the tool prints.
  const qsizetype start = record.indexOf('{');
  QVERIFY2(start >= 0, record.constData());
  const QJsonDocument parsed = QJsonDocument::fromJson(record.mid(start, record.lastIndexOf('}') - start + 1));
  QVERIFY2(parsed.isObject(), record.constData());
  mRecord = parsed.object();
  if (mRecord.size() == 1 && mRecord.begin().value().isObject()) mRecord = mRecord.begin().value().toObject();
  QVERIFY2(mRecord.contains("Hash") && mRecord.contains("SHA256") && mRecord.contains("Size"), record.constData());
  QCOMPARE(mRecord.value("Hash").toString(), Md5(ReadAll(mArchive)));

  mKeyFile = mRoot.filePath("signing-key.pem");
  const QByteArray keygen = Run(mTool, {"keygen", mKeyFile}, &error);
  QVERIFY2(!keygen.isNull(), qPrintable(error));
  for (const QByteArray& line : keygen.split('\n')) {
    if (line.trimmed().size() > 500) mPublicKey = QString::fromLatin1(line.trimmed());
  }
  QVERIFY2(!mPublicKey.isEmpty(), keygen.constData());
}

void UpdateEndToEndTest::init() {
  mCase = std::make_unique<QTemporaryDir>(mRoot.filePath("case-XXXXXX"));
  QVERIFY(mCase->isValid());
  QString error;
  QVERIFY2(!Run("cp", {"-a", "--", mPristine + "/Vantorel.app", mCase->path() + "/"}, &error).isNull(),
           qPrintable(error));
  mApp = mCase->filePath("Vantorel.app");
  mPristineTree = Tree(mApp);
  for (const char* folder : {"home", "tmp", "runtime"}) QVERIFY(QDir().mkpath(mCase->filePath(folder)));
  QFile::setPermissions(mCase->filePath("runtime"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  mServedArchive = ReadAll(mArchive);
  mArchiveReply = {};
  mReleaseExtra = {};
  mServer = std::make_unique<ScriptedHttpServer>([this](const QByteArray&, const QByteArray& path) {
    ScriptedHttpServer::Reply reply;
    if (path == "/Vantorel/UpdateInformation.html") {
      reply.body = mPacket;
    } else if (path == "/Vantorel-99.0.zip" || path == "/unpacked") {
      reply = mArchiveReply;
      reply.body = mServedArchive;
    } else {
      reply.status = 404;
    }
    return reply;
  });
  QJsonObject record = mRecord;
  record["URL"] = mServer->Url("/Vantorel-99.0.zip");
  mPacket = Sign(Body(record));
}

QByteArray UpdateEndToEndTest::Body(const QJsonObject& download) const {
  QJsonObject record = download;
  if (!record.contains("ExecutableName")) record["ExecutableName"] = "Vantorel";
  QJsonObject release{{"AppName", "Vantorel"},
                      {"Version", "99.0"},
                      {"ReleaseNotes", "<h3>Vantorel 99.0</h3><p>Everything is new.</p>"},
                      {QStringLiteral(PLATFORM_DIR) == "MacOS" ? "MacBinary" : "LinuxBinary", record}};
  for (auto it = mReleaseExtra.begin(); it != mReleaseExtra.end(); ++it) release[it.key()] = it.value();
  return QJsonDocument(QJsonArray{release}).toJson();
}

QByteArray UpdateEndToEndTest::Sign(const QByteArray& body, const QStringList& options) {
  const QString bodyFile = mCase->filePath("body.json");
  const QString packetFile = mCase->filePath("packet");
  QFile::remove(packetFile);
  WriteAll(bodyFile, body);
  QStringList all = options;
  if (!all.contains("--expires")) all += QStringList{"--expires", "30"};
  if (!all.contains("--sequence")) all += QStringList{"--sequence", "1"};
  QString error;
  if (Run(mTool, QStringList{"sign"} + all + QStringList{mKeyFile, bodyFile, packetFile}, &error).isNull()) {
    qWarning("%s", qPrintable(error));
    return QByteArray();
  }
  return ReadAll(packetFile);
}

QByteArray UpdateEndToEndTest::SignAsIs(const QByteArray& body) const {
  const QByteArray pem = ReadAll(mKeyFile);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), &BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr),
                                                          &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  const auto data = reinterpret_cast<const unsigned char*>(body.constData());
  size_t length = 0;
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, data, size_t(body.size())) != 1) {
    return QByteArray();
  }
  QByteArray signature(qsizetype(length), '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, data,
                     size_t(body.size())) != 1) {
    return QByteArray();
  }
  signature.resize(qsizetype(length));
  return "TEND " + signature.toHex() + "\n" + body;
}

QStringList UpdateEndToEndTest::RunApp(const QString& scenario, const QStringList& more, int timeoutMs) {
  QProcess app;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", mCase->filePath("home"));
  env.insert("XDG_DATA_HOME", mCase->filePath("home/.local/share"));
  env.insert("XDG_CONFIG_HOME", mCase->filePath("home/.config"));
  env.insert("XDG_CACHE_HOME", mCase->filePath("home/.cache"));
  env.insert("XDG_RUNTIME_DIR", mCase->filePath("runtime"));
  env.insert("TMPDIR", mCase->filePath("tmp"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  app.setProcessEnvironment(env);
  app.setProcessChannelMode(QProcess::SeparateChannels);
  app.start(mApp + "/Contents/" + QStringLiteral(PLATFORM_DIR) + "/UpdateHarness",
            QStringList{mServer->Url("/Vantorel/UpdateInformation.html"), mPublicKey, scenario} + more);
  // The server answers from this event loop while the application runs.
  QElapsedTimer clock;
  clock.start();
  while (app.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs) QTest::qWait(50);
  if (app.state() != QProcess::NotRunning) {
    app.kill();
    app.waitForFinished();
    qWarning("the application did not end");
  }
  const QByteArray errors = app.readAllStandardError();
  if (!errors.trimmed().isEmpty()) qInfo("application's standard error:\n%s", errors.constData());
  QStringList lines;
  for (const QByteArray& line : app.readAllStandardOutput().split('\n')) {
    if (line.startsWith("E2E ")) lines << QString::fromUtf8(line.mid(4));
  }
  qInfo("%s", qPrintable(lines.join("\n")));
  return lines;
}

void UpdateEndToEndTest::ExpectInstalledUnchanged() {
  QCOMPARE(Tree(mApp), mPristineTree);
  QVERIFY(!QFileInfo::exists(mCase->filePath("launched.txt")));
  // Nothing of the download is left in the temporary area.
  QDirIterator it(mCase->filePath("tmp"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QVERIFY2(!path.endsWith(".zip") && !path.contains("/unpacked/") && !path.endsWith("tend_updater.sh"),
             qPrintable(path));
  }
  QStringList besides = QDir(mCase->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  besides.sort();
  QCOMPARE(besides, (QStringList{"Vantorel.app", "body.json", "home", "packet", "runtime", "tmp"}));
}

void UpdateEndToEndTest::installsReplacesAndRelaunches() {
  const QStringList lines = RunApp("install");
  QVERIFY2(lines.contains("stage 0 A new version of Vantorel is available!"), qPrintable(lines.join('\n')));
  QVERIFY2(lines.contains("stage 2 Ready to install"), qPrintable(lines.join('\n')));
  QVERIFY(lines.contains("quit"));
  const QString version = lines.filter(QRegularExpression("^version ")).value(0).mid(8);
  QVERIFY(!version.isEmpty());
  QCOMPARE(mServer->requests.filter("GET /Vantorel-99.0.zip").size(), 1);

  // The script waits for the application to be gone, swaps and relaunches.
  const QString launched = mCase->filePath("launched.txt");
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(launched).endsWith('\n'), 30000);
  QCOMPARE(ReadAll(launched), "new --tend-success " + version.toUtf8() + "\n");
  QCOMPARE(ReadAll(mApp + "/Contents/Resources/version.txt"), QByteArray("99.0\n"));
  QVERIFY(!QFileInfo::exists(mApp + "/Contents/" + QStringLiteral(PLATFORM_DIR) + "/UpdateHarness"));

  // The renamed old folder and the hidden copy are gone, and so is the
  // script's temporary folder, once the script has finished.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        QDirIterator it(mCase->filePath("tmp"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
          if (it.next().endsWith("tend_updater.sh")) return false;
        }
        return true;
      }(),
      15000);
  QStringList besides = QDir(mCase->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  besides.sort();
  QCOMPARE(besides, (QStringList{"Vantorel.app", "body.json", "home", "launched.txt", "packet", "runtime", "tmp"}));
}

void UpdateEndToEndTest::upToDateOnDemand() {
  mPacket = Sign("[]");
  const QStringList lines = RunApp("check");
  QVERIFY2(lines.contains("message Vantorel is up to date."), qPrintable(lines.join('\n')));
  QVERIFY(lines.contains("no update window"));
  ExpectInstalledUnchanged();
}

void UpdateEndToEndTest::refusedDownloads_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<QString>("message");
  const QString corrupted = "stage 3 The downloaded file appears to be corrupted.";
  QTest::newRow("bad hash") << "hash" << corrupted;
  QTest::newRow("bad SHA-256") << "sha256" << corrupted;
  QTest::newRow("larger than its record")
      << "size"
      << QStringLiteral("stage 3 The download is larger than expected: at most %1 bytes are allowed.")
             .arg(mRecord["Size"].toInteger() - 1);
  QTest::newRow("archive leaving its folder") << "zip-slip"
                                              << "stage 3 An error has occurred.";
  // A link inside the unpacked tree that leads out of the application
  // folder, to the tree's top or to a folder beside the application.
  QTest::newRow("link to the unpacked tree") << "link-up"
                                             << "stage 3 An error has occurred.";
  QTest::newRow("link beside the application") << "link-beside"
                                               << "stage 3 An error has occurred.";
  // A required update whose download fails: the application stays usable
  // (the window closes, the application does not quit) and says why.
  QTest::newRow("required update, HTTP 403")
      << "required-403"
      << "stage 3 The server refused the download (HTTP status 403). Vantorel keeps running; the update will be "
         "offered again at the next start.";
  QTest::newRow("server stops sending") << "stall"
                                        << "stage 3 The operation has timed out.";
  QTest::newRow("server drips") << "drip"
                                << "stage 3 The operation has timed out.";
  QTest::newRow("HTTP 404") << "404"
                            << "stage 3 The server refused the download (HTTP status 404).";
  QTest::newRow("larger than announced, no length sent")
      << "unannounced-size"
      << QStringLiteral("stage 3 The download is larger than expected: at most %1 bytes are allowed.")
             .arg(mRecord["Size"].toInteger() - 1);
}

void UpdateEndToEndTest::refusedDownloads() {
  QFETCH(QString, change);
  QFETCH(QString, message);

  QJsonObject record = mRecord;
  record["URL"] = mServer->Url("/Vantorel-99.0.zip");
  if (change == "hash") {
    record["Hash"] = Md5("something else");
  } else if (change == "sha256") {
    record["SHA256"] = Sha256("something else");
  } else if (change == "size") {
    record["Size"] = record["Size"].toInteger() - 1;
  } else if (change == "zip-slip") {
    mServedArchive = StoredZip({{"Vantorel.app/Contents/" + QByteArray(PLATFORM_DIR) + "/Vantorel", "#!/bin/sh\n"},
                                {"Vantorel.app/../../../../escaped.txt", "outside"}});
    record["Hash"] = Md5(mServedArchive);
    record["SHA256"] = Sha256(mServedArchive);
    record["Size"] = mServedArchive.size();
  } else if (change == "link-up" || change == "link-beside") {
    QList<ZipItem> files{{"Vantorel.app/Contents/" + QByteArray(PLATFORM_DIR) + "/Vantorel", "#!/bin/sh\n"}};
    if (change == "link-up") {
      files.append({"Vantorel.app/Contents/Resources/l", "../../..", kLinkMode});
    } else {
      files.append({"_shared/data.txt", "shared", 0100644});
      files.append({"Vantorel.app/Contents/Resources/data", "../../../_shared", kLinkMode});
    }
    mServedArchive = StoredZip(files);
    record["Hash"] = Md5(mServedArchive);
    record["SHA256"] = Sha256(mServedArchive);
    record["Size"] = mServedArchive.size();
  } else if (change == "required-403") {
    mReleaseExtra["MinimumRequiredVersion"] = "99.0";
    mArchiveReply.status = 403;
  } else if (change == "stall") {
    mArchiveReply.stallAfter = 100;
  } else if (change == "drip") {
    mArchiveReply.dripIntervalMs = 500;
  } else if (change == "404") {
    record["URL"] = mServer->Url("/missing.zip");
  } else if (change == "unannounced-size") {
    record["Size"] = record["Size"].toInteger() - 1;
    mArchiveReply.sendLength = false;
  }
  mPacket = Sign(Body(record));

  const QStringList lines = RunApp("fail");
  QVERIFY2(lines.contains(message), qPrintable(lines.join('\n')));
  QVERIFY(!lines.contains("stage 2 Ready to install"));
  // "Try Later" closed the window and left the application running.
  QVERIFY2(lines.contains("no update window"), qPrintable(lines.join('\n')));
  ExpectInstalledUnchanged();
  QDirIterator it(mRoot.path(), {"escaped.txt"}, QDir::Files, QDirIterator::Subdirectories);
  QVERIFY(!it.hasNext());
}

// Archives that install, each with something the installer must correct
// or must not trip over.
void UpdateEndToEndTest::installsWhatTheArchiveShould_data() {
  QTest::addColumn<QString>("change");
  // Stored as 0777 and 0666: installed without group and other write bits.
  QTest::newRow("writable by anyone") << "modes";
  // "VANTOREL.APP": installed under the installed folder's own name.
  QTest::newRow("top folder in capitals") << "case";
  // An address whose last segment is the unpack folder's name.
  QTest::newRow("address ending in /unpacked") << "address";
}

void UpdateEndToEndTest::installsWhatTheArchiveShould() {
  QFETCH(QString, change);
  QJsonObject record = mRecord;
  record["URL"] = mServer->Url("/Vantorel-99.0.zip");
  const QByteArray program =
      ReadAll(mRoot.filePath("new/Vantorel.app/Contents/" + QStringLiteral(PLATFORM_DIR) + "/Vantorel"));
  if (change == "modes" || change == "case") {
    const QByteArray top = change == "case" ? "VANTOREL.APP" : "Vantorel.app";
    const quint32 programMode = change == "modes" ? 0100777 : 0100755;
    const quint32 dataMode = change == "modes" ? 0100666 : 0100644;
    mServedArchive = StoredZip({{top + "/Contents/" + QByteArray(PLATFORM_DIR) + "/Vantorel", program, programMode},
                                {top + "/Contents/Resources/version.txt", "99.0\n", dataMode}});
    record["Hash"] = Md5(mServedArchive);
    record["SHA256"] = Sha256(mServedArchive);
    record["Size"] = mServedArchive.size();
  } else if (change == "address") {
    record["URL"] = mServer->Url("/unpacked");
  }
  mPacket = Sign(Body(record));

  const QStringList lines = RunApp("install");
  QVERIFY2(lines.contains("stage 2 Ready to install"), qPrintable(lines.join('\n')));
  const QString launched = mCase->filePath("launched.txt");
  QTRY_VERIFY_WITH_TIMEOUT(ReadAll(launched).endsWith('\n'), 30000);
  QVERIFY2(ReadAll(launched).startsWith("new --tend-success "), ReadAll(launched).constData());
  QCOMPARE(ReadAll(mApp + "/Contents/Resources/version.txt"), QByteArray("99.0\n"));
  QTRY_VERIFY_WITH_TIMEOUT(QDir(mCase->path())
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                                   .filter(QRegularExpression("Vantorel|VANTOREL")) == QStringList{"Vantorel.app"},
                           15000);
  QDirIterator it(mApp, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo item(it.next());
    QVERIFY2(!(item.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)), qPrintable(item.filePath()));
  }
  // What the script did is in the log beside the preferences.
  QVERIFY(ReadAll(mCase->filePath("home/.local/share/Vantorel/Tend_Update.log")).contains("...confirmed"));
}

// A carriage return in the install folder's path once split the filled
// script; now the window says why it cannot install, and nothing changes.
void UpdateEndToEndTest::controlCharacterInTheInstallFolderIsRefused() {
  const QString folder = mCase->filePath("Apps\rNew");
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(QDir().rename(mApp, folder + "/Vantorel.app"));
  mApp = folder + "/Vantorel.app";
  const QStringList lines = RunApp("fail");
  QVERIFY2(lines.contains("stage 3 The update cannot be installed: the application folder has a control character "
                          "in its name"),
           qPrintable(lines.join('\n')));
  QVERIFY(lines.contains("no update window"));
  QCOMPARE(Tree(mApp), mPristineTree);
  QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"Vantorel.app"});
  QVERIFY(!QFileInfo::exists(mCase->filePath("launched.txt")));
}

void UpdateEndToEndTest::refusedPackets_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<QString>("explanation");
  QTest::newRow("expired") << "expired"
                           << "The update data cannot be read.";
  QTest::newRow("signed by another key") << "key"
                                         << "The RSA signature of the update packet cannot be verified.";
  QTest::newRow("body changed after signing") << "body"
                                              << "The RSA signature of the update packet cannot be verified.";
  QTest::newRow("no marker") << "marker"
                             << "The update packet signature marker was incorrect.";
}

void UpdateEndToEndTest::refusedPackets() {
  QFETCH(QString, change);
  QFETCH(QString, explanation);
  QJsonObject record = mRecord;
  record["URL"] = mServer->Url("/Vantorel-99.0.zip");
  const QByteArray body = Body(record);
  if (change == "expired") {
    QByteArray withInfo = body.trimmed();
    withInfo.chop(1);  // the closing bracket
    withInfo += R"(, {"PacketInfo": {"Sequence": 1, "Expires": "2001-01-01T00:00:00Z"}}])";
    mPacket = SignAsIs(withInfo);
  } else if (change == "key") {
    const QString other = mRoot.filePath("other-key.pem");
    Run(mTool, {"keygen", other});
    const QString key = mKeyFile;
    mKeyFile = other;
    mPacket = Sign(body);
    mKeyFile = key;
  } else if (change == "body") {
    mPacket = Sign(body).replace("99.0", "99.1");
  } else if (change == "marker") {
    mPacket = Sign(body).replace("TEND ", "tend ");
  }
  QVERIFY(!mPacket.isEmpty());

  const QStringList lines = RunApp("fail");
  QVERIFY2(lines.contains("question An error has occurred. Would you like to try again now or later? | " + explanation),
           qPrintable(lines.join('\n')));
  QVERIFY(lines.contains("no update window"));
  QCOMPARE(mServer->requests.filter("/Vantorel-99.0.zip").size(), 0);
  ExpectInstalledUnchanged();
}

void UpdateEndToEndTest::replayedPacketIsRefused() {
  QJsonObject record = mRecord;
  record["URL"] = mServer->Url("/Vantorel-99.0.zip");
  const QByteArray body = Body(record);
  mPacket = Sign(body, {"--sequence", "5"});
  QVERIFY(!mPacket.isEmpty());
  // Seen once: offered, and declined.
  QStringList lines = RunApp("fail-later");
  QVERIFY2(lines.contains("stage 0 A new version of Vantorel is available!"), qPrintable(lines.join('\n')));

  // An older packet, replayed: refused.
  mPacket = Sign(body, {"--sequence", "4"});
  lines = RunApp("fail");
  QVERIFY2(lines.contains("question An error has occurred. Would you like to try again now or later? | "
                          "The update data cannot be read."),
           qPrintable(lines.join('\n')));
  QVERIFY(lines.contains("no update window"));
}

void UpdateEndToEndTest::stopMidDownloadLeavesNoFiles() {
  mArchiveReply.dripIntervalMs = 200;
  const QStringList lines = RunApp("stop");
  const QStringList download = lines.filter(QRegularExpression("^download "));
  QVERIFY2(download.size() == 1, qPrintable(lines.join('\n')));
  const QString file = download.first().mid(9);
  const QString folder = lines.filter(QRegularExpression("^folder ")).value(0).mid(7);
  QVERIFY(file.startsWith(mCase->filePath("tmp")));
  QVERIFY(!QFileInfo::exists(file));
  QVERIFY(!folder.isEmpty() && !QFileInfo::exists(folder));
  ExpectInstalledUnchanged();
}

void UpdateEndToEndTest::redirectFromTlsToPlainHttpIsRefused() {
  // The archive's https address sends the client on to plain http.
  const TestCertificate tls = TestCertificate::Make();
  const QString plain = mServer->Url("/Vantorel-99.0.zip");
  TestHttpServer secure(
      [&](const TestHttpServer::Request&) {
        TestHttpServer::Response response;
        response.status = 302;
        response.headers = {{"Location", plain.toUtf8()}};
        return response;
      },
      tls.certificate, tls.key);
  const QString ca = mCase->filePath("home/ca.pem");
  QVERIFY(WriteAll(ca, tls.certificate.toPem()));

  QJsonObject record = mRecord;
  record["URL"] = secure.Url("/Vantorel-99.0.zip");
  mPacket = Sign(Body(record));
  const QStringList lines = RunApp("fail", {ca});
  QVERIFY2(lines.contains("stage 3 An error has occurred."), qPrintable(lines.join('\n')));
  QVERIFY(!secure.requests.isEmpty());
  QCOMPARE(mServer->requests.filter("/Vantorel-99.0.zip").size(), 0);
  ExpectInstalledUnchanged();
}

void UpdateEndToEndTest::missingPacketOnDemand() {
  // The server has no packet: the check at start-up says nothing, the one
  // asked for says so instead of "up to date".
  mServer = std::make_unique<ScriptedHttpServer>([](const QByteArray&, const QByteArray&) {
    ScriptedHttpServer::Reply reply;
    reply.status = 404;
    return reply;
  });
  const QStringList lines = RunApp("check");
  QCOMPARE(lines.filter(QRegularExpression("^(message|failure|question) ")),
           QStringList{"failure The update information for Vantorel could not be found."});
  QVERIFY(lines.contains("no update window"));
  QCOMPARE(mServer->requests.filter("/Vantorel/UpdateInformation.html").size(), 2);
  ExpectInstalledUnchanged();
}

void UpdateEndToEndTest::protectedArchiveIsDownloadedWithItsCredentials() {
  // The archive's https address carries a user name and password; the
  // server lets only a request with them in.
  const TestCertificate tls = TestCertificate::Make();
  const QByteArray archive = mServedArchive;
  TestHttpServer secure(
      [&](const TestHttpServer::Request& request) {
        TestHttpServer::Response response;
        if (request.Header("Authorization") != "Basic " + QByteArray("release:s3cret").toBase64()) {
          response.status = 401;
          response.headers = {{"WWW-Authenticate", "Basic realm=\"updates\""}};
        } else if (request.method == "GET") {
          response.body = archive;
        } else {
          response.announcedLength = archive.size();
        }
        return response;
      },
      tls.certificate, tls.key);
  const QString ca = mCase->filePath("home/ca.pem");
  QVERIFY(WriteAll(ca, tls.certificate.toPem()));

  QJsonObject record = mRecord;
  record["URL"] = secure.Url("/Vantorel-99.0.zip").replace("https://", "https://release:s3cret@");
  mPacket = Sign(Body(record));
  const QStringList lines = RunApp("fail", {ca});
  QVERIFY2(lines.contains("stage 2 Ready to install"), qPrintable(lines.join('\n')));
  QVERIFY(std::any_of(secure.requests.cbegin(), secure.requests.cend(), [](const TestHttpServer::Request& request) {
    return request.method == "GET" && !request.Header("Authorization").isEmpty();
  }));
  ExpectInstalledUnchanged();
}

QTEST_GUILESS_MAIN(UpdateEndToEndTest)
#include "UpdateEndToEndTest.moc"
