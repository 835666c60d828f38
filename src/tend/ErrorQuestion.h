#pragma once

#include <QString>

namespace Tend {

// The modal question the checker asks after a failed attempt: try again now
// or later. An implementation asks the user, in a message box for instance;
// tests script the answer.
class ErrorQuestion {
 public:
  virtual ~ErrorQuestion() = default;

  // Returns true when the user chose the action button (`actionCaption`,
  // "Try Again"); false for the cancel button (`cancelCaption`, "Later").
  virtual bool AskTryAgain(const QString& message, const QString& explanation, const QString& actionCaption,
                           const QString& cancelCaption) = 0;
};

}  // namespace Tend
