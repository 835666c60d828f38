#include "FileUtils.h"

#include "Yield.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

namespace Tend {

namespace {

constexpr qint64 kHashChunkSize = 1000000;

QFileInfoList Children(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                    QDir::Name);
}

}  // namespace

QString TrueExecutableFile() {
  QString executable;
  if (QCoreApplication::instance()) {
    executable = QCoreApplication::applicationFilePath();
  } else {
    executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
  }
  return TrueExecutableFile(executable);
}

QString TrueExecutableFile(const QString& executablePath) {
  if (executablePath.isEmpty()) return QString();
  // Walk the path's text: the folders above need not be readable.
  QString folder = QFileInfo(executablePath).absolutePath();
  while (true) {
    const QFileInfo item(folder);
    const QString parent = item.absolutePath();
    if (item.fileName().compare(QStringLiteral("Contents"), Qt::CaseInsensitive) == 0) return parent;
    if (parent == folder || item.fileName().isEmpty()) return QString();
    folder = parent;
  }
}

bool IsWriteableRecursive(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo item(path);
  if (!item.exists()) return false;
  if (!item.isDir() || !item.isWritable()) return item.isWritable();

  QStringList folders{item.absoluteFilePath()};
  for (qsizetype i = 0; i < folders.size(); ++i) {
    const QFileInfoList children = Children(folders.at(i));
    for (const QFileInfo& child : children) {
      if (!child.isSymLink() && !child.isWritable()) return false;
      if (child.isDir() && !child.isSymLink()) folders.append(child.absoluteFilePath());
    }
    YieldToEventLoop();
  }
  return true;
}

void DeleteRecursive(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo item(path);
  if (item.isSymLink()) {
    QFile::remove(item.absoluteFilePath());
    return;
  }
  if (!item.exists() || !item.isWritable()) return;
  if (!item.isDir()) {
    QFile::remove(item.absoluteFilePath());
    return;
  }

  QStringList folders;
  QStringList files;
  for (const QFileInfo& child : Children(item.absoluteFilePath())) {
    if (child.isDir() && !child.isSymLink()) {
      folders.append(child.absoluteFilePath());
    } else {
      files.append(child.absoluteFilePath());
    }
  }
  for (const QString& folder : folders) DeleteRecursive(folder);
  for (const QString& file : files) QFile::remove(file);
  QDir().rmdir(item.absoluteFilePath());
}

QString GetTemporaryFolder() {
  // Created in one step with a unique name, so no other process can take the
  // name between choosing and creating it.
  QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/Tend-XXXXXX"));
  if (!dir.isValid()) return QString();
  dir.setAutoRemove(false);
  return dir.path();
}

QString HashOfFile(const QString& path) {
  if (path.isEmpty()) return QString();
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) return QString();

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash md5(QCryptographicHash::Md5);
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(kHashChunkSize);
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) return QString();
    md5.addData(chunk);
    YieldToEventLoop();
  }
  if (file.error() != QFileDevice::NoError) return QString();
  return QString::fromLatin1(md5.result().toHex());
}

}  // namespace Tend
