#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace vantorel {

// The identity of a file on disk: two paths name the same file exactly when
// their identities are equal (hard links, symbolic links and other spellings
// of a path included).
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;

    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }

    // The file that `path` leads to (through links), or none.
    static std::optional<FileId> Of(const std::string& path);
    // The file open on descriptor `fd`, or none.
    static std::optional<FileId> OfDescriptor(int fd);
};

// Writes a file so that a reader sees either the old contents or the complete
// new ones: the bytes go to a temporary file next to the target, which then
// replaces the target by a rename.
//
// - A symbolic link is written through: the link's final target is replaced
//   and the link stays.
// - A file that exists keeps its permission bits, and its owner and group
//   where the process may set them.
// - A target that is not a regular file (a device such as /dev/null, a FIFO)
//   is opened and written in place, never replaced. A folder or a socket is
//   refused.
// - A target that is one of the protected files (see Protect) is refused.
//
// Failure reasons are short texts without the target's name, for example
// "cannot create: Permission denied"; callers put the name in front.
class AtomicFile {
public:
    AtomicFile() = default;
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Refuses to write to the file that `path` names now (or to `id`), with
    // `reason` as the failure reason.
    void Protect(const std::string& path, std::string reason);
    void Protect(const FileId& id, std::string reason);

    // Prepares to write `target`. False with the reason in `error`.
    bool Open(const std::string& target, std::string& error);
    // Appends bytes; a failure shows at Commit.
    void Write(std::string_view bytes);
    // Finishes the file: flushes it and puts it in place. False (with the
    // target left as it was, for a regular file) and the reason in `error`.
    bool Commit(std::string& error);
    // Drops an opened file without touching the target.
    void Cancel();

    // True when the open target is written in place (not a regular file).
    bool InPlace() const { return mInPlace; }
    // The file that Commit replaces: the target with its links followed.
    const std::string& FinalTarget() const { return mFinal; }

private:
    struct Protected {
        FileId id;
        std::string reason;
    };

    std::vector<Protected> mProtected;
    std::string mFinal;  // the target with its symbolic links followed
    std::string mTemp;   // the temporary file, while it exists
    std::FILE* mFile = nullptr;
    bool mInPlace = false;
    int mWriteError = 0;  // errno of the first failed write
};

}  // namespace vantorel
