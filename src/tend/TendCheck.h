#pragma once

#include "UpdateChecker.h"

#include <QString>

#include <memory>

namespace Tend {

class ErrorQuestion;
class UpdateWindowHandoff;

// What one check ended with: the checker's result and whether the server
// answered 404 for the packet (a result of NoUpdateAvailable either way).
struct CheckOutcome {
  UpdateChecker::ResultType result = UpdateChecker::ResultType::NotYetChecked;
  bool packetNotFound = false;
};

// The application's entry point to the update check: runs one check with
// the update address and public key fixed into this build, keeping its
// preferences in the per-user data folder `folderName`, which is also the
// application's name that offered entries must carry. Returns at once
// (NotYetChecked) when the build has no update address; otherwise the
// check's outcome.
CheckOutcome TendCheck(const QString& folderName, std::weak_ptr<UpdateWindowHandoff> window,
                       std::shared_ptr<ErrorQuestion> question);

// The same with the address and key given.
CheckOutcome TendCheck(const QString& folderName, const QString& updateURL, const QString& publicKeyHex,
                       std::weak_ptr<UpdateWindowHandoff> window, std::shared_ptr<ErrorQuestion> question);

}  // namespace Tend
