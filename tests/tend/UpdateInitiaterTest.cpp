#include "UnpackedApplication.h"
#include "UpdateInitiater.h"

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
  EXPECT_EQ(UpdateInitiater::GetManifest(dir.path(), "vantorel.APP"), QStringList({".hidden", "__MACOSX", "read me.txt"}));
  EXPECT_EQ(UpdateInitiater::GetManifest(dir.filePath("missing"), "x"), QStringList());
}

TEST(InstallerQuoting, PlaceholdersAreReplacedInOnePass) {
  // A value that contains another placeholder's text stays literal.
  const QString text = UpdateInitiater::FillTemplate(
      "A=@@A@@\nB=@@B@@\nC=@@C@@ @@\n", {{"@@A@@", "'@@B@@'"}, {"@@B@@", "'b'"}});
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
  EXPECT_TRUE(mac.contains(R"(/usr/bin/logger -t "Tend Update Script")"));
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
  ASSERT_EQ(Run(), 0) << log.toStdString();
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
  ASSERT_EQ(Run(), 1) << log.toStdString();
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
  const QString unpacked = MakeApp(dir.filePath("download/decompressed/New Build.app"), "new", dir.filePath("new.record"));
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
  holder.UpdateInitiater.reset();  // what the application object does at quit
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
  EXPECT_TRUE(QFileInfo::exists(dir.filePath("download/decompressed/It's Here.app")));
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
      {"empty name", app, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString folder = dir.filePath("decompressed");
    QDir().mkpath(folder);
    c.layout(folder);
    QString why;
    const QString found = Tend::FindUnpackedApplication(folder, c.executable, &why);
    EXPECT_EQ(found.isEmpty(), !c.ok) << why.toStdString();
    EXPECT_EQ(why.isEmpty(), c.ok);
    if (c.ok) {
      EXPECT_EQ(found, folder + "/Vantorel.app");
    }
  }
}

}  // namespace
