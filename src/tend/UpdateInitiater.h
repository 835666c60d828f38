#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace Tend {

class UpdateInitiater;

// Shows the installer's message boxes ("Could not complete update - ...",
// "Error writing script file: ..."). The application shows a modal message
// box; tests record the texts.
class InstallerMessages {
 public:
  virtual ~InstallerMessages() = default;
  virtual void ShowInstallerMessage(const QString& text) = 0;
};

// The object that holds the pending installation: the application object.
// Releasing its reference at the end of the run starts the replacement.
class InitiaterHolder {
 public:
  virtual ~InitiaterHolder() = default;
  std::shared_ptr<Tend::UpdateInitiater> UpdateInitiater;
  // Shows an installer message for an initiater without InstallerMessages
  // of its own; the default writes it to the debug log.
  virtual void ShowInstallerMessage(const QString& text);
};

// Registers the holder that StartUpdate and CancelUpdate work on (the
// application object registers itself while it lives); nullptr unregisters.
void SetInitiaterHolder(InitiaterHolder* holder);
InitiaterHolder* CurrentInitiaterHolder();

// Gives `initiater` to the application, replacing (and so releasing) any
// earlier one. Without a registered holder the initiater is dropped.
void StartUpdate(std::shared_ptr<UpdateInitiater> initiater);
// Cancels and drops the application's pending installation, if any.
void CancelUpdate();

// The pending installation of an unpacked new application. Prepare()
// (called by the update window while it is open, or else at the latest by
// the destructor) copies the new application next to the installed one
// under a hidden name and writes the replacement script into a fresh
// owner-only temporary folder; destroying it (the application releases it
// at quit) starts the script detached. The script
// waits until this process is gone (at most ten seconds), swaps the
// application folders by renaming, starts the new version with
// "--tend-success" and the old version text, and cleans up; when the new
// folder cannot be moved in, it puts the old one back and starts it with
// "--tend-fail".
class UpdateInitiater {
 public:
  UpdateInitiater();
  virtual ~UpdateInitiater();

  // Nothing will be installed; whatever Prepare() made is removed.
  virtual void Cancel();

  // Copies the new application beside the installed one under the installed
  // folder's exact name (in ".<name>.update-XXXXXX"), checks the copy, the
  // permissions and every path the script will see, and writes the script.
  // "" when all is ready; otherwise why the update cannot be installed, and
  // nothing is left behind. Afterwards ReplacementAppFolder is the copy, and
  // the folder it was copied from may go.
  QString Prepare();
  bool IsPrepared() const { return !mScript.isEmpty(); }

  // The new application folder: unpacked in a temporary folder, or, once
  // prepared, its copy beside the installed one; "" means nothing to
  // install.
  QString ReplacementAppFolder;
  // The new executable's file name inside Contents/<platform>/.
  QString ReplacementExecutableName;
  // The file the script also logs its steps to; "" for the system log only.
  QString LogFile;

  // Where the installation goes and who has to quit first. Each member left
  // empty (or 0) takes the running application's own value: the folder from
  // TrueExecutableFile(), the executable's file name, AppVersionString() and
  // this process's id. Tests point them elsewhere.
  struct Target {
    QString appFolder;
    QString executableName;
    QString version;
    qint64 processId = 0;
  };
  void SetTarget(const Target& target) { mTarget = target; }
  // Where the message boxes go; without one, the registered holder shows
  // them.
  void SetMessages(std::shared_ptr<InstallerMessages> messages) { mMessages = std::move(messages); }

  // The script file name inside its temporary folder.
  static QString ScriptFileName() { return QStringLiteral("tend_updater.sh"); }
  // The file in the staging folder that says the copy there is complete.
  static QString StagingReadyMarker();

  // True when `text` holds a control character (a line break, a tab, ...).
  static bool HasControlCharacters(const QString& text);

  // One shell word that stands for `text` literally: every "'" becomes
  // "'\''" and the whole is wrapped in "'".
  static QString ShellQuote(const QString& text);
  // ShellQuote of a path without its trailing "/" characters.
  static QString ShellPathQuote(const QString& path);
  // The names of the items of `folder` except `name` and ".DS_Store" (both
  // compared without regard to letter case), in name order.
  static QStringList GetManifest(const QString& folder, const QString& name);
  // One line per name: variable[index]='name', each ending in LF.
  static QString ArrayToShellScript(const QStringList& names, const QString& variable);

  // The script text with every placeholder replaced in one pass, so that a
  // value that itself contains a placeholder's text is kept literally.
  // `values` maps each placeholder ("@@APP_NAME@@") to its quoted value.
  static QString FillTemplate(const QString& scriptTemplate, const QList<QPair<QString, QString>>& values);
  static QString LinuxTemplate();
  static QString MacTemplate();

  // Everything the script needs to know, unquoted.
  struct ScriptValues {
    QString appFolder;          // the installed application folder
    QString version;            // its version text
    QString newAppFolder;       // the new folder, already beside the old one
    QString tempFolder;         // the script's own folder, removed at the end
    QString markerFile;         // exists while the application still runs
    qint64 processId = 0;       // the application's process
    QString newExecutableName;  // Contents/<platform>/<name> of the new folder
    QString oldExecutableName;  // the same in the old folder
    QStringList otherNames;     // other items beside the unpacked folder
    QString logFile;            // "" for the system log only
  };
  // The finished script for this platform's template, LF line endings; ""
  // when a value holds a control character.
  static QString ScriptText(const QString& scriptTemplate, const ScriptValues& values);
  // What in `values` holds a control character ("the application folder",
  // ...); "" when nothing does.
  static QString ControlCharacterIn(const ScriptValues& values);

 protected:
  // Writes and starts the script; called by the destructor.
  void RunScript();

 private:
  void PrepareOrRaise();
  // Removes what Prepare() made.
  void Discard();
  bool RunScriptMac(const QString& scriptFolder, const QString& markerFile);
  bool RunScriptLinux(const QString& scriptFolder, const QString& markerFile);
  void RunScriptWindows(const QString& scriptFolder, const QString& markerFile);
  // The script file, or "" with the file error code in `why`.
  static QString SaveScript(const QString& text, const QString& folder, QString* why);
  void Show(const QString& text);

  Target mTarget;
  std::shared_ptr<InstallerMessages> mMessages;
  QString mStagingFolder;  // ".<name>.update-XXXXXX" beside the installed folder
  QString mScriptFolder;
  QString mScript;
  QString mMarker;
};

}  // namespace Tend
