#include "ZipArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace Tend::ZipArchive {

namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using ReadArchive = std::unique_ptr<archive, ReadDeleter>;
using WriteArchive = std::unique_ptr<archive, WriteDeleter>;
using Entry = std::unique_ptr<archive_entry, EntryDeleter>;

constexpr size_t kBlockSize = 64 * 1024;

bool Cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

Outcome Fail(const QString& why) { return Outcome{false, why}; }

QString ArchiveError(archive* a) {
  const char* text = archive_error_string(a);
  return text ? QString::fromLocal8Bit(text) : QStringLiteral("unknown archive error");
}

ReadArchive OpenForReading(const QString& zipFile, QString* why) {
  ReadArchive a(archive_read_new());
  archive_read_support_format_zip(a.get());
  archive_read_support_filter_none(a.get());
  const QByteArray name = QFile::encodeName(zipFile);
  if (archive_read_open_filename(a.get(), name.constData(), 10240) != ARCHIVE_OK) {
    if (why) *why = QStringLiteral("cannot open %1: %2").arg(zipFile, ArchiveError(a.get()));
    return nullptr;
  }
  return a;
}

QString EntryPath(archive_entry* e) {
  if (const char* utf8 = archive_entry_pathname_utf8(e)) return QString::fromUtf8(utf8);
  if (const char* raw = archive_entry_pathname(e)) return QString::fromLocal8Bit(raw);
  return QString();
}

QString EntryLinkTarget(archive_entry* e) {
  if (const char* utf8 = archive_entry_symlink_utf8(e)) return QString::fromUtf8(utf8);
  if (const char* raw = archive_entry_symlink(e)) return QString::fromLocal8Bit(raw);
  return QString();
}

// A relative path split into its components; "." and empty components are
// dropped. Refuses what could leave the destination.
bool SplitSafePath(const QString& path, QStringList* parts, QString* why) {
  if (path.isEmpty()) {
    *why = QStringLiteral("an entry without a name");
    return false;
  }
  if (path.startsWith(u'/')) {
    *why = QStringLiteral("absolute path: %1").arg(path);
    return false;
  }
  if (path.contains(u'\\')) {
    *why = QStringLiteral("backslash in path: %1").arg(path);
    return false;
  }
  if (path.contains(QChar(0))) {
    *why = QStringLiteral("NUL in path");
    return false;
  }
  parts->clear();
  for (const QString& part : path.split(u'/')) {
    if (part.isEmpty() || part == u".") continue;
    if (part == u"..") {
      *why = QStringLiteral("\"..\" in path: %1").arg(path);
      return false;
    }
    parts->append(part);
  }
  if (parts->isEmpty()) {
    *why = QStringLiteral("an entry without a name: %1").arg(path);
    return false;
  }
  return true;
}

struct Checked {
  QString path;  // components joined by "/"
  mode_t type = 0;
  QString linkTarget;
};

// The checks of one header that need no other entry.
bool CheckHeader(archive_entry* e, Checked* out, QString* why) {
  const QString path = EntryPath(e);
  QStringList parts;
  if (!SplitSafePath(path, &parts, why)) return false;
  if (archive_entry_hardlink(e) || archive_entry_hardlink_utf8(e)) {
    *why = QStringLiteral("hard link: %1").arg(path);
    return false;
  }
  const mode_t type = archive_entry_filetype(e);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    *why = QStringLiteral("device, FIFO or socket: %1").arg(path);
    return false;
  }
  if (archive_entry_mode(e) & (S_ISUID | S_ISGID)) {
    *why = QStringLiteral("setuid or setgid bit: %1").arg(path);
    return false;
  }
  out->path = parts.join(u'/');
  out->type = type;
  out->linkTarget.clear();
  if (type == AE_IFLNK) {
    out->linkTarget = EntryLinkTarget(e);
    if (out->linkTarget.isEmpty()) {
      *why = QStringLiteral("symbolic link without a target: %1").arg(path);
      return false;
    }
  }
  return true;
}

// Checks that need the whole list: duplicates, paths under links, and link
// targets that leave the tree. A link target is followed by its text; a
// target that passes through another link of the archive is refused, since
// its meaning would then depend on that link.
bool CheckTree(const std::vector<Checked>& entries, QString* why) {
  QSet<QString> links;
  QSet<QString> files;
  QSet<QString> folders;
  for (const Checked& c : entries) {
    if (c.type == AE_IFDIR) {
      if (files.contains(c.path) || links.contains(c.path)) {
        *why = QStringLiteral("duplicate path: %1").arg(c.path);
        return false;
      }
      folders.insert(c.path);
      continue;
    }
    if (files.contains(c.path) || links.contains(c.path) || folders.contains(c.path)) {
      *why = QStringLiteral("duplicate path: %1").arg(c.path);
      return false;
    }
    (c.type == AE_IFLNK ? links : files).insert(c.path);
  }
  for (const Checked& c : entries) {
    const QStringList parts = c.path.split(u'/');
    for (qsizetype n = 1; n < parts.size(); ++n) {
      if (links.contains(parts.mid(0, n).join(u'/'))) {
        *why = QStringLiteral("path under a symbolic link: %1").arg(c.path);
        return false;
      }
    }
  }
  for (const Checked& c : entries) {
    if (c.type != AE_IFLNK) continue;
    if (c.linkTarget.startsWith(u'/') || c.linkTarget.contains(u'\\')) {
      *why = QStringLiteral("symbolic link leaves the folder: %1 -> %2").arg(c.path, c.linkTarget);
      return false;
    }
    QStringList where = c.path.split(u'/');
    where.removeLast();
    // A link inside an application folder must stay inside that folder, not
    // merely inside the unpacked tree: the folder is installed on its own,
    // under the installed name, and a target beside it would then lead out
    // of the installed application.
    const qsizetype floor = where.isEmpty() ? 0 : 1;
    for (const QString& part : c.linkTarget.split(u'/')) {
      if (part.isEmpty() || part == u".") continue;
      if (part == u"..") {
        if (where.size() <= floor) {
          *why = QStringLiteral("symbolic link leaves the folder: %1 -> %2").arg(c.path, c.linkTarget);
          return false;
        }
        where.removeLast();
        continue;
      }
      where.append(part);
      if (links.contains(where.join(u'/'))) {
        *why = QStringLiteral("symbolic link through another link: %1 -> %2").arg(c.path, c.linkTarget);
        return false;
      }
    }
  }
  return true;
}

std::int64_t TotalLimit(const QString& zipFile, const Limits& limits) {
  const std::int64_t archiveSize = QFileInfo(zipFile).size();
  std::int64_t total =
      archiveSize > limits.maxTotalBytes / limits.sizeFactor ? limits.maxTotalBytes : archiveSize * limits.sizeFactor;
  if (total < limits.minimumTotalBytes) total = limits.minimumTotalBytes;
  if (total > limits.maxTotalBytes) total = limits.maxTotalBytes;
  return total;
}

// Reads the whole archive without writing anything: every header is
// checked, every entry's data is decompressed and counted (which also
// checks its CRC), and the caps are applied on the bytes actually produced.
Outcome Survey(const QString& zipFile, const Limits& limits, const std::atomic<bool>* cancel,
               std::vector<Checked>* entries) {
  QString why;
  ReadArchive a = OpenForReading(zipFile, &why);
  if (!a) return Fail(why);
  const std::int64_t totalLimit = TotalLimit(zipFile, limits);
  std::int64_t total = 0;
  archive_entry* e = nullptr;
  while (true) {
    const std::int64_t before = archive_filter_bytes(a.get(), -1);
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
    if (std::int64_t(entries->size()) >= limits.maxEntries) {
      return Fail(QStringLiteral("more than %1 entries").arg(limits.maxEntries));
    }
    Checked c;
    if (!CheckHeader(e, &c, &why)) return Fail(why);
    if (archive_entry_size_is_set(e) && archive_entry_size(e) > totalLimit - total) {
      return Fail(QStringLiteral("unpacks to more than %1 bytes").arg(totalLimit));
    }
    std::int64_t produced = 0;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    while (true) {
      if (Cancelled(cancel)) return Fail(QStringLiteral("cancelled"));
      const int d = archive_read_data_block(a.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
      produced += std::int64_t(size);
      total += std::int64_t(size);
      if (total > totalLimit) return Fail(QStringLiteral("unpacks to more than %1 bytes").arg(totalLimit));
      const std::int64_t stored = archive_filter_bytes(a.get(), -1) - before;
      if (produced > limits.ratioFloorBytes && produced / (stored > 0 ? stored : 1) > limits.maxRatio) {
        return Fail(QStringLiteral("compression ratio above %1: %2").arg(limits.maxRatio).arg(c.path));
      }
    }
    entries->push_back(std::move(c));
  }
  if (!CheckTree(*entries, &why)) return Fail(why);
  return Outcome{true, QString()};
}

}  // namespace

Outcome Unpack(const QString& zipFile, const QString& destination, const Limits& limits,
               const std::atomic<bool>* cancel) {
  std::vector<Checked> entries;
  Outcome survey = Survey(zipFile, limits, cancel, &entries);
  if (!survey.ok) return survey;

  if (!QDir().mkpath(destination)) return Fail(QStringLiteral("cannot create %1").arg(destination));
  // Written by absolute path below a folder that has no links in its own
  // path, so that the link checks of the writer apply to the archive's part.
  const QString root = QFileInfo(destination).canonicalFilePath();
  if (root.isEmpty()) return Fail(QStringLiteral("cannot resolve %1").arg(destination));

  QString why;
  ReadArchive a = OpenForReading(zipFile, &why);
  if (!a) return Fail(why);
  WriteArchive disk(archive_write_disk_new());
  archive_write_disk_set_options(disk.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                 ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                 ARCHIVE_EXTRACT_NO_OVERWRITE);

  size_t index = 0;
  archive_entry* e = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
    // The second reading must see the archive the first one checked.
    Checked c;
    if (!CheckHeader(e, &c, &why)) return Fail(why);
    if (index >= entries.size() || entries[index].path != c.path || entries[index].type != c.type ||
        entries[index].linkTarget != c.linkTarget) {
      return Fail(QStringLiteral("the archive changed while it was read"));
    }
    ++index;
    archive_entry_copy_pathname(e, QFile::encodeName(root + u'/' + c.path).constData());
    archive_entry_set_uid(e, getuid());
    archive_entry_set_gid(e, getgid());
    // Nobody but the owner may change what gets installed: group and other
    // write bits are dropped, whatever the archive says. A program stored as
    // 0777 would otherwise be installed for any local user to replace.
    if (c.type != AE_IFLNK) archive_entry_set_perm(e, archive_entry_perm(e) & ~mode_t(S_IWGRP | S_IWOTH));
    if (archive_write_header(disk.get(), e) != ARCHIVE_OK) return Fail(ArchiveError(disk.get()));
    if (c.type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        if (Cancelled(cancel)) return Fail(QStringLiteral("cancelled"));
        const int d = archive_read_data_block(a.get(), &block, &size, &offset);
        if (d == ARCHIVE_EOF) break;
        if (d != ARCHIVE_OK) return Fail(ArchiveError(a.get()));
        if (archive_write_data_block(disk.get(), block, size, offset) != ARCHIVE_OK) {
          return Fail(ArchiveError(disk.get()));
        }
      }
    }
    if (archive_write_finish_entry(disk.get()) != ARCHIVE_OK) return Fail(ArchiveError(disk.get()));
  }
  if (index != entries.size()) return Fail(QStringLiteral("the archive changed while it was read"));
  if (archive_write_close(disk.get()) != ARCHIVE_OK) return Fail(ArchiveError(disk.get()));
  // Folders the archive does not list are made with the process's umask,
  // which may let others write: those lose the bits too.
  QStringList folders{root};
  for (qsizetype i = 0; i < folders.size(); ++i) {
    for (const QFileInfo& child : QDir(folders.at(i)).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
      if (child.isSymLink()) continue;
      folders.append(child.absoluteFilePath());
      struct stat st {};
      const QByteArray native = QFile::encodeName(child.absoluteFilePath());
      if (lstat(native.constData(), &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH))) {
        chmod(native.constData(), st.st_mode & 07755);
      }
    }
  }
  return Outcome{true, QString()};
}

namespace {

bool AddItem(archive* zip, const QString& path, const QString& name, const std::atomic<bool>* cancel, QString* why) {
  if (Cancelled(cancel)) {
    *why = QStringLiteral("cancelled");
    return false;
  }
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  if (lstat(native.constData(), &st) != 0) {
    *why = QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  Entry e(archive_entry_new());
  // Stored without group and other write bits: an installed copy drops them
  // anyway, and a release archive should not ask for them.
  archive_entry_set_mode(e.get(), S_ISLNK(st.st_mode) ? st.st_mode : st.st_mode & ~mode_t(S_IWGRP | S_IWOTH));
  archive_entry_set_mtime(e.get(), st.st_mtime, 0);
  const bool folder = S_ISDIR(st.st_mode);
  archive_entry_copy_pathname(e.get(), QFile::encodeName(folder ? name + u'/' : name).constData());
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(std::size_t(st.st_size > 0 ? st.st_size : 4096) + 1);
    const ssize_t n = readlink(native.constData(), target.data(), target.size() - 1);
    if (n < 0) {
      *why = QStringLiteral("cannot read link %1").arg(path);
      return false;
    }
    target[std::size_t(n)] = '\0';
    archive_entry_set_size(e.get(), 0);
    archive_entry_copy_symlink(e.get(), target.data());
  } else if (S_ISREG(st.st_mode)) {
    archive_entry_set_size(e.get(), st.st_size);
  } else if (folder) {
    archive_entry_set_size(e.get(), 0);
  } else {
    *why = QStringLiteral("not a file, folder or link: %1").arg(path);
    return false;
  }
  if (archive_write_header(zip, e.get()) != ARCHIVE_OK) {
    *why = ArchiveError(zip);
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      *why = QStringLiteral("cannot read %1").arg(path);
      return false;
    }
    while (!file.atEnd()) {
      const QByteArray block = file.read(kBlockSize);
      if (block.isEmpty() && file.error() != QFileDevice::NoError) {
        *why = QStringLiteral("cannot read %1").arg(path);
        return false;
      }
      if (archive_write_data(zip, block.constData(), size_t(block.size())) < 0) {
        *why = ArchiveError(zip);
        return false;
      }
    }
  }
  if (folder) {
    const QStringList children =
        QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& child : children) {
      if (!AddItem(zip, path + u'/' + child, name + u'/' + child, cancel, why)) return false;
    }
  }
  return true;
}

}  // namespace

Outcome Pack(const QString& source, const QString& archivePath, const std::atomic<bool>* cancel) {
  QFileInfo info(source);
  if (!info.exists() && !info.isSymLink()) return Fail(QStringLiteral("%1 does not exist").arg(source));
  QString name = info.fileName();
  if (name.isEmpty()) name = QDir(source).dirName();

  // Written under a temporary name beside the archive and renamed at the
  // end, so that a failure never leaves a half-written archive behind.
  const QString partial = archivePath + QStringLiteral(".part");
  QFile::remove(partial);
  WriteArchive zip(archive_write_new());
  archive_write_set_format_zip(zip.get());
  archive_write_zip_set_compression_deflate(zip.get());
  if (archive_write_open_filename(zip.get(), QFile::encodeName(partial).constData()) != ARCHIVE_OK) {
    return Fail(ArchiveError(zip.get()));
  }
  QString why;
  const bool added = AddItem(zip.get(), info.absoluteFilePath(), name, cancel, &why);
  const bool closed = archive_write_close(zip.get()) == ARCHIVE_OK;
  if (!closed && added) why = ArchiveError(zip.get());
  if (!added || !closed) {
    QFile::remove(partial);
    return Fail(why);
  }
  if (QFileInfo(archivePath).isDir()) {
    QFile::remove(partial);
    return Fail(QStringLiteral("%1 is a folder").arg(archivePath));
  }
  if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(archivePath).constData()) != 0) {
    QFile::remove(partial);
    return Fail(QStringLiteral("cannot write %1").arg(archivePath));
  }
  return Outcome{true, QString()};
}

bool EntriesWritableByOthers(const QString& zipFile, QStringList* entries, QString* why) {
  ReadArchive a = OpenForReading(zipFile, why);
  if (!a) return false;
  archive_entry* e = nullptr;
  while (true) {
    const int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return true;
    if (r != ARCHIVE_OK) {
      if (why) *why = ArchiveError(a.get());
      return false;
    }
    if (archive_entry_filetype(e) != AE_IFLNK && (archive_entry_perm(e) & (S_IWGRP | S_IWOTH))) {
      entries->append(EntryPath(e));
    }
  }
}

QString FirstEntryName(const QString& zipFile) {
  ReadArchive a = OpenForReading(zipFile, nullptr);
  if (!a) return QString();
  archive_entry* e = nullptr;
  if (archive_read_next_header(a.get(), &e) != ARCHIVE_OK) return QString();
  QString name = EntryPath(e);
  if (name.endsWith(u'/')) name.chop(1);
  return name;
}

}  // namespace Tend::ZipArchive
