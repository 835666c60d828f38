#include "OrvelPrefs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using vantorel::OrvelPrefs;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

class PrefsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString PrefsPath() const { return dir.filePath("Vantorel/Vantorel.prefs"); }
};

}  // namespace

TEST(PrefsName, ExecutableNameLosesOnlyAPlatformSuffix) {
    const struct {
        const char* exe;
        const char* app;
    } cases[] = {
        {"Vantorel", "Vantorel"},     {"Vantorel.app", "Vantorel"},
        {"Vantorel.exe", "Vantorel"}, {"Vantorel.debug", "Vantorel"},
        {"Vantorel.EXE", "Vantorel"}, {"Vantorel.debug.app", "Vantorel.debug"},
        {"my.tool", "my.tool"},       {"app", "app"},
    };
    for (const auto& c : cases) EXPECT_EQ(OrvelPrefs::AppNameFromExecutable(c.exe).toStdString(), c.app) << c.exe;
}

TEST_F(PrefsTest, FreshStoreCreatesItsFolderAndReturnsDefaults) {
    OrvelPrefs prefs("Vantorel.app", dir.path());
    EXPECT_EQ(prefs.AppName(), "Vantorel");
    EXPECT_EQ(prefs.FilePath(), PrefsPath());
    EXPECT_TRUE(QFileInfo(dir.filePath("Vantorel")).isDir());
    EXPECT_FALSE(QFileInfo::exists(PrefsPath()));

    EXPECT_EQ(prefs.IntegerValue("MainWindow", "Top", 7), 7);
    EXPECT_EQ(prefs.StringValue("MainWindow", "Name", "none"), "none");
    EXPECT_DOUBLE_EQ(prefs.DoubleValue("Other", "Scale", 1.5), 1.5);
    EXPECT_TRUE(prefs.BooleanValue("Other", "Flag", true));
    EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{}})");
}

TEST_F(PrefsTest, WindowGeometryFileIsPrettyJsonInWriteOrder) {
    OrvelPrefs prefs("Vantorel", dir.path());
    prefs.SetIntegerValue("MainWindow", "Top", 120);
    prefs.SetIntegerValue("MainWindow", "Left", 240);
    prefs.SetIntegerValue("MainWindow", "Width", 500);
    prefs.SetIntegerValue("MainWindow", "Height", 500);
    ASSERT_TRUE(prefs.SaveData()) << prefs.LastError().toStdString();

    const QByteArray expected =
        "{\n"
        "    \"Vantorel\": {\n"
        "        \"MainWindow\": {\n"
        "            \"Top\": 120,\n"
        "            \"Left\": 240,\n"
        "            \"Width\": 500,\n"
        "            \"Height\": 500\n"
        "        }\n"
        "    }\n"
        "}\n";
    EXPECT_EQ(ReadAll(PrefsPath()).toStdString(), expected.toStdString());
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(QDir(dir.filePath("Vantorel")).entryList(QDir::Files | QDir::Hidden).size(), 1);

    OrvelPrefs again("Vantorel", dir.path());
    EXPECT_EQ(again.Document().dump(),
              R"({"Vantorel":{"MainWindow":{"Top":120,"Left":240,"Width":500,"Height":500}}})");
    EXPECT_EQ(again.IntegerValue("MainWindow", "Left", 0), 240);
}

TEST_F(PrefsTest, RewritingAnItemKeepsOneMemberInItsPlace) {
    OrvelPrefs prefs("Vantorel", dir.path());
    prefs.SetIntegerValue("MainWindow", "Top", 1);
    prefs.SetIntegerValue("MainWindow", "Left", 2);
    prefs.SetIntegerValue("MainWindow", "Top", 3);
    EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{"MainWindow":{"Top":3,"Left":2}}})");
}

TEST_F(PrefsTest, EveryTypeSurvivesTheFile) {
    {
        OrvelPrefs prefs("Vantorel", dir.path());
        prefs.SetStringValue("General", "Name", QString::fromUtf8("Zoë \"quoted\""));
        prefs.SetIntegerValue("General", "Big", 9007199254740993LL);
        prefs.SetDoubleValue("General", "Scale", 0.25);
        prefs.SetBooleanValue("Other", "Flag", false);
        prefs.SetStringListValue("Other", "Files", {"/a b.xml", QString::fromUtf8("/Zoë.xml")});
        ASSERT_TRUE(prefs.SaveData());
    }
    OrvelPrefs prefs("Vantorel", dir.path());
    EXPECT_EQ(prefs.StringValue("General", "Name", ""), QString::fromUtf8("Zoë \"quoted\""));
    EXPECT_EQ(prefs.IntegerValue("General", "Big", 0), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(prefs.DoubleValue("General", "Scale", 0), 0.25);
    EXPECT_FALSE(prefs.BooleanValue("Other", "Flag", true));
    QStringList files;
    EXPECT_TRUE(prefs.ReadStringList("Other", "Files", files));
    EXPECT_EQ(files, QStringList({"/a b.xml", QString::fromUtf8("/Zoë.xml")}));
    EXPECT_EQ(prefs.Document().dump(),
              R"({"Vantorel":{"General":{"Name":"Zoë \"quoted\"","Big":9007199254740993,"Scale":0.25},)"
              R"("Other":{"Flag":false,"Files":["/a b.xml","/Zoë.xml"]}}})");
}

TEST_F(PrefsTest, RemovalsTakeOnlyWhatExists) {
    OrvelPrefs prefs("Vantorel", dir.path());
    prefs.SetIntegerValue("A", "x", 1);
    prefs.SetIntegerValue("A", "y", 2);
    prefs.SetIntegerValue("B", "z", 3);
    prefs.RemoveItem("A", "missing");
    prefs.RemoveItem("Missing", "x");
    prefs.RemoveHeader("Missing");
    EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{"A":{"x":1,"y":2},"B":{"z":3}}})");
    prefs.RemoveItem("A", "x");
    prefs.RemoveHeader("B");
    EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{"A":{"y":2}}})");
    // Removals touch only the document in memory.
    EXPECT_FALSE(QFileInfo::exists(PrefsPath()));
}

TEST_F(PrefsTest, UnusableFileIsMovedAsideAndStoreStartsFresh) {
    const QByteArray cases[] = {
        "{\"Vantorel\": {\"MainWindow\": {\"Top\": 1",  // cut short by a crash
        "not json at all",
        "",
        "{\"Other\": {\"MainWindow\": {\"Top\": 5}}}",  // root lacks the member
        "[1, 2, 3]",
        "{\"Vantorel\": 12}",
        "{\"Vantorel\": {\"MainWindow\": 5}}",                      // a header that is a number
        "{\"Vantorel\": {\"MainWindow\": [1, 2]}}",                 // ... or a list
        "{\"Vantorel\": {\"Other\": {}, \"MainWindow\": null}}",    // ... or nothing
        "{\"Vantorel\": {\"MainWindow\": {\"Top\": {\"x\": 1}}}}",  // an item that is a group
    };
    for (const QByteArray& content : cases) {
        QFile::remove(PrefsPath() + ".bad");
        WriteAll(PrefsPath(), content);

        OrvelPrefs prefs("Vantorel", dir.path());
        EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{}})") << content.toStdString();
        EXPECT_EQ(prefs.IntegerValue("MainWindow", "Top", 7), 7);
        EXPECT_FALSE(QFileInfo::exists(PrefsPath()));
        EXPECT_EQ(ReadAll(PrefsPath() + ".bad"), content);
        EXPECT_FALSE(prefs.LastError().isEmpty());

        // The store works normally afterwards.
        prefs.SetIntegerValue("MainWindow", "Top", 9);
        ASSERT_TRUE(prefs.SaveData());
        EXPECT_EQ(OrvelPrefs("Vantorel", dir.path()).IntegerValue("MainWindow", "Top", 0), 9);
        QFile::remove(PrefsPath());
    }
}

TEST_F(PrefsTest, ValueOfAnotherKindIsToldNotThrown) {
    // A file edited by hand: each item holds a value of a kind other than
    // the one the program reads it as.
    WriteAll(PrefsPath(), R"({"Vantorel": {"W": {"Top": "tall", "Name": 12, "Scale": [1], "Flag": "yes",
                                                "Good": 42}}})");
    OrvelPrefs prefs("Vantorel", dir.path());

    std::int64_t top = 7;
    const vantorel::Result read = prefs.ReadInteger("W", "Top", top);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.status, vantorel::Result::Status::WrongKind);
    EXPECT_NE(read.message.find("W/Top"), std::string::npos) << read.message;
    EXPECT_EQ(top, 7);

    QString name = "none";
    EXPECT_EQ(prefs.ReadString("W", "Name", name).status, vantorel::Result::Status::WrongKind);
    EXPECT_EQ(name, "none");
    EXPECT_EQ(prefs.ReadInteger("W", "Missing", top).status, vantorel::Result::Status::NotFound);

    // The getters with a default give the default instead of throwing.
    EXPECT_EQ(prefs.IntegerValue("W", "Top", 7), 7);
    EXPECT_EQ(prefs.StringValue("W", "Name", "none"), "none");
    EXPECT_DOUBLE_EQ(prefs.DoubleValue("W", "Scale", 1.5), 1.5);
    EXPECT_TRUE(prefs.BooleanValue("W", "Flag", true));
    QStringList list = {"kept"};
    EXPECT_EQ(prefs.ReadStringList("W", "Scale", list).status, vantorel::Result::Status::WrongKind);
    EXPECT_EQ(prefs.ReadStringList("W", "Name", list).status, vantorel::Result::Status::WrongKind);
    EXPECT_EQ(list, QStringList({"kept"}));

    std::int64_t good = 0;
    EXPECT_TRUE(prefs.ReadInteger("W", "Good", good));
    EXPECT_EQ(good, 42);
}

TEST_F(PrefsTest, SaveFailureIsReportedAndLeavesNoDebris) {
    OrvelPrefs prefs("Vantorel", dir.path());
    // A folder where the file should be makes every write fail.
    ASSERT_TRUE(QDir().mkpath(PrefsPath()));
    prefs.SetIntegerValue("MainWindow", "Top", 1);
    EXPECT_FALSE(prefs.SaveData());
    EXPECT_TRUE(prefs.LastError().contains("Vantorel.prefs"));
    EXPECT_EQ(QDir(dir.filePath("Vantorel")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

TEST_F(PrefsTest, GetDataReplacesTheDocumentWithTheFile) {
    OrvelPrefs prefs("Vantorel", dir.path());
    prefs.SetIntegerValue("MainWindow", "Top", 5);
    ASSERT_TRUE(prefs.SaveData());
    prefs.SetIntegerValue("MainWindow", "Top", 6);
    prefs.SetIntegerValue("Extra", "x", 1);
    prefs.GetData();
    EXPECT_EQ(prefs.Document().dump(), R"({"Vantorel":{"MainWindow":{"Top":5}}})");
}
