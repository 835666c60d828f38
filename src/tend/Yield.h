#pragma once

#include <QCoreApplication>

namespace Tend {

// Lets pending events run between the steps of a long loop, so the window
// keeps repainting. Does nothing without an application object.
inline void YieldToEventLoop() {
  if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

}  // namespace Tend
