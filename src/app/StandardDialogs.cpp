#include "StandardDialogs.h"

#include "Common.h"
#include "TarnUtils.h"

#include <QMessageBox>

std::optional<QString> StandardDialogs::OpenTextFile(const QString& types, const QString& title, const QString& prompt,
                                                     const QString& initialFolder) {
    return TarnUtils::GetOpenTextDialog(types, title, prompt, initialFolder, mParent);
}

std::optional<QString> StandardDialogs::SaveTextFile(const QString& types, const QString& defaultName,
                                                     const QString& folder) {
    return TarnUtils::GetSaveText(types, defaultName, mParent, folder);
}

void StandardDialogs::Message(const QString& text) {
    QMessageBox::information(mParent, Common::AppName, text, QMessageBox::Ok);
}

void StandardDialogs::Failure(const QString& text) {
    QMessageBox::warning(mParent, Common::AppName, text, QMessageBox::Ok);
}
