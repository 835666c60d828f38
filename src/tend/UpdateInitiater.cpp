#include "UpdateInitiater.h"

#include "FileUtils.h"
#include "TendException.h"
#include "UnpackedApplication.h"
#include "Version.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <filesystem>
#include <system_error>

namespace Tend {

namespace {

InitiaterHolder* gHolder = nullptr;

// The installer's script for Linux. Every value is filled in as one quoted
// shell word and used inside double quotes. The moves are renames inside one
// folder: the new application was copied next to the old one beforehand.
const char* const kLinuxTemplate = R"SCRIPT(#!/bin/bash
# Replaces an application folder by its new version once the application has
# quit, and starts the new version. Written and started by the application.
set -u
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
# Out of the folders this script removes.
cd /

APP_NAME=@@APP_NAME@@
APP_PARENT=@@APP_PARENT@@
APP_VERSION=@@APP_VERSION@@
NEW_APP_NAME=@@NEW_APP_NAME@@
NEW_APP_PARENT=@@NEW_APP_PARENT@@
TEMP_FOLDER_PATH=@@TEMP_FOLDER@@
PID_FILE=@@PID_FILE_PATH@@
APP_PID=@@APP_PID@@
APP_EXECUTABLE_NAME=@@APP_EXECUTABLE_NAME@@
NEW_EXECUTABLE_NAME=@@NEW_EXECUTABLE_NAME@@
NEW_APP_OTHER_UB=@@NEW_APP_OTHER_UB@@
NEW_APP_OTHER_NAME=()
@@NEW_APP_OTHER_ARRAY@@
APP_PATH="$APP_PARENT/$APP_NAME"
NEW_APP_PATH="$NEW_APP_PARENT/$NEW_APP_NAME"
RENAMED_APP_NAME="${APP_NAME/.[aA][pP][pP]/}-$(date +%Y%m%d%H%M%S).app"
RENAMED_APP_PATH="$APP_PARENT/$RENAMED_APP_NAME"

log() {
  echo "$1"
  logger -t "Tend Update Script" -- "$1" 2>/dev/null
}

# Starts a program in a session of its own, so that it outlives this script.
launch() {
  setsid nohup "$@" </dev/null >/dev/null 2>&1 &
}

log "STARTING UPDATE OF $APP_NAME"

COUNTER=10
while [ -e "$PID_FILE" ] || kill -0 "$APP_PID" 2>/dev/null; do
  log "Waiting for $PID_FILE and process $APP_PID to go: $COUNTER"
  sleep 1
  COUNTER=$((COUNTER - 1))
  if [ "$COUNTER" -le 0 ]; then
    log 'ERROR: Could not update app, it never quit'
    rm -rf -- "$NEW_APP_PARENT"
    exit 1
  fi
done

i=0
while [ "$i" -le "$NEW_APP_OTHER_UB" ]; do
  log "Not installed: ${NEW_APP_OTHER_NAME[$i]}"
  i=$((i + 1))
done

log "Renaming old application $APP_NAME to $RENAMED_APP_NAME"
if mv -T -- "$APP_PATH" "$RENAMED_APP_PATH"; then
  log '...confirmed'
else
  log "Could not rename old application to $RENAMED_APP_PATH"
  rm -rf -- "$NEW_APP_PARENT"
  exit 1
fi

log "Moving new application $NEW_APP_PATH to folder $APP_PARENT"
if mv -T -- "$NEW_APP_PATH" "$APP_PARENT/$NEW_APP_NAME"; then
  log '...confirmed'
else
  log "Could not move in new application"
  log "Attempting to restore old application and launch it"
  mv -T -- "$RENAMED_APP_PATH" "$APP_PATH"
  rm -rf -- "$NEW_APP_PARENT"
  launch "$APP_PATH/Contents/Linux/$APP_EXECUTABLE_NAME" --tend-fail
  exit 1
fi

log "Removing old application $RENAMED_APP_NAME"
rm -rf -- "$RENAMED_APP_PATH"
rmdir -- "$NEW_APP_PARENT" 2>/dev/null
APP_PATH="$APP_PARENT/$NEW_APP_NAME"
log "Starting new application at $APP_PATH"
launch "$APP_PATH/Contents/Linux/$NEW_EXECUTABLE_NAME" --tend-success "$APP_VERSION"

log 'Removing temp folder'
rm -rf -- "$TEMP_FOLDER_PATH"
)SCRIPT";

// The same steps for macOS: `open` relaunches, and since the system's mv has
// no -T, a move whose target already exists is refused by `move` instead of
// putting the folder inside it.
const char* const kMacTemplate = R"SCRIPT(#!/bin/bash
# Replaces an application bundle by its new version once the application has
# quit, and opens the new version. Written and started by the application.
set -u
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH
cd /

APP_NAME=@@APP_NAME@@
APP_PARENT=@@APP_PARENT@@
APP_VERSION=@@APP_VERSION@@
NEW_APP_NAME=@@NEW_APP_NAME@@
NEW_APP_PARENT=@@NEW_APP_PARENT@@
TEMP_FOLDER_PATH=@@TEMP_FOLDER@@
PID_FILE=@@PID_FILE_PATH@@
APP_PID=@@APP_PID@@

APP_PATH="$APP_PARENT/$APP_NAME"
NEW_APP_PATH="$NEW_APP_PARENT/$NEW_APP_NAME"
RENAMED_APP_NAME="${APP_NAME/.[aA][pP][pP]/}-$(date +%Y%m%d%H%M%S).app"
RENAMED_APP_PATH="$APP_PARENT/$RENAMED_APP_NAME"

log() {
  /usr/bin/logger -t "Tend Update Script" -- "$1"
}

move() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    return 1
  fi
  mv -- "$1" "$2"
}

log "STARTING UPDATE OF $APP_NAME"

COUNTER=10
while [ -e "$PID_FILE" ] || kill -0 "$APP_PID" 2>/dev/null; do
  log "Waiting for $PID_FILE and process $APP_PID to go: $COUNTER"
  sleep 1
  COUNTER=$((COUNTER - 1))
  if [ "$COUNTER" -le 0 ]; then
    log 'ERROR: Could not update app, it never quit'
    rm -rf -- "$NEW_APP_PARENT"
    exit 1
  fi
done

log "Renaming old application $APP_NAME to $RENAMED_APP_NAME"
if move "$APP_PATH" "$RENAMED_APP_PATH"; then
  log '...confirmed'
else
  log "Could not rename old application to $RENAMED_APP_PATH"
  rm -rf -- "$NEW_APP_PARENT"
  exit 1
fi

log "Moving new application $NEW_APP_PATH to folder $APP_PARENT"
if move "$NEW_APP_PATH" "$APP_PARENT/$NEW_APP_NAME"; then
  log '...confirmed'
else
  log "Could not move in new application"
  log "Attempting to restore old application and launch it"
  move "$RENAMED_APP_PATH" "$APP_PATH"
  rm -rf -- "$NEW_APP_PARENT"
  open "$APP_PATH" --args --tend-fail
  exit 1
fi

log "Removing old application $RENAMED_APP_NAME"
rm -rf -- "$RENAMED_APP_PATH"
rmdir -- "$NEW_APP_PARENT" 2>/dev/null
APP_PATH="$APP_PARENT/$NEW_APP_NAME"
log "Starting new application at $APP_PATH"
open "$APP_PATH" --args --tend-success "$APP_VERSION"

log 'Removing temp folder'
rm -rf -- "$TEMP_FOLDER_PATH"
)SCRIPT";

QString ParentOf(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  return QFileInfo(trimmed).absolutePath();
}

QString NameOf(const QString& path) {
  QString trimmed = path;
  while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
  return QFileInfo(trimmed).fileName();
}

std::filesystem::path NativePath(const QString& path) {
  return std::filesystem::path(QFile::encodeName(path).toStdString());
}

}  // namespace

void InitiaterHolder::ShowInstallerMessage(const QString& text) { qWarning().noquote() << text; }

void SetInitiaterHolder(InitiaterHolder* holder) { gHolder = holder; }

InitiaterHolder* CurrentInitiaterHolder() { return gHolder; }

void StartUpdate(std::shared_ptr<UpdateInitiater> initiater) {
  if (!gHolder) return;
  // Swapped out first: releasing the earlier one may run its destructor.
  std::shared_ptr<UpdateInitiater> earlier = std::move(gHolder->UpdateInitiater);
  gHolder->UpdateInitiater = std::move(initiater);
}

void CancelUpdate() {
  if (!gHolder || !gHolder->UpdateInitiater) return;
  std::shared_ptr<UpdateInitiater> pending = std::move(gHolder->UpdateInitiater);
  gHolder->UpdateInitiater.reset();
  pending->Cancel();
}

UpdateInitiater::UpdateInitiater() = default;

UpdateInitiater::~UpdateInitiater() { RunScript(); }

void UpdateInitiater::Cancel() { ReplacementAppFolder.clear(); }

QString UpdateInitiater::ShellQuote(const QString& text) {
  QString quoted = text;
  quoted.replace(u'\'', QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

QString UpdateInitiater::ShellPathQuote(const QString& path) {
  QString trimmed = QDir::toNativeSeparators(path);
  while (trimmed.endsWith(u'/')) trimmed.chop(1);
  return ShellQuote(trimmed);
}

QStringList UpdateInitiater::GetManifest(const QString& folder, const QString& name) {
  QStringList names;
  const QStringList items =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& item : items) {
    if (item.compare(name, Qt::CaseInsensitive) == 0) continue;
    if (item.compare(QStringLiteral(".DS_Store"), Qt::CaseInsensitive) == 0) continue;
    names.append(item);
  }
  return names;
}

QString UpdateInitiater::ArrayToShellScript(const QStringList& names, const QString& variable) {
  QString lines;
  for (qsizetype i = 0; i < names.size(); ++i) {
    lines += variable + u'[' + QString::number(i) + QStringLiteral("]=") + ShellQuote(names.at(i)) + u'\n';
  }
  return lines;
}

QString UpdateInitiater::FillTemplate(const QString& scriptTemplate, const QList<QPair<QString, QString>>& values) {
  QString out;
  out.reserve(scriptTemplate.size() * 2);
  qsizetype at = 0;
  while (at < scriptTemplate.size()) {
    const qsizetype next = scriptTemplate.indexOf(QStringLiteral("@@"), at);
    if (next < 0) break;
    out += QStringView(scriptTemplate).mid(at, next - at);
    bool replaced = false;
    for (const auto& [placeholder, value] : values) {
      if (QStringView(scriptTemplate).mid(next).startsWith(placeholder)) {
        out += value;
        at = next + placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      out += QStringLiteral("@@");
      at = next + 2;
    }
  }
  out += QStringView(scriptTemplate).mid(at);
  return out;
}

QString UpdateInitiater::LinuxTemplate() { return QString::fromUtf8(kLinuxTemplate); }

QString UpdateInitiater::MacTemplate() { return QString::fromUtf8(kMacTemplate); }

QString UpdateInitiater::ScriptText(const QString& scriptTemplate, const ScriptValues& v) {
  const QList<QPair<QString, QString>> values{
      {QStringLiteral("@@APP_NAME@@"), ShellQuote(NameOf(v.appFolder))},
      {QStringLiteral("@@APP_PARENT@@"), ShellPathQuote(ParentOf(v.appFolder))},
      {QStringLiteral("@@APP_VERSION@@"), ShellQuote(v.version)},
      {QStringLiteral("@@NEW_APP_NAME@@"), ShellQuote(NameOf(v.newAppFolder))},
      {QStringLiteral("@@NEW_APP_PARENT@@"), ShellPathQuote(ParentOf(v.newAppFolder))},
      {QStringLiteral("@@TEMP_FOLDER@@"), ShellPathQuote(v.tempFolder)},
      {QStringLiteral("@@PID_FILE_PATH@@"), ShellPathQuote(v.markerFile)},
      {QStringLiteral("@@APP_PID@@"), ShellQuote(QString::number(v.processId))},
      {QStringLiteral("@@APP_EXECUTABLE_NAME@@"), ShellQuote(v.oldExecutableName)},
      {QStringLiteral("@@NEW_EXECUTABLE_NAME@@"), ShellQuote(v.newExecutableName)},
      {QStringLiteral("@@NEW_APP_OTHER_UB@@"), ShellQuote(QString::number(v.otherNames.size() - 1))},
      {QStringLiteral("@@NEW_APP_OTHER_ARRAY@@"), ArrayToShellScript(v.otherNames, QStringLiteral("NEW_APP_OTHER_NAME"))},
  };
  QString text = FillTemplate(scriptTemplate, values);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

void UpdateInitiater::Show(const QString& text) {
  if (mMessages) {
    mMessages->ShowInstallerMessage(text);
  } else if (gHolder) {
    gHolder->ShowInstallerMessage(text);
  } else {
    qWarning().noquote() << text;
  }
}

void UpdateInitiater::RunScript() {
  if (ReplacementAppFolder.isEmpty() || !QFileInfo(ReplacementAppFolder).isDir()) {
    ReplacementAppFolder.clear();
    return;
  }
  const QString folder = GetTemporaryFolder();
  if (folder.isEmpty()) {
    Show(QStringLiteral("Could not complete update - ") + QStringLiteral("no temporary folder could be made"));
    return;
  }
  // The marker exists while this process still runs; the script waits for
  // it (and for the process) to go.
  const QString marker = QDir(folder).filePath(QStringLiteral("application_running"));
  {
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      Show(QStringLiteral("Could not complete update - ") + file.errorString());
      DeleteRecursive(folder);
      return;
    }
  }
  bool started = false;
  try {
#if defined(Q_OS_MACOS)
    started = RunScriptMac(folder, marker);
#else
    started = RunScriptLinux(folder, marker);
#endif
  } catch (const TendException& e) {
    Show(QStringLiteral("Could not complete update - ") + e.Message());
  } catch (const std::exception& e) {
    Show(QStringLiteral("Could not complete update - ") + QString::fromLocal8Bit(e.what()));
  }
  QFile::remove(marker);
  // Nothing will use the folder when no script runs from it.
  if (!started) DeleteRecursive(folder);
}

namespace {

[[noreturn]] void Raise(const QString& message) {
  throw TendException(message, QStringLiteral("Tend.UpdateInitiater.RunScript"));
}

}  // namespace

namespace {

// The installed folder and the new one, copied beside it under a hidden
// name, so that the script's moves are renames on one file system: the
// temporary area is often another one, and a move across file systems is a
// copy that can stop half-way.
struct Staged {
  QString appFolder;
  QString newAppFolder;
  std::unique_ptr<QTemporaryDir> staging;
};

Staged StageNewApplication(QString& replacement, const QString& targetFolder) {
  Staged staged;
  staged.appFolder = targetFolder.isEmpty() ? TrueExecutableFile() : targetFolder;
  if (staged.appFolder.isEmpty()) Raise(QStringLiteral("the application does not run from an application folder"));
  const QString appName = NameOf(staged.appFolder);
  const QString appParent = ParentOf(staged.appFolder);

  // Asked again now: permissions may have changed since the check.
  if (!IsWriteableRecursive(staged.appFolder) || !QFileInfo(appParent).isWritable()) {
    Raise(QStringLiteral("cannot write to %1").arg(staged.appFolder));
  }

  // The new folder carries the installed folder's name.
  if (NameOf(replacement).compare(appName, Qt::CaseInsensitive) != 0) {
    const QString renamed = QDir(ParentOf(replacement)).filePath(appName);
    if (!QDir().rename(replacement, renamed)) Raise(QStringLiteral("cannot rename %1 to %2").arg(replacement, appName));
    replacement = renamed;
  }

  staged.staging = std::make_unique<QTemporaryDir>(QDir(appParent).filePath(u'.' + appName + QStringLiteral(".update-XXXXXX")));
  if (!staged.staging->isValid()) Raise(QStringLiteral("cannot write to %1").arg(appParent));
  staged.newAppFolder = QDir(staged.staging->path()).filePath(NameOf(replacement));
  std::error_code error;
  std::filesystem::copy(NativePath(replacement), NativePath(staged.newAppFolder),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
                        error);
  if (error) Raise(QStringLiteral("cannot copy the new application: %1").arg(QString::fromLocal8Bit(error.message())));
  return staged;
}

// Starts the script with an argument list, without a terminal, so that it
// outlives this process; then gives it a second to start before the marker
// goes.
void StartScript(const QString& program, const QStringList& arguments, const QString& folder) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setWorkingDirectory(folder);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (!process.startDetached()) Raise(QStringLiteral("cannot start %1").arg(arguments.last()));
  const QDeadlineTimer second(1000);
  while (!second.hasExpired()) QThread::msleep(50);
}

}  // namespace

bool UpdateInitiater::RunScriptLinux(const QString& scriptFolder, const QString& markerFile) {
  Staged staged = StageNewApplication(ReplacementAppFolder, mTarget.appFolder);
  ScriptValues values;
  values.appFolder = staged.appFolder;
  values.version = mTarget.version.isEmpty() ? AppVersionString() : mTarget.version;
  values.newAppFolder = staged.newAppFolder;
  values.tempFolder = scriptFolder;
  values.markerFile = markerFile;
  values.processId = mTarget.processId ? mTarget.processId : QCoreApplication::applicationPid();
  values.newExecutableName = ReplacementExecutableName;
  values.oldExecutableName = mTarget.executableName.isEmpty()
                                 ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                 : mTarget.executableName;
  values.otherNames = GetManifest(ParentOf(ReplacementAppFolder), NameOf(ReplacementAppFolder));

  const QString script = SaveScript(ScriptText(LinuxTemplate(), values), scriptFolder);
  if (script.isEmpty()) return false;  // the staged copy goes with its folder
  // setsid: a session of its own, so that nothing sent to this one reaches it.
  StartScript(QStringLiteral("/usr/bin/setsid"), {QStringLiteral("/usr/bin/nohup"), script}, scriptFolder);
  staged.staging->setAutoRemove(false);
  return true;
}

bool UpdateInitiater::RunScriptMac(const QString& scriptFolder, const QString& markerFile) {
  Staged staged = StageNewApplication(ReplacementAppFolder, mTarget.appFolder);
  ScriptValues values;
  values.appFolder = staged.appFolder;
  values.version = mTarget.version.isEmpty() ? AppVersionString() : mTarget.version;
  values.newAppFolder = staged.newAppFolder;
  values.tempFolder = scriptFolder;
  values.markerFile = markerFile;
  values.processId = mTarget.processId ? mTarget.processId : QCoreApplication::applicationPid();
  const QString script = SaveScript(ScriptText(MacTemplate(), values), scriptFolder);
  if (script.isEmpty()) return false;
  StartScript(QStringLiteral("/usr/bin/nohup"), {script}, scriptFolder);
  staged.staging->setAutoRemove(false);
  return true;
}

void UpdateInitiater::RunScriptWindows(const QString&, const QString&) {
  throw TendException(TendException::kErrorImproperFunction(), QStringLiteral("Tend.UpdateInitiater.RunScriptWindows"));
}

QString UpdateInitiater::SaveScript(const QString& text, const QString& folder) {
  const QString path = QDir(folder).filePath(ScriptFileName());
  QFile file(path);
  // Created here and now, never through a name someone else prepared.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    Show(QStringLiteral("Error writing script file: ") + QString::number(int(file.error())));
    return QString();
  }
  const QByteArray bytes = text.toUtf8();
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  if (!written || file.error() != QFileDevice::NoError) {
    const int code = int(file.error() != QFileDevice::NoError ? file.error() : QFileDevice::WriteError);
    file.close();
    QFile::remove(path);
    Show(QStringLiteral("Error writing script file: ") + QString::number(code));
    return QString();
  }
  file.close();
  // Only its owner may run it, or change it before it runs.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace Tend
