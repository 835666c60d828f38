#pragma once

#include "UpdateInitiater.h"

#include <QApplication>

class Dialogs;

// The application object. It holds the pending update (`UpdateInitiater`,
// set by Tend::StartUpdate) and releases it when it is destroyed at the end
// of the run, which starts the replacement of the program.
class App : public QApplication, public Tend::InitiaterHolder {
    Q_OBJECT
public:
    App(int& argc, char** argv);
    ~App() override;

    // Delivers every event; an exception that escapes a handler is reported
    // here and the event counts as not handled, instead of ending the program
    // through std::terminate.
    bool notify(QObject* receiver, QEvent* event) override;

    // The installer's messages, in a modal message box.
    void ShowInstallerMessage(const QString& text) override;

    // Runs before the main window is created: the single-instance test, the
    // version strings and the preferences store. False when another copy is
    // already running and this copy must end: `fileToOpen` (when given) has
    // then been handed to that copy, or else the user has been told.
    static bool Event_Open(Dialogs& dialogs, const QString& fileToOpen = QString());
};
