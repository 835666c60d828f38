// Times the update window showing release notes of various sizes and
// shapes: from ChooseUpdate until the window has laid out and painted the
// notes once, as a user would first see them. Prints milliseconds.
//
//   notes_bench [case ...]      (no argument: every case)

#include "TendNotesViewer.h"
#include "TendUpdateWindow.h"
#include "UnpackedApplication.h"
#include "UpdateInformation.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>

namespace {

constexpr qsizetype kKiB = 1024;

QString Unbroken(qsizetype size) { return QString(size, u'x'); }

QString Paragraphs(qsizetype size) {
  const QString paragraph = QStringLiteral(
      "<p>Fixed a crash when a worksheet holds <b>merged</b> cells across "
      "the whole width; the <i>style</i> names are shorter now.</p>\n");
  QString notes;
  notes.reserve(size + paragraph.size());
  while (notes.size() < size) notes += paragraph;
  return notes;
}

QString PlainWords(qsizetype size) {
  const QString words = QStringLiteral("release notes without any markup at all, just words and more words ");
  QString notes;
  notes.reserve(size + words.size());
  while (notes.size() < size) notes += words;
  return notes;
}

struct Case {
  QString name;
  std::function<QString()> notes;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QList<Case> cases;
  for (qsizetype kib : {64, 256, 512, 1024, 4096, 16384}) {
    cases.append({QStringLiteral("unbroken-%1k").arg(kib), [kib] { return Unbroken(kib * kKiB); }});
    cases.append({QStringLiteral("paragraphs-%1k").arg(kib), [kib] { return Paragraphs(kib * kKiB); }});
    cases.append({QStringLiteral("words-%1k").arg(kib), [kib] { return PlainWords(kib * kKiB); }});
  }
  QStringList wanted;
  for (int i = 1; i < argc; ++i) wanted.append(QString::fromLocal8Bit(argv[i]));

  std::printf("%-18s %10s %12s\n", "notes", "chars", "ms to shown");
  for (const Case& c : cases) {
    if (!wanted.isEmpty() && !wanted.contains(c.name)) continue;
    const QString notes = c.notes();
    nlohmann::ordered_json data = {{"AppName", "Vantorel"}, {"Version", "99.0"}, {"ReleaseNotes", notes.toStdString()}};
    data[Tend::PlatformFolderName() == "MacOS" ? "MacBinary" : "LinuxBinary"] = {
        {"URL", "https://example.org/Vantorel.zip"},
        {"Hash", "0123456789abcdef0123456789abcdef"},
        {"ExecutableName", "Vantorel"}};
    QList<std::shared_ptr<Tend::UpdateInformation>> updates{std::make_shared<Tend::UpdateInformation>(data)};

    QElapsedTimer timer;
    timer.start();
    TendUpdateWindow* window = TendUpdateWindow::Shared();
    window->ChooseUpdate(nullptr, updates);
    QApplication::processEvents();
    const QPixmap shot = window->grab();  // lays out and paints what shows
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-18s %10lld %12.1f\n", qPrintable(c.name), static_cast<long long>(notes.size()), ms);
    std::fflush(stdout);
    window->close();
    QApplication::processEvents();
  }
  return 0;
}
