#include "FileUtils.h"

#include "Yield.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Tend {

namespace {

constexpr qint64 kHashChunkSize = 1000000;

QFileInfoList Children(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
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

namespace {

QString DigestOfFile(const QString& path, QCryptographicHash::Algorithm algorithm) {
  if (path.isEmpty()) return QString();
  const QFileInfo info(path);
  if (!info.isFile() || !info.isReadable()) return QString();

  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash digest(algorithm);
  while (!file.atEnd()) {
    const QByteArray chunk = file.read(kHashChunkSize);
    if (chunk.isEmpty() && file.error() != QFileDevice::NoError) return QString();
    digest.addData(chunk);
    YieldToEventLoop();
  }
  if (file.error() != QFileDevice::NoError) return QString();
  return QString::fromLatin1(digest.result().toHex());
}

}  // namespace

QString HashOfFile(const QString& path) { return DigestOfFile(path, QCryptographicHash::Md5); }

QString SHA256OfFile(const QString& path) { return DigestOfFile(path, QCryptographicHash::Sha256); }

bool IsPlainFileName(const QString& name) {
  if (name.isEmpty() || name == u"." || name == u"..") return false;
  if (name.toUtf8().size() > 255) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

bool CreateFileExclusively(const QString& path, QFile& file, QString* error) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    if (error) *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    if (error) *error = file.errorString();
    ::close(fd);
    ::unlink(native.constData());
    return false;
  }
  return true;
}

}  // namespace Tend
