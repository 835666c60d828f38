// Opens a workbook in the main window, converts one worksheet and saves a
// picture of each page, of the file button's tooltip and of every message
// the window shows on the way. Used to look at the window without clicking through
// it (tools/screenshot.sh runs it under a virtual display).
//
//   vantorel-screenshot WORKBOOK SHEET_ROW OUTPUT_FOLDER

#include "Common.h"
#include "Main.h"
#include "StandardDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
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

// Takes a picture of every message box the window shows, then closes it.
void ShootMessages(const QString& folder) {
    static int count = 0;
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [folder] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        Shoot(*box, QDir(folder).filePath(QStringLiteral("message-%1.png").arg(++count)));
        box->accept();
    });
    timer->start(100);
}

// The screen around `window` while the file button's tooltip shows.
bool ShootTooltip(vantorel::Main& window, const QString& path) {
    const QPoint at = window.btnGetFile->mapToGlobal(window.btnGetFile->rect().center());
    QToolTip::showText(at, window.btnGetFile->toolTip(), window.btnGetFile);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const QRect area = window.frameGeometry().adjusted(-40, -40, 120, 40);
    const QPixmap shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QToolTip::hideText();
    if (shot.save(path, "PNG")) {
        std::printf("%s\n", qPrintable(QDir::toNativeSeparators(path)));
        return true;
    }
    std::fprintf(stderr, "vantorel-screenshot: cannot write %s\n", qPrintable(path));
    return false;
}

}  // namespace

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
    Common::Ini = std::make_unique<vantorel::OrvelPrefs>(Common::AppName, prefs.path());

    StandardDialogs dialogs;
    vantorel::Main window(&dialogs);
    dialogs.SetParent(&window);
    window.show();

    ShootMessages(out);
    if (!window.LoadWorkbook(workbook)) {
        // The reason was shown (and taken); the page as the user sees it then.
        const bool shot = Shoot(window, QDir(out).filePath("file-page.png"));
        Common::Ini.reset();
        return shot ? 0 : 1;
    }
    bool ok = ShootTooltip(window, QDir(out).filePath("tooltip.png"));
    QTreeWidgetItem* item = window.lbWorksheets->topLevelItem(row);
    if (!item) {
        std::fprintf(stderr, "vantorel-screenshot: the workbook has no worksheet row %d\n", row);
        return 1;
    }
    item->setSelected(true);
    emit window.lbWorksheets->itemClicked(item, 0);
    ok = Shoot(window, QDir(out).filePath("file-page.png")) && ok;

    window.ConvertSheet(row);
    ok = Shoot(window, QDir(out).filePath("source-page.png")) && ok;

    Common::Ini.reset();
    return ok ? 0 : 1;
}
