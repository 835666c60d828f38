#include "FileUtils.h"
#include "PacketSigner.h"
#include "TendLocale.h"
#include "TendNotesViewer.h"
#include "TendUpdateWindow.h"
#include "TendWindowHandoff.h"
#include "TestHttpServer.h"
#include "UnpackedApplication.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdateInitiater.h"
#include "Version.h"
#include "ZipArchive.h"

#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using Tend::UpdateChecker;
using Tend::UpdateInformation;
using Stage = TendUpdateWindow::Stage;
using Updates = QList<std::shared_ptr<UpdateInformation>>;

namespace {

const QByteArray kArchive = "the bytes of the update archive";

QString Md5(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
QString Sha256(const QByteArray& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One offered release; `binary` is merged into its platform download.
std::shared_ptr<UpdateInformation> Info(const QString& version, const nlohmann::ordered_json& more = {},
                                        const nlohmann::ordered_json& binary = {}) {
  nlohmann::ordered_json download = {{"URL", "http://127.0.0.1:1/Vantorel.zip"},
                                     {"Hash", Md5(kArchive).toUpper().toStdString()},
                                     {"ExecutableName", "Vantorel"}};
  if (binary.is_object()) download.update(binary);
  nlohmann::ordered_json data = {{"AppName", "Vantorel"}, {"Version", version.toStdString()}};
  data[Tend::PlatformFolderName() == "MacOS" ? "MacBinary" : "LinuxBinary"] = download;
  if (more.is_object()) data.update(more);
  return std::make_shared<UpdateInformation>(data);
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A folder as an update archive unpacks: <name>/Contents/<platform>/<exe>.
void MakeApp(const QString& folder, const QString& name = QStringLiteral("Vantorel.app")) {
  const QString bin = QDir(folder).filePath(name + "/Contents/" + Tend::PlatformFolderName());
  QDir().mkpath(bin);
  const QString exe = QDir(bin).filePath("Vantorel");
  WriteAll(exe, "#!/bin/sh\n");
  QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A holder standing in for the application object.
struct Holder : Tend::InitiaterHolder {
  ~Holder() override {
    if (UpdateInitiater) UpdateInitiater->Cancel();
  }
};

}  // namespace

class TendUpdateWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void layoutAndSharedInstance();
  void noticesAndOrdering_data();
  void noticesAndOrdering();
  void emptyNotesShowNoUpdateInformationInBold();
  void notesLoadNothingAndOpenOnlyWebLinksForNewWindows();
  void stageTransitions();
  void progressScaling();
  void downloadLimitsAndSlowRetrieval();
  void lateEventsAfterStopAreIgnored();
  void stopWhileFollowingRedirects();
  void installStartsRealDownloadIntoFixedFile();
  void skipVersion();
  void paymentQuestion();
  void dryRun();
  void cancelQuitsOnlyForDeclinedRequiredUpdate();
  void quitAndInstallBringsOtherWindowsForwardAndKeepsUnpackedFolder();
  void closingWithoutInstallNeverInstalls();
  void paintsPictureAndFrame();
  void returnPressesTheDefaultButtonFromAnywhere();
  void longNotesAreShortenedPlainText();

 private:
  TendUpdateWindow* Show(const Updates& updates, std::shared_ptr<UpdateChecker> checker = nullptr);
  // Shows one update and presses "Install Update"; the download goes to a
  // server that takes it and never answers.
  TendUpdateWindow* Installing(std::shared_ptr<UpdateInformation> info = nullptr);
  std::shared_ptr<UpdateChecker> Checker(bool dryRun = false);
  void CloseAll();

  std::unique_ptr<QTemporaryDir> mTemp;
  std::unique_ptr<TestHttpServer> mSilent;
  QList<QUrl> mOpened;
  QStringList mMessages;
  QStringList mQuestions;
  bool mPay = true;
  int mQuits = 0;
  int mCheckers = 0;
  QString mInstalled;
};

void TendUpdateWindowTest::initTestCase() {
  TendUpdateWindow::SetUrlOpener([this](const QUrl& url) { mOpened.append(url); });
  TendUpdateWindow::SetMessageShower([this](QWidget*, const QString& text) { mMessages.append(text); });
  TendUpdateWindow::SetPaymentQuestion([this](QWidget*, const QString& text, const QString& proceed) {
    mQuestions.append(text + " / " + proceed);
    return mPay;
  });
  TendUpdateWindow::SetQuitter([this] { ++mQuits; });
  // Answers the redirect question at once and never sends a download.
  mSilent = std::make_unique<TestHttpServer>([](const TestHttpServer::Request& request) {
    TestHttpServer::Response response;
    response.neverAnswer = request.method == "GET";
    return response;
  });
}

void TendUpdateWindowTest::init() {
  mTemp = std::make_unique<QTemporaryDir>();
  mOpened.clear();
  mMessages.clear();
  mQuestions.clear();
  mPay = true;
  mQuits = 0;
}

void TendUpdateWindowTest::cleanup() {
  CloseAll();
  Tend::SetInitiaterHolder(nullptr);
}

void TendUpdateWindowTest::CloseAll() {
  while (TendUpdateWindow* window = TendUpdateWindow::Open()) {
    window->Cancel();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::shared_ptr<UpdateChecker> TendUpdateWindowTest::Checker(bool dryRun) {
  // Each checker keeps its own skipped versions.
  const QString folder = mTemp->filePath(QString::number(++mCheckers));
  QDir().mkpath(folder);
  auto checker = UpdateChecker::Create(folder);
  checker->ApplicationName = QStringLiteral("Vantorel");
  if (dryRun) checker->TestUpdate(QStringLiteral("[]"));
  return checker;
}

TendUpdateWindow* TendUpdateWindowTest::Show(const Updates& updates, std::shared_ptr<UpdateChecker> checker) {
  Updates list = updates;
  TendUpdateWindow* window = TendUpdateWindow::Shared();
  // The installation that an update would replace.
  mInstalled = mTemp->filePath("installed/Vantorel.app");
  if (!QFileInfo::exists(mInstalled)) MakeApp(mTemp->filePath("installed"));
  window->SetInstallTarget({mInstalled, QStringLiteral("Vantorel"), QStringLiteral("1.0"), 0});
  window->ChooseUpdate(checker ? checker : Checker(), list);
  return window;
}

TendUpdateWindow* TendUpdateWindowTest::Installing(std::shared_ptr<UpdateInformation> info) {
  if (!info) info = Info("2.0", {}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}});
  TendUpdateWindow* window = Show({info});
  window->btnOK_Action();
  return window;
}

void TendUpdateWindowTest::layoutAndSharedInstance() {
  TendUpdateWindow* window = Show({Info("2.0")});
  QCOMPARE(TendUpdateWindow::Shared(), window);
  QVERIFY(window->isVisible());
  QCOMPARE(window->size(), QSize(660, 419));
  QCOMPARE(window->minimumSize(), QSize(660, 419));
  QCOMPARE(window->maximumSize(), QSize(660, 419));
  QCOMPARE(window->windowTitle(), QStringLiteral("Update Available"));
  const Qt::WindowFlags flags = window->windowFlags();
  QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));

  struct Control {
    QWidget* widget;
    QRect rect;
    bool visible;
  };
  const QList<Control> controls = {
      {window->hvNotes, {149, 107, 491, 213}, true},    {window->btnOK, {517, 369, 123, 20}, true},
      {window->btnCancel, {517, 337, 123, 20}, true},   {window->btnSkipVersion, {407, 337, 98, 20}, true},
      {window->lblMain, {149, 14, 491, 20}, true},      {window->lblSecondary, {149, 39, 491, 42}, true},
      {window->Label1, {149, 85, 123, 20}, true},       {window->lblInstallMessage, {149, 369, 334, 46}, false},
      {window->pbProgress, {20, 369, 117, 20}, false},  {window->hvNewWindow, {-121, -31, 85, 73}, false},
      {window->lblVersions, {20, 166, 117, 20}, false}, {window->pumUpdates, {20, 189, 117, 20}, false},
  };
  for (const Control& control : controls) {
    QCOMPARE(control.widget->geometry(), control.rect);
    QCOMPARE(control.widget->isVisible(), control.visible);
  }
  QCOMPARE(window->btnOK->text(), QStringLiteral("Install Update"));
  QVERIFY(window->btnOK->isDefault());
  QCOMPARE(window->btnCancel->text(), QStringLiteral("Remind Me Later"));
  QCOMPARE(window->btnSkipVersion->text(), QStringLiteral("Skip Version"));
  QCOMPARE(window->Label1->text(), QStringLiteral("Release Notes:"));
  QCOMPARE(window->lblVersions->text(), QStringLiteral("Available Versions:"));
  QVERIFY(window->lblMain->font().bold());
  QCOMPARE(window->lblSecondary->palette().color(QPalette::WindowText), QColor(0x80, 0x00, 0x40));
  QCOMPARE(window->tmrTimeout->interval(), 5000);
  QVERIFY(!window->tmrTimeout->isActive());

  // Tab order is creation order.
  QWidgetList chain;
  for (QWidget* w = window->hvNotes->nextInFocusChain(); w != window->hvNotes && chain.size() < 3;
       w = w->nextInFocusChain()) {
    if (w->parentWidget() == window && w->focusPolicy() != Qt::NoFocus) chain << w;
  }
  QCOMPARE(chain, (QWidgetList{window->btnOK, window->btnCancel, window->btnSkipVersion}));

  // Escape answers the cancel button: the window goes.
  QPointer<TendUpdateWindow> guard(window);
  QTest::keyClick(window, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(guard.isNull());
  QVERIFY(TendUpdateWindow::Open() == nullptr);
  TendUpdateWindow* second = TendUpdateWindow::Shared();
  QVERIFY(second != nullptr);
  QCOMPARE(TendUpdateWindow::Open(), second);
}

void TendUpdateWindowTest::noticesAndOrdering_data() {
  QTest::addColumn<QStringList>("versions");
  QTest::addColumn<QString>("appName");
  QTest::addColumn<QStringList>("rows");
  QTest::addColumn<QString>("main");
  QTest::addColumn<QString>("secondary");
  QTest::addColumn<bool>("listShown");

  const QString running = Tend::AppVersionString();
  QTest::newRow("one update") << QStringList{"2.0"} << "Vantorel" << QStringList{"2.0"}
                              << "A new version of Vantorel is available!"
                              << "You have version " + running + ". Would you like to install version 2.0?" << false;
  QTest::newRow("no application name") << QStringList{"2.0"} << "" << QStringList{"2.0"}
                                       << "A new version of this application is available!"
                                       << "You have version " + running + ". Would you like to install version 2.0?"
                                       << false;
  QTest::newRow("three, highest first") << QStringList{"1.5", "3.0b2", "2.10"} << "Vantorel"
                                        << QStringList{"3.0b2", "2.10", "1.5"}
                                        << "A new version of Vantorel is available!"
                                        << "You have version " + running +
                                               " and there are multiple updates available. Install one?"
                                        << true;
}

void TendUpdateWindowTest::noticesAndOrdering() {
  QFETCH(QStringList, versions);
  QFETCH(QString, appName);
  QFETCH(QStringList, rows);
  QFETCH(QString, main);
  QFETCH(QString, secondary);
  QFETCH(bool, listShown);

  Updates updates;
  for (const QString& version : versions) {
    updates.append(
        Info(version, {{"AppName", appName.toStdString()}, {"ReleaseNotes", ("Notes of " + version).toStdString()}}));
  }
  TendUpdateWindow* window = TendUpdateWindow::Shared();
  Updates reordered = updates;
  window->ChooseUpdate(Checker(), reordered);

  QStringList shown;
  for (int row = 0; row < window->pumUpdates->count(); ++row) shown << window->pumUpdates->itemText(row);
  QCOMPARE(shown, rows);
  QCOMPARE(reordered.first()->Version, rows.first());  // reordered in place
  QCOMPARE(window->pumUpdates->currentIndex(), 0);
  QCOMPARE(window->lblMain->text(), main);
  QCOMPARE(window->lblSecondary->text(), secondary);
  QCOMPARE(window->hvNotes->toPlainText(), "Notes of " + rows.first());
  QCOMPARE(window->pumUpdates->isVisible(), listShown);
  QCOMPARE(window->lblVersions->isVisible(), listShown);
  QCOMPARE(window->CurrentStage(), Stage::ChoosingUpdate);

  if (rows.size() > 1) {
    window->pumUpdates->setCurrentIndex(2);
    QCOMPARE(window->hvNotes->toPlainText(), "Notes of " + rows[2]);
  }
}

void TendUpdateWindowTest::emptyNotesShowNoUpdateInformationInBold() {
  TendUpdateWindow* window = Show({Info("2.0")});
  QCOMPARE(window->hvNotes->toPlainText(), QStringLiteral("NO UPDATE INFORMATION"));
  const QTextBlock block = window->hvNotes->document()->firstBlock();
  QVERIFY(block.begin().fragment().charFormat().fontWeight() >= QFont::Bold);
}

void TendUpdateWindowTest::notesLoadNothingAndOpenOnlyWebLinksForNewWindows() {
  int requests = 0;
  TestHttpServer server([&](const TestHttpServer::Request&) {
    ++requests;
    TestHttpServer::Response response;
    response.body = "body { color: red }";
    return response;
  });
  QFile secret(mTemp->filePath("secret.html"));
  QVERIFY(secret.open(QIODevice::WriteOnly));
  secret.write("<b>on disk</b>");
  secret.close();

  // A red picture on disk, named by its path and relative to the working
  // folder, and a FIFO, which would block whoever opens it to read.
  QImage red(40, 40, QImage::Format_RGB32);
  red.fill(Qt::red);
  QVERIFY(red.save(mTemp->filePath("red.png")));
  const QString fifo = mTemp->filePath("pipe.png");
  QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString workingFolder = QDir::currentPath();
  QDir::setCurrent(mTemp->path());
  std::atomic<bool> done{false};
  std::atomic<bool> readerBlocked{false};
  // Releases a reader stuck on the FIFO, so that a fault fails the test
  // instead of hanging it.
  std::thread watchdog([&] {
    for (int i = 0; i < 200 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        readerBlocked = true;
        ::close(fd);
      }
    }
  });

  const QString notes = "<link rel=stylesheet href='" + server.Url("/style.css") +
                        "'>"
                        "<p>Notes<img src='" +
                        server.Url("/remote.png") + "'><img src='file://" + secret.fileName() +
                        "'>"
                        "<img src='data:image/png;base64,iVBORw0KGgo='><img src='relative.png'>"
                        "<img src='" +
                        mTemp->filePath("red.png") +
                        "' width=40 height=40><img src='red.png'>"
                        "<img src='" +
                        fifo +
                        "'><img src='pipe.png'></p>"
                        "<a href='https://example.org/new' target='_blank'>1</a> "
                        "<a href=\"http://example.org/a?x=1&amp;y=2\" TARGET=other>2</a> "
                        "<a href='https://example.org/same'>3</a> "
                        "<a href='file://" +
                        secret.fileName() +
                        "' target='_blank'>4</a> "
                        "<a href='javascript:alert(1)' target='_blank'>5</a> "
                        "<a href='relative.html' target='_blank'>6</a> "
                        "<a target=_self href='https://example.org/self'>7</a>";
  TendUpdateWindow* window = Show({Info("2.0", {{"ReleaseNotes", notes.toStdString()}})});
  QTest::qWait(200);
  const QImage shown = window->hvNotes->grab().toImage();
  done = true;
  watchdog.join();
  QDir::setCurrent(workingFolder);
  QCOMPARE(requests, 0);
  QVERIFY(!readerBlocked);
  bool anyRed = false;
  for (int y = 0; y < shown.height() && !anyRed; ++y) {
    for (int x = 0; x < shown.width() && !anyRed; ++x) anyRed = shown.pixelColor(x, y) == QColor(Qt::red);
  }
  QVERIFY(!anyRed);
  // Asked for any resource, the viewer's document has nothing but the
  // placeholder picture, where a plain document would read the file.
  QTextDocument* document = window->hvNotes->document();
  for (const QString& url : {server.Url("/remote.png"), "file://" + secret.fileName(), secret.fileName(),
                             QStringLiteral("data:text/plain;base64,aGVsbG8="), mTemp->filePath("red.png"), fifo}) {
    const QVariant picture = document->resource(QTextDocument::ImageResource, QUrl(url));
    QVERIFY2(picture.value<QPixmap>().size() == QSize(16, 16), qPrintable(url));
    QVERIFY2(!document->resource(QTextDocument::HtmlResource, QUrl(url)).isValid(), qPrintable(url));
    QVERIFY2(!document->resource(QTextDocument::StyleSheetResource, QUrl(url)).isValid(), qPrintable(url));
  }
  QTextDocument plain;
  QVERIFY(plain.resource(QTextDocument::HtmlResource, QUrl::fromLocalFile(secret.fileName())).isValid());
  QVERIFY(!window->hvNotes->toPlainText().contains("on disk"));

  // Every link of the page, clicked in turn.
  QStringList hrefs;
  for (QTextBlock block = window->hvNotes->document()->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QString href = it.fragment().charFormat().anchorHref();
      if (!href.isEmpty() && (hrefs.isEmpty() || hrefs.last() != href)) hrefs << href;
    }
  }
  QCOMPARE(hrefs.size(), 7);
  for (const QString& href : hrefs) emit window->hvNotes->anchorClicked(QUrl(href));
  QCOMPARE(mOpened, (QList<QUrl>{QUrl("https://example.org/new"), QUrl("http://example.org/a?x=1&y=2")}));
  QCOMPARE(requests, 0);
  QCOMPARE(window->hvNotes->toPlainText().left(5), QStringLiteral("Notes"));
}

void TendUpdateWindowTest::stageTransitions() {
  const QString generic = QStringLiteral("An error has occurred.");
  const QString corrupted = QStringLiteral("The downloaded file appears to be corrupted.");
  struct Case {
    const char* name;
    nlohmann::ordered_json binary;  // merged into the download record
    std::function<void(TendUpdateWindow*)> events;
    Stage stage;
    QString message;
  };
  auto complete = [](const QByteArray& bytes, int status = 200) {
    return [bytes, status](TendUpdateWindow* w) {
      w->hsSocket->Disconnect();  // the socket reports a finished download
      WriteAll(w->DownloadFile(), bytes);
      w->hsSocket_DownloadComplete("http://127.0.0.1/Vantorel.zip", status, {}, w->DownloadFile());
    };
  };
  auto unpacked = [complete](std::function<void(const QString&)> fill) {
    return [complete, fill](TendUpdateWindow* w) {
      complete(kArchive)(w);
      const QString folder = w->DeleteOnCancel().value(0) + "/unpacked";
      QDir().mkpath(folder);
      fill(folder);
      w->shZipper_DecompressCompleted(w->DownloadFile(), folder);
    };
  };
  const QString cannotInstall = QStringLiteral("The update cannot be installed: ");
  QList<Case> cases = {
      {"nothing yet", {}, [](TendUpdateWindow*) {}, Stage::Installing, "Downloading..."},
      {"HTTP 404", {}, complete(kArchive, 404), Stage::Failed, "The server refused the download (HTTP status 404)."},
      {"socket error 102", {}, [](TendUpdateWindow* w) { w->hsSocket_Error(102); }, Stage::Failed, generic + "  (102)"},
      {"no progress for 5 s",
       {},
       [](TendUpdateWindow* w) { w->tmrTimeout_Action(); },
       Stage::Failed,
       "The operation has timed out."},
      {"hash differs", {}, complete("other bytes"), Stage::Failed, corrupted},
      {"file gone",
       {},
       [](TendUpdateWindow* w) {
         w->hsSocket->Disconnect();
         w->hsSocket_DownloadComplete(QString(), 200, {}, w->DownloadFile());
       },
       Stage::Failed,
       corrupted},
      {"SHA-256 differs",
       {{"SHA256", Sha256("other bytes").toStdString()}},
       complete(kArchive),
       Stage::Failed,
       corrupted},
      {"size differs", {{"Size", kArchive.size() + 1}}, complete(kArchive), Stage::Failed, corrupted},
      {"hash in capitals, SHA-256 and size match",
       {{"SHA256", Sha256(kArchive).toUpper().toStdString()}, {"Size", kArchive.size()}},
       complete(kArchive),
       Stage::Installing,
       "Processing file..."},
      {"unpacking fails",
       {},
       [complete](TendUpdateWindow* w) {
         complete(kArchive)(w);
         w->shZipper_Error();
       },
       Stage::Failed,
       generic},
      {"unpacked folder empty", {}, unpacked([](const QString&) {}), Stage::Failed, generic},
      {"only dot and underscore items",
       {},
       unpacked([](const QString& f) {
         MakeApp(f, ".hidden.app");
         MakeApp(f, "__MACOSX");
       }),
       Stage::Failed,
       generic},
      {"no executable inside",
       {},
       unpacked([](const QString& f) { QDir().mkpath(f + "/Vantorel.app/Contents"); }),
       Stage::Failed,
       generic},
      {"application found",
       {},
       unpacked([](const QString& f) {
         MakeApp(f);
         MakeApp(f, "__MACOSX");
       }),
       Stage::InstallReady,
       "Ready to install"},
      // Staged under the installed folder's exact name.
      {"top folder in other letter case",
       {},
       unpacked([](const QString& f) { MakeApp(f, "VANTOREL.APP"); }),
       Stage::InstallReady,
       "Ready to install"},
      // What the script will need is checked before "Quit && Install" is
      // offered, and a failure shows here.
      {"installed folder gone meanwhile",
       {},
       unpacked([this](const QString& f) {
         MakeApp(f);
         QDir(mInstalled).removeRecursively();
       }),
       Stage::Failed,
       cannotInstall + "cannot write to " + mTemp->filePath("installed/Vantorel.app")},
  };
  // Root reads and writes whatever the permissions say.
  if (::geteuid() != 0) {
    cases.append({"unreadable folder in the update",
                  {},
                  unpacked([](const QString& f) {
                    MakeApp(f);
                    QDir().mkpath(f + "/Vantorel.app/Contents/Secret");
                    QFile::setPermissions(f + "/Vantorel.app/Contents/Secret", QFile::WriteOwner);
                  }),
                  Stage::Failed,
                  ""});
    cases.append({"installed folder read-only",
                  {},
                  unpacked([this](const QString& f) {
                    MakeApp(f);
                    QFile::setPermissions(mInstalled, QFile::ReadOwner | QFile::ExeOwner);
                  }),
                  Stage::Failed,
                  cannotInstall + "cannot write to " + mTemp->filePath("installed/Vantorel.app")});
  }

  for (const Case& c : cases) {
    const QByteArray name = c.name;
    auto info = Info("2.0", {}, c.binary);
    info->PlatformBinary()->URL = mSilent->Url("/Vantorel.zip");
    TendUpdateWindow* w = Installing(info);
    QVERIFY2(w->CurrentStage() == Stage::Installing, name);
    QVERIFY2(w->tmrTimeout->isActive(), name);
    const QString tempFolder = w->DeleteOnCancel().value(0);
    c.events(w);
    QVERIFY2(w->CurrentStage() == c.stage, name);
    QVERIFY2(w->lblInstallMessage->isVisible(), name);
    if (c.message.isEmpty()) {
      QVERIFY2(w->lblInstallMessage->text().startsWith(cannotInstall), qPrintable(w->lblInstallMessage->text()));
    } else {
      QCOMPARE(w->lblInstallMessage->text(), c.message);
    }
    // Nothing of a failed preparation stays beside the installed folder.
    const QStringList besideInstalled =
        QDir(mTemp->filePath("installed")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (c.stage == Stage::Failed) QVERIFY2(besideInstalled.filter(".update-").isEmpty(), name);
    QFile::setPermissions(mInstalled, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    switch (c.stage) {
    case Stage::Failed:
      QVERIFY2(!w->btnOK->isEnabled(), name);
      QCOMPARE(w->btnCancel->text(), QStringLiteral("Try Later"));
      QVERIFY2(!w->pbProgress->isVisible() && !w->btnSkipVersion->isVisible(), name);
      QVERIFY2(!w->hsSocket->IsConnected(), name);
      break;
    case Stage::InstallReady: {
      QVERIFY2(w->btnOK->isEnabled(), name);
      QCOMPARE(w->btnOK->text(), QStringLiteral("Quit && Install"));
      QCOMPARE(w->btnCancel->text(), QStringLiteral("&Cancel"));
      QVERIFY2(!w->pbProgress->isVisible() && w->btnCancel->isVisible(), name);
      QVERIFY2(w->Initiater() != nullptr, name);
      // Staged beside the installed folder, under its exact name; the
      // temporary folder, which held another full copy, is gone.
      QCOMPARE(QFileInfo(w->Initiater()->ReplacementAppFolder).fileName(), QStringLiteral("Vantorel.app"));
      const QString stagedIn = QFileInfo(w->Initiater()->ReplacementAppFolder).absolutePath();
      QVERIFY2(stagedIn.startsWith(mTemp->filePath("installed/.Vantorel.app.update-")), name);
      QCOMPARE(w->Initiater()->ReplacementExecutableName, QStringLiteral("Vantorel"));
      QVERIFY2(!QFileInfo::exists(w->DownloadFile()), name);  // the archive goes after unpacking
      QVERIFY2(w->DeleteOnCancel().isEmpty(), name);
      QVERIFY2(!QFileInfo::exists(tempFolder), name);
      break;
    }
    default:
      QVERIFY2(!w->btnOK->isEnabled(), name);
      QCOMPARE(w->btnCancel->text(), QStringLiteral("Stop"));
      QVERIFY2(w->pbProgress->isVisible() && !w->btnSkipVersion->isVisible(), name);
      QVERIFY2(!w->pumUpdates->isEnabled(), name);
      break;
    }

    // Whatever the stage, the cancel button cancels and cleans up.
    const QStringList folders = w->DeleteOnCancel();
    QTest::mouseClick(w->btnCancel, Qt::LeftButton);
    QCOMPARE(w->CurrentStage(), Stage::Cancelled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(TendUpdateWindow::Open() == nullptr, name);
    for (const QString& folder : folders) QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
    // Cancelling a prepared installation removes the staged copy too.
    QVERIFY2(QDir(mTemp->filePath("installed"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                 .filter(".update-")
                 .isEmpty(),
             name);
  }
}

void TendUpdateWindowTest::progressScaling() {
  struct Case {
    qint64 received, total;
    int value, maximum;
  };
  const QList<Case> cases = {
      {1250000, 2500000, 500, 1000},  // divisor 2500
      {1998, 1999, 1998, 1999},       // divisor 1
      {500, 1000, 500, 1000},         // unscaled
      {7, 10, 7, 10},
      {2998, 2999, 1499, 1499},      // divisor 2
      {999999, 1999999, 500, 1000},  // divisor 1999
  };
  TendUpdateWindow* w = Installing();
  for (const Case& c : cases) {
    w->tmrTimeout->stop();
    w->hsSocket_ReceiveProgress(c.received, c.total);
    QCOMPARE(w->pbProgress->maximum(), c.maximum);
    QCOMPARE(w->pbProgress->value(), c.value);
    QVERIFY(w->tmrTimeout->isActive());
  }
  QCOMPARE(w->CurrentStage(), Stage::Installing);
  // While the archive is checked and unpacked the bar shows no figure.
  w->hsSocket->Disconnect();
  WriteAll(w->DownloadFile(), kArchive);
  w->hsSocket_DownloadComplete(QString(), 200, {}, w->DownloadFile());
  QCOMPARE(w->pbProgress->maximum(), 0);
  QVERIFY(!w->tmrTimeout->isActive());
}

void TendUpdateWindowTest::downloadLimitsAndSlowRetrieval() {
  const QString tooLarge = QStringLiteral("The download is larger than expected: at most 5000 bytes are allowed.");
  const QString pastGib = QStringLiteral("The download is larger than expected: at most 1073741824 bytes are allowed.");
  const QString timedOut = QStringLiteral("The operation has timed out.");
  const qint64 gib = qint64(1) << 30;
  struct Progress {
    qint64 atMs, received, total;
  };
  struct Case {
    const char* name;
    qint64 size;  // the record's Size, -1 for none
    QList<Progress> events;
    QString message;  // "" when the download goes on
  };
  QList<Progress> drip, steady, slowStart;
  for (qint64 s = 1; s <= 40; ++s) {
    drip.append({s * 1000, s * 100, 0});                     // 100 bytes a second
    steady.append({s * 1000, s * 2048, 0});                  // 2 KiB a second
    slowStart.append({s * 1000, s < 20 ? s : s * 4096, 0});  // slow, then fast
  }
  const QList<Case> cases = {
      {"within the record's size", 5000, {{10, 5000, 5000}}, ""},
      {"past the record's size", 5000, {{10, 4000, 0}, {20, 5001, 0}}, tooLarge},
      {"announced length above the record's size", 5000, {{10, 0, 5001}}, tooLarge},
      {"no size: 1 GiB", -1, {{10, 100, gib}}, ""},
      {"no size: announced past 1 GiB", -1, {{10, 100, gib + 1}}, pastGib},
      {"no size: received past 1 GiB", -1, {{10, gib + 1, 0}}, pastGib},
      {"dripping", -1, drip, timedOut},
      {"steady 2 KiB/s", -1, steady, ""},
      {"slow start, then fast", -1, slowStart, ""},
  };
  for (const Case& c : cases) {
    const QByteArray name = c.name;
    qint64 now = 0;
    nlohmann::ordered_json binary = {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}};
    if (c.size >= 0) binary["Size"] = c.size;
    auto info = Info("2.0", {}, binary);
    TendUpdateWindow* w = Show({info});
    w->SetClock([&now] { return now; });
    w->btnOK_Action();
    QVERIFY2(w->CurrentStage() == Stage::Installing, name);
    for (const Progress& p : c.events) {
      now = p.atMs;
      w->hsSocket_ReceiveProgress(p.received, p.total);
      if (w->CurrentStage() != Stage::Installing) break;
    }
    if (c.message.isEmpty()) {
      QVERIFY2(w->CurrentStage() == Stage::Installing, name);
    } else {
      QVERIFY2(w->CurrentStage() == Stage::Failed, name);
      QCOMPARE(w->lblInstallMessage->text(), c.message);
      QVERIFY2(!w->hsSocket->IsConnected(), name);
      QVERIFY2(!w->tmrTimeout->isActive(), name);
    }
    CloseAll();
  }
  // The socket stopped the download at the limit before the window saw the
  // bytes: the same message, not a bare error number.
  TendUpdateWindow* w = Show({Info("2.0", {}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}, {"Size", 5000}})});
  w->btnOK_Action();
  w->hsSocket_Error(Tend::HTTPSSocket::kErrorTooLarge);
  QVERIFY(w->CurrentStage() == Stage::Failed);
  QCOMPARE(w->lblInstallMessage->text(), tooLarge);
  CloseAll();
}

void TendUpdateWindowTest::lateEventsAfterStopAreIgnored() {
  TendUpdateWindow* w = Installing();
  w->hsSocket->Disconnect();
  const QString zip = w->DownloadFile();
  const QString folder = QFileInfo(zip).absolutePath();
  WriteAll(zip, kArchive);
  w->hsSocket_DownloadComplete(QString(), 200, {}, zip);
  QCOMPARE(w->lblInstallMessage->text(), QStringLiteral("Processing file..."));

  w->Cancel();  // "Stop" while unpacking
  QCOMPARE(w->CurrentStage(), Stage::Cancelled);
  QVERIFY(!QFileInfo::exists(folder));  // the window closed and cleaned up

  // Events that were already on their way change nothing.
  QDir().mkpath(folder + "/decompressed");
  MakeApp(folder + "/decompressed");
  WriteAll(zip, kArchive);
  w->hsSocket_ReceiveProgress(10, 20);
  w->hsSocket_DownloadComplete(QString(), 200, {}, zip);
  w->shZipper_Error();
  w->shZipper_DecompressCompleted(zip, folder + "/decompressed");
  QCOMPARE(w->CurrentStage(), Stage::Cancelled);
  QVERIFY(w->Initiater() == nullptr);
  QVERIFY(!QFileInfo::exists(zip));  // the archive is deleted in every stage
  QDir(folder).removeRecursively();
}

void TendUpdateWindowTest::stopWhileFollowingRedirects() {
  // The redirect question is never answered; "Stop" is pressed meanwhile.
  TestHttpServer slow([](const TestHttpServer::Request&) {
    TestHttpServer::Response response;
    response.neverAnswer = true;
    return response;
  });
  QPointer<TendUpdateWindow> w = Show({Info("2.0", {}, {{"URL", slow.Url("/Vantorel.zip").toStdString()}})});
  QString folder;
  QTimer::singleShot(200, w, [&] {
    folder = w->DeleteOnCancel().value(0);
    QTest::mouseClick(w->btnCancel, Qt::LeftButton);
  });
  w->btnOK_Action();  // returns when the redirect question times out
  QVERIFY(!w.isNull());
  QCOMPARE(w->CurrentStage(), Stage::Cancelled);
  QVERIFY(!w->isVisible());
  QVERIFY(!w->hsSocket->IsConnected() && !w->tmrTimeout->isActive());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(w.isNull());
  QVERIFY(!folder.isEmpty() && !QFileInfo::exists(folder));
  for (const auto& request : slow.requests) QVERIFY(request.method != "GET");
}

void TendUpdateWindowTest::installStartsRealDownloadIntoFixedFile() {
  // A real archive of an application folder, served over loopback.
  MakeApp(mTemp->filePath("new"));
  const QString zip = mTemp->filePath("Vantorel.zip");
  QVERIFY(Tend::ZipArchive::Pack(mTemp->filePath("new/Vantorel.app"), zip).ok);
  QFile zipFile(zip);
  QVERIFY(zipFile.open(QIODevice::ReadOnly));
  const QByteArray served = zipFile.readAll();

  // The archive's name comes from the address only when it is a plain name.
  struct Case {
    QString path;
    QString file;
  };
  const QList<Case> cases = {
      {"/Vantorel-2.0.zip", "Vantorel-2.0.zip"},
      {"/..%2F..%2Fescape.zip", "update.zip"},
      // The unpack folder's name, as the address's last segment.
      {"/unpacked", "unpacked"},
  };
  for (const Case& c : cases) {
    TestHttpServer server([&](const TestHttpServer::Request&) {
      TestHttpServer::Response response;
      response.body = served;
      return response;
    });
    TendUpdateWindow* w = Installing(Info("2.0", {},
                                          {{"URL", server.Url(c.path).toStdString()},
                                           {"Hash", Md5(served).toStdString()},
                                           {"SHA256", Sha256(served).toStdString()},
                                           {"Size", served.size()}}));
    QCOMPARE(QFileInfo(w->DownloadFile()).fileName(), c.file);
    const QString folder = QFileInfo(w->DeleteOnCancel().first()).absoluteFilePath();
    QCOMPARE(QFileInfo(w->DownloadFile()).absolutePath(), folder + "/download");
    QCOMPARE(w->DeleteOnClose(), QStringList{w->DownloadFile()});
    QTRY_VERIFY(w->CurrentStage() == Stage::InstallReady);
    // Staged beside the installed folder; the temporary folder is gone.
    QCOMPARE(w->Initiater()->ReplacementAppFolder.section('/', -2, -2).left(21),
             QStringLiteral(".Vantorel.app.update-"));
    QVERIFY(w->DeleteOnCancel().isEmpty());
    QVERIFY(!QFileInfo::exists(folder));
    CloseAll();
  }
}

void TendUpdateWindowTest::skipVersion() {
  // Below the minimum required version: refused, with the version named.
  {
    auto checker = Checker();
    TendUpdateWindow* w = Show({Info("99.0", {{"MinimumRequiredVersion", "98.5"}})}, checker);
    w->btnSkipVersion_Action();
    QCOMPARE(mMessages, QStringList{"You cannot skip versions until you have updated to version 98.5 or beyond."});
    QVERIFY(checker->IgnoredVersions().isEmpty());
    QCOMPARE(TendUpdateWindow::Open(), w);
    CloseAll();
  }
  // The only version: ignored, the window closes, nothing is installed.
  {
    auto checker = Checker();
    QPointer<TendUpdateWindow> w = Show({Info("2.0", {{"MinimumRequiredVersion", "0.0.1"}})}, checker);
    QTest::mouseClick(w->btnSkipVersion, Qt::LeftButton);
    QCOMPARE(checker->IgnoredVersions(), QStringList{"2.0"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(w.isNull());
    QCOMPARE(mQuits, 0);
  }
  // One of three: its row goes and the new first row is shown.
  {
    auto checker = Checker();
    TendUpdateWindow* w = Show({Info("2.0", {{"ReleaseNotes", "two"}}), Info("3.0", {{"ReleaseNotes", "three"}}),
                                Info("2.5", {{"ReleaseNotes", "two and a half"}})},
                               checker);
    w->btnSkipVersion_Action();
    QCOMPARE(checker->IgnoredVersions(), QStringList{"3.0"});
    QCOMPARE(w->pumUpdates->count(), 2);
    QCOMPARE(w->pumUpdates->currentIndex(), 0);
    QCOMPARE(w->pumUpdates->itemText(0), QStringLiteral("2.5"));
    QCOMPARE(w->hvNotes->toPlainText(), QStringLiteral("two and a half"));
    QCOMPARE(w->CurrentStage(), Stage::ChoosingUpdate);
  }
}

void TendUpdateWindowTest::paymentQuestion() {
  auto info = Info("2.0", {{"RequiresPayment", true}}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}});
  mPay = false;
  TendUpdateWindow* w = Show({info});
  w->btnOK_Action();
  QCOMPARE(mQuestions, QStringList{"This update is not free and will require payment. Proceed anyway? / Proceed"});
  QCOMPARE(w->CurrentStage(), Stage::ChoosingUpdate);
  QVERIFY(w->btnOK->isEnabled() && w->btnSkipVersion->isVisible());
  QCOMPARE(w->btnCancel->text(), QStringLiteral("Remind Me Later"));
  QVERIFY(w->SelectedUpdate == nullptr && w->DeleteOnCancel().isEmpty() && w->DownloadFile().isEmpty());

  mPay = true;
  w->btnOK_Action();
  QCOMPARE(w->CurrentStage(), Stage::Installing);
  QCOMPARE(w->SelectedUpdate, info);
}

void TendUpdateWindowTest::dryRun() {
  TendUpdateWindow* w = Show({Info("2.0", {}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}})}, Checker(true));
  const int before = int(mSilent->requests.size());
  w->btnOK_Action();
  QCOMPARE(w->CurrentStage(), Stage::Installing);
  QCOMPARE(w->lblInstallMessage->text(), QStringLiteral("(Dry run, not really installing)"));
  QVERIFY(w->DownloadFile().isEmpty() && w->DeleteOnCancel().isEmpty());
  QVERIFY(!w->tmrTimeout->isActive());
  QCOMPARE(int(mSilent->requests.size()), before);
  QPointer<TendUpdateWindow> guard(w);
  QTest::mouseClick(w->btnCancel, Qt::LeftButton);  // "Stop"
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(guard.isNull());
  QCOMPARE(mQuits, 0);
}

void TendUpdateWindowTest::cancelQuitsOnlyForDeclinedRequiredUpdate() {
  const PacketSigner::KeyPair keys = PacketSigner::GenerateKeyPair();
  const QByteArray body =
      QStringLiteral(
          R"([{"AppName": "Vantorel", "Version": "2.0", "MinimumRequiredVersion": "1.5", "%1": {"URL": "http://127.0.0.1/v.zip",
           "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}}])")
          .arg(Tend::PlatformFolderName() == "MacOS" ? "MacBinary" : "LinuxBinary")
          .toUtf8();
  QString error;
  const QByteArray packet = PacketSigner::SignPacket(keys.privateKeyPem, body, error);
  QVERIFY2(!packet.isEmpty(), qPrintable(error));
  TestHttpServer server([&](const TestHttpServer::Request&) {
    TestHttpServer::Response response;
    response.body = packet;
    return response;
  });
  QVERIFY(QDir().mkpath(mTemp->filePath("Vantorel.app")));

  // Only declining ends the application; a required update that could not
  // be downloaded leaves it usable, and says so.
  enum class Press { RemindMeLater, Stop, TryLaterAfterFailure };
  struct Case {
    const char* name;
    bool dryRun;
    bool quitOnCancel;
    Press press;
    int quits;
  };
  const QList<Case> cases = {
      {"required, quit on cancel", false, true, Press::RemindMeLater, 1},
      {"required, not quitting", false, false, Press::RemindMeLater, 0},
      {"required in a dry run", true, true, Press::RemindMeLater, 0},
      {"required, download stopped", false, true, Press::Stop, 0},
      {"required, download failed", false, true, Press::TryLaterAfterFailure, 0},
  };
  for (const Case& c : cases) {
    auto checker = Checker();
    auto handoff = std::make_shared<TendWindowHandoff>();
    checker->SetUpdateWindow(handoff);
    checker->QuitOnCancelIfRequired = c.quitOnCancel;
    checker->SetApplicationFolder(mTemp->filePath("Vantorel.app"));
    checker->SetRunningVersion(QStringLiteral("1.0"));
    if (c.dryRun) {
      checker->TestUpdate(QString::fromUtf8(body));
    } else {
      checker->ServerPublicRSAKey = keys.publicKeyHex;
      checker->UpdateURL = server.Url("/packet");
      checker->Execute();
    }
    QCOMPARE(checker->Result(), UpdateChecker::ResultType::RequiredUpdateAvailable);
    QCOMPARE(checker->DryRun(), c.dryRun);
    TendUpdateWindow* w = TendUpdateWindow::Open();
    QVERIFY2(w != nullptr, c.name);
    mQuits = 0;
    if (c.press != Press::RemindMeLater) {
      w->btnOK_Action();
      QVERIFY2(w->CurrentStage() == Stage::Installing, c.name);
    }
    if (c.press == Press::TryLaterAfterFailure) {
      w->hsSocket_Error(403);
      QCOMPARE(w->lblInstallMessage->text(), QStringLiteral("An error has occurred.  (403) Vantorel keeps "
                                                            "running; the update will be offered again at the next "
                                                            "start."));
    }
    QTest::mouseClick(w->btnCancel, Qt::LeftButton);  // "Remind Me Later", "Stop" or "Try Later"
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(mQuits == c.quits, c.name);
    QVERIFY2(TendUpdateWindow::Open() == nullptr, c.name);
  }
}

void TendUpdateWindowTest::quitAndInstallBringsOtherWindowsForwardAndKeepsUnpackedFolder() {
  Holder holder;
  Tend::SetInitiaterHolder(&holder);
  QWidget a, b;
  a.setWindowTitle("A");
  b.setWindowTitle("B");
  b.show();
  a.show();

  TendUpdateWindow* w = Installing();
  w->hsSocket->Disconnect();
  WriteAll(w->DownloadFile(), kArchive);
  w->hsSocket_DownloadComplete(QString(), 200, {}, w->DownloadFile());
  const QString folder = w->DeleteOnCancel().value(0) + "/unpacked";
  MakeApp(folder);
  w->shZipper_DecompressCompleted(folder + "/../elsewhere.zip", folder);
  QCOMPARE(w->CurrentStage(), Stage::InstallReady);
  const QString staged = w->Initiater()->ReplacementAppFolder;

  // Front to back: A, update window, B.
  QApplication::setActiveWindow(&b);
  QApplication::setActiveWindow(w);
  QApplication::setActiveWindow(&a);
  QCOMPARE(TendUpdateWindow::WindowsFrontToBack().mid(0, 3), (QWidgetList{&a, w, &b}));

  QTest::mouseClick(w->btnOK, Qt::LeftButton);
  QCOMPARE(mQuits, 1);
  QCOMPARE(holder.UpdateInitiater, w->Initiater());
  QCOMPARE(TendUpdateWindow::WindowsFrontToBack().mid(0, 3), (QWidgetList{&a, &b, w}));

  // The application's quit closes the window: the download is gone, the
  // staged application stays for the installer.
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!QFileInfo::exists(folder));
  QVERIFY(QFileInfo(staged + "/Contents/" + Tend::PlatformFolderName() + "/Vantorel").isExecutable());
  QCOMPARE(holder.UpdateInitiater->ReplacementAppFolder, staged);
  holder.UpdateInitiater->Cancel();
  holder.UpdateInitiater.reset();
  QVERIFY(!QFileInfo::exists(staged));
}

void TendUpdateWindowTest::closingWithoutInstallNeverInstalls() {
  // The application quitting some other way while the update is ready to
  // install must not install it.
  TendUpdateWindow* w = Installing();
  w->hsSocket->Disconnect();
  WriteAll(w->DownloadFile(), kArchive);
  w->hsSocket_DownloadComplete(QString(), 200, {}, w->DownloadFile());
  const QString folder = w->DeleteOnCancel().value(0) + "/unpacked";
  MakeApp(folder);
  w->shZipper_DecompressCompleted(w->DownloadFile(), folder);
  const std::shared_ptr<Tend::UpdateInitiater> initiater = w->Initiater();
  QVERIFY(initiater);
  const QString staged = initiater->ReplacementAppFolder;
  QVERIFY(QFileInfo::exists(staged));
  w->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(initiater->ReplacementAppFolder.isEmpty());
  QVERIFY(!QFileInfo::exists(QFileInfo(staged).absolutePath()));
}

void TendUpdateWindowTest::paintsPictureAndFrame() {
  struct Case {
    const char* name;
    bool picture;
    bool transparency;
  };
  const QList<Case> cases = {{"no picture", false, false}, {"picture", true, false}, {"faded", true, true}};
  for (const Case& c : cases) {
    auto checker = Checker();
    if (c.picture) {
      QImage red(16, 16, QImage::Format_RGB32);
      red.fill(Qt::red);
      red.setPixelColor(0, 0, Qt::white);
      checker->DefaultImage = red;
    }
    checker->DefaultUseTransparency = c.transparency;
    TendUpdateWindow* w = Show({Info("2.0")}, checker);
    const QImage shot = w->grab().toImage();
    const QColor background = w->palette().color(QPalette::Window);
    QCOMPARE(shot.pixelColor(148, 106), QColor(Qt::black));  // frame around the notes
    QCOMPARE(shot.pixelColor(640, 320), QColor(Qt::black));
    QCOMPARE(shot.pixelColor(300, 106), QColor(Qt::black));
    const QColor middle = shot.pixelColor(74, 74);
    if (!c.picture) {
      QCOMPARE(middle, background);
    } else if (!c.transparency) {
      QCOMPARE(middle, QColor(Qt::red));
    } else {
      QVERIFY2(middle != QColor(Qt::red) && middle != background, c.name);
      QVERIFY2(middle.red() > middle.green(), c.name);
    }
    QCOMPARE(shot.pixelColor(140, 300), background);  // outside the picture
    CloseAll();
  }
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TendUpdateWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "TendUpdateWindowTest.moc"

void TendUpdateWindowTest::returnPressesTheDefaultButtonFromAnywhere() {
  const auto offer = [this] {
    return Show({Info("2.0", {}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}}),
                 Info("3.0", {}, {{"URL", mSilent->Url("/Vantorel.zip").toStdString()}})});
  };
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    // The default button has the focus at first.
    TendUpdateWindow* w = offer();
    QCOMPARE(w->focusWidget(), w->btnOK);
    QTest::keyClick(w->btnOK, key);
    QCOMPARE(w->CurrentStage(), Stage::Installing);
    // While it is disabled, the key does nothing.
    QTest::keyClick(w->hvNotes, key);
    QCOMPARE(w->CurrentStage(), Stage::Installing);
    CloseAll();

    // From any other control, whether it takes keys itself or not.
    const char* const names[] = {"notes", "version list", "cancel button", "skip button", "label", "window"};
    for (int which = 0; which < 6; ++which) {
      w = offer();
      QWidget* const targets[] = {w->hvNotes, w->pumUpdates, w->btnCancel, w->btnSkipVersion, w->lblMain, w};
      QWidget* target = targets[which];
      const char* control = names[which];
      target->setFocus();
      QTest::keyClick(target, key);
      QVERIFY2(w->CurrentStage() == Stage::Installing, control);
      CloseAll();
    }
  }
}

void TendUpdateWindowTest::longNotesAreShortenedPlainText() {
  const qsizetype cap = TendNotesViewer::kMaxNotesCharacters;
  // A page keeps its markup: bold text, lists, tables.
  const auto isPage = [](QTextDocument* document) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
      if (block.textList() || block.charFormat().fontWeight() == QFont::Bold) return true;
      for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().fontWeight() == QFont::Bold) return true;
      }
    }
    return !document->rootFrame()->childFrames().isEmpty();
  };
  struct Case {
    const char* name;
    QString notes;
    bool page;
    bool shortened;
  };
  const QList<Case> cases = {
      {"at the cap, a page", "<b>" + QString(cap - 7, u'x') + "</b>", true, false},
      {"unbroken run past the cap", "<b>" + QString(cap + 1, u'x') + "</b>", false, true},
      {"16 MiB of paragraphs", QStringLiteral("<p>One &amp; two.</p>").repeated(16 * 1024 * 1024 / 20), false, true},
      {"lists nested as deep as allowed", QStringLiteral("<ul><li>x").repeated(8), true, false},
      {"lists nested deeper", QStringLiteral("<ul><li>x").repeated(9), false, false},
      {"tables nested as deep as allowed", QStringLiteral("<table><tr><td>x").repeated(2), true, false},
      {"tables nested deeper", QStringLiteral("<table><tr><td>x").repeated(3), false, false},
      {"too many table cells", "<table><tr>" + QStringLiteral("<td>x</td>").repeated(501) + "</tr></table>", false,
       false},
      {"too many elements", "<ul>" + QStringLiteral("<li>x</li>").repeated(2000) + "</ul>", false, false},
  };
  for (const Case& c : cases) {
    TendUpdateWindow* w = Show({Info("2.0", {{"ReleaseNotes", c.notes.toStdString()}})});
    // Long runs get invisible break opportunities.
    const QString shown = w->hvNotes->toPlainText().remove(QChar(0x200B));
    const QString note = TendLocale::kNotesShortenedMessage();
    QVERIFY2(isPage(w->hvNotes->document()) == c.page, c.name);
    QVERIFY2(shown.endsWith(note) == c.shortened, c.name);
    QVERIFY2(!shown.contains(u'<'), c.name);
    if (c.shortened) {
      QVERIFY2(shown.size() <= cap + 2 + note.size(), c.name);
      QVERIFY2(shown.startsWith(c.notes.startsWith("<p>") ? "One & two.\nOne & two.\n" : "xxxx"), c.name);
    }
    CloseAll();
  }
}
