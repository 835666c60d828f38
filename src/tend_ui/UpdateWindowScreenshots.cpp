// Pictures of the update window in each of its main stages, with scripted
// download and unpacking events. Used to look at the window without a
// server (tools/update-window-screenshots.sh runs it under a virtual
// display).
//
//   update-window-screenshots OUTPUT_FOLDER

#include "TendUpdateWindow.h"
#include "UnpackedApplication.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "ZipShell.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

bool Shoot(QWidget& window, const QString& path) {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  if (window.grab().save(path, "PNG")) {
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
    return true;
  }
  std::fprintf(stderr, "update-window-screenshots: cannot write %s\n", qPrintable(path));
  return false;
}

std::shared_ptr<Tend::UpdateInformation> Release(const char* version, const char* notes, const QByteArray& archive) {
  nlohmann::ordered_json data = {
      {"AppName", "Vantorel"},
      {"Version", version},
      {"ReleaseNotes", notes},
  };
  data[Tend::PlatformFolderName() == QLatin1String("MacOS") ? "MacBinary" : "LinuxBinary"] = {
      {"URL", "http://127.0.0.1:9/Vantorel.zip"},
      {"Hash", QCryptographicHash::hash(archive, QCryptographicHash::Md5).toHex().toStdString()},
      {"ExecutableName", "Vantorel"}};
  return std::make_shared<Tend::UpdateInformation>(data);
}

QImage Picture() {
  QImage image(148, 148, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x20, 0x60, 0xC0));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QRect(14, 14, 120, 120));
  painter.setBrush(Qt::white);
  painter.drawPolygon(QPolygon({{50, 45}, {50, 105}, {105, 75}}));
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: update-window-screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(out.path());
  QTemporaryDir prefs;
  const QByteArray archive = "archive";

  auto checker = Tend::UpdateChecker::Create(prefs.path());
  checker->DefaultImage = Picture();
  QList<std::shared_ptr<Tend::UpdateInformation>> updates = {
      Release("1.2", "<p>Small fixes.</p>", archive),
      Release("2.0",
              "<h3>Vantorel 2.0</h3><ul><li>Faster conversion of large worksheets.</li>"
              "<li>Conditional formats with several rules.</li></ul>"
              "<p>See <a href='https://example.org/notes' target='_blank'>the full notes</a>.</p>",
              archive),
      Release("1.5", "", archive)};

  // The installation the update would replace.
  QTemporaryDir installed;
  const auto makeApp = [](const QString& folder) {
    const QString bin = folder + "/Vantorel.app/Contents/" + Tend::PlatformFolderName();
    QDir().mkpath(bin);
    QFile exe(bin + "/Vantorel");
    if (exe.open(QIODevice::WriteOnly)) exe.write("#!/bin/sh\n");
    exe.close();
    exe.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  makeApp(installed.path());

  TendUpdateWindow* window = TendUpdateWindow::Shared();
  window->SetInstallTarget({installed.filePath("Vantorel.app"), QStringLiteral("Vantorel"), QStringLiteral("1.0"), 0});
  window->ChooseUpdate(checker, updates);
  bool ok = Shoot(*window, out.filePath("update-0-choosing.png"));

  // Installing, half-way through a scripted download.
  window->btnOK_Action();
  window->hsSocket->Disconnect();
  window->tmrTimeout->stop();
  window->hsSocket_ReceiveProgress(1250000, 2500000);
  window->tmrTimeout->stop();
  ok = Shoot(*window, out.filePath("update-1-downloading.png")) && ok;

  // Ready to install, after a scripted unpacking.
  QFile file(window->DownloadFile());
  if (file.open(QIODevice::WriteOnly)) file.write(archive);
  file.close();
  window->hsSocket_DownloadComplete(QString(), 200, {}, window->DownloadFile());
  window->shZipper->Close();  // the bytes are no archive: the unpacking is scripted instead
  const QString folder = window->DeleteOnCancel().value(0) + "/unpacked";
  makeApp(folder);
  window->shZipper_DecompressCompleted(window->DownloadFile(), folder);
  ok = Shoot(*window, out.filePath("update-2-ready.png")) && ok;

  // Failed: the error stage as a socket error leaves it.
  window->hsSocket_Error(102);
  ok = Shoot(*window, out.filePath("update-3-failed.png")) && ok;

  // Failed while preparing the installation: the installed folder went.
  QDir(installed.filePath("Vantorel.app")).removeRecursively();
  QTemporaryDir again;
  makeApp(again.path());
  window->shZipper_DecompressCompleted(QString(), again.path());
  ok = Shoot(*window, out.filePath("update-4-cannot-install.png")) && ok;
  window->Cancel();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // Release notes too long to show as a page.
  QList<std::shared_ptr<Tend::UpdateInformation>> longNotes = {Release(
      "3.0",
      ("<p>" + QString(300 * 1024 / 60, u'x').replace(QStringLiteral("xxxxx"), QStringLiteral("word ")) + "</p>")
          .repeated(60)
          .toUtf8()
          .constData(),
      archive)};
  window = TendUpdateWindow::Shared();
  window->ChooseUpdate(checker, longNotes);
  ok = Shoot(*window, out.filePath("update-5-long-notes.png")) && ok;
  window->Cancel();
  return ok ? 0 : 1;
}
