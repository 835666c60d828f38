#include "Common.h"

#include "VantorelVersion.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <climits>

namespace Common {

QString LVersion;
QString SVersion;
std::unique_ptr<vantorel::OrvelPrefs> Ini;

namespace {
const QString kHeader = QStringLiteral("MainWindow");
const QString kFiles = QStringLiteral("Files");
const QString kRecent = QStringLiteral("Recent");
const QString kLastFolder = QStringLiteral("LastFolder");

// Unlike the window's place, kept when the window closes, the recent files
// are written at once on purpose: a session that ends without the window
// closing (a logout, a kill) must not lose them.
void SaveFileList() {
    if (!Ini->SaveData()) qWarning("%s", qPrintable(Ini->LastError()));
}

int ToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }
}  // namespace

QString LongVersion(int major, int minor, int patch) {
    return QStringLiteral("Version %1.%2.%3").arg(major).arg(minor).arg(patch);
}

QString ShortVersion(int major, int minor) { return QStringLiteral("V%1.%2").arg(major).arg(minor); }

void SetVersionStrings() {
    LVersion = LongVersion(VANTOREL_VERSION_MAJOR, VANTOREL_VERSION_MINOR, VANTOREL_VERSION_PATCH);
    SVersion = ShortVersion(VANTOREL_VERSION_MAJOR, VANTOREL_VERSION_MINOR);
}

QRect KeepOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primary) {
    const auto area = [](const QRect& r) { return r.isEmpty() ? 0LL : static_cast<long long>(r.width()) * r.height(); };
    for (const QRect& screen : screens)
        if (4 * area(frame & screen) >= area(frame)) return frame;
    if (primary.isEmpty()) return frame;
    QRect moved = frame;
    moved.setWidth(std::min(frame.width(), primary.width()));
    moved.setHeight(std::min(frame.height(), primary.height()));
    moved.moveLeft(std::clamp(frame.left(), primary.left(), primary.right() - moved.width() + 1));
    moved.moveTop(std::clamp(frame.top(), primary.top(), primary.bottom() - moved.height() + 1));
    return moved;
}

void GetControls(QWidget& window) {
    if (!Ini) return;
    struct OnScreen {
        // Runs however the restore ends.
        QWidget& window;
        ~OnScreen() {
            const QScreen* primary = QGuiApplication::primaryScreen();
            if (!primary) return;
            QList<QRect> screens;
            for (const QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
            const QRect g = window.geometry();
            const QRect kept = KeepOnScreen(g, screens, primary->availableGeometry());
            if (kept != g) window.setGeometry(kept);
        }
    } onScreen{window};
    for (const char* key : {"Top", "Left", "Height", "Width"}) {
        std::int64_t value = 0;
        const vantorel::Result read = Ini->ReadInteger(kHeader, QLatin1String(key), value);
        if (read.status == vantorel::Result::Status::NotFound) continue;
        // A value of the wrong kind in the file: keep what was applied so far.
        if (!read) return;
        if (value == 0) continue;
        QRect g = window.geometry();
        const int v = ToInt(value);
        switch (key[0]) {
        case 'T': g.moveTop(v); break;
        case 'L': g.moveLeft(v); break;
        case 'H': g.setHeight(v); break;
        default: g.setWidth(v); break;
        }
        window.setGeometry(g);
    }
}

bool SetControls(QWidget& window) {
    if (!Ini) return false;
    const QRect g = window.geometry();
    Ini->SetIntegerValue(kHeader, QStringLiteral("Top"), g.top());
    Ini->SetIntegerValue(kHeader, QStringLiteral("Left"), g.left());
    Ini->SetIntegerValue(kHeader, QStringLiteral("Width"), g.width());
    Ini->SetIntegerValue(kHeader, QStringLiteral("Height"), g.height());
    return Ini->SaveData();
}

QStringList RecentFiles() {
    QStringList files;
    if (Ini) Ini->ReadStringList(kFiles, kRecent, files);
    return files.mid(0, kRecentLimit);
}

QString LastFolder() { return Ini ? Ini->StringValue(kFiles, kLastFolder, QString()) : QString(); }

void NoteOpened(const QString& path) {
    if (!Ini) return;
    const QString file = QFileInfo(path).absoluteFilePath();
    QStringList files = RecentFiles();
    files.removeAll(file);
    files.prepend(file);
    Ini->SetStringListValue(kFiles, kRecent, files.mid(0, kRecentLimit));
    Ini->SetStringValue(kFiles, kLastFolder, QFileInfo(file).absolutePath());
    SaveFileList();
}

void ForgetRecent(const QString& path) {
    if (!Ini) return;
    QStringList files = RecentFiles();
    files.removeAll(path);
    Ini->SetStringListValue(kFiles, kRecent, files);
    SaveFileList();
}

}  // namespace Common
