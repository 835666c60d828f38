#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

// ZIP packing, unpacking and listing in this process, with the refusals an
// update archive needs. Every function is safe to call from a worker thread:
// none touches Qt objects other than plain values.
namespace Tend::ZipArchive {

// What an archive may hold before it is refused.
struct Limits {
  std::int64_t maxEntries = 100000;
  // Unpacked bytes, all entries together: at most `sizeFactor` times the
  // archive's size (but never less than `minimumTotalBytes`, so that a tiny
  // archive of small text files is not refused) and never more than
  // `maxTotalBytes`.
  std::int64_t sizeFactor = 4;
  std::int64_t minimumTotalBytes = 1 << 20;
  std::int64_t maxTotalBytes = std::int64_t(2) << 30;
  // Unpacked bytes of one entry against the archive bytes it took; entries
  // under `ratioFloorBytes` unpacked are not held to it.
  std::int64_t maxRatio = 200;
  std::int64_t ratioFloorBytes = 1 << 20;
};

struct Outcome {
  bool ok = false;
  QString error;  // why it failed, for the log; empty on success
};

// Unpacks `zipFile` into the folder `destination` (created when missing).
// The whole archive is read and checked first, and nothing is written when
// any entry is refused: an absolute path, a ".." component, a backslash, a
// hard link, a device, FIFO or socket, a setuid or setgid bit, a symbolic
// link whose target leaves the application folder it lies in (or passes
// through another link), a path under a symbolic link, a duplicate path, too
// many entries, too many bytes, or an entry that unpacks far larger than it
// is stored. Permission bits are kept except the group and other write
// bits, which are always dropped. `cancel`, when given, abandons the work
// between blocks.
Outcome Unpack(const QString& zipFile, const QString& destination, const Limits& limits = Limits(),
               const std::atomic<bool>* cancel = nullptr);

// Packs the file or folder `source` into the new archive `archive`, stored
// under its own name (a folder "Tool.app" gives entries "Tool.app/",
// "Tool.app/Contents/", ...), in name order, folders before their contents,
// with permission bits (less the group and other write bits) and symbolic
// links kept. An existing `archive` is
// replaced.
Outcome Pack(const QString& source, const QString& archive, const std::atomic<bool>* cancel = nullptr);

// The entries (files and folders; links aside) that the archive stores as
// writable by group or others, in archive order. False, with `why`, when
// the archive cannot be read.
bool EntriesWritableByOthers(const QString& zipFile, QStringList* entries, QString* why);

// The name of the archive's first entry without a trailing "/"; "" when the
// archive cannot be read or is empty.
QString FirstEntryName(const QString& zipFile);

}  // namespace Tend::ZipArchive
