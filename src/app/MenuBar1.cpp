#include "MenuBar1.h"

#include "VantorelVersion.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <Qsci/qsciscintilla.h>

#include <type_traits>

namespace {

// What the focused control allows.
struct EditState {
    bool undo = false, cut = false, copy = false, paste = false, clear = false, selectAll = false;
};

bool ClipboardHasText() {
    const QClipboard* cb = QGuiApplication::clipboard();
    return cb && !cb->text().isEmpty();
}

EditState StateOf(QWidget* w) {
    EditState s;
    if (auto* le = qobject_cast<QLineEdit*>(w)) {
        const bool visible = le->echoMode() == QLineEdit::Normal;
        const bool sel = le->hasSelectedText();
        s.undo = le->isUndoAvailable();
        s.cut = sel && visible && !le->isReadOnly();
        s.copy = sel && visible;
        s.paste = !le->isReadOnly() && ClipboardHasText();
        s.clear = sel && !le->isReadOnly();
        s.selectAll = !le->text().isEmpty();
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) {
        const bool sel = pe->textCursor().hasSelection();
        s.undo = !pe->isReadOnly() && pe->document()->isUndoAvailable();
        s.cut = sel && !pe->isReadOnly();
        s.copy = sel;
        s.paste = !pe->isReadOnly() && pe->canPaste();
        s.clear = s.cut;
        s.selectAll = !pe->document()->isEmpty();
    } else if (auto* te = qobject_cast<QTextEdit*>(w)) {
        const bool sel = te->textCursor().hasSelection();
        s.undo = !te->isReadOnly() && te->document()->isUndoAvailable();
        s.cut = sel && !te->isReadOnly();
        s.copy = sel;
        s.paste = !te->isReadOnly() && te->canPaste();
        s.clear = s.cut;
        s.selectAll = !te->document()->isEmpty();
    } else if (auto* ce = qobject_cast<QsciScintilla*>(w)) {
        const bool sel = ce->hasSelectedText();
        s.undo = !ce->isReadOnly() && ce->isUndoAvailable();
        s.cut = sel && !ce->isReadOnly();
        s.copy = sel;
        s.paste = !ce->isReadOnly() && ClipboardHasText();
        s.clear = s.cut;
        s.selectAll = ce->SendScintilla(QsciScintillaBase::SCI_GETLENGTH) > 0;
    }
    return s;
}

bool IsTextControl(QWidget* w) {
    return qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w) ||
           qobject_cast<QsciScintilla*>(w);
}

// Runs `edit` (a generic lambda) on `w` as whichever text control it is.
template <typename Edit>
void Perform(QWidget* w, const Edit& edit) {
    if (auto* le = qobject_cast<QLineEdit*>(w))
        edit(le);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        edit(pe);
    else if (auto* te = qobject_cast<QTextEdit*>(w))
        edit(te);
    else if (auto* ce = qobject_cast<QsciScintilla*>(w))
        edit(ce);
}

}  // namespace

bool MenuBar1::BuildChecksForUpdates() { return !QStringLiteral(VANTOREL_UPDATE_URL).trimmed().isEmpty(); }

MenuBar1::MenuBar1(QWidget* parent, bool withUpdateCheck) : QMenuBar(parent) {
    FileMenu = addMenu(tr("&File"));
    // Does what the window's file button does; the window connects it.
    FileOpen = FileMenu->addAction(tr("&Open..."));
    FileOpen->setShortcut(QKeySequence::Open);
    FileOpenRecent = FileMenu->addMenu(tr("Open &Recent"));
    FileOpenRecent->setEnabled(false);
    FileSave = FileMenu->addAction(tr("&Save as Text..."));
    FileSave->setShortcut(QKeySequence::Save);
    FileSave->setEnabled(false);
    UntitledMenu2 = FileMenu->addSeparator();
    if (withUpdateCheck) {
        FileCheckForUpdates = FileMenu->addAction(tr("Check for Updates..."));
        FileCheckForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
        FileMenu->addSeparator();
    }
    FileQuit = FileMenu->addAction(tr("&Quit"));
    FileQuit->setShortcut(QKeySequence::Quit);
    FileQuit->setMenuRole(QAction::QuitRole);
    // Closing the windows lets the main window keep its geometry first.
    connect(FileQuit, &QAction::triggered, this, [] { QApplication::closeAllWindows(); });

    EditMenu = addMenu(tr("&Edit"));
    EditUndo = EditMenu->addAction(tr("&Undo"));
    EditUndo->setShortcut(QKeySequence::Undo);
    UntitledMenu1 = EditMenu->addSeparator();
    EditCut = EditMenu->addAction(tr("Cu&t"));
    EditCut->setShortcut(QKeySequence::Cut);
    EditCopy = EditMenu->addAction(tr("&Copy"));
    EditCopy->setShortcut(QKeySequence::Copy);
    EditPaste = EditMenu->addAction(tr("&Paste"));
    EditPaste->setShortcut(QKeySequence::Paste);
    EditClear = EditMenu->addAction(tr("&Delete"));
    UntitledMenu0 = EditMenu->addSeparator();
    EditSelectAll = EditMenu->addAction(tr("Select &All"));
    EditSelectAll->setShortcut(QKeySequence::SelectAll);

    // Each edit item acts on the target control, whichever kind it is.
    const auto onTarget = [this](QAction* item, auto edit) {
        connect(item, &QAction::triggered, this, [this, edit] { Perform(mTarget, edit); });
    };
    onTarget(EditUndo, [](auto* e) { e->undo(); });
    onTarget(EditCut, [](auto* e) { e->cut(); });
    onTarget(EditCopy, [](auto* e) { e->copy(); });
    onTarget(EditPaste, [](auto* e) { e->paste(); });
    onTarget(EditClear, [](auto* e) {
        using Control = std::remove_pointer_t<decltype(e)>;
        if constexpr (std::is_same_v<Control, QLineEdit>)
            e->del();
        else if constexpr (std::is_same_v<Control, QsciScintilla>)
            e->removeSelectedText();
        else
            e->textCursor().removeSelectedText();
    });
    onTarget(EditSelectAll, [](auto* e) {
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(e)>, QsciScintilla>)
            e->selectAll(true);
        else
            e->selectAll();
    });

    HelpMenu = addMenu(tr("&Help"));
    HelpAbout = HelpMenu->addAction(tr("&About Vantorel"));
    HelpAbout->setMenuRole(QAction::AboutRole);

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus leaving the application (another program) keeps the target,
        // and so does the menu bar taking the keyboard (Alt+E): the Edit
        // items act on the control the user was in.
        if (now && !qobject_cast<QMenuBar*>(now) && !qobject_cast<QMenu*>(now)) Retarget(now);
    });
    if (QClipboard* cb = QGuiApplication::clipboard())
        connect(cb, &QClipboard::dataChanged, this, &MenuBar1::UpdateEditItems);
    connect(EditMenu, &QMenu::aboutToShow, this, &MenuBar1::UpdateEditItems);
    Retarget(QApplication::focusWidget());
}

MenuBar1::~MenuBar1() {
    for (const auto& c : mTargetConnections) disconnect(c);
}

void MenuBar1::Retarget(QWidget* focused) {
    for (const auto& c : mTargetConnections) disconnect(c);
    mTargetConnections.clear();
    mTarget = IsTextControl(focused) ? focused : nullptr;
    if (auto* le = qobject_cast<QLineEdit*>(mTarget)) {
        mTargetConnections << connect(le, &QLineEdit::selectionChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(le, &QLineEdit::textChanged, this, &MenuBar1::UpdateEditItems);
    } else if (auto* pe = qobject_cast<QPlainTextEdit*>(mTarget)) {
        mTargetConnections << connect(pe, &QPlainTextEdit::selectionChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(pe, &QPlainTextEdit::textChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(pe, &QPlainTextEdit::undoAvailable, this, &MenuBar1::UpdateEditItems);
    } else if (auto* te = qobject_cast<QTextEdit*>(mTarget)) {
        mTargetConnections << connect(te, &QTextEdit::selectionChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(te, &QTextEdit::textChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(te, &QTextEdit::undoAvailable, this, &MenuBar1::UpdateEditItems);
    } else if (auto* ce = qobject_cast<QsciScintilla*>(mTarget)) {
        // Undo becomes available or not only through changes of the text.
        mTargetConnections << connect(ce, &QsciScintilla::selectionChanged, this, &MenuBar1::UpdateEditItems)
                           << connect(ce, &QsciScintilla::textChanged, this, &MenuBar1::UpdateEditItems);
    }
    UpdateEditItems();
}

void MenuBar1::UpdateEditItems() {
    const EditState s = StateOf(mTarget);
    EditUndo->setEnabled(s.undo);
    EditCut->setEnabled(s.cut);
    EditCopy->setEnabled(s.copy);
    EditPaste->setEnabled(s.paste);
    EditClear->setEnabled(s.clear);
    EditSelectAll->setEnabled(s.selectAll);
}
