#include "App.h"
#include "AppIcon.h"
#include "Main.h"
#include "StandardDialogs.h"

int main(int argc, char** argv) {
    App app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("vantorel"));
    QApplication::setWindowIcon(AppIcon());

    StandardDialogs dialogs;
    if (!App::Event_Open(dialogs)) return 0;

    vantorel::Main window(&dialogs);
    dialogs.SetParent(&window);
    window.show();
    return app.exec();
}
