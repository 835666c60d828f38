#include "ZipShell.h"

#include "TendException.h"
#include "ZipArchive.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <thread>

#if defined(Q_OS_MACOS)
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <sys/stat.h>
#endif

namespace Tend {

// Runs one command and reports its end to the shell through Finished(), on
// the shell's thread. Stop() abandons the command; nothing is reported after
// it returns.
class ZipShellWorker {
 public:
  virtual ~ZipShellWorker() = default;
  virtual void Stop() = 0;
};

namespace {

using Work = std::function<ZipArchive::Outcome(const std::atomic<bool>* cancel)>;

// The in-process work on a thread of its own.
class ThreadWorker : public ZipShellWorker {
 public:
  ThreadWorker(Work work, std::function<void(const ZipArchive::Outcome&)> report)
      : mThread([this, work = std::move(work), report = std::move(report)] { report(work(&mCancel)); }) {}
  ~ThreadWorker() override { Stop(); }
  void Stop() override {
    mCancel = true;
    if (mThread.joinable()) mThread.join();
  }

 private:
  std::atomic<bool> mCancel{false};
  std::thread mThread;
};

QString ArchiveFor(const QString& source, const QString& destination) {
  const QFileInfo info(source);
  const QString name = info.fileName() + QStringLiteral(".zip");
  if (destination.isEmpty()) return QDir(info.absolutePath()).filePath(name);
  if (QFileInfo(destination).isDir()) return QDir(destination).filePath(name);
  return destination;
}

#if defined(Q_OS_MACOS)

// After ditto has unpacked, the tree must hold nothing that the in-process
// unpacker would have refused, and loses the group and other write bits as
// it would have. Links are not followed.
bool TreeIsSafe(const QString& root, QString* why) {
  // Walked from its real path, so that a link's target can be compared with
  // it (the temporary area itself may lie behind a link).
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  if (canonicalRoot.isEmpty()) return false;
  // A link must stay inside the top-level folder that holds it (the
  // application folder, installed on its own), not merely inside the tree.
  const auto inside = [&](const QString& link, const QString& path) {
    QString top = canonicalRoot;
    const QString relative = link.mid(canonicalRoot.size() + 1);
    if (relative.contains(u'/')) top += u'/' + relative.section(u'/', 0, 0);
    return path == top || path.startsWith(top + u'/');
  };
  QStringList folders{canonicalRoot};
  for (qsizetype i = 0; i < folders.size(); ++i) {
    const QFileInfoList children =
        QDir(folders.at(i))
            .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& child : children) {
      struct stat st {};
      if (lstat(QFile::encodeName(child.absoluteFilePath()).constData(), &st) != 0) return false;
      if (st.st_mode & (S_ISUID | S_ISGID)) {
        *why = QStringLiteral("setuid or setgid bit: %1").arg(child.absoluteFilePath());
        return false;
      }
      if (S_ISLNK(st.st_mode)) {
        // Both by the link's text and, when it leads somewhere, by where it
        // really leads.
        const QString written = QDir::cleanPath(child.symLinkTarget());
        const QString real = child.canonicalFilePath();
        if (!inside(child.absoluteFilePath(), written) ||
            (!real.isEmpty() && !inside(child.absoluteFilePath(), real))) {
          *why = QStringLiteral("symbolic link leaves the folder: %1").arg(child.absoluteFilePath());
          return false;
        }
        continue;
      }
      if ((st.st_mode & (S_IWGRP | S_IWOTH)) &&
          chmod(QFile::encodeName(child.absoluteFilePath()).constData(), st.st_mode & 07755) != 0) {
        *why = QStringLiteral("cannot change the permissions of %1").arg(child.absoluteFilePath());
        return false;
      }
      if (S_ISDIR(st.st_mode)) {
        folders.append(child.absoluteFilePath());
      } else if (!S_ISREG(st.st_mode)) {
        *why = QStringLiteral("device, FIFO or socket: %1").arg(child.absoluteFilePath());
        return false;
      } else if (st.st_nlink > 1) {
        *why = QStringLiteral("hard link: %1").arg(child.absoluteFilePath());
        return false;
      }
    }
  }
  return true;
}

// The system's archive tools, started with an argument list.
class ProcessWorker : public ZipShellWorker {
 public:
  ProcessWorker(const QString& program, const QStringList& arguments, const QString& unpackedFolder,
                std::function<void(int, const QString&)> report)
      : mReport(std::move(report)) {
    QObject::connect(&mProcess, &QProcess::finished, [this, unpackedFolder](int exitCode, QProcess::ExitStatus status) {
      QString output = QString::fromLocal8Bit(mProcess.readAllStandardOutput() + mProcess.readAllStandardError());
      if (status != QProcess::NormalExit && exitCode == 0) exitCode = 1;
      QString why;
      if (exitCode == 0 && !unpackedFolder.isEmpty() && !TreeIsSafe(unpackedFolder, &why)) {
        exitCode = 1;
        output = why;
      }
      mReport(exitCode, output);
    });
    QObject::connect(&mProcess, &QProcess::errorOccurred, [this](QProcess::ProcessError error) {
      if (error == QProcess::FailedToStart) mReport(1, mProcess.errorString());
    });
    mProcess.start(program, arguments);
  }
  ~ProcessWorker() override { Stop(); }
  void Stop() override {
    mProcess.disconnect();
    if (mProcess.state() != QProcess::NotRunning) {
      mProcess.kill();
      mProcess.waitForFinished(3000);
    }
  }
  bool WaitSynchronously() { return mProcess.waitForFinished(-1); }

 private:
  QProcess mProcess;
  std::function<void(int, const QString&)> mReport;
};

#endif

}  // namespace

ZipShell::ZipShell(QObject* parent) : QObject(parent) {}

ZipShell::~ZipShell() { Close(); }

void ZipShell::Close() {
  ++mJobId;  // whatever the abandoned command still reports is ignored
  if (mWorker) {
    mWorker->Stop();
    mWorker.reset();
  }
  mRunning = false;
  mCurrentOperation = Operation::Idle;
  ResultFolderItem.clear();
  ZipFile.clear();
}

namespace {

// Starts `work` on a worker thread (asynchronous mode) or runs it here, and
// reports the outcome to `shell` through `finished` on the shell's thread.
template <typename Finished>
std::unique_ptr<ZipShellWorker> RunWork(QObject* shell, bool asynchronous, Work work, Finished finished) {
  if (!asynchronous) {
    const ZipArchive::Outcome outcome = work(nullptr);
    finished(outcome);
    return nullptr;
  }
  return std::make_unique<ThreadWorker>(std::move(work), [shell, finished](const ZipArchive::Outcome& outcome) {
    // Queued on the shell: dropped when the shell is gone first.
    QMetaObject::invokeMethod(
        shell, [finished, outcome] { finished(outcome); }, Qt::QueuedConnection);
  });
}

}  // namespace

std::uint64_t ZipShell::BeginJob(Operation operation, bool asynchronous) {
  if (mWorker) mWorker->Stop();
  if (asynchronous) mCurrentOperation = operation;
  mRunning = true;
  mResult.clear();
  return ++mJobId;
}

void ZipShell::Compress(const QString& source, const QString& destination) {
  const bool asynchronous = mMode == Mode::Asynchronous;
  const std::uint64_t id = BeginJob(Operation::Compressing, asynchronous);
  const QString archive = ArchiveFor(source, destination);
  ResultFolderItem = archive;
#if defined(Q_OS_MACOS)
  // Keeps resource forks in a separate branch and stores the source under
  // its own name.
  auto worker = std::make_unique<ProcessWorker>(
      QStringLiteral("/usr/bin/ditto"),
      QStringList{QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--sequesterRsrc"),
                  QStringLiteral("--keepParent"), source, archive},
      QString(), [this, id](int exitCode, const QString& output) {
        QMetaObject::invokeMethod(
            this, [this, id, exitCode, output] { Finished(id, exitCode, output); }, Qt::QueuedConnection);
      });
  if (!asynchronous) worker->WaitSynchronously();
  mWorker = std::move(worker);
  if (!asynchronous) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
#else
  mWorker = RunWork(
      this, asynchronous,
      [source, archive](const std::atomic<bool>* cancel) { return ZipArchive::Pack(source, archive, cancel); },
      [this, id](const ZipArchive::Outcome& outcome) { Finished(id, outcome.ok ? 0 : 1, outcome.error); });
#endif
}

void ZipShell::Decompress(const QString& zipFile, const QString& destination) {
  const bool asynchronous = mMode == Mode::Asynchronous;
  const std::uint64_t id = BeginJob(Operation::Decompressing, asynchronous);
  const QString folder = destination.isEmpty() ? QFileInfo(zipFile).absolutePath() : destination;
  ResultFolderItem = folder;
  ZipFile = zipFile;
#if defined(Q_OS_MACOS)
  auto worker = std::make_unique<ProcessWorker>(
      QStringLiteral("/usr/bin/ditto"), QStringList{QStringLiteral("-x"), QStringLiteral("-k"), zipFile, folder},
      folder, [this, id](int exitCode, const QString& output) {
        QMetaObject::invokeMethod(
            this, [this, id, exitCode, output] { Finished(id, exitCode, output); }, Qt::QueuedConnection);
      });
  if (!asynchronous) worker->WaitSynchronously();
  mWorker = std::move(worker);
  if (!asynchronous) QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
#else
  mWorker = RunWork(
      this, asynchronous,
      [zipFile, folder](const std::atomic<bool>* cancel) {
        return ZipArchive::Unpack(zipFile, folder, ZipArchive::Limits(), cancel);
      },
      [this, id](const ZipArchive::Outcome& outcome) { Finished(id, outcome.ok ? 0 : 1, outcome.error); });
#endif
}

QString ZipShell::ContentsOf(const QString& zipFile) {
#if defined(Q_OS_MACOS)
  QProcess zipinfo;
  zipinfo.start(QStringLiteral("/usr/bin/zipinfo"), QStringList{QStringLiteral("-1"), zipFile});
  zipinfo.waitForFinished(-1);
  QByteArray output = zipinfo.readAllStandardOutput();
  output.replace("\r\n", "\n");
  output.replace('\r', '\n');
  const qsizetype end = output.indexOf('\n');
  QString line = QString::fromUtf8(end < 0 ? output : output.left(end));
  if (line.endsWith(u'/')) line.chop(1);
  return line;
#else
  return ZipArchive::FirstEntryName(zipFile);
#endif
}

void ZipShell::Finished(std::uint64_t jobId, int exitCode, const QString& result) {
  if (jobId != mJobId) return;
  mRunning = false;
  mExitCode = exitCode;
  mResult = result;
  if (exitCode != 0) qWarning().noquote() << "ZipShell:" << result;
  // The worker has ended; the thread is joined here, not on its own stack.
  if (mWorker) {
    mWorker->Stop();
    mWorker.reset();
  }
  DoCompleted();
}

void ZipShell::DoCompleted() {
  // Cleared before the signal, so that a handler may start the next command.
  const Operation operation = mCurrentOperation;
  const QString result = ResultFolderItem.isEmpty() ? QString() : QFileInfo(ResultFolderItem).absoluteFilePath();
  const QString zipFile = ZipFile;
  ResultFolderItem.clear();
  ZipFile.clear();
  mCurrentOperation = Operation::Idle;
  if (mExitCode != 0) {
    emit Error();
    return;
  }
  if (operation == Operation::Compressing) emit CompressCompleted(result);
  if (operation == Operation::Decompressing) emit DecompressCompleted(zipFile, result);
}

void ZipShell::WindowsUnzip(const QString&, const QString&) {
  throw TendException(TendException::kErrorImproperFunction(), QStringLiteral("Tend.ZipShell.WindowsUnzip"));
}

}  // namespace Tend
