#include "TendCheck.h"

#include "UpdateChecker.h"
#include "VantorelVersion.h"

#include <QDir>
#include <QStandardPaths>

namespace Tend {

CheckOutcome TendCheck(const QString& folderName, std::weak_ptr<UpdateWindowHandoff> window,
                       std::shared_ptr<ErrorQuestion> question) {
  return TendCheck(folderName, QStringLiteral(VANTOREL_UPDATE_URL), QStringLiteral(VANTOREL_UPDATE_PUBLIC_KEY),
                   std::move(window), std::move(question));
}

CheckOutcome TendCheck(const QString& folderName, const QString& updateURL, const QString& publicKeyHex,
                       std::weak_ptr<UpdateWindowHandoff> window, std::shared_ptr<ErrorQuestion> question) {
  if (updateURL.trimmed().isEmpty()) return CheckOutcome();

  const QString folder =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(folderName);
  QDir().mkpath(folder);

  // The checker lives on only while the update window holds it; its
  // destruction writes the preferences file.
  const std::shared_ptr<UpdateChecker> checker = UpdateChecker::Create(folder);
  checker->ServerPublicRSAKey = publicKeyHex;
  checker->UpdateURL = updateURL;
  checker->ApplicationName = folderName;
  checker->SetUpdateWindow(std::move(window));
  checker->SetErrorQuestion(std::move(question));
  checker->Execute();
  return CheckOutcome{checker->Result(), checker->PacketNotFound()};
}

}  // namespace Tend
