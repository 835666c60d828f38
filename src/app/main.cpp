#include "Main.h"
#include "App.h"
#include "AppIcon.h"
#include "CommandLine.h"
#include "FileHandover.h"
#include "StandardDialogs.h"

#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    if (const std::optional<int> answered = vantorel::AnswerInformationOptions(argc, argv)) return *answered;
    App app(argc, argv);
    const vantorel::CommandLine command = vantorel::ParseCommandLine(QCoreApplication::arguments().mid(1));
    if (!command.error.isEmpty()) {
        std::fprintf(stderr, "Vantorel: %s\nTry 'Vantorel --help' for more information.\n", qPrintable(command.error));
        return 2;
    }
    QGuiApplication::setDesktopFileName(QStringLiteral("vantorel"));
    QApplication::setWindowIcon(AppIcon());

    StandardDialogs dialogs;
    if (!App::Event_Open(dialogs, command.file)) return 0;

    vantorel::Main window(&dialogs);
    dialogs.SetParent(&window);
    // Files that later starts of the program hand over.
    vantorel::FileHandover handover;
    if (!handover.Listen()) qWarning("Files given to a second start of Vantorel cannot be handed over to this one.");
    QObject::connect(&handover, &vantorel::FileHandover::FileReceived, &window, [&window](const QString& file) {
        if (window.isMinimized()) window.showNormal();
        window.raise();
        window.activateWindow();
        window.OpenFile(file);
    });
    window.show();
    // As if chosen in the Open dialog, once the window shows.
    if (!command.file.isEmpty()) QTimer::singleShot(0, &window, [&window, &command] { window.OpenFile(command.file); });
    return app.exec();
}
