#include "TendException.h"

#include "TendLocale.h"

namespace Tend {

TendException::TendException(const QString& message, const QString& location)
    : std::runtime_error(message.toStdString()), mMessage(message), mStack{location} {}

QString TendException::kErrorImproperFunction(const QString& language) {
  return TendLocale::Lookup(QStringLiteral("TendException.kErrorImproperFunction"),
                            QStringLiteral("This function cannot be used on this platform."), language);
}

QString TendException::kErrorMissingUpdateURL(const QString& language) {
  return TendLocale::Lookup(QStringLiteral("TendException.kErrorMissingUpdateURL"),
                            QStringLiteral("The update URL is missing."), language);
}

}  // namespace Tend
