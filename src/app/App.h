#pragma once

#include <QApplication>

class Dialogs;

// The application object.
class App : public QApplication {
    Q_OBJECT
public:
    App(int& argc, char** argv);

    // Runs before the main window is created: the single-instance test, the
    // version strings and the preferences store. False when another copy is
    // already running; the user has then been told and this copy must end.
    static bool Event_Open(Dialogs& dialogs);
};
