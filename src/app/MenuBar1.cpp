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

// Runs the matching member of whichever text control `w` is.
template <typename LineFn, typename PlainFn, typename RichFn, typename CodeFn>
void Perform(QWidget* w, LineFn line, PlainFn plain, RichFn rich, CodeFn code) {
    if (auto* le = qobject_cast<QLineEdit*>(w))
        line(le);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        plain(pe);
    else if (auto* te = qobject_cast<QTextEdit*>(w))
        rich(te);
    else if (auto* ce = qobject_cast<QsciScintilla*>(w))
        code(ce);
}

} // namespace

bool MenuBar1::BuildChecksForUpdates() { return !QStringLiteral(VANTOREL_UPDATE_URL).trimmed().isEmpty(); }

MenuBar1::MenuBar1(QWidget* parent, bool withUpdateCheck) : QMenuBar(parent) {
    FileMenu = addMenu(tr("&File"));
    // Does what the window's file button does; the window connects it.
    FileOpen = FileMenu->addAction(tr("&Open..."));
    FileOpen->setShortcut(QKeySequence::Open);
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

    connect(EditUndo, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->undo(); }, [](QPlainTextEdit* e) { e->undo(); },
                [](QTextEdit* e) { e->undo(); },
                [](QsciScintilla* e) { e->undo(); });
    });
    connect(EditCut, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->cut(); }, [](QPlainTextEdit* e) { e->cut(); },
                [](QTextEdit* e) { e->cut(); },
                [](QsciScintilla* e) { e->cut(); });
    });
    connect(EditCopy, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->copy(); }, [](QPlainTextEdit* e) { e->copy(); },
                [](QTextEdit* e) { e->copy(); },
                [](QsciScintilla* e) { e->copy(); });
    });
    connect(EditPaste, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->paste(); }, [](QPlainTextEdit* e) { e->paste(); },
                [](QTextEdit* e) { e->paste(); },
                [](QsciScintilla* e) { e->paste(); });
    });
    connect(EditClear, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->del(); },
                [](QPlainTextEdit* e) { e->textCursor().removeSelectedText(); },
                [](QTextEdit* e) { e->textCursor().removeSelectedText(); },
                [](QsciScintilla* e) { e->removeSelectedText(); });
    });
    connect(EditSelectAll, &QAction::triggered, this, [this] {
        Perform(mTarget, [](QLineEdit* e) { e->selectAll(); }, [](QPlainTextEdit* e) { e->selectAll(); },
                [](QTextEdit* e) { e->selectAll(); },
                [](QsciScintilla* e) { e->selectAll(true); });
    });

    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // Focus leaving the application (a menu opening, another program)
        // keeps the target.
        if (now) Retarget(now);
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
