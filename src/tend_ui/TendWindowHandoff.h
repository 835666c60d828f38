#pragma once

#include "ErrorQuestion.h"
#include "UpdateWindowHandoff.h"

#include <QPointer>
#include <QWidget>

// Hands the checker's offers to the shared update window.
class TendWindowHandoff : public Tend::UpdateWindowHandoff {
 public:
  TendWindowHandoff();
  bool UpdateWindowIsOpen() const override;
  void ChooseUpdate(std::shared_ptr<Tend::UpdateChecker> checker,
                    const QList<std::shared_ptr<Tend::UpdateInformation>>& updates) override;
};

// Asks after a failed check whether to try again now or later, in a modal
// message box over `parent`.
class TendErrorQuestion : public Tend::ErrorQuestion {
 public:
  explicit TendErrorQuestion(QWidget* parent = nullptr) : mParent(parent) {}
  bool AskTryAgain(const QString& message, const QString& explanation, const QString& actionCaption,
                   const QString& cancelCaption) override;

 private:
  QPointer<QWidget> mParent;
};
