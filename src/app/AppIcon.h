#pragma once

#include <QIcon>

// The project's icon (the window with a blue title bar and code brackets),
// drawn from its SVG source at the usual icon sizes.
QIcon AppIcon();
