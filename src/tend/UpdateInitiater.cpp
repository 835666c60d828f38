#include "UpdateInitiater.h"

#include "FileUtils.h"
#include "TendException.h"
#include "UnpackedApplication.h"
#include "Version.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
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
LOG_FILE=@@LOG_FILE@@
APP_EXECUTABLE_NAME=@@APP_EXECUTABLE_NAME@@
NEW_EXECUTABLE_NAME=@@NEW_EXECUTABLE_NAME@@
NEW_APP_OTHER_UB=@@NEW_APP_OTHER_UB@@
NEW_APP_OTHER_NAME=()
@@NEW_APP_OTHER_ARRAY@@
APP_PATH="$APP_PARENT/$APP_NAME"
NEW_APP_PATH="$NEW_APP_PARENT/$NEW_APP_NAME"
RENAMED_APP_NAME="${APP_NAME/.[aA][pP][pP]/}-$(date +%Y%m%d%H%M%S).app"
RENAMED_APP_PATH="$APP_PARENT/$RENAMED_APP_NAME"

@@LOG_FUNCTIONS@@

# Starts a program in a session of its own, so that it outlives this script.
launch() {
  setsid nohup "$@" </dev/null >/dev/null 2>&1 &
}

log "STARTING UPDATE OF $APP_NAME"
@@RECOVERY@@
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
SWAPPING=1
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
  SWAPPING=0
  rm -rf -- "$NEW_APP_PARENT"
  launch "$APP_PATH/Contents/Linux/$APP_EXECUTABLE_NAME" --tend-fail
  exit 1
fi
SWAPPING=0

log "Removing old application $RENAMED_APP_NAME"
rm -rf -- "$RENAMED_APP_PATH"
rm -rf -- "$NEW_APP_PARENT"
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
LOG_FILE=@@LOG_FILE@@

APP_PATH="$APP_PARENT/$APP_NAME"
NEW_APP_PATH="$NEW_APP_PARENT/$NEW_APP_NAME"
RENAMED_APP_NAME="${APP_NAME/.[aA][pP][pP]/}-$(date +%Y%m%d%H%M%S).app"
RENAMED_APP_PATH="$APP_PARENT/$RENAMED_APP_NAME"

@@LOG_FUNCTIONS@@

move() {
  if [ -e "$2" ] || [ -L "$2" ]; then
    return 1
  fi
  mv -- "$1" "$2"
}

log "STARTING UPDATE OF $APP_NAME"
@@RECOVERY@@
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
SWAPPING=1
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
  SWAPPING=0
  rm -rf -- "$NEW_APP_PARENT"
  open "$APP_PATH" --args --tend-fail
  exit 1
fi
SWAPPING=0

log "Removing old application $RENAMED_APP_NAME"
rm -rf -- "$RENAMED_APP_PATH"
rm -rf -- "$NEW_APP_PARENT"
APP_PATH="$APP_PARENT/$NEW_APP_NAME"
log "Starting new application at $APP_PATH"
open "$APP_PATH" --args --tend-success "$APP_VERSION"

log 'Removing temp folder'
rm -rf -- "$TEMP_FOLDER_PATH"
)SCRIPT";

// Logging, shared by both templates: every step goes to the system log and,
// when the application named a log file, to that file too, together with
// whatever the commands print on their error output, so that a failed
// update can be read about afterwards. The file keeps the last runs only.
const char* const kLogFunctions =
    R"SCRIPT(if [ -n "$LOG_FILE" ] && [ -f "$LOG_FILE" ] && [ "$(wc -c < "$LOG_FILE")" -gt 262144 ]; then
  mv -f -- "$LOG_FILE" "$LOG_FILE.old" 2>/dev/null
fi
if [ -n "$LOG_FILE" ] && touch -- "$LOG_FILE" 2>/dev/null; then
  exec 2>>"$LOG_FILE"
else
  LOG_FILE=
fi

log() {
  echo "$1"
  logger -t "Tend Update Script" -- "$1" 2>/dev/null
  if [ -n "$LOG_FILE" ]; then
    printf '%s %s
' "$(date '+%Y-%m-%d %H:%M:%S')" "$1" >> "$LOG_FILE"
  fi
}
)SCRIPT";

// Marks the staging folder as in use (the start-up clean-up leaves fresh
// ones alone) and, should the script be stopped between its two moves,
// puts the old application back under its name. A script killed outright
// is repaired at the next start.
const char* const kRecovery = R"SCRIPT(touch -- "$NEW_APP_PARENT" 2>/dev/null
SWAPPING=0
interrupted() {
  if [ "$SWAPPING" = 1 ] && [ ! -e "$APP_PATH" ] && [ -d "$RENAMED_APP_PATH" ]; then
    log "Interrupted: restoring $APP_NAME"
    mv -- "$RENAMED_APP_PATH" "$APP_PATH"
  fi
  log 'ERROR: interrupted'
  exit 1
}
trap interrupted HUP INT TERM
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

void UpdateInitiater::Cancel() {
  ReplacementAppFolder.clear();
  // What was staged for the script goes with it.
  Discard();
}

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

namespace {

// The templates are filled as they are: line endings are settled here, on
// the template, and never on the filled values.
QString Template(const char* text) {
  QString script = QString::fromUtf8(text);
  script.replace(QStringLiteral("@@LOG_FUNCTIONS@@\n"), QString::fromUtf8(kLogFunctions));
  script.replace(QStringLiteral("@@RECOVERY@@\n"), QString::fromUtf8(kRecovery));
  script.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return script;
}

}  // namespace

QString UpdateInitiater::LinuxTemplate() { return Template(kLinuxTemplate); }

QString UpdateInitiater::MacTemplate() { return Template(kMacTemplate); }

bool UpdateInitiater::HasControlCharacters(const QString& text) {
  for (const QChar c : text) {
    if (c.category() == QChar::Other_Control) return true;
  }
  return false;
}

QString UpdateInitiater::ControlCharacterIn(const ScriptValues& v) {
  const QList<QPair<const char*, QString>> values{
      {"the application folder", v.appFolder},
      {"the version", v.version},
      {"the new application", v.newAppFolder},
      {"the temporary folder", v.tempFolder},
      {"the marker file", v.markerFile},
      {"the new executable's name", v.newExecutableName},
      {"the executable's name", v.oldExecutableName},
      {"the log file", v.logFile},
  };
  for (const auto& [what, value] : values) {
    if (HasControlCharacters(value)) return QString::fromLatin1(what);
  }
  for (const QString& name : v.otherNames) {
    if (HasControlCharacters(name)) return QStringLiteral("an item beside the new application");
  }
  return QString();
}

QString UpdateInitiater::ScriptText(const QString& scriptTemplate, const ScriptValues& v) {
  // A line break or other control character in a path would split the
  // script's lines (a carriage return is read as part of a name by the
  // shell, but not by every tool it runs): such a path is refused, never
  // repaired.
  if (!ControlCharacterIn(v).isEmpty()) return QString();
  const QList<QPair<QString, QString>> values{
      {QStringLiteral("@@APP_NAME@@"), ShellQuote(NameOf(v.appFolder))},
      {QStringLiteral("@@APP_PARENT@@"), ShellPathQuote(ParentOf(v.appFolder))},
      {QStringLiteral("@@APP_VERSION@@"), ShellQuote(v.version)},
      {QStringLiteral("@@NEW_APP_NAME@@"), ShellQuote(NameOf(v.newAppFolder))},
      {QStringLiteral("@@NEW_APP_PARENT@@"), ShellPathQuote(ParentOf(v.newAppFolder))},
      {QStringLiteral("@@TEMP_FOLDER@@"), ShellPathQuote(v.tempFolder)},
      {QStringLiteral("@@PID_FILE_PATH@@"), ShellPathQuote(v.markerFile)},
      {QStringLiteral("@@APP_PID@@"), ShellQuote(QString::number(v.processId))},
      {QStringLiteral("@@LOG_FILE@@"), ShellQuote(v.logFile)},
      {QStringLiteral("@@APP_EXECUTABLE_NAME@@"), ShellQuote(v.oldExecutableName)},
      {QStringLiteral("@@NEW_EXECUTABLE_NAME@@"), ShellQuote(v.newExecutableName)},
      {QStringLiteral("@@NEW_APP_OTHER_UB@@"), ShellQuote(QString::number(v.otherNames.size() - 1))},
      {QStringLiteral("@@NEW_APP_OTHER_ARRAY@@"),
       ArrayToShellScript(v.otherNames, QStringLiteral("NEW_APP_OTHER_NAME"))},
  };
  return FillTemplate(scriptTemplate, values);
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

namespace {

[[noreturn]] void Raise(const QString& message) {
  throw TendException(message, QStringLiteral("Tend.UpdateInitiater.Prepare"));
}

// Copies the tree without following links; false with `why` on the first
// failure (an unreadable folder, a path too long, a full disk).
bool CopyTree(const QString& from, const QString& to, QString* why) {
  std::error_code error;
  std::filesystem::copy(NativePath(from), NativePath(to),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, error);
  if (error) {
    *why = QString::fromLocal8Bit(error.message());
    return false;
  }
  return true;
}

}  // namespace

QString UpdateInitiater::StagingReadyMarker() { return QStringLiteral(".ready"); }

QString UpdateInitiater::Prepare() {
  if (IsPrepared()) return QString();
  try {
    PrepareOrRaise();
    return QString();
  } catch (const TendException& e) {
    Discard();
    return e.Message();
  } catch (const std::exception& e) {
    Discard();
    return QString::fromLocal8Bit(e.what());
  }
}

// Everything the script will need is made and checked here, while the
// update window can still say what went wrong: at quit nothing can be shown
// any more, and a failure then would pass unnoticed.
void UpdateInitiater::PrepareOrRaise() {
  if (ReplacementAppFolder.isEmpty() || !QFileInfo(ReplacementAppFolder).isDir()) {
    Raise(QStringLiteral("the new application is missing"));
  }
  ScriptValues values;
  values.appFolder = mTarget.appFolder.isEmpty() ? TrueExecutableFile() : mTarget.appFolder;
  if (values.appFolder.isEmpty()) Raise(QStringLiteral("the application does not run from an application folder"));
  while (values.appFolder.size() > 1 && values.appFolder.endsWith(u'/')) values.appFolder.chop(1);
  const QString appName = NameOf(values.appFolder);
  const QString appParent = ParentOf(values.appFolder);
  values.version = mTarget.version.isEmpty() ? AppVersionString() : mTarget.version;
  values.processId = mTarget.processId ? mTarget.processId : QCoreApplication::applicationPid();
  values.newExecutableName = ReplacementExecutableName;
  values.oldExecutableName = mTarget.executableName.isEmpty()
                                 ? QFileInfo(QCoreApplication::applicationFilePath()).fileName()
                                 : mTarget.executableName;
  values.logFile = LogFile;
#if !defined(Q_OS_MACOS)
  values.otherNames = GetManifest(ParentOf(ReplacementAppFolder), NameOf(ReplacementAppFolder));
#endif
  // Checked before anything is written, with the temporary area's path
  // standing in for the script's folder.
  values.tempFolder = QDir::tempPath();
  values.newAppFolder = appParent;
  if (const QString what = ControlCharacterIn(values); !what.isEmpty()) {
    Raise(QStringLiteral("%1 has a control character in its name").arg(what));
  }
  if (!IsPlainFileName(ReplacementExecutableName)) {
    Raise(QStringLiteral("no executable name for the new application"));
  }

  // Asked again now: permissions may have changed since the check.
  if (!IsWriteableRecursive(values.appFolder) || !QFileInfo(appParent).isWritable()) {
    Raise(QStringLiteral("cannot write to %1").arg(values.appFolder));
  }

  // Copied beside the installed folder under a hidden name, so that the
  // script's moves are renames on one file system (the temporary area is
  // often another one, and a move across file systems is a copy that can
  // stop half-way). The copy takes the installed folder's exact name, letter
  // case included: a new spelling would move the installation away from
  // where the system's menus and links look for it.
  {
    QTemporaryDir staging(QDir(appParent).filePath(u'.' + appName + QStringLiteral(".update-XXXXXX")));
    if (!staging.isValid()) Raise(QStringLiteral("cannot write to %1").arg(appParent));
    staging.setAutoRemove(false);
    mStagingFolder = staging.path();
  }
  values.newAppFolder = QDir(mStagingFolder).filePath(appName);
  QString why;
  if (!CopyTree(ReplacementAppFolder, values.newAppFolder, &why)) {
    Raise(QStringLiteral("cannot copy the new application beside %1: %2").arg(values.appFolder, why));
  }
  // The copy is what will run: its program must be in place, and all of it
  // must stay writable, or the next update could not replace it.
  if (FindUnpackedApplication(mStagingFolder, ReplacementExecutableName, &why).isEmpty()) {
    Raise(QStringLiteral("the new application is incomplete: %1").arg(why));
  }
  if (!IsWriteableRecursive(values.newAppFolder)) {
    Raise(QStringLiteral("the new application holds items that cannot be written"));
  }

  mScriptFolder = GetTemporaryFolder();
  if (mScriptFolder.isEmpty()) Raise(QStringLiteral("no temporary folder could be made"));
  values.tempFolder = mScriptFolder;
  // The marker exists while this process still runs; the script waits for
  // it (and for the process) to go.
  values.markerFile = QDir(mScriptFolder).filePath(QStringLiteral("application_running"));
  {
    QFile marker(values.markerFile);
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly)) Raise(marker.errorString());
  }
  mMarker = values.markerFile;
#if defined(Q_OS_MACOS)
  const QString text = ScriptText(MacTemplate(), values);
#else
  const QString text = ScriptText(LinuxTemplate(), values);
#endif
  if (text.isEmpty()) Raise(QStringLiteral("a path has a control character in its name"));
  mScript = SaveScript(text, mScriptFolder, &why);
  if (mScript.isEmpty()) Raise(QStringLiteral("Error writing script file: ") + why);

  // Only a complete copy is ever put in place by the start-up repair.
  QFile ready(QDir(mStagingFolder).filePath(StagingReadyMarker()));
  if (!ready.open(QIODevice::WriteOnly | QIODevice::NewOnly)) Raise(ready.errorString());
  ReplacementAppFolder = values.newAppFolder;
}

void UpdateInitiater::Discard() {
  if (!mStagingFolder.isEmpty()) DeleteRecursive(mStagingFolder);
  if (!mScriptFolder.isEmpty()) DeleteRecursive(mScriptFolder);
  mStagingFolder.clear();
  mScriptFolder.clear();
  mScript.clear();
  mMarker.clear();
}

void UpdateInitiater::RunScript() {
  if (ReplacementAppFolder.isEmpty() || !QFileInfo(ReplacementAppFolder).isDir()) {
    ReplacementAppFolder.clear();
    Discard();
    return;
  }
  if (!IsPrepared()) {
    const QString why = Prepare();
    if (!why.isEmpty()) {
      Show(QStringLiteral("Could not complete update - ") + why);
      return;
    }
  }
  bool started = false;
  try {
#if defined(Q_OS_MACOS)
    started = RunScriptMac(mScriptFolder, mMarker);
#else
    started = RunScriptLinux(mScriptFolder, mMarker);
#endif
  } catch (const TendException& e) {
    Show(QStringLiteral("Could not complete update - ") + e.Message());
  } catch (const std::exception& e) {
    Show(QStringLiteral("Could not complete update - ") + QString::fromLocal8Bit(e.what()));
  }
  QFile::remove(mMarker);
  // Nothing will use the folders when no script runs from them.
  if (!started) Discard();
}

namespace {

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
  if (!process.startDetached()) {
    throw TendException(QStringLiteral("cannot start %1").arg(arguments.last()),
                        QStringLiteral("Tend.UpdateInitiater.RunScript"));
  }
  const QDeadlineTimer second(1000);
  while (!second.hasExpired()) QThread::msleep(50);
}

}  // namespace

bool UpdateInitiater::RunScriptLinux(const QString& scriptFolder, const QString&) {
  // setsid: a session of its own, so that nothing sent to this one reaches it.
  StartScript(QStringLiteral("/usr/bin/setsid"), {QStringLiteral("/usr/bin/nohup"), mScript}, scriptFolder);
  return true;
}

bool UpdateInitiater::RunScriptMac(const QString& scriptFolder, const QString&) {
  StartScript(QStringLiteral("/usr/bin/nohup"), {mScript}, scriptFolder);
  return true;
}

void UpdateInitiater::RunScriptWindows(const QString&, const QString&) {
  throw TendException(TendException::kErrorImproperFunction(), QStringLiteral("Tend.UpdateInitiater.RunScriptWindows"));
}

QString UpdateInitiater::SaveScript(const QString& text, const QString& folder, QString* why) {
  const QString path = QDir(folder).filePath(ScriptFileName());
  QFile file(path);
  // Created here and now, never through a name someone else prepared.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    *why = QString::number(int(file.error()));
    return QString();
  }
  const QByteArray bytes = text.toUtf8();
  const bool written = file.write(bytes) == bytes.size() && file.flush();
  if (!written || file.error() != QFileDevice::NoError) {
    const int code = int(file.error() != QFileDevice::NoError ? file.error() : QFileDevice::WriteError);
    file.close();
    QFile::remove(path);
    *why = QString::number(code);
    return QString();
  }
  file.close();
  // Only its owner may run it, or change it before it runs.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace Tend
