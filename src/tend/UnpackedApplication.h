#pragma once

#include <QString>

namespace Tend {

// The name of the folder under "Contents" that holds this platform's
// executables: "MacOS" or "Linux".
QString PlatformFolderName();

// The executable an application folder declares: CFBundleExecutable of its
// Contents/Info.plist (an XML property list), or, when there is none, the
// folder's name without its ".app".
QString BundleExecutableName(const QString& appFolder);

// Finds the new application in the folder an update archive was unpacked
// into. The folder must hold exactly one item whose name does not begin with
// "." or "_", that item must be a folder (not a link), and its
// Contents/<platform>/<executableName> must be a regular file (not a link)
// that its owner may execute; `executableName` must be a plain file name,
// or empty for the one BundleExecutableName gives. Returns the application
// folder's path, with the executable's name in `executable` (when given),
// or "" with the reason in `why` (when given).
QString FindUnpackedApplication(const QString& containingFolder, const QString& executableName, QString* why = nullptr,
                                QString* executable = nullptr);

}  // namespace Tend
