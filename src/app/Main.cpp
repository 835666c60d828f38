#include "Main.h"

#include "AppIcon.h"
#include "AtomicFile.h"
#include "CodeArea.h"
#include "CodeFeed.h"
#include "Common.h"
#include "EdgeAnchors.h"
#include "FileButtonIcon.h"
#include "InfoBar.h"
#include "MenuBar1.h"
#include "SpinningWheel.h"
#include "StandardDialogs.h"
#include "TWorksheet.h"
#include "TendCheck.h"
#include "TendLocale.h"
#include "TendUpdateWindow.h"
#include "TendWindowHandoff.h"
#include "UpdateChecker.h"
#include "VantorelVersion.h"
#include "tarnExtendsOther.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

namespace vantorel {

namespace {

constexpr Qt::Edges kTopLeft = Qt::TopEdge | Qt::LeftEdge;
constexpr Qt::Edges kTopLeftRight = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge;
constexpr Qt::Edges kTopRight = Qt::TopEdge | Qt::RightEdge;
constexpr Qt::Edges kAll = Qt::TopEdge | Qt::LeftEdge | Qt::RightEdge | Qt::BottomEdge;
constexpr Qt::Edges kBottomRight = Qt::BottomEdge | Qt::RightEdge;
constexpr Qt::Edges kBottomLeft = Qt::BottomEdge | Qt::LeftEdge;

// Runs `work` on a thread of its own while this thread keeps the window
// alive through `alive`, and rethrows what `work` failed with. `work` gets a
// hook to call now and then on its thread: once this thread has failed (the
// window's event handling may throw), the hook throws, so that the work ends
// early; it has ended before the failure goes on.
template <typename Work>
void RunAside(Work work, vantorel::Progress& alive) {
    constexpr std::chrono::milliseconds kWait(20);
    struct Stopped {};
    std::atomic<bool> stop{false};
    std::future<void> done = std::async(std::launch::async, [&] {
        try {
            work([&] {
                if (stop.load(std::memory_order_relaxed)) throw Stopped();
            });
        } catch (const Stopped&) {}
    });
    try {
        // Events go through at once, then every interval of `alive` until
        // the work is done.
        do {
            alive.Poll();
        } while (done.wait_for(kWait) != std::future_status::ready);
    } catch (...) {
        stop = true;
        done.wait();
        throw;
    }
    done.get();
}

template <typename W>
W* Place(W* control, QWidget* container, const QRect& rect, Qt::Edges edges) {
    control->setParent(container);
    control->setGeometry(rect);
    EdgeAnchors::For(container)->Add(control, edges);
    return control;
}

}  // namespace

// Marks the window busy for one load or conversion; a close asked for in the
// meantime happens afterwards.
class Main::BusyScope {
public:
    explicit BusyScope(Main& w) : mWindow(w) { mWindow.mBusy = true; }
    ~BusyScope() {
        mWindow.mBusy = false;
        if (mWindow.mCloseRequested) {
            QTimer::singleShot(0, &mWindow, &QWidget::close);
        } else if (!mWindow.mPendingOpen.isEmpty()) {
            QTimer::singleShot(0, &mWindow, [w = &mWindow] { w->OpenFile(std::exchange(w->mPendingOpen, QString())); });
        }
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    Main& mWindow;
};

Main::Main(Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent),
      mDialogs(dialogs),
      mUpdateURL(QStringLiteral(VANTOREL_UPDATE_URL)),
      mUpdatePublicKey(QStringLiteral(VANTOREL_UPDATE_PUBLIC_KEY)) {
    if (!mDialogs) {
        mOwnDialogs = std::make_unique<StandardDialogs>(this);
        mDialogs = mOwnDialogs.get();
    }
    setWindowTitle(QStringLiteral("Vantorel"));
    setWindowIcon(AppIcon());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setMinimumSize(64, 64);
    setMaximumSize(32000, 32000);

    Menu = new MenuBar1(this);
    setMenuBar(Menu);

    BuildControls();

    resize(500, 500);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));

    Event_Open();
}

Main::~Main() = default;

void Main::BuildControls() {
    // Controls are placed at their design positions in a 500 by 500 area;
    // the anchors carry them along when the window has another size.
    Content = new QWidget(this);
    Content->resize(500, 500);
    setCentralWidget(Content);

    PP1 = Place(new QStackedWidget, Content, {0, 0, 500, 485}, kAll);

    auto* page0 = new QWidget;
    page0->resize(500, 485);
    Label1 = Place(new QLabel(QStringLiteral("Excel File")), page0, {20, 24, 71, 20}, kTopLeft);
    fldFileName = Place(new QLineEdit, page0, {100, 23, 359, 22}, kTopLeftRight);
    fldFileName->setReadOnly(true);
    fldFileName->setAttribute(Qt::WA_MacShowFocusRect, false);
    btnGetFile = Place(new QPushButton, page0, {458, 23, 22, 22}, kTopRight);
    btnGetFile->setToolTip(QStringLiteral("Choose a workbook"));
    lbWorksheets = Place(new QTreeWidget, page0, {20, 57, 460, 372}, kAll);
    lbWorksheets->setColumnCount(1);
    lbWorksheets->setHeaderLabels({QStringLiteral("Worksheets")});
    lbWorksheets->header()->setSectionsClickable(false);
    lbWorksheets->setSortingEnabled(false);
    lbWorksheets->setRootIsDecorated(false);
    lbWorksheets->setItemsExpandable(false);
    lbWorksheets->setUniformRowHeights(true);
    lbWorksheets->setSelectionMode(QAbstractItemView::SingleSelection);
    lbWorksheets->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lbWorksheets->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbWorksheets->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    btnProcess = Place(new QPushButton(QStringLiteral("Process Worksheet")), page0, {341, 441, 139, 22}, kBottomRight);
    btnProcess->setEnabled(false);
    ProgWheel = Place(new SpinningWheel, page0, {20, 441, 22, 22}, kBottomLeft);
    ProgWheel->hide();
    PP1->addWidget(page0);

    auto* page1 = new QWidget;
    page1->resize(500, 485);
    Label2 = Place(new QLabel(QStringLiteral("Source Code:")), page1, {20, 14, 100, 20}, kTopLeft);
    lblWarning = Place(new QLabel, page1, {120, 14, 360, 20}, kTopLeftRight);
    lblWarning->setStyleSheet(QStringLiteral("color: #A04000"));
    lblWarning->hide();
    txtSource = Place(new CodeArea, page1, {17, 45, 463, 397}, kAll);
    QFont code(QStringLiteral("Courier New"), 12);
    code.setStyleHint(QFont::TypeWriter);
    txtSource->SetCodeFont(code);
    txtSource->setColor(QColor(0, 0, 255));
    txtSource->setPaper(QColor(255, 255, 210));
    QPalette colours = txtSource->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, QColor(0, 0, 255));
        colours.setColor(group, QPalette::Base, QColor(255, 255, 210));
    }
    txtSource->setPalette(colours);
    txtSource->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Access keys (Alt+B, Alt+C, Alt+S); the captions read the same.
    btnBack = Place(new QPushButton(QStringLiteral("&Back")), page1, {17, 454, 60, 22}, kBottomLeft);
    btnCopy = Place(new QPushButton(QStringLiteral("&Copy")), page1, {303, 454, 62, 22}, kBottomRight);
    btnSave = Place(new QPushButton(QStringLiteral("&Save as Text")), page1, {377, 454, 103, 22}, kBottomRight);
    PP1->addWidget(page1);

    IBar = new InfoBar(Content);
    IBar->setGeometry(0, 485, 100, 15);
    IBar->SetOrientation(QStringLiteral("l,c,r"));
    IBar->SetText(Common::AppName + QStringLiteral(",Version 1.0,Worksheet to BASIC"));
    IBar->SetNumberPanels(3);
    IBar->raise();

    btnGetFile_Open();

    connect(btnGetFile, &QPushButton::clicked, this, &Main::btnGetFile_Action);
    connect(lbWorksheets, &QTreeWidget::itemClicked, this, &Main::lbWorksheets_CellClick);
    connect(lbWorksheets, &QTreeWidget::itemDoubleClicked, this, &Main::lbWorksheets_DoubleClick);
    // A row chosen with the keyboard counts like a click; no row, no process.
    connect(lbWorksheets, &QTreeWidget::itemSelectionChanged, this,
            [this] { btnProcess->setEnabled(SelectedRow() >= 0); });
    lbWorksheets->installEventFilter(this);
    // The code area takes Tab as text; Ctrl+Tab and Ctrl+Shift+Tab leave it.
    txtSource->installEventFilter(this);
    // A workbook dropped anywhere on the window opens, also on the code
    // area, which would otherwise take the dropped file's name as text.
    setAcceptDrops(true);
    txtSource->viewport()->installEventFilter(this);
    // Escape on the code page goes back, as the Back button does.
    auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(back, &QShortcut::activated, this, [this] {
        if (PP1->currentIndex() == 1) btnBack_Action();
    });
    connect(PP1, &QStackedWidget::currentChanged, this, [this](int page) { Menu->FileSave->setEnabled(page == 1); });
    connect(Menu->FileSave, &QAction::triggered, this, [this] {
        if (PP1->currentIndex() == 1) btnSave_Action();
    });
    connect(Menu->FileOpenRecent, &QMenu::aboutToShow, this, &Main::FillRecentMenu);
    connect(Menu->HelpAbout, &QAction::triggered, this, &Main::ShowAbout);
    connect(Menu->FileOpen, &QAction::triggered, this, &Main::btnGetFile_Action);
    connect(btnProcess, &QPushButton::clicked, this, &Main::ProcessAction);
    connect(btnBack, &QPushButton::clicked, this, &Main::btnBack_Action);
    connect(btnCopy, &QPushButton::clicked, this, &Main::btnCopy_Action);
    connect(btnSave, &QPushButton::clicked, this, &Main::btnSave_Action);
}

void Main::Event_Open() {
    // The check runs as soon as the window is up, so that its questions and
    // the update window appear over it; its requests time out after seconds.
    mUpdateWindow = std::make_shared<TendWindowHandoff>();
    mUpdateQuestion = std::make_shared<TendErrorQuestion>(this);
    if (Menu->FileCheckForUpdates)
        connect(Menu->FileCheckForUpdates, &QAction::triggered, this, [this] { CheckForUpdates(true); });
    QTimer::singleShot(0, this, [this] { CheckForUpdates(false); });
    Common::GetControls(*this);
    IBar->SetPanelText(2, Common::LVersion, 2);
    WSheet = std::make_unique<vantorel::TWorksheet>();
    PP1->setCurrentIndex(0);
    FillRecentMenu();
}

void Main::SetUpdateSource(const QString& url, const QString& publicKeyHex) {
    mUpdateURL = url;
    mUpdatePublicKey = publicKeyHex;
}

void Main::CheckForUpdates(bool onDemand) {
    if (mUpdateURL.trimmed().isEmpty()) return;
    // The check waits for the server in a nested event loop: a second one
    // asked for meanwhile (the menu during the start-up check) runs after it
    // instead of offering the same updates twice.
    if (mCheckingForUpdates) {
        if (onDemand) mOnDemandCheckPending = true;
        return;
    }
    using Result = Tend::UpdateChecker::ResultType;
    mCheckingForUpdates = true;
    const Tend::CheckOutcome outcome =
        Tend::TendCheck(Common::AppName, mUpdateURL, mUpdatePublicKey, mUpdateWindow, mUpdateQuestion);
    mCheckingForUpdates = false;
    if (mOnDemandCheckPending) {
        mOnDemandCheckPending = false;
        QTimer::singleShot(0, this, [this] { CheckForUpdates(true); });
    }
    emit UpdateCheckFinished(onDemand);
    if (!onDemand) return;
    // Asked for by the user, a packet the server does not have is said so:
    // "up to date" would hide a moved or deleted update address. The check at
    // start-up stays silent about it.
    if (outcome.result == Result::NoUpdateAvailable && outcome.packetNotFound) {
        mDialogs->Failure(
            TendLocale::kUpdateInfoNotFoundMessage().replace(QStringLiteral("<<AppName>>"), Common::AppName));
        return;
    }
    switch (outcome.result) {
    case Result::NoUpdateAvailable:
    case Result::IgnoredUpdatesOnly: mDialogs->Message(Common::AppName + QStringLiteral(" is up to date.")); break;
    case Result::UpdateWindowAlreadyOpen:
        if (TendUpdateWindow* window = TendUpdateWindow::Open()) {
            window->raise();
            window->activateWindow();
        }
        break;
    case Result::NoWritePermission:
        mDialogs->Failure(Common::AppName +
                          QStringLiteral(" cannot update itself here: its folder may not be written to."));
        break;
    default: break;
    }
}

void Main::btnGetFile_Open() {
    btnGetFile->setIcon(QIcon(FileButtonIcon()));
    btnGetFile->setIconSize(QSize(16, 16));
}

void Main::closeEvent(QCloseEvent* event) {
    if (mBusy) {
        mCloseRequested = true;
        event->ignore();
        return;
    }
    // Keeping the geometry must never stop the window from closing.
    try {
        if (Common::Ini && !Common::SetControls(*this)) qWarning("%s", qPrintable(Common::Ini->LastError()));
    } catch (const std::exception& error) {
        qWarning("Vantorel: the window's place was not kept: %s", error.what());
    }
    event->accept();
    QCoreApplication::quit();
}

bool Main::eventFilter(QObject* watched, QEvent* event) {
    // Enter or Return on the list converts, as a double-click does.
    if (watched == lbWorksheets && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ProcessAction();
            return true;
        }
    }
    // The row the list shows as current is selected when the list takes the
    // keyboard, so that Enter, Down and Up start from the row the user sees.
    if (watched == lbWorksheets && event->type() == QEvent::FocusIn &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason && SelectedRow() < 0) {
        if (QTreeWidgetItem* current = lbWorksheets->currentItem()) current->setSelected(true);
    }
    if (watched == txtSource && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && (key->modifiers() & Qt::ControlModifier)) {
            focusNextPrevChild(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // The editor claims Escape for itself (it cancels its own pop-ups,
        // which this area never shows), so the page's shortcut would not see it.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            btnBack_Action();
            return true;
        }
    }
    if (watched == txtSource->viewport() && TakeFileDrop(event)) return true;
    return QMainWindow::eventFilter(watched, event);
}

bool Main::TakeFileDrop(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) return false;
    auto* drop = static_cast<QDropEvent*>(event);
    const QList<QUrl> urls = drop->mimeData() ? drop->mimeData()->urls() : QList<QUrl>();
    if (urls.size() != 1 || !urls.first().isLocalFile()) return false;
    drop->setDropAction(Qt::CopyAction);
    drop->accept();
    if (type == QEvent::Drop) {
        // Opened once the drop is over: the file manager waits for it.
        const QString path = urls.first().toLocalFile();
        QTimer::singleShot(0, this, [this, path] { OpenFile(path); });
    }
    return true;
}

void Main::dragEnterEvent(QDragEnterEvent* event) {
    if (!TakeFileDrop(event)) QMainWindow::dragEnterEvent(event);
}

void Main::dragMoveEvent(QDragMoveEvent* event) {
    if (!TakeFileDrop(event)) QMainWindow::dragMoveEvent(event);
}

void Main::dropEvent(QDropEvent* event) {
    if (!TakeFileDrop(event)) QMainWindow::dropEvent(event);
}

void Main::KeepAlive() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

void Main::btnGetFile_Action() {
    if (mBusy) return;
    // The folder used last, also in an earlier run, while it is there.
    QString folder = Common::LastFolder();
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) folder.clear();
    const auto file =
        mDialogs->OpenTextFile(QStringLiteral("xlsx;xlsm;xml;xls"), QStringLiteral("Open Excel Spreadsheet"),
                               QStringLiteral("Open File Name"), folder);
    if (!file) return;
    LoadWorkbook(*file);
}

void Main::OpenFile(const QString& path) {
    if (mBusy) {
        mPendingOpen = path;
        return;
    }
    LoadWorkbook(path);
}

void Main::FillRecentMenu() {
    QMenu* menu = Menu->FileOpenRecent;
    menu->clear();
    const QStringList files = Common::RecentFiles();
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QFileInfo file(files[i]);
        QString text = QStringLiteral("%1  (%2)").arg(file.fileName(), QDir::toNativeSeparators(file.path()));
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Access keys 1 to 9, then 0 for the tenth.
        text.prepend(QStringLiteral("&%1 ").arg((i + 1) % 10));
        const QString path = files[i];
        connect(menu->addAction(text), &QAction::triggered, this, [this, path] { OpenRecent(path); });
    }
    menu->setEnabled(!files.isEmpty());
}

void Main::OpenRecent(const QString& path) {
    if (!QFileInfo(path).isFile()) {
        Common::ForgetRecent(path);
        FillRecentMenu();
        mDialogs->Failure(QStringLiteral("%1 is no longer there; it has been taken off the recent files.")
                              .arg(QDir::toNativeSeparators(path)));
        return;
    }
    OpenFile(path);
}

QString Main::AboutText() {
    QString text =
        QStringLiteral("%1 %2\n\nTurns a worksheet of an XML Spreadsheet 2003 workbook into BASIC source code.\n\n%3")
            .arg(Common::AppName, QStringLiteral(VANTOREL_VERSION), QStringLiteral(VANTOREL_LICENSE));
    const QString address = QStringLiteral(VANTOREL_PROJECT_URL).trimmed();
    if (!address.isEmpty()) text += QStringLiteral("\n\n") + address;
    return text;
}

void Main::ShowAbout() { QMessageBox::about(this, QStringLiteral("About %1").arg(Common::AppName), AboutText()); }

bool Main::LoadWorkbook(const QString& path) {
    if (mBusy) return false;
    std::string error;
    {
        BusyScope busy(*this);
        // A new workbook always shows on the list page.
        PP1->setCurrentIndex(0);
        tarnExtendsOther::CenterMe(*ProgWheel, *lbWorksheets);
        ProgWheel->show();
        fldFileName->setText(QFileInfo(path).fileName());
        fldFileName->repaint();
        lbWorksheets->clear();
        lbWorksheets->repaint();
        btnGetFile->repaint();
        try {
            KeepAlive();
            vantorel::LoadedWorkbook loaded =
                vantorel::LoadWorkbook(QFile::encodeName(path).toStdString(), [this] { KeepAlive(); });
            // A file without worksheets is read all the same; it is explained
            // below, by its name alone, once the empty list shows.
            if (loaded || loaded.result.status == vantorel::Result::Status::BadData) {
                mBook = std::move(loaded.book);
                mWorkbookPath = path;
                for (const std::string& name : mBook.Names) {
                    const QString shown = QString::fromUtf8(name.data(), qsizetype(name.size()));
                    // A name too long for the list reads in full in its tooltip.
                    (new QTreeWidgetItem(lbWorksheets, {shown}))->setToolTip(0, shown);
                }
            } else {
                error = loaded.result.message;
            }
        } catch (const std::bad_alloc&) {
            error = "There is not enough memory to read " + QFileInfo(path).fileName().toStdString() + ".";
        } catch (const std::exception& failure) {
            error = QFileInfo(path).fileName().toStdString() + ": " + failure.what();
        }
        if (!error.empty()) {
            // Nothing of the previous workbook stays half-listed.
            mBook = vantorel::Workbook();
            mWorkbookPath.clear();
            fldFileName->clear();
            lbWorksheets->clear();
        }
        lbWorksheets->selectionModel()->clear();
        // No row is chosen yet, but the first one is the list's current row
        // (selected once the list takes the keyboard).
        if (lbWorksheets->topLevelItemCount() > 0)
            lbWorksheets->setCurrentItem(lbWorksheets->topLevelItem(0), 0, QItemSelectionModel::NoUpdate);
        if (lbWorksheets->hasFocus() && lbWorksheets->currentItem()) lbWorksheets->currentItem()->setSelected(true);
        btnProcess->setEnabled(SelectedRow() >= 0);
        ProgWheel->hide();
    }
    if (!error.empty()) {
        mDialogs->Failure(QString::fromStdString(error));
        return false;
    }
    // Said once the list shows what there is.
    const QString shown = QFileInfo(path).fileName() + QStringLiteral(": ");
    if (mBook.SheetCount() == 0) {
        mDialogs->Failure(shown + QString::fromUtf8(vantorel::kNoWorksheetFound));
        return false;
    }
    Common::NoteOpened(path);
    FillRecentMenu();
    if (mBook.Truncated)
        mDialogs->Failure(shown + QString::fromUtf8(vantorel::kLooksTruncated) +
                          QStringLiteral("; what is there is listed and can be converted."));
    return true;
}

int Main::SelectedRow() const {
    const QList<QTreeWidgetItem*> selected = lbWorksheets->selectedItems();
    if (selected.isEmpty()) return -1;
    return lbWorksheets->indexOfTopLevelItem(selected.first());
}

void Main::ProcessAction() {
    const int row = SelectedRow();
    if (row < 0) return;
    ConvertSheet(row);
}

bool Main::ConvertSheet(int row) {
    if (mBusy || row < 0 || static_cast<std::size_t>(row) >= mBook.SheetCount()) return false;
    QString failure;
    {
        BusyScope busy(*this);
        ProgWheel->show();
        try {
            // The previous text goes first, so that it and the new one are
            // never held at the same time.
            txtSource->BeginText();
            KeepAlive();

            // The worksheet is converted on a second thread, and first read
            // from its package when it comes from an .xlsx file: that takes
            // a second or more for a large sheet, partly in steps that give
            // no progress calls, and the busy wheel must keep turning.
            // Nothing on this thread touches the workbook or the worksheet
            // meanwhile (the window is busy). A package's worksheet is
            // handed to the conversion, not copied: converting it again
            // reads it from the package again.
            vantorel::Progress alive([this] { KeepAlive(); });
            RunAside(
                [&](const vantorel::Progress::Callback& check) {
                    WSheet->SetProgressCallback(check);
                    if (const vantorel::Result prepared =
                            vantorel::PrepareWorksheet(mBook, static_cast<std::size_t>(row), check);
                        !prepared)
                        throw std::runtime_error(prepared.message);
                    vantorel::ConvertPreparedWorksheet(mBook, static_cast<std::size_t>(row), *WSheet);
                },
                alive);
            // The hook belonged to the finished work; the code is written on
            // another thread, which must not call into the window either.
            WSheet->SetProgressCallback({});
            ShowSource(*WSheet);
            ShowWarning(ConversionWarning());
        } catch (const std::bad_alloc&) {
            failure = QStringLiteral("There is not enough memory to convert this worksheet.");
        } catch (const std::exception& error) {
            failure = QStringLiteral("The worksheet could not be converted: %1").arg(QString::fromUtf8(error.what()));
        }
        // The code is in the source area now (or the conversion failed); the
        // worksheet's copy of the sheet and its records are not needed until
        // the next conversion.
        *WSheet = vantorel::TWorksheet();
        ProgWheel->hide();
        if (failure.isEmpty()) {
            PP1->setCurrentIndex(1);
            txtSource->setFocus(Qt::OtherFocusReason);
        } else {
            // No half-written code is left to copy or save.
            txtSource->SetText({});
            PP1->setCurrentIndex(0);
        }
    }
    if (!failure.isEmpty()) {
        mDialogs->Failure(failure);
        return false;
    }
    return true;
}

void Main::ShowSource(const vantorel::TWorksheet& sheet) {
    // The code is written on a second thread while this one puts it into
    // the area, piece by piece; the text goes in byte for byte (it is
    // declared ASCII; no byte changes). Meanwhile the window repaints a few
    // times a second, so the busy wheel keeps turning.
    constexpr std::chrono::milliseconds kWait(20);
    vantorel::Progress alive([this] { KeepAlive(); });
    CodeFeed feed(sheet);
    std::optional<std::size_t> size;
    while (!(size = feed.Size(kWait))) alive.Poll();
    // Room for the whole text is made in one step.
    txtSource->BeginText(*size);
    // A text too large to wrap shows as soon as its first piece (a screen
    // and more) is in, and the rest follows with repaints between pieces; a
    // smaller one shows whole, wrapped.
    const bool early = !CodeArea::Wraps(0, *size);
    for (CodeFeed::Piece piece;;) {
        const CodeFeed::Status status = feed.Next(piece, kWait);
        if (status == CodeFeed::Status::Done) break;
        if (status == CodeFeed::Status::Piece) {
            txtSource->AppendText(piece.bytes, *piece.lines);
            if (early && PP1->currentIndex() != 1) ShowSourcePage();
        }
        alive.Poll();
    }
    txtSource->EndText();
}

QString Main::ConversionWarning() const {
    // What the converter says on standard error.
    QString warning;
    if (WSheet->UntranslatedFormulaCount() > 0)
        warning = QStringLiteral("%1 of %2 OpenFormula formulas have no R1C1 form and were written as they stand")
                      .arg(WSheet->UntranslatedFormulaCount())
                      .arg(WSheet->OpenFormulaCount());
    // What an .xlsx package held that the code cannot carry.
    for (const std::string& packageWarning : mBook.Warnings) {
        const QString text = QString::fromStdString(packageWarning);
        warning = warning.isEmpty() ? text.left(1).toUpper() + text.mid(1) : warning + QStringLiteral("; ") + text;
    }
    if (mBook.Truncated) {
        const QString truncated = QString::fromUtf8(vantorel::kLooksTruncated);
        warning = warning.isEmpty() ? truncated.left(1).toUpper() + truncated.mid(1)
                                    : warning + QStringLiteral("; ") + truncated;
    }
    return warning;
}

void Main::ShowWarning(const QString& warning) {
    // A line above the code, so that a conversion needs no box to close; a
    // warning too long for the line is cut at its end, and the whole text is
    // the line's tool tip.
    lblWarning->setText(lblWarning->fontMetrics().elidedText(warning, Qt::ElideRight, lblWarning->width()));
    lblWarning->setToolTip(warning);
    lblWarning->setVisible(!warning.isEmpty());
}

void Main::ShowSourcePage() {
    ProgWheel->hide();
    PP1->setCurrentIndex(1);
    KeepAlive();
}

// A click may also take the selection away (Ctrl+click on the selected row).
void Main::lbWorksheets_CellClick(QTreeWidgetItem*, int) { btnProcess->setEnabled(SelectedRow() >= 0); }

void Main::lbWorksheets_DoubleClick() { ProcessAction(); }

void Main::btnBack_Action() {
    PP1->setCurrentIndex(0);
    lbWorksheets->setFocus(Qt::OtherFocusReason);
}

QByteArray Main::SourceBytes() const {
    const std::string_view bytes = txtSource->Bytes();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QString Main::SourceText() const {
    const std::string_view bytes = txtSource->Bytes();
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

void Main::btnCopy_Action() {
    // The one conversion of the text: the clipboard takes a QString.
    QGuiApplication::clipboard()->setText(SourceText(), QClipboard::Clipboard);
    mDialogs->Message(QStringLiteral("Source Code placed on Clipboard."));
}

void Main::btnSave_Action() {
    // Proposed beside the workbook.
    const QString folder = mWorkbookPath.isEmpty() ? QString() : QFileInfo(mWorkbookPath).absolutePath();
    const auto file = mDialogs->SaveTextFile(QStringLiteral("txt"), QStringLiteral("SourceCode"), folder);
    if (!file) return;
    if (SaveSource(*file)) mDialogs->Message(QStringLiteral("Source Code saved."));
}

bool Main::SaveSource(const QString& path) { return SaveSource(path, txtSource->Bytes()); }

bool Main::SaveSource(const QString& path, std::string_view bytes) {
    vantorel::AtomicFile file;
    if (!mWorkbookPath.isEmpty())
        file.Protect(QFile::encodeName(mWorkbookPath).toStdString(),
                     "it is the open workbook, which was left unchanged");
    std::string error;
    if (file.Open(QFile::encodeName(path).toStdString(), error)) {
        file.Write(bytes);
        if (file.Commit(error)) return true;
    }
    mDialogs->Failure(QStringLiteral("The source code could not be saved to %1: %2")
                          .arg(QDir::toNativeSeparators(path), QString::fromLocal8Bit(error.c_str())));
    return false;
}

}  // namespace vantorel
