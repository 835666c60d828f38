#include "Information.h"

namespace Tend {

bool Information::IsValid() {
  QString reason;
  const bool invalid = IsInvalid(reason);
  mInvalidReason = reason;
  return !invalid;
}

}  // namespace Tend
