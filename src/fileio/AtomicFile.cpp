#include "AtomicFile.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

namespace {

constexpr int kMaxLinkHops = 40;

std::string Reason(const char* what, int err) { return std::string(what) + ": " + std::strerror(err); }

// The folder part of `path` with its final "/", or "" for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadLink(const std::string& path, std::string& out) {
    std::vector<char> buf(256);
    for (;;) {
        const ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < buf.size()) {
            out.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        buf.resize(buf.size() * 2);
    }
}

// Follows the symbolic links that `path` itself is (not those of its
// folders, which the rename goes through anyway) to the file they end at,
// which need not exist yet.
bool FollowLinks(const std::string& path, std::string& out, std::string& error) {
    std::string p = path;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        if (hops == kMaxLinkHops) {
            error = Reason("cannot follow the link", ELOOP);
            return false;
        }
        std::string to;
        if (!ReadLink(p, to)) {
            error = Reason("cannot follow the link", errno);
            return false;
        }
        p = !to.empty() && to[0] == '/' ? to : FolderOf(p) + to;
    }
    out = p;
    return true;
}

// Creates a new, empty file next to `target` with a name no other file has,
// with the permissions a new file gets (0666 less the umask).
int CreateTemporary(const std::string& target, std::string& temp) {
    // Keeps the name within the usual 255-byte limit.
    const std::string base = "." + NameOf(target).substr(0, 200) + ".tmp-";
    static std::mt19937_64 rng(std::random_device{}() ^
                               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i) suffix += kLetters[rng() % (sizeof kLetters - 1)];
        temp = FolderOf(target) + base + suffix;
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Gives the new file the owner, group and permission bits of the file it
// replaces, as far as the process may. Without the owner, set-user and
// set-group bits are not carried over to a file of someone else.
void CopyOwnerAndMode(int fd, const struct stat& old) {
    struct stat now;
    if (fstat(fd, &now) != 0) return;
    bool ownerKept = now.st_uid == old.st_uid && now.st_gid == old.st_gid;
    if (!ownerKept) {
        if (fchown(fd, old.st_uid, old.st_gid) == 0) {
            ownerKept = true;
        } else if (now.st_gid != old.st_gid) {
            // A member of the group may still hand the file to it.
            (void)!fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        }
    }
    const mode_t bits = old.st_mode & (ownerKept ? 07777 : 0777);
    (void)fchmod(fd, bits);
}

// Makes a rename durable; a folder that cannot be synced is no failure.
void SyncFolder(const std::string& file) {
    const std::string folder = FolderOf(file).empty() ? std::string(".") : FolderOf(file);
    const int fd = open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

}  // namespace

std::optional<FileId> FileId::Of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

std::optional<FileId> FileId::OfDescriptor(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

AtomicFile::~AtomicFile() { Cancel(); }

void AtomicFile::Protect(const std::string& path, std::string reason) {
    if (auto id = FileId::Of(path)) Protect(*id, std::move(reason));
}

void AtomicFile::Protect(const FileId& id, std::string reason) { mProtected.push_back({id, std::move(reason)}); }

bool AtomicFile::Open(const std::string& target, std::string& error) {
    Cancel();
    mWriteError = 0;
    mInPlace = false;
    if (target.empty()) {
        error = Reason("cannot create", ENOENT);
        return false;
    }
    // The kernel follows the links (including the special ones of /dev/fd
    // and /proc) to say what the target is.
    struct stat st;
    bool exists = stat(target.c_str(), &st) == 0;
    if (exists) {
        for (const Protected& p : mProtected) {
            if (p.id == FileId{st.st_dev, st.st_ino}) {
                error = p.reason;
                return false;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            error = "is a folder, not a file";
            return false;
        }
        if (S_ISSOCK(st.st_mode)) {
            error = "is a socket, not a file";
            return false;
        }
    }

    int fd;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a FIFO: replacing it would put a plain file in its place.
        mFinal = target;
        fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error = Reason("cannot open for writing", errno);
            return false;
        }
        mInPlace = true;
    } else {
        // The new file goes next to the file the links end at.
        if (!FollowLinks(target, mFinal, error)) return false;
        exists = stat(mFinal.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        // Replacing a file the user may not write to would bypass its
        // permissions through the folder's.
        if (exists && access(mFinal.c_str(), W_OK) != 0) {
            error = Reason("cannot write", errno);
            return false;
        }
        fd = CreateTemporary(mFinal, mTemp);
        if (fd < 0) {
            error = Reason("cannot create", errno);
            mTemp.clear();
            return false;
        }
        if (exists) CopyOwnerAndMode(fd, st);
    }
    mFile = fdopen(fd, "wb");
    if (!mFile) {
        error = Reason("cannot write", errno);
        close(fd);
        Cancel();
        return false;
    }
    return true;
}

void AtomicFile::Write(std::string_view bytes) {
    if (!mFile || mWriteError != 0 || bytes.empty()) return;
    if (std::fwrite(bytes.data(), 1, bytes.size(), mFile) != bytes.size()) mWriteError = errno != 0 ? errno : EIO;
}

bool AtomicFile::Commit(std::string& error) {
    if (!mFile) {
        error = Reason("cannot write", EBADF);
        return false;
    }
    int err = mWriteError;
    if (err == 0 && std::fflush(mFile) != 0) err = errno != 0 ? errno : EIO;
    // A device or a FIFO has nothing to sync.
    if (err == 0 && !mInPlace && fsync(fileno(mFile)) != 0) err = errno;
    if (std::fclose(mFile) != 0 && err == 0) err = errno;
    mFile = nullptr;
    if (err != 0) {
        error = Reason("cannot write", err);
        Cancel();
        return false;
    }
    if (!mInPlace) {
        if (std::rename(mTemp.c_str(), mFinal.c_str()) != 0) {
            error = Reason("cannot replace the file", errno);
            Cancel();
            return false;
        }
        mTemp.clear();
        SyncFolder(mFinal);
    }
    return true;
}

void AtomicFile::Cancel() {
    if (mFile) {
        std::fclose(mFile);
        mFile = nullptr;
    }
    if (!mTemp.empty()) {
        unlink(mTemp.c_str());
        mTemp.clear();
    }
}

}  // namespace vantorel
