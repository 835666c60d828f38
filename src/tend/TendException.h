#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

namespace Tend {

// The update engine's exception: a message and the full names of the
// operations it passed through, the raising one last.
class TendException : public std::runtime_error {
 public:
  TendException(const QString& message, const QString& location);

  QString Message() const { return mMessage; }
  // The raising operation, e.g. "Tend.VersionToDouble".
  QString Location() const { return mStack.isEmpty() ? QString() : mStack.last(); }
  const QStringList& Stack() const { return mStack; }

  static QString kErrorImproperFunction(const QString& language = QString());
  static QString kErrorMissingUpdateURL(const QString& language = QString());

 private:
  QString mMessage;
  QStringList mStack;
};

}  // namespace Tend
