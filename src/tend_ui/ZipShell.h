#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Tend {

class ZipShellWorker;

// Packs, unpacks and lists ZIP archives, reporting the outcome through its
// own signals. Paths are absolute local paths; an empty path stands for "no
// item".
//
// On macOS the work is done by /usr/bin/ditto and /usr/bin/zipinfo, started
// with an argument list: each path reaches the tool exactly as it is, so no
// shell escaping is needed (or wanted) for blanks or other characters. After
// ditto has unpacked, the tree is checked without following links and a
// tree with anything unsafe in it fails. Elsewhere the work is done in this
// process with libarchive (ZipArchive.h), on a worker thread, and an unsafe
// archive is refused before anything is written. Signals are always
// delivered on the thread that owns the object.
class ZipShell : public QObject {
  Q_OBJECT
 public:
  enum class Operation : std::int64_t { Idle = 0, Compressing = 1, Decompressing = 2 };
  enum class Mode { Synchronous = 0, Asynchronous = 1 };

  explicit ZipShell(QObject* parent = nullptr);
  ~ZipShell() override;  // abandons a running command, as Close() does

  Mode ExecuteMode() const { return mMode; }
  void SetExecuteMode(Mode mode) { mMode = mode; }

  // Packs `source` (a file or a folder) under its own name. `destination`
  // empty: "<source>.zip" beside the source; an existing folder: the archive
  // of that name inside it; otherwise the archive file itself.
  virtual void Compress(const QString& source, const QString& destination = QString());
  // Unpacks `zipFile` into `destination` (empty: the archive's folder).
  virtual void Decompress(const QString& zipFile, const QString& destination = QString());
  // The archive's first entry without a trailing "/"; "" when none.
  virtual QString ContentsOf(const QString& zipFile);
  virtual Operation CurrentOperation() const { return mCurrentOperation; }

  // The platform shell's state of the last command.
  bool IsRunning() const { return mRunning; }
  int ErrorCode() const { return mExitCode; }
  // The command's output, or the reason an archive was refused.
  QString Result() const { return mResult; }
  // Stops the running command; no signal follows and the state returns to
  // idle. Whatever was already unpacked stays where it is.
  void Close();

  // Refused on this platform: always throws TendException with
  // kErrorImproperFunction at "Tend.ZipShell.WindowsUnzip".
  void WindowsUnzip(const QString& zipFile, const QString& destination);

 signals:
  void CompressCompleted(const QString& archive);
  void DecompressCompleted(const QString& zipFile, const QString& containingFolder);
  void Error();

 private:
  // Stops the job that runs, if any, and starts the count for a new one;
  // returns the new job's id.
  std::uint64_t BeginJob(Operation operation, bool asynchronous);
  void Finished(std::uint64_t jobId, int exitCode, const QString& result);
  void DoCompleted();

  Operation mCurrentOperation = Operation::Idle;
  QString ResultFolderItem;
  QString ZipFile;

  Mode mMode = Mode::Asynchronous;
  bool mRunning = false;
  int mExitCode = 0;
  QString mResult;
  std::uint64_t mJobId = 0;
  std::unique_ptr<ZipShellWorker> mWorker;
};

}  // namespace Tend
