#pragma once

#include <QString>

class QFile;

// File-system helpers of the update engine. Paths are absolute local paths;
// an empty path stands for "no item".
namespace Tend {

// The application folder that an update replaces: the parent of the first
// folder named "Contents" above the running executable. Empty when the
// executable does not run from such a folder (a build tree, for example):
// no update can be installed then.
QString TrueExecutableFile();
QString TrueExecutableFile(const QString& executablePath);

// True when the item and, for a folder, everything below it can be written.
// Linked folders are not entered.
bool IsWriteableRecursive(const QString& path);

// Deletes a file or a folder tree. Leaves alone what does not exist or may
// not be written. A symbolic link is removed as a link; its target is kept.
void DeleteRecursive(const QString& path);

// A new, empty folder in the temporary area; empty on failure.
QString GetTemporaryFolder();

// MD5 of a file as 32 lower-case hexadecimal digits; "" when the file is
// missing, unreadable or not a file.
QString HashOfFile(const QString& path);

// SHA-256 of a file as 64 lower-case hexadecimal digits; "" as HashOfFile.
QString SHA256OfFile(const QString& path);

// True for a name that stays inside the folder it is joined to: not empty,
// not "." or "..", no "/" or "\\", no control characters, at most 255 bytes
// in UTF-8.
bool IsPlainFileName(const QString& name);

// Creates `path` as a new, empty file that only its owner may read and
// write, and opens it for writing in `file` (which takes the descriptor).
// Fails when anything exists at `path` already, a symbolic link included:
// a link is never followed. On failure `error` (when given) says why.
bool CreateFileExclusively(const QString& path, QFile& file, QString* error = nullptr);

}  // namespace Tend
