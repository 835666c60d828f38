#pragma once

#include <QList>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>

class QAction;
class QMenu;

// The menu bar: File (Open, Quit) and Edit. The Edit items act on the focused text
// control and are enabled exactly when that control can perform them.
class MenuBar1 : public QMenuBar {
    Q_OBJECT
public:
    explicit MenuBar1(QWidget* parent = nullptr);
    ~MenuBar1() override;

    QMenu* FileMenu;
    QAction* FileOpen;
    QAction* UntitledMenu2;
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

    // The text control the Edit items act on, or none.
    QWidget* Target() const { return mTarget; }
    void UpdateEditItems();

private:
    void Retarget(QWidget* focused);

    QPointer<QWidget> mTarget;
    QList<QMetaObject::Connection> mTargetConnections;
};
