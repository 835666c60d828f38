// The installed application as the end-to-end test drives it: the real
// application object, main window, update check and update window, with
// the user's button presses played from a script.
//
//   UpdateHarness <packet URL> <public key hex> <scenario> [CA certificate]
//
// A CA certificate file (PEM), when given, is trusted for TLS besides the
// system's.
//
// Scenarios: "install" presses "Install Update", then "Quit && Install";
// "fail-later" presses "Remind Me Later";
// "fail" waits for the window's error and presses "Try Later"; "stop"
// presses "Stop" once the download has made progress; "check" runs the
// check as the File menu does and leaves. The check at start-up is the main
// window's own. Every stage and message of the
// update window, every question and message shown, goes to standard output
// as one line starting with "E2E ".
//
// Started again with "--tend-success" or "--tend-fail" (by the installer's
// script), it appends its arguments to "launched.txt" beside its
// application folder and ends.

#include "App.h"
#include "Dialogs.h"
#include "Main.h"
#include "MenuBar1.h"
#include "TendUpdateWindow.h"
#include "Version.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

namespace {

void Say(const QString& line) {
  std::fprintf(stdout, "E2E %s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

class RecordingDialogs : public Dialogs {
 public:
  std::optional<QString> OpenTextFile(const QString&, const QString&, const QString&, const QString&) override {
    return std::nullopt;
  }
  std::optional<QString> SaveTextFile(const QString&, const QString&, const QString&) override { return std::nullopt; }
  void Message(const QString& text) override { Say("message " + text); }
  void Failure(const QString& text) override { Say("failure " + text); }
};

int RecordLaunch(int argc, char** argv) {
  // <folder>/Vantorel.app/Contents/<platform>/UpdateHarness
  QString self = QString::fromLocal8Bit(argv[0]);
  QDir dir = QFileInfo(self).absoluteDir();
  dir.cdUp();
  dir.cdUp();
  dir.cdUp();
  QFile record(dir.filePath(QStringLiteral("launched.txt")));
  if (!record.open(QIODevice::Append)) return 1;
  QByteArray line = "old";
  for (int i = 1; i < argc; ++i) line += ' ' + QByteArray(argv[i]);
  record.write(line + '\n');
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && QByteArray(argv[1]).startsWith("--tend-")) return RecordLaunch(argc, argv);
  if (argc < 4) return 2;

  App app(argc, argv);
  const QString packetUrl = QString::fromLocal8Bit(argv[1]);
  const QString publicKey = QString::fromLocal8Bit(argv[2]);
  const QString scenario = QString::fromLocal8Bit(argv[3]);

  if (argc > 4) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(tls.caCertificates() + QSslCertificate::fromPath(QString::fromLocal8Bit(argv[4])));
    QSslConfiguration::setDefaultConfiguration(tls);
  }

  RecordingDialogs dialogs;
  if (!App::Event_Open(dialogs)) return 3;
  vantorel::Main window(&dialogs);
  window.show();
  window.SetUpdateSource(packetUrl, publicKey);

  QString lastState;
  bool pressedInstall = false;
  bool pressedQuit = false;
  bool checked = false;
  bool sawWindow = false;

  QTimer script;
  script.setInterval(20);
  QObject::connect(&script, &QTimer::timeout, &app, [&] {
    // A question or message box: say what it asks and answer "Later" / OK.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      Say("question " + box->text() + " | " + box->informativeText());
      QAbstractButton* answer = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        if (button->text() == QLatin1String("Later") || box->buttonRole(button) == QMessageBox::AcceptRole)
          answer = button;
        if (button->text() == QLatin1String("Later")) break;
      }
      if (answer) answer->click();
      return;
    }
    TendUpdateWindow* update = TendUpdateWindow::Open();
    if (!update) {
      if (checked && (!sawWindow || scenario != QLatin1String("install"))) {
        Say(QStringLiteral("no update window"));
        script.stop();
        window.close();
      }
      return;
    }
    sawWindow = true;
    const QString state =
        QStringLiteral("stage %1 %2")
            .arg(qint64(update->CurrentStage()))
            .arg(update->lblInstallMessage->isVisible() ? update->lblInstallMessage->text() : update->lblMain->text());
    if (state != lastState) {
      Say(state);
      lastState = state;
    }
    switch (update->CurrentStage()) {
    case TendUpdateWindow::Stage::ChoosingUpdate:
      if (scenario == QLatin1String("fail-later")) {
        update->btnCancel->click();  // "Remind Me Later"
      } else if (!pressedInstall) {
        pressedInstall = true;
        update->btnOK->click();
      }
      break;
    case TendUpdateWindow::Stage::Installing:
      if (scenario == QLatin1String("stop") && update->pbProgress->value() > 0) {
        Say("download " + update->DownloadFile());
        Say("folder " + update->DeleteOnCancel().value(0));
        update->btnCancel->click();
      }
      break;
    case TendUpdateWindow::Stage::InstallReady:
      if (scenario == QLatin1String("install") && !pressedQuit) {
        pressedQuit = true;
        Say("unpacked " + update->Initiater()->ReplacementAppFolder);
        update->btnOK->click();  // quits
      } else if (scenario != QLatin1String("install")) {
        update->btnCancel->click();
      }
      break;
    case TendUpdateWindow::Stage::Failed:
      update->btnCancel->click();  // "Try Later"
      break;
    case TendUpdateWindow::Stage::Cancelled: break;
    }
  });

  // The main window's opening has asked for the check at start-up; the
  // "check" scenario asks once more from the menu's handler.
  QObject::connect(&window, &vantorel::Main::UpdateCheckFinished, &app, [&](bool onDemand) {
    if (onDemand || scenario != QLatin1String("check")) checked = true;
  });
  QTimer::singleShot(0, &app, [&] {
    Say("version " + Tend::AppVersionString());
    script.start();
    if (scenario == QLatin1String("check")) window.CheckForUpdates(true);
  });

  const int status = app.exec();
  Say(QStringLiteral("quit"));
  return status;
}
