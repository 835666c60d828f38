#pragma once

#include <QString>
#include <QStringList>

namespace Tend {

// What RecoverInterruptedUpdate did.
struct Recovery {
  QString restored;     // the folder put back under the installed name, or ""
  QStringList removed;  // staging folders removed
};

// Repairs what an interrupted replacement left beside the running
// application folder `appFolder`. The replacement script renames the
// installed folder (to "<name>-<14 digits>.app") and then renames the new
// copy from its staging folder (".<name>.update-XXXXXX") into its place; a
// script killed between the two leaves no folder under the installed name.
// When that folder is missing, the newest complete folder goes back under
// the name: the staged new version when its copy was complete, else the
// newest renamed old one. Staging folders that no script has touched for
// `inUseSeconds` are removed (a script at work keeps its own fresh).
// Nothing happens for an empty `appFolder` (not run from an application
// folder) or where nothing can be written.
Recovery RecoverInterruptedUpdate(const QString& appFolder, int inUseSeconds = 120);

}  // namespace Tend
