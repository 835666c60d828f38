#include "UnpackedApplication.h"
#include "UpdateInitiater.h"
#include "UpdateRecovery.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using Tend::UpdateInitiater;

void WriteFile(const QString& path, const QByteArray& data, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
  file.close();
  if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An application folder whose executable records who it is, its arguments
// and when it started into `record`.
QString MakeApp(const QString& folder, const QString& who, const QString& record) {
  const QString script = QStringLiteral(
                             "#!/bin/sh\n"
                             "printf '%s\\n' \"$(date +%s%N)\" '") +
                         who + QStringLiteral("' \"$@\" > '") + record + QStringLiteral(".part' && mv '") + record +
                         QStringLiteral(".part' '") + record + QStringLiteral("'\n");
  WriteFile(folder + "/Contents/Linux/Vantorel", script.toUtf8(), true);
  WriteFile(folder + "/Contents/Resources/who.txt", who.toUtf8());
  return folder;
}

// Waits for a file that a detached process writes.
bool WaitForFile(const QString& path, int milliseconds) {
  QDeadlineTimer deadline(milliseconds);
  while (!QFileInfo::exists(path)) {
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  return true;
}

QStringList Items(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The id of a process that has already ended.
qint64 GoneProcessId() {
  QProcess process;
  process.start(QStringLiteral("/bin/true"), QStringList());
  process.waitForFinished();
  return process.processId() ? process.processId() : 999999;
}

class RecordingMessages : public Tend::InstallerMessages {
 public:
  void ShowInstallerMessage(const QString& text) override { texts.append(text); }
  QStringList texts;
};

TEST(InstallerQuoting, ShellQuote) {
  const std::pair<QString, QString> cases[] = {
      {"abc", "'abc'"},
      {"", "''"},
      {"It's Here.app", R"('It'\''s Here.app')"},
      {"''", R"(''\'''\''')"},
      {"$HOME `id` \"q\" \\ *", R"('$HOME `id` "q" \ *')"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(UpdateInitiater::ShellQuote(text), quoted) << text.toStdString();
}

TEST(InstallerQuoting, ShellPathQuoteDropsTrailingSlashes) {
  EXPECT_EQ(UpdateInitiater::ShellPathQuote("/Applications/"), "'/Applications'");
  EXPECT_EQ(UpdateInitiater::ShellPathQuote("/opt/It's Here.app//"), R"('/opt/It'\''s Here.app')");
  EXPECT_EQ(UpdateInitiater::ShellPathQuote("/opt/a b"), "'/opt/a b'");
}

TEST(InstallerQuoting, ArrayToShellScript) {
  EXPECT_EQ(UpdateInitiater::ArrayToShellScript({"read me.txt", "It's", "_x"}, "NEW_APP_OTHER_NAME"),
            "NEW_APP_OTHER_NAME[0]='read me.txt'\n"
            R"(NEW_APP_OTHER_NAME[1]='It'\''s')"
            "\n"
            "NEW_APP_OTHER_NAME[2]='_x'\n");
  EXPECT_EQ(UpdateInitiater::ArrayToShellScript({}, "V"), "");
}

TEST(InstallerQuoting, GetManifestSkipsTheAppAndDsStore) {
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath("Vantorel.app"));
  WriteFile(dir.filePath(".DS_Store"), "x");
  WriteFile(dir.filePath("read me.txt"), "x");
  WriteFile(dir.filePath(".hidden"), "x");
  QDir().mkpath(dir.filePath("__MACOSX"));
  EXPECT_EQ(UpdateInitiater::GetManifest(dir.path(), "vantorel.APP"),
            QStringList({".hidden", "__MACOSX", "read me.txt"}));
  EXPECT_EQ(UpdateInitiater::GetManifest(dir.filePath("missing"), "x"), QStringList());
}

TEST(InstallerQuoting, PlaceholdersAreReplacedInOnePass) {
  // A value that contains another placeholder's text stays literal.
  const QString text =
      UpdateInitiater::FillTemplate("A=@@A@@\nB=@@B@@\nC=@@C@@ @@\n", {{"@@A@@", "'@@B@@'"}, {"@@B@@", "'b'"}});
  EXPECT_EQ(text, "A='@@B@@'\nB='b'\nC=@@C@@ @@\n");
}

UpdateInitiater::ScriptValues ValuesFor(const QString& root) {
  UpdateInitiater::ScriptValues v;
  v.appFolder = root + "/It's Here/It's Here.app/";
  v.version = "1.2.3b4 (5)";
  v.newAppFolder = root + "/It's Here/.It's Here.app.update-AbC123/It's Here.app";
  v.tempFolder = root + "/tmp/Tend-x1/";
  v.markerFile = root + "/tmp/Tend-x1/application_running";
  v.processId = 4242;
  v.newExecutableName = "Vantorel";
  v.oldExecutableName = "Vantorel";
  v.otherNames = {"read me.txt"};
  return v;
}

TEST(InstallerScript, TextForABundleWithAQuoteInItsName) {
  const QString script = UpdateInitiater::ScriptText(UpdateInitiater::LinuxTemplate(), ValuesFor("/opt"));
  const QStringList expectedLines = {
      "#!/bin/bash",
      "set -u",
      R"(APP_NAME='It'\''s Here.app')",
      R"(APP_PARENT='/opt/It'\''s Here')",
      "APP_VERSION='1.2.3b4 (5)'",
      R"(NEW_APP_NAME='It'\''s Here.app')",
      R"(NEW_APP_PARENT='/opt/It'\''s Here/.It'\''s Here.app.update-AbC123')",
      "TEMP_FOLDER_PATH='/opt/tmp/Tend-x1'",
      "PID_FILE='/opt/tmp/Tend-x1/application_running'",
      "APP_PID='4242'",
      "APP_EXECUTABLE_NAME='Vantorel'",
      "NEW_EXECUTABLE_NAME='Vantorel'",
      "NEW_APP_OTHER_UB='0'",
      "NEW_APP_OTHER_NAME[0]='read me.txt'",
      R"(if mv -T -- "$APP_PATH" "$RENAMED_APP_PATH"; then)",
      R"(if mv -T -- "$NEW_APP_PATH" "$APP_PARENT/$NEW_APP_NAME"; then)",
      R"(launch "$APP_PATH/Contents/Linux/$NEW_EXECUTABLE_NAME" --tend-success "$APP_VERSION")",
      R"(launch "$APP_PATH/Contents/Linux/$APP_EXECUTABLE_NAME" --tend-fail)",
  };
  QStringList lines;
  for (const QString& line : script.split('\n')) lines.append(line.trimmed());
  for (const QString& line : expectedLines) EXPECT_TRUE(lines.contains(line)) << line.toStdString();
  EXPECT_FALSE(script.contains("@@"));
  EXPECT_FALSE(script.contains('\r'));
  EXPECT_TRUE(script.contains(R"(logger -t "Tend Update Script")"));

  // The shell reads the values back exactly.
  QTemporaryDir dir;
  const QString header = script.left(script.indexOf("log() {"));
  WriteFile(dir.filePath("h.sh"), (header + "printf '%s|' \"$APP_PATH\" \"$NEW_APP_PATH\" \"$RENAMED_APP_NAME\" "
                                            "\"$APP_VERSION\" \"${NEW_APP_OTHER_NAME[0]}\"\n")
                                      .toUtf8());
  QProcess bash;
  bash.start("/bin/bash", {dir.filePath("h.sh")});
  ASSERT_TRUE(bash.waitForFinished());
  const QStringList got = QString::fromUtf8(bash.readAllStandardOutput()).split('|');
  ASSERT_GE(got.size(), 5);
  EXPECT_EQ(got[0], "/opt/It's Here/It's Here.app");
  EXPECT_EQ(got[1], "/opt/It's Here/.It's Here.app.update-AbC123/It's Here.app");
  EXPECT_TRUE(QRegularExpression("^It's Here-\\d{14}\\.app$").match(got[2]).hasMatch()) << got[2].toStdString();
  EXPECT_EQ(got[3], "1.2.3b4 (5)");
  EXPECT_EQ(got[4], "read me.txt");

  const QString mac = UpdateInitiater::ScriptText(UpdateInitiater::MacTemplate(), ValuesFor("/Applications"));
  EXPECT_TRUE(mac.contains(R"(APP_NAME='It'\''s Here.app')"));
  EXPECT_TRUE(mac.contains(R"(open "$APP_PATH" --args --tend-success "$APP_VERSION")"));
  EXPECT_TRUE(mac.contains(R"(logger -t "Tend Update Script")"));
  EXPECT_FALSE(mac.contains("@@"));
}

// The script runs for real against a laid-out installation: one fixture
// folder holding the installed application, the new one staged beside it,
// the script's own folder and the records of what was started.
class ScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    parent = root + "/It's Here";
    installed = MakeApp(parent + "/It's Here.app", "old", root + "/old.record");
    staged = MakeApp(parent + "/.It's Here.app.update-t1/It's Here.app", "new", root + "/new.record");
    temp = root + "/Tend-t1";
    QDir().mkpath(temp);
    values.appFolder = installed;
    values.version = "0.9.1";
    values.newAppFolder = staged;
    values.tempFolder = temp;
    values.markerFile = temp + "/application_running";
    values.processId = GoneProcessId();
    values.newExecutableName = "Vantorel";
    values.oldExecutableName = "Vantorel";
  }

  // Runs the script to its end; its exit status.
  int Run() {
    WriteFile(temp + "/tend_updater.sh", UpdateInitiater::ScriptText(UpdateInitiater::LinuxTemplate(), values).toUtf8(),
              true);
    QProcess bash;
    bash.setProcessChannelMode(QProcess::MergedChannels);
    bash.start("/bin/bash", {temp + "/tend_updater.sh"});
    EXPECT_TRUE(bash.waitForFinished(30000));
    log = QString::fromUtf8(bash.readAll());
    return bash.exitCode();
  }

  QTemporaryDir dir;
  QString root, parent, installed, staged, temp, log;
  UpdateInitiater::ScriptValues values;
};

TEST_F(ScriptRun, SwapsRelaunchesAndCleansUp) {
  values.logFile = root + "/prefs/Tend_Update.log";
  QDir().mkpath(root + "/prefs");
  ASSERT_EQ(Run(), 0) << log.toStdString();
  // Every step is also in the log file beside the preferences.
  const QString logged = QString::fromUtf8(ReadFile(values.logFile));
  EXPECT_TRUE(logged.contains("STARTING UPDATE OF It's Here.app")) << logged.toStdString();
  EXPECT_TRUE(logged.contains("Starting new application at")) << logged.toStdString();
  ASSERT_TRUE(WaitForFile(root + "/new.record", 10000)) << log.toStdString();
  const QStringList record = QString::fromUtf8(ReadFile(root + "/new.record")).split('\n');
  EXPECT_EQ(record.mid(1, 3), QStringList({"new", "--tend-success", "0.9.1"}));
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "new");
  EXPECT_EQ(Items(parent), QStringList({"It's Here.app"}));  // old copy and staging folder gone
  EXPECT_FALSE(QFileInfo::exists(temp));
  EXPECT_FALSE(QFileInfo::exists(root + "/old.record"));
  EXPECT_TRUE(log.contains("STARTING UPDATE OF It's Here.app"));
}

TEST_F(ScriptRun, NewFolderThatCannotBeMovedInRestoresAndRelaunchesTheOld) {
  QDir(staged).removeRecursively();
  values.logFile = root + "/Tend_Update.log";
  ASSERT_EQ(Run(), 1) << log.toStdString();
  // Why the move failed is in the log file too.
  EXPECT_TRUE(QString::fromUtf8(ReadFile(values.logFile)).contains("mv: "));
  ASSERT_TRUE(WaitForFile(root + "/old.record", 10000)) << log.toStdString();
  const QStringList record = QString::fromUtf8(ReadFile(root + "/old.record")).split('\n');
  EXPECT_EQ(record.mid(1, 2), QStringList({"old", "--tend-fail"}));
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "old");
  EXPECT_EQ(Items(parent), QStringList({"It's Here.app"}));
  EXPECT_TRUE(QFileInfo::exists(temp));  // kept for a look at what happened
  EXPECT_TRUE(log.contains("Could not move in new application"));
}

TEST_F(ScriptRun, OldFolderThatCannotBeRenamedChangesNothing) {
  values.appFolder = parent + "/Missing.app";
  ASSERT_EQ(Run(), 1) << log.toStdString();
  EXPECT_TRUE(log.contains("Could not rename old application"));
  QThread::msleep(300);
  EXPECT_FALSE(QFileInfo::exists(root + "/old.record"));
  EXPECT_FALSE(QFileInfo::exists(root + "/new.record"));
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "old");
}

TEST_F(ScriptRun, WaitsForTheProcessAndGivesUpWhenItNeverQuits) {
  // A process that runs for two seconds: nothing moves before it is gone.
  QElapsedTimer clock;
  clock.start();
  qint64 sleeper = 0;
  ASSERT_TRUE(QProcess::startDetached("/bin/sleep", {"2"}, QString(), &sleeper));
  values.processId = sleeper;
  ASSERT_EQ(Run(), 0) << log.toStdString();
  EXPECT_GE(clock.elapsed(), 1900);
  EXPECT_TRUE(log.contains("Waiting for"));
  ASSERT_TRUE(WaitForFile(root + "/new.record", 10000));

  // This process never quits while the script waits: after ten seconds it
  // stops, having changed nothing.
  QDir(root).remove("new.record");
  installed = MakeApp(installed, "old", root + "/old.record");
  staged = MakeApp(parent + "/.It's Here.app.update-t2/It's Here.app", "new", root + "/new.record");
  QDir().mkpath(temp);
  values.newAppFolder = staged;
  values.processId = QCoreApplication::applicationPid();
  ASSERT_EQ(Run(), 1) << log.toStdString();
  EXPECT_TRUE(log.contains("ERROR: Could not update app, it never quit"));
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "old");
  EXPECT_EQ(Items(parent), QStringList({"It's Here.app"}));
  EXPECT_FALSE(QFileInfo::exists(root + "/new.record"));
}

// The holder the application object would be.
class TestHolder : public Tend::InitiaterHolder {
 public:
  TestHolder() { Tend::SetInitiaterHolder(this); }
  ~TestHolder() override {
    UpdateInitiater.reset();
    Tend::SetInitiaterHolder(nullptr);
  }
  void ShowInstallerMessage(const QString& text) override { texts.append(text); }
  QStringList texts;
};

// Points the temporary area at a folder of the test's own, so that what the
// installer leaves there can be seen.
class InstallerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    savedTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
  }
  void TearDown() override {
    if (savedTmp.isNull()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", savedTmp);
    }
  }
  QTemporaryDir dir;
  QTemporaryDir tmp;
  QByteArray savedTmp;
};

TEST_F(InstallerRun, NothingToInstallLeavesNoTrace) {
  TestHolder holder;
  auto messages = std::make_shared<RecordingMessages>();
  {
    UpdateInitiater none;
    none.SetMessages(messages);
  }
  {
    UpdateInitiater vanished;
    vanished.SetMessages(messages);
    vanished.ReplacementAppFolder = dir.filePath("gone.app");
  }
  {
    auto cancelled = std::make_shared<UpdateInitiater>();
    cancelled->SetMessages(messages);
    cancelled->ReplacementAppFolder = MakeApp(dir.filePath("new/Vantorel.app"), "new", dir.filePath("r"));
    Tend::StartUpdate(cancelled);
    Tend::CancelUpdate();
    EXPECT_FALSE(holder.UpdateInitiater);
    EXPECT_TRUE(cancelled->ReplacementAppFolder.isEmpty());
  }
  EXPECT_TRUE(Items(tmp.path()).isEmpty());
  EXPECT_TRUE(messages->texts.isEmpty());
}

TEST_F(InstallerRun, StartUpdateReplacesAndReleasesTheEarlierOne) {
  TestHolder holder;
  auto first = std::make_shared<UpdateInitiater>();
  std::weak_ptr<UpdateInitiater> watch = first;
  Tend::StartUpdate(std::move(first));
  EXPECT_FALSE(watch.expired());
  Tend::StartUpdate(std::make_shared<UpdateInitiater>());
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(holder.UpdateInitiater);
}

TEST_F(InstallerRun, NotRunningFromAnApplicationFolderIsReported) {
  TestHolder holder;
  {
    UpdateInitiater initiater;
    initiater.ReplacementAppFolder = MakeApp(dir.filePath("new/Vantorel.app"), "new", dir.filePath("r"));
    initiater.ReplacementExecutableName = "Vantorel";
  }  // the test program runs from the build tree
  ASSERT_EQ(holder.texts.size(), 1);
  EXPECT_TRUE(holder.texts[0].startsWith("Could not complete update - ")) << holder.texts[0].toStdString();
  EXPECT_TRUE(Items(tmp.path()).isEmpty());
}

TEST_F(InstallerRun, ReleaseAtQuitSwapsTheInstalledApplication) {
  const QString parent = dir.filePath("It's Here");
  const QString installed = MakeApp(parent + "/It's Here.app", "old", dir.filePath("old.record"));
  // Unpacked under another name: it takes the installed folder's name.
  const QString unpacked =
      MakeApp(dir.filePath("download/decompressed/New Build.app"), "new", dir.filePath("new.record"));
  WriteFile(dir.filePath("download/decompressed/read me.txt"), "x");

  TestHolder holder;
  auto initiater = std::make_shared<UpdateInitiater>();
  initiater->ReplacementAppFolder = unpacked;
  initiater->ReplacementExecutableName = "Vantorel";
  initiater->SetTarget({installed, "Vantorel", "0.9.1", GoneProcessId()});
  Tend::StartUpdate(initiater);
  initiater.reset();
  QElapsedTimer clock;
  clock.start();
  holder.UpdateInitiater.reset();   // what the application object does at quit
  EXPECT_GE(clock.elapsed(), 900);  // the script had a second to start
  EXPECT_TRUE(holder.texts.isEmpty()) << holder.texts.join('\n').toStdString();

  ASSERT_TRUE(WaitForFile(dir.filePath("new.record"), 20000));
  const QStringList record = QString::fromUtf8(ReadFile(dir.filePath("new.record"))).split('\n');
  EXPECT_EQ(record.mid(1, 3), QStringList({"new", "--tend-success", "0.9.1"}));
  EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "new");
  EXPECT_TRUE(QFileInfo(installed + "/Contents/Linux/Vantorel").permission(QFileDevice::ExeOwner));
  // The script removes its own folder as its last step.
  QDeadlineTimer deadline(5000);
  while (!Items(tmp.path()).isEmpty() && !deadline.hasExpired()) QThread::msleep(50);
  EXPECT_TRUE(Items(tmp.path()).isEmpty()) << Items(tmp.path()).join(", ").toStdString();
  EXPECT_EQ(Items(parent), QStringList({"It's Here.app"}));
  // The unpacked folder itself is left to its owner, the update window.
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("download/decompressed/New Build.app")));
}

// Everything the script needs is made and checked by Prepare, before the
// application quits; a failure leaves nothing behind and starts nothing.
TEST_F(InstallerRun, PrepareStagesUnderTheInstalledNameOrSaysWhy) {
  const QString parent = dir.filePath("Apps");
  const QString installed = MakeApp(parent + "/Vantorel.app", "old", dir.filePath("old.record"));
  struct Case {
    const char* name;
    QString unpackedName;
    QString executable;
    QString target;
    const char* why;  // "" when it is prepared
  };
  const Case cases[] = {
      {"same name", "Vantorel.app", "Vantorel", installed, ""},
      {"name in other letter case", "VANTOREL.APP", "Vantorel", installed, ""},
      {"other name", "New Build.app", "Vantorel", installed, ""},
      {"no such executable", "Vantorel.app", "Other", installed, "the new application is incomplete"},
      {"carriage return in the installed folder's name", "Vantorel.app", "Vantorel",
       dir.filePath("Apps\rx/Vantorel.app"), "the application folder has a control character in its name"},
      {"line feed in the executable's name", "Vantorel.app", "Vant\norel", installed,
       "the new executable's name has a control character in its name"},
      {"installed folder missing", "Vantorel.app", "Vantorel", parent + "/Gone.app", "cannot write to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir download(dir.filePath("download-XXXXXX"));
    const QString unpacked = MakeApp(download.filePath("unpacked/" + c.unpackedName), "new", dir.filePath("r"));
    if (c.target != installed) MakeApp(c.target, "old", dir.filePath("r"));
    if (c.target.endsWith("Gone.app")) QDir(c.target).removeRecursively();
    TestHolder holder;
    auto initiater = std::make_shared<UpdateInitiater>();
    initiater->ReplacementAppFolder = unpacked;
    initiater->ReplacementExecutableName = c.executable;
    initiater->SetTarget({c.target, "Vantorel", "0.9.1", GoneProcessId()});
    const QString why = initiater->Prepare();
    const QString targetParent = QFileInfo(c.target).absolutePath();
    if (QByteArray(c.why).isEmpty()) {
      ASSERT_TRUE(why.isEmpty()) << why.toStdString();
      EXPECT_TRUE(initiater->IsPrepared());
      // A copy beside the installed folder, under its exact name; the
      // script waits in its own folder.
      const QFileInfo staged(initiater->ReplacementAppFolder);
      EXPECT_EQ(staged.fileName(), "Vantorel.app");
      EXPECT_TRUE(staged.absolutePath().startsWith(parent + "/.Vantorel.app.update-"));
      EXPECT_EQ(ReadFile(staged.filePath() + "/Contents/Resources/who.txt"), "new");
      EXPECT_EQ(Items(tmp.path()).size(), 1);
      EXPECT_TRUE(QFileInfo::exists(unpacked));
      initiater->Cancel();
    } else {
      EXPECT_TRUE(why.startsWith(c.why)) << why.toStdString();
      EXPECT_FALSE(initiater->IsPrepared());
      initiater->Cancel();
    }
    initiater.reset();
    // Nothing left beside the installed folder or in the temporary area,
    // and nothing was started.
    EXPECT_EQ(Items(targetParent).filter(".update-"), QStringList());
    EXPECT_TRUE(Items(tmp.path()).isEmpty()) << Items(tmp.path()).join(", ").toStdString();
    EXPECT_TRUE(holder.texts.isEmpty());
    EXPECT_EQ(ReadFile(installed + "/Contents/Resources/who.txt"), "old");
  }
}

TEST(InstallerScript, ControlCharactersAreRefusedNotRepaired) {
  for (const QString& bad : {QStringLiteral("\r"), QStringLiteral("\n"), QStringLiteral("\t"), QStringLiteral("\x1b"),
                             QString(QChar(0x7f)), QString(QChar(0x85))}) {
    UpdateInitiater::ScriptValues v = ValuesFor("/opt");
    v.appFolder = "/opt/A" + bad + "B/Vantorel.app";
    EXPECT_EQ(UpdateInitiater::ScriptText(UpdateInitiater::LinuxTemplate(), v), QString());
    EXPECT_EQ(UpdateInitiater::ControlCharacterIn(v), "the application folder");
    v = ValuesFor("/opt");
    v.otherNames = {"x" + bad};
    EXPECT_EQ(UpdateInitiater::ScriptText(UpdateInitiater::MacTemplate(), v), QString());
  }
  // Everything else is kept as it is, blanks and quotes included.
  UpdateInitiater::ScriptValues v = ValuesFor("/opt");
  v.version = "1.0 (\"2\") é";
  EXPECT_TRUE(
      UpdateInitiater::ScriptText(UpdateInitiater::LinuxTemplate(), v).contains("APP_VERSION='1.0 (\"2\") é'\n"));
}

TEST(UnpackedApplication, FindsTheOneApplicationFolder) {
  struct Case {
    const char* name;
    std::function<void(const QString& folder)> layout;
    const char* executable;
    bool ok;
  };
  const auto app = [](const QString& folder) {
    WriteFile(folder + "/Vantorel.app/Contents/Linux/Vantorel", "#!/bin/sh\n", true);
  };
  const Case cases[] = {
      {"application", app, "Vantorel", true},
      {"hidden and underscore items are ignored",
       [&](const QString& f) {
         app(f);
         WriteFile(f + "/.DS_Store", "x");
         QDir().mkpath(f + "/__MACOSX");
       },
       "Vantorel", true},
      {"two items",
       [&](const QString& f) {
         app(f);
         WriteFile(f + "/read me.txt", "x");
       },
       "Vantorel", false},
      {"empty", [](const QString&) {}, "Vantorel", false},
      {"a file at the top", [](const QString& f) { WriteFile(f + "/Vantorel.app", "x"); }, "Vantorel", false},
      {"linked application folder",
       [](const QString& f) {
         WriteFile(f + "/../elsewhere/Vantorel.app/Contents/Linux/Vantorel", "#!/bin/sh\n", true);
         QFile::link(f + "/../elsewhere/Vantorel.app", f + "/Vantorel.app");
       },
       "Vantorel", false},
      {"linked Contents",
       [](const QString& f) {
         WriteFile(f + "/../elsewhere/Contents/Linux/Vantorel", "#!/bin/sh\n", true);
         QDir().mkpath(f + "/Vantorel.app");
         QFile::link(f + "/../elsewhere/Contents", f + "/Vantorel.app/Contents");
       },
       "Vantorel", false},
      {"linked executable",
       [](const QString& f) {
         QDir().mkpath(f + "/Vantorel.app/Contents/Linux");
         QFile::link("/bin/sh", f + "/Vantorel.app/Contents/Linux/Vantorel");
       },
       "Vantorel", false},
      {"not executable",
       [](const QString& f) { WriteFile(f + "/Vantorel.app/Contents/Linux/Vantorel", "#!/bin/sh\n", false); },
       "Vantorel", false},
      {"executable is a folder", [](const QString& f) { QDir().mkpath(f + "/Vantorel.app/Contents/Linux/Vantorel"); },
       "Vantorel", false},
      {"other name", app, "Other", false},
      {"name with a path", app, "../Linux/Vantorel", false},
      // A record without a name (allowed for macOS) takes the one the
      // folder declares, else the folder's own name.
      {"no name: the folder's name", app, "", true},
      {"no name: the property list's",
       [](const QString& f) {
         WriteFile(f + "/Vantorel.app/Contents/Linux/Tool", "#!/bin/sh\n", true);
         WriteFile(f + "/Vantorel.app/Contents/Info.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleName</key><string>Vantorel</string>"
                   "<key>Nested</key><dict><key>CFBundleExecutable</key><string>Wrong</string></dict>"
                   "<key>CFBundleExecutable</key><string>Tool</string></dict></plist>\n");
       },
       "", true},
      {"no name: a property list naming a path",
       [](const QString& f) {
         WriteFile(f + "/Vantorel.app/Contents/Linux/Vantorel", "#!/bin/sh\n", true);
         WriteFile(f + "/Vantorel.app/Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>");
       },
       "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("decompressed");
    QDir().mkpath(folder);
    c.layout(folder);
    QString why;
    QString executable;
    const QString found = Tend::FindUnpackedApplication(folder, c.executable, &why, &executable);
    EXPECT_EQ(found.isEmpty(), !c.ok) << why.toStdString();
    EXPECT_EQ(why.isEmpty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(found, folder + "/Vantorel.app");
      EXPECT_EQ(executable, QByteArray(c.executable).isEmpty() && QByteArray(c.name).contains("property")
                                ? QStringLiteral("Tool")
                                : QStringLiteral("Vantorel"));
    }
  }
}

}  // namespace

namespace {

// A folder as the replacement script leaves it at each step.
struct Layout {
  const char* name;
  QStringList folders;  // application folders beside each other ("name:who")
  QString running;      // the folder this copy runs from
  int inUseSeconds;
  QString expectedInstalled;  // who is under "Vantorel.app" afterwards ("" for nobody)
  QStringList expectedItems;
};

}  // namespace

TEST(UpdateRecovery, InterruptedSwapsAreRepaired) {
  const Layout layouts[] = {
      {"killed between the moves: the complete new copy goes in",
       {"Vantorel-20261213120000.app:old", ".Vantorel.app.update-AbC123/Vantorel.app:new",
        ".Vantorel.app.update-AbC123/.ready:"},
       "Vantorel-20261213120000.app",
       0,
       "new",
       {"Vantorel-20261213120000.app", "Vantorel.app"}},
      {"copy not complete: the newest old one goes back",
       {"Vantorel-20250101000000.app:older", "Vantorel-20261213120000.app:old",
        ".Vantorel.app.update-AbC123/Vantorel.app:new"},
       "Vantorel-20250101000000.app",
       0,
       "old",
       {"Vantorel-20250101000000.app", "Vantorel.app"}},
      {"no staging left: the renamed folder goes back",
       {"Vantorel-20261213120000.app:old"},
       "Vantorel-20261213120000.app",
       0,
       "old",
       {"Vantorel.app"}},
      {"installed and a stale staging folder",
       {"Vantorel.app:old", ".Vantorel.app.update-AbC123/Vantorel.app:new", ".Vantorel.app.update-AbC123/.ready:"},
       "Vantorel.app",
       0,
       "old",
       {"Vantorel.app"}},
      {"a script at work right now",
       {"Vantorel-20261213120000.app:old", ".Vantorel.app.update-AbC123/Vantorel.app:new",
        ".Vantorel.app.update-AbC123/.ready:"},
       "Vantorel-20261213120000.app",
       3600,
       "",
       {".Vantorel.app.update-AbC123", "Vantorel-20261213120000.app"}},
      {"another application's staging folder is not touched",
       {"Vantorel.app:old", ".Other.app.update-AbC123/Other.app:new"},
       "Vantorel.app",
       0,
       "old",
       {".Other.app.update-AbC123", "Vantorel.app"}},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    QTemporaryDir dir;
    for (const QString& folder : l.folders) {
      const QString path = dir.filePath(folder.section(':', 0, 0));
      const QString who = folder.section(':', 1);
      if (who.isEmpty()) {
        WriteFile(path, "");
      } else {
        MakeApp(path, who, dir.filePath("record"));
      }
    }
    const Tend::Recovery recovery = Tend::RecoverInterruptedUpdate(dir.filePath(l.running), l.inUseSeconds);
    EXPECT_EQ(ReadFile(dir.filePath("Vantorel.app/Contents/Resources/who.txt")), l.expectedInstalled.toUtf8());
    EXPECT_EQ(recovery.restored.isEmpty(), !QByteArray(l.name).contains("goes"));
    EXPECT_EQ(Items(dir.path()), l.expectedItems);
  }
  EXPECT_TRUE(Tend::RecoverInterruptedUpdate(QString()).restored.isEmpty());
}
