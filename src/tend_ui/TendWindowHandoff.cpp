#include "TendWindowHandoff.h"

#include "TendUpdateWindow.h"

#include <QMessageBox>
#include <QPushButton>

TendWindowHandoff::TendWindowHandoff() { TendUpdateWindow::TrackWindowOrder(); }

bool TendWindowHandoff::UpdateWindowIsOpen() const { return TendUpdateWindow::Open() != nullptr; }

void TendWindowHandoff::ChooseUpdate(std::shared_ptr<Tend::UpdateChecker> checker,
                                     const QList<std::shared_ptr<Tend::UpdateInformation>>& updates) {
  // An installation under way is never replaced by a later check's offers.
  if (TendUpdateWindow* open = TendUpdateWindow::Open();
      open && open->CurrentStage() != TendUpdateWindow::Stage::ChoosingUpdate) {
    open->raise();
    return;
  }
  QList<std::shared_ptr<Tend::UpdateInformation>> offers = updates;
  TendUpdateWindow* window = TendUpdateWindow::Shared();
  window->ChooseUpdate(std::move(checker), offers);
  window->raise();
  window->activateWindow();
}

bool TendErrorQuestion::AskTryAgain(const QString& message, const QString& explanation, const QString& actionCaption,
                                    const QString& cancelCaption) {
  QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::NoButton, mParent);
  box.setInformativeText(explanation);
  QPushButton* action = box.addButton(actionCaption, QMessageBox::AcceptRole);
  QPushButton* later = box.addButton(cancelCaption, QMessageBox::RejectRole);
  box.setDefaultButton(action);
  box.setEscapeButton(later);
  box.exec();
  return box.clickedButton() == action;
}
