// The shared atomic writer on the kinds of target a user can name: new and
// existing files, links, devices, FIFOs, folders, and the file being read.

#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantorel;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct stat Stat(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st;
}

mode_t Umask() {
    const mode_t m = umask(022);
    umask(m);
    return m;
}

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vantorel-atomic-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // No temporary file stays behind, whatever the outcome.
    void ExpectNoTemporaries() {
        for (const auto& e : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
    fs::path dir;
};

}  // namespace

TEST_F(AtomicFileTest, TargetsOfEveryKind) {
    const std::string code = "dim xl As new xlWorkbook\n";
    struct Case {
        const char* name;
        // Prepares the folder; returns the target to write.
        std::function<std::string(const fs::path&)> setup;
        // Empty when the write succeeds, else a part of the reason.
        std::string failure;
        // Looks at the folder afterwards.
        std::function<void(const fs::path&)> check;
    };
    const Case cases[] = {
        {"new file gets the usual permissions", [](const fs::path& d) { return (d / "new.bas").string(); }, "",
         [&](const fs::path& d) {
             EXPECT_EQ(ReadFile(d / "new.bas"), code);
             EXPECT_EQ(Stat(d / "new.bas").st_mode & 07777, 0666 & ~Umask());
         }},
        {"existing file keeps its permission bits",
         [](const fs::path& d) {
             WriteFile(d / "priv.bas", "old contents, longer than the new ones ........................");
             chmod((d / "priv.bas").c_str(), 0600);
             return (d / "priv.bas").string();
         },
         "",
         [&](const fs::path& d) {
             EXPECT_EQ(ReadFile(d / "priv.bas"), code);
             EXPECT_EQ(Stat(d / "priv.bas").st_mode & 07777, 0600u);
         }},
        {"link chain is written through to its final target",
         [](const fs::path& d) {
             fs::create_directory(d / "real");
             WriteFile(d / "real" / "code.bas", "old");
             chmod((d / "real" / "code.bas").c_str(), 0640);
             fs::create_symlink("real/code.bas", d / "hop.bas");  // relative to the link's folder
             fs::create_symlink(d / "hop.bas", d / "link.bas");   // absolute
             return (d / "link.bas").string();
         },
         "",
         [&](const fs::path& d) {
             EXPECT_TRUE(S_ISLNK(Stat(d / "link.bas").st_mode));
             EXPECT_TRUE(S_ISLNK(Stat(d / "hop.bas").st_mode));
             EXPECT_EQ(ReadFile(d / "real" / "code.bas"), code);
             EXPECT_EQ(Stat(d / "real" / "code.bas").st_mode & 07777, 0640u);
         }},
        {"dangling link creates its target",
         [](const fs::path& d) {
             fs::create_symlink("later.bas", d / "dangling.bas");
             return (d / "dangling.bas").string();
         },
         "",
         [&](const fs::path& d) {
             EXPECT_TRUE(S_ISLNK(Stat(d / "dangling.bas").st_mode));
             EXPECT_EQ(ReadFile(d / "later.bas"), code);
         }},
        {"link loop is refused",
         [](const fs::path& d) {
             fs::create_symlink("b.bas", d / "a.bas");
             fs::create_symlink("a.bas", d / "b.bas");
             return (d / "a.bas").string();
         },
         "cannot follow the link", nullptr},
        {"device is written in place", [](const fs::path&) { return std::string("/dev/null"); }, "",
         [](const fs::path&) { EXPECT_TRUE(S_ISCHR(Stat("/dev/null").st_mode)); }},
        {"full device reports the failure and stays a device",
         [](const fs::path&) { return std::string(fs::exists("/dev/full") ? "/dev/full" : "/dev/full-missing/x"); },
         fs::exists("/dev/full") ? "No space left on device" : "cannot create",
         [](const fs::path&) {
             if (fs::exists("/dev/full")) {
                 EXPECT_TRUE(S_ISCHR(Stat("/dev/full").st_mode));
             }
         }},
        {"the protected file itself is refused", [](const fs::path& d) { return (d / "book.xml").string(); },
         "is the workbook", nullptr},
        {"the protected file under another spelling is refused",
         [](const fs::path& d) { return (d / "." / "book.xml").string(); }, "is the workbook", nullptr},
        {"the protected file through a symbolic link is refused",
         [](const fs::path& d) {
             fs::create_symlink("book.xml", d / "alias.bas");
             return (d / "alias.bas").string();
         },
         "is the workbook", [](const fs::path& d) { EXPECT_TRUE(S_ISLNK(Stat(d / "alias.bas").st_mode)); }},
        {"the protected file through a hard link is refused",
         [](const fs::path& d) {
             fs::create_hard_link(d / "book.xml", d / "hard.bas");
             return (d / "hard.bas").string();
         },
         "is the workbook", nullptr},
        {"missing folder", [](const fs::path& d) { return (d / "no" / "such" / "x.bas").string(); },
         "cannot create: No such file or directory", nullptr},
        {"folder is refused",
         [](const fs::path& d) {
             fs::create_directory(d / "folder.bas");
             return (d / "folder.bas").string();
         },
         "is a folder", [](const fs::path& d) { EXPECT_TRUE(fs::is_empty(d / "folder.bas")); }},
        {"empty name", [](const fs::path&) { return std::string(); }, "cannot create", nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path d = dir / std::to_string(n++);
        fs::create_directory(d);
        WriteFile(d / "book.xml", "<Workbook/>");
        const std::string target = c.setup(d);
        AtomicFile file;
        file.Protect((d / "book.xml").string(), "is the workbook being converted");
        std::string error;
        bool ok = file.Open(target, error);
        if (ok) {
            file.Write(code.substr(0, 10));
            file.Write(code.substr(10));
            ok = file.Commit(error);
        }
        if (c.failure.empty()) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.failure), std::string::npos) << error;
        }
        // The workbook is never touched.
        EXPECT_EQ(ReadFile(d / "book.xml"), "<Workbook/>");
        if (c.check) c.check(d);
    }
    ExpectNoTemporaries();
}

TEST_F(AtomicFileTest, FifoIsWrittenInPlace) {
    const fs::path fifo = dir / "pipe.bas";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(fifo); });
    AtomicFile file;
    std::string error;
    const bool ok = file.Open(fifo.string(), error);
    EXPECT_TRUE(ok) << error;
    EXPECT_TRUE(file.InPlace());
    file.Write("through the pipe");
    EXPECT_TRUE(ok && file.Commit(error)) << error;
    if (!ok) {
        // Let the reader finish.
        std::ofstream(fifo) << "";
    }
    reader.join();
    EXPECT_EQ(received, "through the pipe");
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
}

TEST_F(AtomicFileTest, CancelledOrFailedWriteLeavesTheOldFile) {
    WriteFile(dir / "keep.bas", "keep me");
    {
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.Open((dir / "keep.bas").string(), error)) << error;
        file.Write("half a result");
        // Destroyed without Commit.
    }
    EXPECT_EQ(ReadFile(dir / "keep.bas"), "keep me");
    ExpectNoTemporaries();
}

TEST_F(AtomicFileTest, ReadOnlyFileIsNotReplacedBehindItsBack) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    WriteFile(dir / "ro.bas", "read only");
    chmod((dir / "ro.bas").c_str(), 0444);
    AtomicFile file;
    std::string error;
    EXPECT_FALSE(file.Open((dir / "ro.bas").string(), error));
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_EQ(ReadFile(dir / "ro.bas"), "read only");
}

TEST_F(AtomicFileTest, OwnerIsKeptWhereTheProcessMaySetIt) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    const fs::path p = dir / "theirs.bas";
    WriteFile(p, "theirs");
    ASSERT_EQ(chown(p.c_str(), 12345, 23456), 0);
    ASSERT_EQ(chmod(p.c_str(), 02640), 0);
    AtomicFile file;
    std::string error;
    ASSERT_TRUE(file.Open(p.string(), error)) << error;
    file.Write("ours");
    ASSERT_TRUE(file.Commit(error)) << error;
    const struct stat st = Stat(p);
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
}
