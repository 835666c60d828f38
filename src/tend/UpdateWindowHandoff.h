#pragma once

#include <QList>

#include <memory>

namespace Tend {

class UpdateChecker;
class UpdateInformation;

// What the checker needs from the update window: the update window implements
// it, tests script it.
class UpdateWindowHandoff {
 public:
  virtual ~UpdateWindowHandoff() = default;

  // True while an update window is open.
  virtual bool UpdateWindowIsOpen() const = 0;

  // Shows the offers (packet order) in the shared window, opening it when
  // none is open, and returns at once. The window may keep the checker alive
  // by holding on to it.
  virtual void ChooseUpdate(std::shared_ptr<UpdateChecker> checker,
                            const QList<std::shared_ptr<UpdateInformation>>& updates) = 0;
};

}  // namespace Tend
