#include "UnpackedApplication.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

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

QString BundleExecutableName(const QString& appFolder) {
  QFile plist(appFolder + QStringLiteral("/Contents/Info.plist"));
  // A property list is small; a larger file is not read.
  constexpr qint64 kMaxPlistBytes = 1 << 20;
  if (!QFileInfo(plist.fileName()).isSymLink() && QFileInfo(plist.fileName()).isFile() &&
      plist.size() <= kMaxPlistBytes && plist.open(QIODevice::ReadOnly)) {
    // <dict> ... <key>CFBundleExecutable</key><string>NAME</string> ...
    QXmlStreamReader xml(&plist);
    int depth = 0;
    bool wanted = false;
    while (!xml.atEnd()) {
      const QXmlStreamReader::TokenType token = xml.readNext();
      if (token == QXmlStreamReader::EndElement) --depth;
      if (token != QXmlStreamReader::StartElement) continue;
      ++depth;
      // Only the top dictionary's own keys count (plist > dict > key).
      if (depth != 3) continue;
      if (xml.name() == u"key") {
        wanted = xml.readElementText().trimmed() == u"CFBundleExecutable";
        --depth;
      } else if (wanted && xml.name() == u"string") {
        const QString name = xml.readElementText().trimmed();
        --depth;
        if (!name.isEmpty()) return name;
        wanted = false;
      } else {
        wanted = false;
      }
    }
  }
  QString name = QFileInfo(appFolder).fileName();
  if (name.endsWith(QStringLiteral(".app"), Qt::CaseInsensitive)) name.chop(4);
  return name;
}

QString FindUnpackedApplication(const QString& containingFolder, const QString& givenName, QString* why,
                                QString* executable) {
  if (!givenName.isEmpty() && !IsPlainFileName(givenName)) {
    return Refuse(why, QStringLiteral("not a plain file name: %1").arg(givenName));
  }
  const QFileInfo folder(containingFolder);
  if (containingFolder.isEmpty() || !folder.isDir() || folder.isSymLink()) {
    return Refuse(why, QStringLiteral("no unpacked folder: %1").arg(containingFolder));
  }

  QString app;
  const QFileInfoList items =
      QDir(containingFolder)
          .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& item : items) {
    if (item.fileName().startsWith(u'.') || item.fileName().startsWith(u'_')) continue;
    if (!app.isEmpty()) return Refuse(why, QStringLiteral("more than one item in the archive"));
    if (!item.isDir() || item.isSymLink()) {
      return Refuse(why, QStringLiteral("not a folder: %1").arg(item.fileName()));
    }
    app = item.absoluteFilePath();
  }
  if (app.isEmpty()) return Refuse(why, QStringLiteral("the archive holds no application folder"));
  // A macOS record may leave the name out: the folder declares it.
  const QString executableName = givenName.isEmpty() ? BundleExecutableName(app) : givenName;
  if (!IsPlainFileName(executableName)) {
    return Refuse(why, QStringLiteral("not a plain file name: %1").arg(executableName));
  }

  // Each step is checked without following links: a link could point the
  // installer at something outside the unpacked folder.
  QString path = app;
  for (const QString& step : {QStringLiteral("Contents"), PlatformFolderName()}) {
    path += u'/' + step;
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir()) return Refuse(why, QStringLiteral("no folder %1").arg(path));
  }
  const QFileInfo program(path + u'/' + executableName);
  if (program.isSymLink() || !program.isFile()) {
    return Refuse(why, QStringLiteral("no executable file %1").arg(program.filePath()));
  }
  if (!program.permission(QFileDevice::ExeOwner)) {
    return Refuse(why, QStringLiteral("not executable: %1").arg(program.filePath()));
  }
  if (executable) *executable = executableName;
  return app;
}

}  // namespace Tend
