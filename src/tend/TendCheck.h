#pragma once

#include "UpdateChecker.h"

#include <QString>

#include <memory>

namespace Tend {

class ErrorQuestion;
class UpdateWindowHandoff;

// The application's entry point to the update check: runs one check with
// the update address and public key fixed into this build, keeping its
// preferences in the per-user data folder `folderName`. Returns at once
// (NotYetChecked) when the build has no update address; otherwise the
// check's result.
UpdateChecker::ResultType TendCheck(const QString& folderName, std::weak_ptr<UpdateWindowHandoff> window,
               std::shared_ptr<ErrorQuestion> question);

// The same with the address and key given.
UpdateChecker::ResultType TendCheck(const QString& folderName, const QString& updateURL, const QString& publicKeyHex,
               std::weak_ptr<UpdateWindowHandoff> window, std::shared_ptr<ErrorQuestion> question);

}  // namespace Tend
