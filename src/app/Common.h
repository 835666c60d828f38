#pragma once

#include "OrvelPrefs.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// Values shared by the whole program.
namespace Common {

inline const QString AppName = QStringLiteral("Vantorel");

// "Version 1.0.3" and "V1.0" for version 1.0.3; set once at start-up.
extern QString LVersion;
extern QString SVersion;
// The one preferences store; created at start-up.
extern std::unique_ptr<vantorel::OrvelPrefs> Ini;

QString LongVersion(int major, int minor, int patch);
QString ShortVersion(int major, int minor);
// Sets LVersion and SVersion from the version the program was built with.
void SetVersionStrings();

// Moves and sizes `window` to the geometry kept under "MainWindow" (Top,
// Left, Height, Width); a missing or 0 item leaves that value alone. A place
// kept from another screen layout is brought back on screen (KeepOnScreen).
void GetControls(QWidget& window);
// `frame` unchanged when at least a quarter of it lies on one of `screens`;
// otherwise moved onto `primary` (and made smaller only where it does not
// fit there).
QRect KeepOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primary);
// Keeps the geometry of `window` (Top, Left, Width, Height) and writes the
// preferences file. Returns false when the file could not be written.
bool SetControls(QWidget& window);

// The workbooks opened last, newest first, and the folder the Open dialog
// starts in; kept under "Files" ("Recent", "LastFolder").
inline constexpr int kRecentLimit = 10;
QStringList RecentFiles();
QString LastFolder();
// `path` goes first in the recent list (once), and its folder becomes the
// last folder. Both write the preferences file at once.
void NoteOpened(const QString& path);
void ForgetRecent(const QString& path);

}  // namespace Common
