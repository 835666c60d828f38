#include "UpdateRecovery.h"

#include "FileUtils.h"
#include "UpdateInitiater.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace Tend {

namespace {

// "Vantorel-20261213120000.app" was "Vantorel.app" (the ".app" in any case).
const QRegularExpression& RenamedPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(.+)-\d{14}\.app$)"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& StagingPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^\.(.+)\.update-[A-Za-z0-9]{6}$)"));
  return pattern;
}

// The name without its first ".app", as the script forms the renamed name.
QString BaseName(const QString& name) {
  QString base = name;
  const qsizetype at = base.indexOf(QStringLiteral(".app"), 0, Qt::CaseInsensitive);
  if (at >= 0) base.remove(at, 4);
  return base;
}

bool Exists(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

}  // namespace

Recovery RecoverInterruptedUpdate(const QString& appFolder, int inUseSeconds) {
  Recovery recovery;
  if (appFolder.isEmpty()) return recovery;
  const QFileInfo running(appFolder);
  const QString parent = running.absolutePath();
  const QString runningName = running.fileName();
  const QDir dir(parent);
  const QStringList items =
      dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);

  // The installed name: the running folder's own, or, when this is an old
  // folder the script renamed, the name it had.
  QString installedName = runningName;
  const QRegularExpressionMatch renamed = RenamedPattern().match(runningName);
  QStringList staging;
  for (const QString& item : items) {
    const QRegularExpressionMatch match = StagingPattern().match(item);
    if (!match.hasMatch()) continue;
    const QString name = match.captured(1);
    if (name == runningName ||
        (renamed.hasMatch() && BaseName(name).compare(renamed.captured(1), Qt::CaseInsensitive) == 0)) {
      if (name != runningName) installedName = name;
      staging.append(dir.filePath(item));
    }
  }
  if (renamed.hasMatch() && installedName == runningName) installedName = renamed.captured(1) + QStringLiteral(".app");

  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (const QString& folder : std::as_const(staging)) {
    // A script that is swapping right now keeps its folder fresh.
    if (QFileInfo(folder).lastModified().toUTC().secsTo(now) < inUseSeconds) return recovery;
  }

  const QString installed = dir.filePath(installedName);
  if (!Exists(installed)) {
    // The newest complete folder: the new version when its copy was
    // finished, else the newest old one (the date in the name orders them).
    for (const QString& folder : std::as_const(staging)) {
      const QString copy = QDir(folder).filePath(installedName);
      if (QFileInfo::exists(QDir(folder).filePath(UpdateInitiater::StagingReadyMarker())) && QFileInfo(copy).isDir() &&
          QDir().rename(copy, installed)) {
        recovery.restored = installed;
        break;
      }
    }
    if (recovery.restored.isEmpty()) {
      QStringList old;
      for (const QString& item : items) {
        const QRegularExpressionMatch match = RenamedPattern().match(item);
        if (match.hasMatch() && match.captured(1).compare(BaseName(installedName), Qt::CaseInsensitive) == 0 &&
            QFileInfo(dir.filePath(item)).isDir()) {
          old.append(item);
        }
      }
      std::sort(old.begin(), old.end(), [](const QString& a, const QString& b) { return a.right(18) < b.right(18); });
      if (!old.isEmpty() && QDir().rename(dir.filePath(old.last()), installed)) recovery.restored = installed;
    }
  }

  for (const QString& folder : std::as_const(staging)) {
    DeleteRecursive(folder);
    if (!Exists(folder)) recovery.removed.append(folder);
  }
  return recovery;
}

}  // namespace Tend
