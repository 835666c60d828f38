#include "App.h"

#include "Common.h"
#include "Dialogs.h"
#include "FileHandover.h"
#include "FileUtils.h"
#include "TarnUtils.h"
#include "UpdateRecovery.h"

#include <QDebug>
#include <QMessageBox>

#include <exception>

App::App(int& argc, char** argv) : QApplication(argc, argv) { Tend::SetInitiaterHolder(this); }

App::~App() {
    // Released while the application object can still show a message box.
    UpdateInitiater.reset();
    if (Tend::CurrentInitiaterHolder() == this) Tend::SetInitiaterHolder(nullptr);
}

bool App::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        qCritical("Vantorel: %s while handling an event", error.what());
    }
    return false;
}

void App::ShowInstallerMessage(const QString& text) {
    QMessageBox::warning(nullptr, Common::AppName, text, QMessageBox::Ok);
}

bool App::Event_Open(Dialogs& dialogs, const QString& fileToOpen) {
    if (TarnUtils::AppRunning(Common::AppName)) {
        // "Open with" from the file manager while the program runs: the
        // running copy opens the file, and this one ends without a word.
        if (!fileToOpen.isEmpty() && vantorel::FileHandover::Send(fileToOpen)) return false;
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
