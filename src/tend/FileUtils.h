#pragma once

#include <QString>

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

}  // namespace Tend
