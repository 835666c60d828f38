#pragma once

#include <QList>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>

class QAction;
class QMenu;

// The menu bar: File (Open, Open Recent, Save as Text, Check for Updates...,
// Quit), Edit and Help (About). "Check for Updates..." exists only in builds
// with an update address. The window fills Open Recent and connects the File
// and Help items. The Edit items act on the focused text control and are
// enabled exactly when that control can perform them.
class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar1(QWidget* parent = nullptr, bool withUpdateCheck = BuildChecksForUpdates());
    // True when this build has an update address.
    static bool BuildChecksForUpdates();
    ~MenuBar1() override;

    QMenu* FileMenu;
    QAction* FileOpen;
    QMenu* FileOpenRecent;
    QAction* FileSave;  // enabled while there is code to save
    QAction* UntitledMenu2;
    QAction* FileCheckForUpdates = nullptr;  // null without an update address
    QAction* FileQuit;
    QMenu* EditMenu;
    QAction* EditUndo;
    QAction* UntitledMenu1;
    QAction* EditCut;
    QAction* EditCopy;
    QAction* EditPaste;
    QAction* EditClear;
    QAction* UntitledMenu0;
    QAction* EditSelectAll;
    QMenu* HelpMenu;
    QAction* HelpAbout;

    // The text control the Edit items act on, or none.
    QWidget* Target() const { return mTarget; }
    void UpdateEditItems();

private:
    void Retarget(QWidget* focused);

    QPointer<QWidget> mTarget;
    QList<QMetaObject::Connection> mTargetConnections;
};
