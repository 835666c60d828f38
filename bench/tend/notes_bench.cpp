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

QString Repeated(const QString& piece, qsizetype size) { return piece.repeated(size / piece.size()); }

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
  // Just under the cap for a page: markup that the toolkit nests.
  cases.append(
      {QStringLiteral("nested-lists-256k"), [] { return Repeated(QStringLiteral("<ul><li>x"), 256 * kKiB - 1); }});
  cases.append({QStringLiteral("nested-tables-256k"),
                [] { return Repeated(QStringLiteral("<table><tr><td>x"), 256 * kKiB - 1); }});
  // As many elements as a page may have, in the shapes the toolkit lays out
  // slowest, and nested as deep as a page may nest.
  for (int n : {1000, 2000, 4000}) {
    const QString count = QString::number(n);
    cases.append({"list-items-" + count, [n] { return "<ul>" + QStringLiteral("<li>x</li>").repeated(n) + "</ul>"; }});
    cases.append({"table-cells-" + count,
                  [n] { return "<table><tr>" + QStringLiteral("<td>x</td>").repeated(n) + "</tr></table>"; }});
    cases.append({"nested-lists-8-" + count, [n] {
                    return QStringLiteral("<ul><li>x").repeated(8) + QStringLiteral("<li>y</li>").repeated(n - 8);
                  }});
    cases.append({"nested-tables-8-" + count, [n] {
                    return QStringLiteral("<table><tr><td>x").repeated(8) + QStringLiteral("<p>y</p>").repeated(n - 24);
                  }});
    cases.append({"tags-" + count, [n] { return QStringLiteral("<b>x</b> ").repeated(n); }});
    for (int depth : {2, 3, 4}) {
      cases.append({QStringLiteral("nested-tables-%1-%2").arg(depth).arg(n), [n, depth] {
                      return QStringLiteral("<table><tr><td>x").repeated(depth) +
                             QStringLiteral("<p>y</p>").repeated(n - 3 * depth);
                    }});
    }
  }
  // The heaviest pages still shown as pages: as many elements and as deep
  // as allowed, the rest of the size filled with words.
  const QString words120 = PlainWords(120).left(120);
  cases.append({QStringLiteral("worst-lists"), [words120] {
                  return QStringLiteral("<ul><li>x").repeated(8) + ("<li>" + words120 + "</li>").repeated(1990);
                }});
  cases.append({QStringLiteral("worst-tables"), [words120] {
                  return QStringLiteral("<table><tr><td>x").repeated(2) + ("<td>" + words120 + "</td>").repeated(498);
                }});
  cases.append({QStringLiteral("worst-table-rows"), [words120] {
                  return QStringLiteral("<table><tr><td>x").repeated(2) +
                         ("<tr><td>" + words120 + "</td></tr>").repeated(498);
                }});
  cases.append({QStringLiteral("pre-256k"), [] { return "<pre>" + Unbroken(256 * kKiB - 20) + "</pre>"; }});
  cases.append({QStringLiteral("pre-lines-256k"),
                [] { return "<pre>" + (Unbroken(200) + "\n").repeated(256 * kKiB / 201) + "</pre>"; }});
  cases.append({QStringLiteral("images-2000"),
                [] { return QStringLiteral("<img src='a.png' width=60 height=60>").repeated(1999); }});
  cases.append({QStringLiteral("big-font-2000"),
                [] { return QStringLiteral("<font size=7>wide words here</font> ").repeated(1999); }});
  for (int depth : {1, 2, 3}) {
    for (int cells : {250, 500, 1000}) {
      cases.append({QStringLiteral("cells-%1-%2").arg(depth).arg(cells), [words120, depth, cells] {
                      return QStringLiteral("<table><tr><td>x").repeated(depth) +
                             ("<td>" + words120 + "</td>").repeated(cells);
                    }});
    }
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
