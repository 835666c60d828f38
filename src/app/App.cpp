#include "App.h"

#include "Common.h"
#include "Dialogs.h"
#include "FileUtils.h"
#include "TarnUtils.h"
#include "UpdateRecovery.h"

#include <QDebug>
#include <QMessageBox>

App::App(int& argc, char** argv) : QApplication(argc, argv) { Tend::SetInitiaterHolder(this); }

App::~App() {
    // Released while the application object can still show a message box.
    UpdateInitiater.reset();
    if (Tend::CurrentInitiaterHolder() == this) Tend::SetInitiaterHolder(nullptr);
}

void App::ShowInstallerMessage(const QString& text) {
    QMessageBox::warning(nullptr, Common::AppName, text, QMessageBox::Ok);
}

bool App::Event_Open(Dialogs& dialogs) {
    if (TarnUtils::AppRunning(Common::AppName)) {
        dialogs.Message(QStringLiteral("Sorry. ") + Common::AppName + QStringLiteral(" is already running."));
        return false;
    }
    // Only now, with this copy the only one running: an update that was cut
    // off half-way is finished or undone before anything else happens.
    const Tend::Recovery recovery = Tend::RecoverInterruptedUpdate(Tend::TrueExecutableFile());
    if (!recovery.restored.isEmpty()) qInfo().noquote() << "Restored an interrupted update:" << recovery.restored;
    Common::SetVersionStrings();
    Common::Ini = std::make_unique<vantorel::OrvelPrefs>();
    return true;
}
