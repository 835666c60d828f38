#include "TendException.h"
#include "ZipArchive.h"
#include "ZipShell.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

using Tend::ZipShell;

struct ZipEntry {
  std::string path;
  mode_t type = AE_IFREG;
  int permissions = 0644;
  QByteArray data;
  std::string link;
};

ZipEntry Dir(const std::string& path) { return ZipEntry{path, AE_IFDIR, 0755, {}, {}}; }
ZipEntry File(const std::string& path, const QByteArray& data, int permissions = 0644) {
  return ZipEntry{path, AE_IFREG, permissions, data, {}};
}
ZipEntry Link(const std::string& path, const std::string& target) { return ZipEntry{path, AE_IFLNK, 0777, {}, target}; }

// Writes the entries as given, without any of the checks an unpacker makes.
void WriteZip(const QString& zipPath, const std::vector<ZipEntry>& entries) {
  archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  ASSERT_EQ(archive_write_open_filename(zip, QFile::encodeName(zipPath).constData()), ARCHIVE_OK);
  for (const ZipEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.permissions);
    archive_entry_set_size(entry, e.type == AE_IFREG ? e.data.size() : 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    ASSERT_EQ(archive_write_header(zip, entry), ARCHIVE_OK) << e.path;
    if (!e.data.isEmpty()) archive_write_data(zip, e.data.constData(), size_t(e.data.size()));
    archive_entry_free(entry);
  }
  archive_write_close(zip);
  archive_write_free(zip);
}

// Sets the Unix mode that the central directory records for one entry: the
// writer refuses devices and FIFOs, an attacker's tool does not.
void PatchMode(const QString& zipPath, const QByteArray& name, quint32 mode) {
  QFile file(zipPath);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  bool patched = false;
  for (qsizetype at = bytes.indexOf("PK\x01\x02"); at >= 0; at = bytes.indexOf("PK\x01\x02", at + 4)) {
    const auto u16 = [&](qsizetype o) { return quint16(uchar(bytes[at + o]) | uchar(bytes[at + o + 1]) << 8); };
    if (bytes.mid(at + 46, u16(28)) != name) continue;
    bytes[at + 40] = char(mode & 0xff);
    bytes[at + 41] = char((mode >> 8) & 0xff);
    patched = true;
  }
  ASSERT_TRUE(patched) << name.constData();
  file.seek(0);
  file.write(bytes);
}

void WriteFile(const QString& path, const QByteArray& data, QFileDevice::Permissions extra = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(data);
  file.close();
  if (extra) file.setPermissions(file.permissions() | extra);
}

// Waits until one of the two signals came (or 30 s passed).
void WaitForEnd(QSignalSpy& done, QSignalSpy& failed) {
  QDeadlineTimer deadline(30000);
  while (done.count() + failed.count() == 0 && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

// Bytes that do not compress.
QByteArray Noise(qsizetype size, quint32 seed) {
  QByteArray data(size, 0);
  quint32 x = seed * 2654435761u + 1;
  for (qsizetype k = 0; k < size; ++k) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[k] = char(x);
  }
  return data;
}

QStringList TreeOf(const QString& folder) {
  QStringList items;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) items.append(QDir(folder).relativeFilePath(it.next()));
  items.sort();
  return items;
}

// A small application folder: an executable, a data file and a link.
QString MakeApp(const QString& parent, const QString& name) {
  const QString app = QDir(parent).filePath(name);
  WriteFile(app + "/Contents/Linux/Vantorel", "#!/bin/sh\necho new\n",
            QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther);
  WriteFile(app + "/Contents/Resources/notes.txt", QByteArray(3000, 'n'));
  QFile::link("Linux/Vantorel", app + "/Contents/current");
  return app;
}

class ZipShellTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString Path(const QString& name) const { return dir.filePath(name); }

  // Runs an asynchronous unpack to its end; true when it completed.
  bool UnpackAsync(const QString& zipPath, const QString& destination) {
    ZipShell shell;
    QSignalSpy done(&shell, &ZipShell::DecompressCompleted);
    QSignalSpy failed(&shell, &ZipShell::Error);
    shell.Decompress(zipPath, destination);
    EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Decompressing);
    WaitForEnd(done, failed);
    EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Idle);
    EXPECT_FALSE(shell.IsRunning());
    EXPECT_EQ(done.count() + failed.count(), 1);
    return done.count() == 1;
  }
};

TEST_F(ZipShellTest, CompressThenDecompressKeepsTreeModesAndLinks) {
  const QString app = MakeApp(Path("src"), "It's Here.app");

  ZipShell shell;
  QSignalSpy packed(&shell, &ZipShell::CompressCompleted);
  shell.Compress(app);  // beside the source
  EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Compressing);
  ASSERT_TRUE(packed.wait(20000));
  const QString zip = Path("src/It's Here.app.zip");
  EXPECT_EQ(packed.at(0).at(0).toString(), zip);
  EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Idle);
  EXPECT_EQ(shell.ContentsOf(zip), "It's Here.app");

  QSignalSpy unpacked(&shell, &ZipShell::DecompressCompleted);
  QDir().mkpath(Path("out"));
  shell.Decompress(zip, Path("out"));
  ASSERT_TRUE(unpacked.wait(20000));
  EXPECT_EQ(unpacked.at(0).at(0).toString(), zip);
  EXPECT_EQ(unpacked.at(0).at(1).toString(), Path("out"));

  EXPECT_EQ(TreeOf(Path("out/It's Here.app")), TreeOf(app));
  const QFileInfo executable(Path("out/It's Here.app/Contents/Linux/Vantorel"));
  EXPECT_TRUE(executable.permission(QFileDevice::ExeOwner));
  EXPECT_TRUE(executable.permission(QFileDevice::ExeOther));
  EXPECT_FALSE(QFileInfo(Path("out/It's Here.app/Contents/Resources/notes.txt")).permission(QFileDevice::ExeOwner));
  const QFileInfo link(Path("out/It's Here.app/Contents/current"));
  EXPECT_TRUE(link.isSymLink());
  EXPECT_EQ(QFile::symLinkTarget(link.filePath()), executable.absoluteFilePath());
}

TEST_F(ZipShellTest, ArchiveNamesFollowTheDestination) {
  const QString app = MakeApp(Path("src"), "Tool.app");
  QDir().mkpath(Path("archives"));
  ZipShell shell;
  shell.SetExecuteMode(ZipShell::Mode::Synchronous);

  shell.Compress(app, Path("archives"));  // a folder: the archive goes inside
  EXPECT_EQ(shell.ErrorCode(), 0);
  EXPECT_TRUE(QFileInfo(Path("archives/Tool.app.zip")).isFile());

  shell.Compress(app, Path("archives/named.zip"));  // a file name: used as is
  EXPECT_TRUE(QFileInfo(Path("archives/named.zip")).isFile());
  EXPECT_EQ(shell.ContentsOf(Path("archives/named.zip")), "Tool.app");
  EXPECT_FALSE(QFileInfo::exists(Path("archives/named.zip.part")));
}

TEST_F(ZipShellTest, DecompressWithoutDestinationUnpacksBesideTheArchive) {
  MakeApp(Path("src"), "Tool.app");
  ASSERT_TRUE(Tend::ZipArchive::Pack(Path("src/Tool.app"), Path("drop/update.zip")).ok == false);  // no folder yet
  QDir().mkpath(Path("drop"));
  ASSERT_TRUE(Tend::ZipArchive::Pack(Path("src/Tool.app"), Path("drop/update.zip")).ok);

  ZipShell shell;
  QSignalSpy done(&shell, &ZipShell::DecompressCompleted);
  shell.Decompress(Path("drop/update.zip"));
  ASSERT_TRUE(done.wait(20000));
  EXPECT_EQ(done.at(0).at(0).toString(), Path("drop/update.zip"));
  EXPECT_EQ(done.at(0).at(1).toString(), Path("drop"));
  EXPECT_TRUE(QFileInfo(Path("drop/Tool.app/Contents/Linux/Vantorel")).isFile());
}

TEST_F(ZipShellTest, CorruptOrMissingArchiveRaisesErrorAndReturnsToIdle) {
  WriteFile(Path("corrupt.zip"), "PK\x03\x04 this is not really an archive");
  EXPECT_FALSE(UnpackAsync(Path("corrupt.zip"), Path("out")));
  EXPECT_FALSE(UnpackAsync(Path("missing.zip"), Path("out2")));

  // A good archive whose data was damaged fails its CRC check before
  // anything is written.
  MakeApp(Path("src"), "Tool.app");
  ASSERT_TRUE(Tend::ZipArchive::Pack(Path("src/Tool.app"), Path("damaged.zip")).ok);
  QFile file(Path("damaged.zip"));
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.indexOf("notes.txt") + 40;  // inside the stored data
  bytes[at] = char(bytes[at] ^ 0x55);
  file.seek(0);
  file.write(bytes);
  file.close();
  EXPECT_FALSE(UnpackAsync(Path("damaged.zip"), Path("out3")));
  EXPECT_TRUE(TreeOf(Path("out3")).isEmpty());
}

TEST_F(ZipShellTest, SynchronousModeRaisesErrorButNoCompletion) {
  MakeApp(Path("src"), "Tool.app");
  ZipShell shell;
  shell.SetExecuteMode(ZipShell::Mode::Synchronous);
  QSignalSpy packed(&shell, &ZipShell::CompressCompleted);
  QSignalSpy unpacked(&shell, &ZipShell::DecompressCompleted);
  QSignalSpy failed(&shell, &ZipShell::Error);

  shell.Compress(Path("src/Tool.app"));
  shell.Decompress(Path("src/Tool.app.zip"), Path("out"));
  EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Idle);
  EXPECT_TRUE(QFileInfo(Path("out/Tool.app/Contents/Linux/Vantorel")).isFile());
  EXPECT_EQ(packed.count() + unpacked.count() + failed.count(), 0);

  shell.Decompress(Path("missing.zip"), Path("out"));
  EXPECT_EQ(failed.count(), 1);
  EXPECT_NE(shell.ErrorCode(), 0);
  EXPECT_FALSE(shell.Result().isEmpty());
}

TEST_F(ZipShellTest, CloseAbandonsTheRunningCommandSilently) {
  // Big enough to still be running when Close() comes.
  std::vector<ZipEntry> entries{Dir("Big.app/")};
  for (int i = 0; i < 40; ++i) {
    entries.push_back(File("Big.app/f" + std::to_string(i), Noise(512 * 1024, quint32(i))));
  }
  WriteZip(Path("big.zip"), entries);

  ZipShell shell;
  QSignalSpy done(&shell, &ZipShell::DecompressCompleted);
  QSignalSpy failed(&shell, &ZipShell::Error);
  shell.Decompress(Path("big.zip"), Path("out"));
  EXPECT_TRUE(shell.IsRunning());
  shell.Close();
  EXPECT_FALSE(shell.IsRunning());
  EXPECT_EQ(shell.CurrentOperation(), ZipShell::Operation::Idle);
  QTest::qWait(200);
  EXPECT_EQ(done.count() + failed.count(), 0);

  // The shell is usable again afterwards.
  shell.Decompress(Path("big.zip"), Path("again"));
  ASSERT_TRUE(done.wait(30000));
  EXPECT_EQ(TreeOf(Path("again")).size(), 41);
}

TEST_F(ZipShellTest, WindowsUnzipIsRefused) {
  ZipShell shell;
  try {
    shell.WindowsUnzip(Path("a.zip"), Path("out"));
    FAIL() << "no exception";
  } catch (const Tend::TendException& e) {
    EXPECT_EQ(e.Message(), "This function cannot be used on this platform.");
    EXPECT_EQ(e.Location(), "Tend.ZipShell.WindowsUnzip");
  }
}

// Archives that must be refused before anything reaches the disk.
TEST_F(ZipShellTest, UnsafeArchivesAreRefusedAndWriteNothing) {
  const QString outside = Path("outside");
  const std::string outsideFile = QFile::encodeName(outside + "/evil").toStdString();
  QByteArray zeros(8 << 20, 0);

  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const std::vector<Case> cases = {
      {"absolute path", {Dir("App.app/"), File(outsideFile, "x", 0644)}},
      {"dot-dot", {Dir("App.app/"), File("App.app/../../outside/evil", "x", 0644)}},
      {"dot-dot alone", {Dir("..")}},
      {"backslash", {Dir("App.app/"), File("App.app\\..\\..\\outside\\evil", "x", 0644)}},
      {"setuid", {Dir("App.app/"), File("App.app/tool", "x", 04755)}},
      {"setgid", {Dir("App.app/"), File("App.app/tool", "x", 02755)}},
      {"link leaving the folder", {Dir("App.app/"), Link("App.app/out", "../../outside")}},
      // Inside the unpacked tree, but outside the application folder that
      // gets installed.
      {"link to the unpacked tree",
       {Dir("App.app/Contents/Resources/"), Link("App.app/Contents/Resources/l", "../../..")}},
      {"link beside the application",
       {Dir("App.app/Contents/Resources/"), Dir("_shared/"),
        Link("App.app/Contents/Resources/data", "../../../_shared")}},
      {"link out and back in", {Dir("App.app/"), Link("App.app/self", "../App.app")}},
      {"link to an absolute path", {Dir("App.app/"), Link("App.app/etc", "/etc")}},
      {"file written through a link", {Dir("App.app/"), Link("App.app/sub", "."), File("App.app/sub/evil", "x", 0644)}},
      {"link through another link", {Dir("App.app/d/"), Link("App.app/d/up", ".."), Link("App.app/esc", "d/up/../..")}},
      {"duplicate file", {File("App.app/x", "a", 0644), File("App.app/x", "b", 0644)}},
      {"link then file of the same name", {Link("App.app/x", "y"), File("App.app/x", "b", 0644)}},
      {"compression ratio", {Dir("App.app/"), File("App.app/zeros", zeros, 0644)}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir work;
    const QString zip = work.filePath("update.zip");
    WriteZip(zip, c.entries);
    const QString destination = work.filePath("decompressed");
    EXPECT_FALSE(UnpackAsync(zip, destination));
    EXPECT_TRUE(TreeOf(destination).isEmpty()) << TreeOf(destination).join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(outside + "/evil"));
  }
}

// The reader turns any type other than folder and link into a plain file;
// whatever a hostile mode says, no special file is ever made.
TEST_F(ZipShellTest, SpecialFileModesNeverMakeSpecialFiles) {
  const std::pair<QByteArray, quint32> modes[] = {{"App.app/pipe", S_IFIFO | 0644},
                                                  {"App.app/null", S_IFCHR | 0644},
                                                  {"App.app/disk", S_IFBLK | 0644},
                                                  {"App.app/sock", S_IFSOCK | 0644}};
  for (const auto& [name, mode] : modes) {
    SCOPED_TRACE(name.constData());
    QTemporaryDir work;
    const QString zip = work.filePath("update.zip");
    WriteZip(zip, {Dir("App.app/"), File(name.toStdString(), QByteArray())});
    PatchMode(zip, name, mode);
    if (UnpackAsync(zip, work.filePath("out"))) {
      struct stat st {};
      ASSERT_EQ(lstat(QFile::encodeName(work.filePath("out/") + name).constData(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
    }
  }
}

TEST_F(ZipShellTest, SafeLinksInsideTheFolderAreKept) {
  WriteZip(Path("ok.zip"),
           {Dir("App.app/"), File("App.app/Contents/Linux/tool", "#!/bin/sh\n", 0755),
            Link("App.app/Contents/tool", "Linux/./tool"), Link("App.app/top", "Contents/../Contents/Linux")});
  ASSERT_TRUE(UnpackAsync(Path("ok.zip"), Path("out")));
  EXPECT_TRUE(QFileInfo(Path("out/App.app/Contents/tool")).isSymLink());
  EXPECT_TRUE(QFileInfo(Path("out/App.app/top/tool")).isFile());
}

// Whatever modes the archive gives, nobody but the owner may write what is
// unpacked; the packer stores no such modes in the first place.
TEST_F(ZipShellTest, GroupAndOtherWriteBitsAreDropped) {
  WriteZip(Path("loose.zip"),
           {ZipEntry{"App.app/", AE_IFDIR, 0777, {}, {}}, File("App.app/Contents/Linux/Vantorel", "#!/bin/sh\n", 0777),
            File("App.app/data", "d", 0666), File("App.app/private", "p", 0600)});
  QStringList loose;
  QString why;
  ASSERT_TRUE(Tend::ZipArchive::EntriesWritableByOthers(Path("loose.zip"), &loose, &why)) << why.toStdString();
  EXPECT_EQ(loose, (QStringList{"App.app/", "App.app/Contents/Linux/Vantorel", "App.app/data"}));

  ASSERT_TRUE(UnpackAsync(Path("loose.zip"), Path("out")));
  const auto mode = [&](const char* name) {
    struct stat st {};
    EXPECT_EQ(lstat(QFile::encodeName(Path(name)).constData(), &st), 0) << name;
    return int(st.st_mode & 07777);
  };
  EXPECT_EQ(mode("out/App.app"), 0755);
  EXPECT_EQ(mode("out/App.app/Contents/Linux/Vantorel"), 0755);
  EXPECT_EQ(mode("out/App.app/data"), 0644);
  EXPECT_EQ(mode("out/App.app/private"), 0600);

  // Packing the loose tree again stores sane modes.
  QFile::setPermissions(Path("out/App.app/data"), QFileDevice::Permissions(0x6666));
  ASSERT_TRUE(Tend::ZipArchive::Pack(Path("out/App.app"), Path("repacked.zip")).ok);
  loose.clear();
  ASSERT_TRUE(Tend::ZipArchive::EntriesWritableByOthers(Path("repacked.zip"), &loose, &why));
  EXPECT_TRUE(loose.isEmpty()) << loose.join(", ").toStdString();
  EXPECT_FALSE(Tend::ZipArchive::EntriesWritableByOthers(Path("missing.zip"), &loose, &why));
}

// One entry that unpacks far larger than it is stored, in an archive whose
// other data keeps the total under four times the archive's size: only the
// ratio catches it.
TEST(ZipArchiveLimits, CompressionRatioOfOneEntry) {
  QTemporaryDir dir;
  const QString zip = dir.filePath("a.zip");
  WriteZip(zip,
           {Dir("App.app/"), File("App.app/noise", Noise(6 << 20, 7)), File("App.app/zeros", QByteArray(3 << 20, 0))});
  const Tend::ZipArchive::Outcome outcome = Tend::ZipArchive::Unpack(zip, dir.filePath("out"));
  EXPECT_FALSE(outcome.ok);
  EXPECT_TRUE(outcome.error.contains("ratio")) << outcome.error.toStdString();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("out")));

  Tend::ZipArchive::Limits lenient;
  lenient.maxRatio = 100000;
  EXPECT_TRUE(Tend::ZipArchive::Unpack(zip, dir.filePath("out"), lenient).ok);
}

TEST(ZipArchiveLimits, EntryCountAndSizeCaps) {
  QTemporaryDir dir;
  const QString zip = dir.filePath("a.zip");
  std::vector<ZipEntry> entries{Dir("App.app/")};
  for (int i = 0; i < 4; ++i) {
    entries.push_back(File("App.app/f" + std::to_string(i), Noise(300 * 1024, quint32(i))));
  }
  entries.push_back(File("App.app/zeros", QByteArray(500 * 1024, 0)));
  WriteZip(zip, entries);

  struct Case {
    const char* name;
    Tend::ZipArchive::Limits limits;
    bool ok;
  };
  Tend::ZipArchive::Limits defaults;
  Tend::ZipArchive::Limits fewEntries;
  fewEntries.maxEntries = 5;
  Tend::ZipArchive::Limits sixEntries;
  sixEntries.maxEntries = 6;
  Tend::ZipArchive::Limits smallTotal;
  smallTotal.minimumTotalBytes = 0;
  smallTotal.maxTotalBytes = 1500 * 1024;
  Tend::ZipArchive::Limits smallFactor;  // 1.7 MB unpacked from a 1.2 MB archive
  smallFactor.minimumTotalBytes = 0;
  smallFactor.sizeFactor = 1;
  Tend::ZipArchive::Limits smallFactorWithFloor = smallFactor;
  smallFactorWithFloor.sizeFactor = 1;
  smallFactorWithFloor.minimumTotalBytes = 4 << 20;
  const Case cases[] = {
      {"defaults", defaults, true},
      {"too many entries", fewEntries, false},
      {"entry cap reached", sixEntries, true},
      {"total cap", smallTotal, false},
      {"size factor", smallFactor, false},
      {"floor", smallFactorWithFloor, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir out;
    const Tend::ZipArchive::Outcome outcome = Tend::ZipArchive::Unpack(zip, out.path() + "/x", c.limits);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.error.toStdString();
    EXPECT_EQ(outcome.error.isEmpty(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(QFileInfo::exists(out.path() + "/x"));
    }
  }
}

}  // namespace
