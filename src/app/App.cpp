#include "App.h"

#include "Common.h"
#include "Dialogs.h"
#include "TarnUtils.h"

App::App(int& argc, char** argv) : QApplication(argc, argv) {}

bool App::Event_Open(Dialogs& dialogs) {
    if (TarnUtils::AppRunning(Common::AppName)) {
        dialogs.Message(QStringLiteral("Sorry. ") + Common::AppName + QStringLiteral(" is already running."));
        return false;
    }
    Common::SetVersionStrings();
    Common::Ini = std::make_unique<OrvelPrefs>();
    return true;
}
