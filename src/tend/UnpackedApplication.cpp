#include "UnpackedApplication.h"

#include <QDir>
#include <QFileInfo>

namespace Tend {

QString PlatformFolderName() {
#if defined(Q_OS_MACOS)
  return QStringLiteral("MacOS");
#else
  return QStringLiteral("Linux");
#endif
}

namespace {

QString Refuse(QString* why, const QString& reason) {
  if (why) *why = reason;
  return QString();
}

bool IsPlainFileName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(QChar(0));
}

}  // namespace

QString FindUnpackedApplication(const QString& containingFolder, const QString& executableName, QString* why) {
  if (!IsPlainFileName(executableName)) return Refuse(why, QStringLiteral("not a plain file name: %1").arg(executableName));
  const QFileInfo folder(containingFolder);
  if (containingFolder.isEmpty() || !folder.isDir() || folder.isSymLink()) {
    return Refuse(why, QStringLiteral("no unpacked folder: %1").arg(containingFolder));
  }

  QString app;
  const QFileInfoList items = QDir(containingFolder).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& item : items) {
    if (item.fileName().startsWith(u'.') || item.fileName().startsWith(u'_')) continue;
    if (!app.isEmpty()) return Refuse(why, QStringLiteral("more than one item in the archive"));
    if (!item.isDir() || item.isSymLink()) {
      return Refuse(why, QStringLiteral("not a folder: %1").arg(item.fileName()));
    }
    app = item.absoluteFilePath();
  }
  if (app.isEmpty()) return Refuse(why, QStringLiteral("the archive holds no application folder"));

  // Each step is checked without following links: a link could point the
  // installer at something outside the unpacked folder.
  QString path = app;
  for (const QString& step : {QStringLiteral("Contents"), PlatformFolderName()}) {
    path += u'/' + step;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) return Refuse(why, QStringLiteral("no folder %1").arg(path));
  }
  const QFileInfo executable(path + u'/' + executableName);
  if (executable.isSymLink() || !executable.isFile()) {
    return Refuse(why, QStringLiteral("no executable file %1").arg(executable.filePath()));
  }
  if (!executable.permission(QFileDevice::ExeOwner)) {
    return Refuse(why, QStringLiteral("not executable: %1").arg(executable.filePath()));
  }
  return app;
}

}  // namespace Tend
