// Opens a workbook in the main window, converts one worksheet and saves a
// picture of each page. Used to look at the window without clicking through
// it (tools/screenshot.sh runs it under a virtual display).
//
//   vantorel-screenshot WORKBOOK SHEET_ROW OUTPUT_FOLDER

#include "Common.h"
#include "Main.h"
#include "StandardDialogs.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdio>

namespace {

bool Shoot(QWidget& window, const QString& path) {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    if (window.grab().save(path, "PNG")) {
        std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
        return true;
    }
    std::fprintf(stderr, "vantorel-screenshot: cannot write %s\n", qPrintable(path));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: vantorel-screenshot WORKBOOK SHEET_ROW OUTPUT_FOLDER\n");
        return 2;
    }
    const QString workbook = QString::fromLocal8Bit(argv[1]);
    const int row = QString::fromLocal8Bit(argv[2]).toInt();
    const QString out = QString::fromLocal8Bit(argv[3]);
    QDir().mkpath(out);

    // The user's own preferences stay untouched.
    QTemporaryDir prefs;
    Common::SetVersionStrings();
    Common::Ini = std::make_unique<OrvelPrefs>(Common::AppName, prefs.path());

    StandardDialogs dialogs;
    Main window(&dialogs);
    dialogs.SetParent(&window);
    window.show();

    if (!window.LoadWorkbook(workbook)) return 1;
    QTreeWidgetItem* item = window.lbWorksheets->topLevelItem(row);
    if (!item) {
        std::fprintf(stderr, "vantorel-screenshot: the workbook has no worksheet row %d\n", row);
        return 1;
    }
    item->setSelected(true);
    emit window.lbWorksheets->itemClicked(item, 0);
    bool ok = Shoot(window, QDir(out).filePath("file-page.png"));

    window.ConvertSheet(row);
    ok = Shoot(window, QDir(out).filePath("source-page.png")) && ok;

    Common::Ini.reset();
    return ok ? 0 : 1;
}
