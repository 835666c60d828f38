#include "FileUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

bool RunningAsRoot() { return ::geteuid() == 0; }

void WriteFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
}

TEST(TrueExecutableFile, ParentOfContentsFolder) {
  EXPECT_EQ(Tend::TrueExecutableFile("/opt/x/Vantorel.app/Contents/Linux/Vantorel"), "/opt/x/Vantorel.app");
  EXPECT_EQ(Tend::TrueExecutableFile("/opt/x/Vantorel.app/contents/MacOS/Vantorel"), "/opt/x/Vantorel.app");
  EXPECT_EQ(Tend::TrueExecutableFile("/opt/x/bin/Vantorel"), "");
  EXPECT_EQ(Tend::TrueExecutableFile(""), "");
}

TEST(TrueExecutableFile, BuildTreeCannotBeUpdated) {
  // The test program runs from the build tree, not from an installed
  // application folder.
  EXPECT_EQ(Tend::TrueExecutableFile(), "");
}

TEST(HashOfFile, Md5OfWholeFile) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty");
  WriteFile(empty, QByteArray());
  EXPECT_EQ(Tend::HashOfFile(empty), "d41d8cd98f00b204e9800998ecf8427e");

  // Spans several 1,000,000-byte chunks with a short last one.
  QByteArray big(2500001, '\0');
  for (qsizetype i = 0; i < big.size(); ++i) big[i] = char(i * 31 % 251);
  const QString bigFile = dir.filePath("big.zip");
  WriteFile(bigFile, big);
  EXPECT_EQ(Tend::HashOfFile(bigFile),
            QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Md5).toHex()));

  EXPECT_EQ(Tend::HashOfFile(dir.filePath("missing")), "");
  EXPECT_EQ(Tend::HashOfFile(dir.path()), "");
  EXPECT_EQ(Tend::HashOfFile(""), "");
}

TEST(IsWriteableRecursive, WalksTheTree) {
  QTemporaryDir dir;
  EXPECT_TRUE(Tend::IsWriteableRecursive(dir.path()));
  EXPECT_FALSE(Tend::IsWriteableRecursive(""));
  EXPECT_FALSE(Tend::IsWriteableRecursive(dir.filePath("missing")));

  const QString deep = dir.filePath("a/b/locked.txt");
  WriteFile(deep, "x");
  EXPECT_TRUE(Tend::IsWriteableRecursive(dir.path()));
  if (RunningAsRoot()) GTEST_SKIP() << "root may write read-only files";
  QFile::setPermissions(deep, QFile::ReadOwner);
  EXPECT_FALSE(Tend::IsWriteableRecursive(dir.path()));
  QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner);
}

TEST(DeleteRecursive, RemovesTreeButNotLinkTargets) {
  QTemporaryDir dir;
  const QString tree = dir.filePath("tree");
  WriteFile(tree + "/a/b/c.txt", "c");
  WriteFile(tree + "/a/d.txt", "d");
  WriteFile(tree + "/.hidden", "h");
  const QString outside = dir.filePath("outside");
  WriteFile(outside + "/keep.txt", "k");
  ASSERT_TRUE(QFile::link(outside, tree + "/a/link"));

  Tend::DeleteRecursive(tree);
  EXPECT_FALSE(QFileInfo::exists(tree));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));

  Tend::DeleteRecursive(dir.filePath("missing"));  // nothing to do
  Tend::DeleteRecursive("");
}

TEST(DeleteRecursive, LeavesFolderThatIsNotWritable) {
  if (RunningAsRoot()) GTEST_SKIP() << "root may write read-only folders";
  QTemporaryDir dir;
  const QString locked = dir.filePath("locked");
  WriteFile(locked + "/f.txt", "f");
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
  Tend::DeleteRecursive(locked);
  EXPECT_TRUE(QFileInfo::exists(locked + "/f.txt"));
  QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(GetTemporaryFolder, NewEmptyFolderEachTime) {
  const QString first = Tend::GetTemporaryFolder();
  const QString second = Tend::GetTemporaryFolder();
  ASSERT_FALSE(first.isEmpty());
  EXPECT_NE(first, second);
  for (const QString& folder : {first, second}) {
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QDir(folder).isEmpty());
    Tend::DeleteRecursive(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));
  }
}

}  // namespace

namespace {

TEST(FileUtils, CreateFileExclusivelyNeverReplacesOrFollows) {
  QTemporaryDir dir;
  const QString path = dir.filePath("update.zip");
  {
    QFile file;
    ASSERT_TRUE(Tend::CreateFileExclusively(path, file));
    EXPECT_EQ(file.write("data"), 4);
  }
  EXPECT_EQ(QFileInfo(path).size(), 4);
  EXPECT_EQ(QFile::permissions(path) &
                (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            QFileDevice::Permissions());

  // An existing file is left alone.
  QFile again;
  QString error;
  EXPECT_FALSE(Tend::CreateFileExclusively(path, again, &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_EQ(QFileInfo(path).size(), 4);

  // A link planted at the name is not followed, dangling or not.
  const QString target = dir.filePath("victim");
  const QString link = dir.filePath("link.zip");
  ASSERT_TRUE(QFile::link(target, link));
  QFile viaLink;
  EXPECT_FALSE(Tend::CreateFileExclusively(link, viaLink));
  EXPECT_FALSE(QFileInfo::exists(target));
}

}  // namespace
