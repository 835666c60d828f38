/*
 * Drives the main window through Qt Test, with each slot building a Main around a ScriptedDialogs
 * object. That object answers open and save prompts from queued paths and records what was asked,
 * said and failed, so no user is needed. init gives every slot a fresh preferences file in a
 * temporary folder and cleanup drops it, so stored geometry, recent files and the last folder do
 * not carry over between slots. Helpers in the anonymous namespace read list rows, files and
 * control places. FailingMain injects a failure into the window's KeepAlive step, which lets the
 * slots check recovery in the middle of an operation.
 */
#include "CodeArea.h"
#include "Common.h"
#include "InfoBar.h"
#include "Main.h"
#include "MenuBar1.h"
#include "ScriptedDialogs.h"
#include "SpinningWheel.h"
#include "TWorksheet.h"
#include "VantorelVersion.h"

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <utility>

using vantorel::Main;
using vantorel::OrvelPrefs;

namespace {

// Paths come from build-time macros, so examples and test data are read where they lie.
const QString kSales = QStringLiteral(VANTOREL_EXAMPLES "/sales.xml");
const QString kTwoSheets = QStringLiteral(VANTOREL_TEST_DATA "/two-sheets.xml");

// The code the engine gives for worksheet `index` of `path`, for comparison.
QString ExpectedCode(const QString& path, std::size_t index) {
    // Goes to the engine directly rather than through the window, so each comparison checks the
    // window against a separate conversion. A file that cannot be loaded gives the word
    // unreadable, which makes the comparison fail visibly instead of matching an empty window.
    vantorel::LoadedWorkbook loaded = vantorel::LoadWorkbook(QFile::encodeName(path).toStdString());
    if (!loaded) return "unreadable";
    vantorel::TWorksheet ws;
    vantorel::ConvertWorksheet(std::move(loaded.book), index, ws);
    return QString::fromStdString(ws.SourceCode());
}

// Column 0 of each top-level row, in display order. An empty list gives an empty QStringList,
// which compares equal to QStringList().
QStringList Rows(const QTreeWidget* list) {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    return rows;
}

// Gives the bytes "missing" when the file cannot be opened, so a comparison against expected
// content fails rather than matching an empty file. A real empty file still reads as empty, as
// emptySourceIsCopiedAndSaved needs.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
}

// Returns the path on success and an empty string if opening fails or fewer bytes are written.
// Callers can therefore check isEmpty or pass the result straight on to LoadWorkbook.
QString WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return QString();
    return path;
}

// What the window looked like when the source area was first painted.
class FirstPaint : public QObject {
public:
    // Watches the viewport, where the editor's text is painted, and not the editor widget itself.
    // It must be constructed before ConvertSheet so that it catches a paint made during the
    // conversion.
    explicit FirstPaint(Main& w) : mWindow(w) { w.txtSource->viewport()->installEventFilter(this); }
    // wheel starts true, so a check that the wheel was hidden fails if no paint was ever seen.
    bool seen = false, busy = false, wheel = true;
    std::size_t bytes = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        // Only the first paint is recorded: the filter removes itself so that later paints cannot
        // overwrite the snapshot, and returning false lets the paint go ahead.
        if (e->type() == QEvent::Paint && !seen) {
            o->removeEventFilter(this);
            seen = true;
            busy = mWindow.IsBusy();
            wheel = mWindow.ProgWheel->isVisible();
            // The byte count at that moment shows how much text had arrived. The large-source slot
            // needs it to be above zero and below the full size.
            bytes = mWindow.txtSource->Bytes().size();
        }
        return false;
    }

private:
    Main& mWindow;
};

// One control and the geometry it must have, in its parent's coordinates, as QWidget::geometry
// reports them.
struct Place {
    QWidget* control;
    QRect rect;
};

// "" when every control sits at its place; otherwise which one does not.
QString Misplaced(std::initializer_list<Place> places) {
    for (const Place& p : places) {
        const QRect at = p.control->geometry();
        if (at == p.rect) continue;
        // Stops at the first mismatch, so a message names one control, by object name or else by
        // class. For example, a control at 341,441 139x22 that was expected at 341,440 gives
        // "<name> at 341,441 139x22 instead of 341,440 139x22".
        return QStringLiteral("%1 at %2,%3 %4x%5 instead of %6,%7 %8x%9")
            .arg(p.control->objectName().isEmpty() ? QString(p.control->metaObject()->className())
                                                   : p.control->objectName())
            .arg(at.x())
            .arg(at.y())
            .arg(at.width())
            .arg(at.height())
            .arg(p.rect.x())
            .arg(p.rect.y())
            .arg(p.rect.width())
            .arg(p.rect.height());
    }
    return QString();
}

// A macro and not a function, because QVERIFY2 returns from the enclosing test slot on failure.
// The do-while makes the macro a single statement.
#define VERIFY_PLACES(...)                                    \
    do {                                                      \
        const QString misplaced = Misplaced({__VA_ARGS__});   \
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced)); \
    } while (false)

// Clicks the centre of the row's visual rectangle, so the row must be on screen. With twice, a
// double-click follows the click, which the window takes as a request to convert the row.
void ClickRow(Main& w, int row, bool twice = false) {
    const QRect r = w.lbWorksheets->visualItemRect(w.lbWorksheets->topLevelItem(row));
    QTest::mouseClick(w.lbWorksheets->viewport(), Qt::LeftButton, {}, r.center());
    if (twice) QTest::mouseDClick(w.lbWorksheets->viewport(), Qt::LeftButton, {}, r.center());
}

// A window whose next long step fails, once `fault` is set, the way a step
// fails when memory runs out; with `letThrough`, the step after that many.
class FailingMain : public Main {
public:
    using Main::Main;
    std::function<void()> fault;
    // Number of KeepAlive calls to let pass before the fault fires. It is counted down only while
    // a fault is set.
    int letThrough = 0;

protected:
    // For example, with letThrough at 1 the first call passes and the second fires. std::exchange
    // clears fault before calling it, so a fault that calls back into the window, and thereby
    // reaches KeepAlive again, does not fire twice, and a fault that throws is cleared all the
    // same. When the fault throws, Main::KeepAlive is not reached.
    void KeepAlive() override {
        if (fault && letThrough > 0)
            --letThrough;
        else if (fault)
            std::exchange(fault, nullptr)();
        Main::KeepAlive();
    }
};

}  // namespace

// Each private slot is one Qt Test case. initTestCase runs once for the whole run; init and
// cleanup run around every slot.
class MainWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir mDir;

    // A fresh preferences store in this test's folder.
    void FreshPrefs() {
        // The temporary folder is shared by all slots, so the old file is removed first. Without
        // this, OrvelPrefs would read what an earlier slot wrote, and firstStartAndGeometryKept
        // compares the whole file.
        QFile::remove(mDir.filePath("Vantorel/Vantorel.prefs"));
        // Common::Ini is the store the window reads and writes, and replacing it here gives each
        // slot its own.
        Common::Ini = std::make_unique<OrvelPrefs>("Vantorel", mDir.path());
    }

private slots:
    // Version strings are set once; initialState and aboutNamesVersionAndLicence read them through
    // the window.
    void initTestCase() { Common::SetVersionStrings(); }
    void init() { FreshPrefs(); }
    // Releases the store, so nothing from this slot is still held when init builds the next one.
    void cleanup() { Common::Ini.reset(); }

    void controlsAtTheirDesignPlaces() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        // The content area is the design's 500 by 500 once the menu bar is added.
        w.resize(500, 500 + w.menuBar()->height());
        QCOMPARE(w.Content->size(), QSize(500, 500));

        VERIFY_PLACES({w.PP1, {0, 0, 500, 485}}, {w.Label1, {20, 24, 71, 20}}, {w.fldFileName, {100, 23, 359, 22}},
                      {w.btnGetFile, {458, 23, 22, 22}}, {w.lbWorksheets, {20, 57, 460, 372}},
                      {w.btnProcess, {341, 441, 139, 22}}, {w.ProgWheel, {20, 441, 22, 22}},
                      {w.IBar, {0, 482, 486, 18}});
        // The source page is laid out when it is shown.
        w.PP1->setCurrentIndex(1);
        // Second-page controls, checked only after the page has been made current.
        VERIFY_PLACES({w.Label2, {20, 14, 100, 20}}, {w.txtSource, {17, 45, 463, 397}}, {w.btnBack, {17, 454, 60, 22}},
                      {w.btnCopy, {303, 454, 62, 22}}, {w.btnSave, {377, 454, 103, 22}});
        // Switching back before the resize means the second page is laid out again when it is next
        // shown at the new size.
        w.PP1->setCurrentIndex(0);

        // Grown to 800 by 600: lists and text stretch, buttons keep to their corners.
        w.resize(800, 600 + w.menuBar()->height());
        // Growing by 300 by 100 moves only right and bottom edges: fldFileName grows from 359 to
        // 659 wide, lbWorksheets from 460x372 to 760x472, and btnProcess moves from 341,441 to
        // 641,541. Left edges and the sizes of buttons stay the same.
        VERIFY_PLACES({w.PP1, {0, 0, 800, 585}}, {w.Label1, {20, 24, 71, 20}}, {w.fldFileName, {100, 23, 659, 22}},
                      {w.btnGetFile, {758, 23, 22, 22}}, {w.lbWorksheets, {20, 57, 760, 472}},
                      {w.btnProcess, {641, 541, 139, 22}}, {w.ProgWheel, {20, 541, 22, 22}},
                      {w.IBar, {0, 582, 786, 18}});
        w.PP1->setCurrentIndex(1);
        VERIFY_PLACES({w.txtSource, {17, 45, 763, 497}}, {w.btnBack, {17, 554, 60, 22}},
                      {w.btnCopy, {603, 554, 62, 22}}, {w.btnSave, {677, 554, 103, 22}});
    }

    void initialState() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QCOMPARE(w.windowTitle(), QString("Vantorel"));
        QCOMPARE(w.minimumSize(), QSize(64, 64));
        QCOMPARE(w.maximumSize(), QSize(32000, 32000));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        // Menu must be the window's own menu bar, so its Edit actions are the ones the user sees.
        QCOMPARE(w.menuBar(), static_cast<QMenuBar*>(w.Menu));
        QCOMPARE(w.PP1->count(), 2);
        QCOMPARE(w.PP1->currentIndex(), 0);

        QCOMPARE(w.Label1->text(), QString("Excel File"));
        QVERIFY(w.fldFileName->text().isEmpty());
        // The file name is shown, not typed.
        QTest::keyClicks(w.fldFileName, "typed");
        QVERIFY(w.fldFileName->text().isEmpty());
        QVERIFY(w.btnGetFile->text().isEmpty());
        // The button carries only an icon; its tooltip is checked in openFromTheMenuAndIcons.
        QVERIFY(!w.btnGetFile->icon().isNull());
        QCOMPARE(w.lbWorksheets->headerItem()->text(0), QString("Worksheets"));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 0);
        QCOMPARE(w.btnProcess->text(), QString("Process Worksheet"));
        QVERIFY(!w.btnProcess->isEnabled());
        QVERIFY(!w.ProgWheel->isVisible());

        QCOMPARE(w.Label2->text(), QString("Source Code:"));
        QCOMPARE(w.txtSource->font().family(), QString("Courier New"));
        // What the text is drawn with: colours as 0xBBGGRR, and a monospaced
        // face (Courier New, or the nearest where it is missing) at 12 points.
        QCOMPARE(w.txtSource->SendScintilla(QsciScintillaBase::SCI_STYLEGETFORE, 0UL), 0xFF0000L);
        // Read as 0xBBGGRR, the text colour 0xFF0000 is pure blue, and the background 0xD2FFFF has
        // red and green at FF with blue at D2.
        QCOMPARE(w.txtSource->SendScintilla(QsciScintillaBase::SCI_STYLEGETBACK, 0UL), 0xD2FFFFL);
        QCOMPARE(w.txtSource->SendScintilla(QsciScintillaBase::SCI_STYLEGETSIZE, 0UL), 12L);
        // Zero-filled, so the face name written by SCI_STYLEGETFONT ends in a NUL even if it fills
        // less than the buffer.
        char face[128] = {};
        w.txtSource->SendScintilla(QsciScintillaBase::SCI_STYLEGETFONT, 0UL, static_cast<void*>(face));
        // Monospaced means every glyph advances the same: asked of the face
        // itself, not of the font database's pitch flag, which some faces
        // (Noto Sans Mono) do not set.
        const QFontMetricsF metrics(QFont(QString::fromUtf8(face), 12));
        QVERIFY2(metrics.horizontalAdvance(QStringLiteral("iiii")) == metrics.horizontalAdvance(QStringLiteral("MMMM")),
                 face);
        // Wrapping is on for a new window. The large-source slot shows it turned off for a text
        // too large to wrap and turned back on for the next text.
        QVERIFY(w.txtSource->IsWrapping());
        QVERIFY(w.SourceBytes().isEmpty());
        // Shown empty, the source area still has its vertical scroll bar and
        // takes typing.
        w.PP1->setCurrentIndex(1);
        QVERIFY(w.txtSource->verticalScrollBar()->isVisible());
        QVERIFY(!w.txtSource->horizontalScrollBar()->isVisible());
        // Typing works before any conversion, and SourceBytes shows exactly the bytes typed.
        QTest::keyClicks(w.txtSource, "ab");
        QCOMPARE(w.SourceBytes(), QByteArray("ab"));
        w.PP1->setCurrentIndex(0);
        // The & in each text marks the Alt access key that keyboardChoosesAndConverts uses.
        QCOMPARE(w.btnBack->text(), QString("&Back"));
        QCOMPARE(w.btnCopy->text(), QString("&Copy"));
        QCOMPARE(w.btnSave->text(), QString("&Save as Text"));

        // Panels are numbered from 1: the name, the version, and a third panel that must only be
        // non-empty.
        QCOMPARE(w.IBar->NumberPanels(), 3);
        QCOMPARE(w.IBar->GetPanelText(1), QString("Vantorel"));
        QCOMPARE(w.IBar->GetPanelText(2), QStringLiteral("Version " VANTOREL_VERSION));
        QVERIFY(!w.IBar->GetPanelText(3).isEmpty());
        // One alignment per panel: left, centre, right.
        QCOMPARE(w.IBar->Alignments(), QStringList({"L", "C", "R"}));
    }

    void wholeWorkflow() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();

        // Load an example.
        dialogs.openAnswers.push_back(kSales);
        // The scripted dialog takes the queued path as if the user had chosen it.
        QTest::mouseClick(w.btnGetFile, Qt::LeftButton);
        // Each prompt is recorded as one '|'-joined string whose last field is the starting
        // folder. That field is empty here because the fresh preferences hold no last folder.
        QCOMPARE(dialogs.asked, QStringList({"open xlsx;xlsm;xml;xls|Open Excel Spreadsheet|Open File Name|"}));
        QCOMPARE(w.fldFileName->text(), QString("sales.xml"));
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Q1", "Regions", "Notes"}));
        QCOMPARE(w.lbWorksheets->topLevelItem(2)->toolTip(0), QString("Notes"));
        // Loading lists the sheets without choosing one, so Process stays off until a row is
        // selected.
        QCOMPARE(w.SelectedRow(), -1);
        QVERIFY(!w.btnProcess->isEnabled());
        QVERIFY(!w.ProgWheel->isVisible());
        QVERIFY(dialogs.failures.isEmpty());
        // The busy wheel stays centred over the list.
        const QRect list = w.lbWorksheets->geometry();
        // The wheel is 22 by 22. For example, a list at 20,57 that is 460 by 372 puts the wheel at
        // 20 + (460 - 22) / 2 = 239 and 57 + (372 - 22) / 2 = 232.
        QCOMPARE(w.ProgWheel->pos(), QPoint(list.x() + (list.width() - 22) / 2, list.y() + (list.height() - 22) / 2));

        // Nothing selected: processing does nothing.
        w.ProcessAction();
        QCOMPARE(w.PP1->currentIndex(), 0);

        // Select the second sheet and process it.
        ClickRow(w, 1);
        QCOMPARE(w.SelectedRow(), 1);
        QVERIFY(w.btnProcess->isEnabled());
        // The conversion has finished by the time the click returns, so its text can be compared
        // at once.
        QTest::mouseClick(w.btnProcess, Qt::LeftButton);
        QCOMPARE(w.PP1->currentIndex(), 1);
        // The sheet's own name must appear in its code, which rules out two empty or failed
        // conversions matching each other.
        const QString regions = ExpectedCode(kSales, 1);
        QVERIFY(regions.contains("Region"));
        QCOMPARE(w.SourceText(), regions);
        QVERIFY(!w.ProgWheel->isVisible());

        // Back keeps list, selection and file name; another sheet by double-click.
        QTest::mouseClick(w.btnBack, Qt::LeftButton);
        QCOMPARE(w.PP1->currentIndex(), 0);
        QCOMPARE(w.SelectedRow(), 1);
        QCOMPARE(w.fldFileName->text(), QString("sales.xml"));
        ClickRow(w, 0, true);
        QCOMPARE(w.PP1->currentIndex(), 1);
        const QString q1 = ExpectedCode(kSales, 0);
        // The two sheets must give different code, or the comparison below could not tell which
        // sheet was converted.
        QVERIFY(q1 != regions);
        QCOMPARE(w.SourceText(), q1);

        // The same sheet again gives the same text.
        QVERIFY(w.ConvertSheet(0));
        QCOMPARE(w.SourceText(), q1);

        // Copy: the clipboard holds the text when the message shows.
        QGuiApplication::clipboard()->clear();
        QString clipboardAtMessage;
        // The hook runs while the message is up, so it captures the clipboard at the moment the
        // user is told, proving that the copy came first.
        dialogs.onMessage = [&] { clipboardAtMessage = QGuiApplication::clipboard()->text(); };
        QTest::mouseClick(w.btnCopy, Qt::LeftButton);
        QCOMPARE(dialogs.messages, QStringList({"Source Code placed on Clipboard."}));
        QCOMPARE(clipboardAtMessage, q1);

        // Save what the user edited; the file is complete when the message shows.
        w.txtSource->append("\n' edited");
        const QString target = mDir.filePath("out/SourceCode.txt");
        QDir().mkpath(mDir.filePath("out"));
        // The old file is longer than the code, so if the save did not truncate it, trailing x
        // bytes would remain and the comparison would fail.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(100000, 'x'));
        old.close();
        QByteArray fileAtMessage;
        // The file is read from inside the message hook, so it must already be written and closed
        // when the message shows.
        dialogs.onMessage = [&] { fileAtMessage = ReadAll(target); };
        dialogs.saveAnswers.push_back(target);
        QTest::mouseClick(w.btnSave, Qt::LeftButton);
        // Save as Text starts in the workbook's folder.
        QCOMPARE(dialogs.asked.last(), "save txt|SourceCode|" + QFileInfo(kSales).absolutePath());
        QCOMPARE(dialogs.messages.last(), QString("Source Code saved."));
        // The line appended by hand is in the file, so Save writes the area as edited, not the
        // converted code.
        QCOMPARE(QString::fromUtf8(fileAtMessage), q1 + "\n' edited");

        // A cancelled save says nothing.
        const int shown = dialogs.messages.size();
        // The only queued save path was used above, so the scripted dialog cancels this save.
        QTest::mouseClick(w.btnSave, Qt::LeftButton);
        QCOMPARE(dialogs.messages.size(), shown);

        // A cancelled open after a load keeps everything.
        QTest::mouseClick(w.btnBack, Qt::LeftButton);
        // No open answer is queued, so this open is cancelled.
        QTest::mouseClick(w.btnGetFile, Qt::LeftButton);
        QCOMPARE(w.fldFileName->text(), QString("sales.xml"));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 3);
        // The selection is row 0, from the earlier double-click, not row 1 from before it.
        QCOMPARE(w.SelectedRow(), 0);
        QVERIFY(dialogs.failures.isEmpty());
    }

    void lineBreaksAndNamesOfAnotherWorkbook() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kTwoSheets));
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Alpha", "Beta & Co"}));
        // RawFileText holds no CR or LF at all, so this workbook's XML is on a single line.
        QVERIFY(!w.Book().RawFileText.empty());
        QVERIFY(w.Book().RawFileText.find_first_of("\r\n") == std::string::npos);
        QVERIFY(w.ConvertSheet(1));
        const QString code = w.SourceText();
        // Both the ampersand in the sheet's name and the non-ASCII ë must survive listing and
        // conversion.
        QVERIFY(code.contains(QString::fromUtf8("\"BetaValue Zoë\"")));
        QVERIFY(!code.contains("AlphaValue"));
        // An index past the last sheet or below zero is refused with false.
        QVERIFY(!w.ConvertSheet(2));
        QVERIFY(!w.ConvertSheet(-1));

        // Characters outside ASCII are saved as UTF-8, byte for byte.
        const QString target = mDir.filePath("beta.txt");
        QVERIFY(w.SaveSource(target));
        // Compared byte for byte with the engine's code encoded as UTF-8.
        QCOMPARE(ReadAll(target), ExpectedCode(kTwoSheets, 1).toUtf8());
    }

    void largeSourceArrivesWholeAndLeavesWhole() {
        // A code text of more than 10 MB, with characters of two and three
        // bytes everywhere, so pieces end at awkward places, and one line
        // wider than the area; then a small sheet.
        QString book =
            "<Workbook><Styles><Style ss:ID=\"s1\"><Font ss:Bold=\"1\"/></Style></Styles>"
            "<Worksheet ss:Name=\"Large\"><Table>";
        // 15000 rows of 10 cells. Every value mixes two- and three-byte UTF-8 characters, and é
        // repeats r % 7 + 1 times, from 1 to 7, so value lengths vary from row to row.
        for (int r = 0; r < 15000; ++r) {
            book += "<Row>";
            for (int c = 0; c < 10; ++c)
                book += QString::fromUtf8("<Cell ss:StyleID=\"s1\"><Data ss:Type=\"String\">Zoë €%1 %2</Data></Cell>")
                            .arg(r)
                            .arg(QString(r % 7 + 1, QChar(0x00E9)));
            // Row 20 gains an eleventh cell of 300 w characters, which makes the line wider than
            // the area.
            if (r == 20) book += "<Cell><Data ss:Type=\"String\">" + QString(300, 'w') + "</Data></Cell>";
            book += "</Row>";
        }
        book +=
            "</Table></Worksheet><Worksheet ss:Name=\"Small\"><Table><Row><Cell><Data ss:Type=\"String\">"
            "tiny</Data></Cell></Row></Table></Worksheet></Workbook>";
        const QString path = mDir.filePath("large.xml");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(book.toUtf8());
        f.close();

        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(path));
        // The first screen shows while the rest of the text is still coming.
        FirstPaint first(w);
        QVERIFY(w.ConvertSheet(0));
        const QByteArray expected = ExpectedCode(path, 0).toUtf8();
        // A byte count strictly between zero and the full size shows that part of the text was
        // painted while the rest was still arriving. busy true with wheel false shows the window
        // was busy without showing the wheel.
        QVERIFY(first.seen);
        QVERIFY(first.busy);
        QVERIFY(!first.wheel);
        QVERIFY(first.bytes > 0 && first.bytes < std::size_t(expected.size()));
        // More than 10 MiB, that is 10 * 2^20 = 10485760 bytes; on failure the message gives the
        // actual size.
        QVERIFY2(expected.size() > 10 * (1 << 20), qPrintable(QString::number(expected.size())));
        QVERIFY(w.SourceBytes() == expected);
        // Taking the text in is not an edit the user could undo; the caret
        // and the view start at the top.
        QVERIFY(!w.txtSource->isUndoAvailable());
        QCOMPARE(w.txtSource->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 0L);
        QCOMPARE(w.txtSource->firstVisibleLine(), 0);
        // Too large to wrap: the wide line scrolls sideways.
        QVERIFY(!w.txtSource->IsWrapping());
        // Events are processed first, so the scroll bar reflects the unwrapped text before it is
        // checked.
        QCoreApplication::processEvents();
        QVERIFY(w.txtSource->horizontalScrollBar()->isVisible());

        // Copy and Save hand over exactly the bytes shown.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(w.btnCopy, Qt::LeftButton);
        // Compared as UTF-8 bytes, so any byte that differs between the clipboard and the shown
        // text fails the check.
        QVERIFY(QGuiApplication::clipboard()->text().toUtf8() == expected);
        const QString target = mDir.filePath("large.txt");
        dialogs.saveAnswers.push_back(target);
        QTest::mouseClick(w.btnSave, Qt::LeftButton);
        QVERIFY(ReadAll(target) == expected);
        QCOMPARE(dialogs.messages, QStringList({"Source Code placed on Clipboard.", "Source Code saved."}));

        // Converting again leaves the new text alone, wrapped again.
        QVERIFY(w.ConvertSheet(1));
        QCOMPARE(w.SourceBytes(), ExpectedCode(path, 1).toUtf8());
        QVERIFY(w.txtSource->IsWrapping());
        // Taking in the new text is not undoable either, so Undo cannot bring the large text back.
        QVERIFY(!w.txtSource->isUndoAvailable());
        QCoreApplication::processEvents();
        QVERIFY(!w.txtSource->horizontalScrollBar()->isVisible());
    }

    void editMenuActsOnTheSourceArea() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.LoadWorkbook(kSales));
        QVERIFY(w.ConvertSheet(0));
        const QString code = w.SourceText();
        QVERIFY(w.txtSource->verticalScrollBar()->isVisible());
        QVERIFY(!w.txtSource->horizontalScrollBar()->isVisible());

        // Undo, cut, copy, paste, delete, select all.
        auto state = [&] {
            QString s;
            // One flag per action, in the order Undo, Cut, Copy, Paste, Clear, Select All. For
            // example, "011011" means Cut, Copy, Clear and Select All are enabled.
            for (QAction* a : {w.Menu->EditUndo, w.Menu->EditCut, w.Menu->EditCopy, w.Menu->EditPaste,
                               w.Menu->EditClear, w.Menu->EditSelectAll})
                s += a->isEnabled() ? '1' : '0';
            return s;
        };
        // An empty clipboard makes Paste start disabled.
        QGuiApplication::clipboard()->clear();
        w.txtSource->setFocus();
        QCOMPARE(w.Menu->Target(), static_cast<QWidget*>(w.txtSource));
        // Focus is in the area with nothing selected and nothing to undo, so only Select All is
        // enabled.
        QCOMPARE(state(), QString("000001"));
        w.Menu->EditSelectAll->trigger();
        // With everything selected, Cut, Copy and Clear join Select All; Paste stays off because
        // the clipboard is still empty.
        QCOMPARE(state(), QString("011011"));
        w.Menu->EditCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
        // Once Copy has filled the clipboard, Paste turns on.
        QCOMPARE(state(), QString("011111"));
        w.Menu->EditCut->trigger();
        QCOMPARE(w.SourceText(), QString());
        // After cutting everything, only Undo and Paste are enabled; Select All turns off because
        // there is nothing to select.
        QCOMPARE(state(), QString("100100"));
        w.Menu->EditUndo->trigger();
        QCOMPARE(w.SourceText(), code);
        // The text as loaded is the oldest state there is.
        w.txtSource->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, 4L);
        // Undo reads 0 here: once the cut has been undone, nothing older remains.
        QCOMPARE(state(), QString("011111"));
        w.Menu->EditClear->trigger();
        // Clear deletes the four selected characters without touching the clipboard, which still
        // holds the whole code.
        QCOMPARE(w.SourceText(), code.mid(4));
        QVERIFY(w.Menu->EditUndo->isEnabled());
        w.Menu->EditSelectAll->trigger();
        w.Menu->EditPaste->trigger();
        // Select All followed by Paste replaces everything with the full code copied earlier.
        QCOMPARE(w.SourceText(), code);
        // Copy and Save take the text as edited.
        w.btnCopy_Action();
        QCOMPARE(QGuiApplication::clipboard()->text(), code);
    }

    void unreadableWorkbook() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        // A row is selected first, so the checks below show that a failed load clears the
        // selection and turns Process off.
        ClickRow(w, 0);
        const QString missing = mDir.filePath("nowhere/missing.xml");
        QVERIFY(!w.LoadWorkbook(missing));
        // Exactly one failure is reported, and it names the full path.
        QCOMPARE(dialogs.failures.size(), 1);
        QVERIFY(dialogs.failures[0].contains(missing));
        QVERIFY(!w.ProgWheel->isVisible());
        QVERIFY(!w.IsBusy());
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 0);
        // The workbook itself is emptied, not just the list.
        QCOMPARE(w.Book().SheetCount(), 0u);
        QVERIFY(!w.btnProcess->isEnabled());
        QVERIFY(w.fldFileName->text().isEmpty());
        // A later good load works as usual.
        QVERIFY(w.LoadWorkbook(kSales));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 3);
    }

    void excelWorkbookOpensLikeAnyOther() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        // Expected code comes from the .xml sample, so the .xlsx must convert to the same text as
        // its XML counterpart.
        const QString xlsx = QStringLiteral(VANTOREL_XLSX_SAMPLES "/xlsave_sheet_visibility.xlsx");
        const QString xml = QStringLiteral(VANTOREL_XLSX_SAMPLES "/xlsave_sheet_visibility.xml");
        QVERIFY(w.LoadWorkbook(xlsx));
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Visible", "Hidden", "VeryHidden"}));
        // The third row is converted by double-click like any other row.
        ClickRow(w, 2, true);
        QCOMPARE(w.PP1->currentIndex(), 1);
        QCOMPARE(w.SourceText(), ExpectedCode(xml, 2));
        // Another worksheet of the same package.
        QTest::mouseClick(w.btnBack, Qt::LeftButton);
        ClickRow(w, 0, true);
        QCOMPARE(w.SourceText(), ExpectedCode(xml, 0));
        QVERIFY(dialogs.failures.isEmpty());

        // A password-protected workbook ends as any unreadable file does.
        QByteArray compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        // 8 bytes plus 504 zero bytes make 512, after which the word EncryptionInfo follows with a
        // zero byte after each character.
        compound.append(QByteArray(504, '\0'));
        for (char c : QByteArray("EncryptionInfo")) compound.append(c).append('\0');
        const QString locked = mDir.filePath("locked.xlsx");
        QFile f(locked);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(compound);
        f.close();
        QVERIFY(!w.LoadWorkbook(locked));
        QCOMPARE(dialogs.failures.size(), 1);
        // The message ends with an instruction, so the user learns what to do as well as what
        // failed.
        QVERIFY2(
            dialogs.failures[0].endsWith("is password-protected; remove the password in the spreadsheet application"),
            qPrintable(dialogs.failures[0]));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 0);
        QVERIFY(w.fldFileName->text().isEmpty());
        QVERIFY(!w.btnProcess->isEnabled());
    }

    void saveFailureChangesNothing() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        QVERIFY(w.ConvertSheet(0));
        const QString before = w.SourceText();
        // The folder does not exist, so the file cannot be created and the save is refused.
        const QString target = mDir.filePath("no-such-folder/SourceCode.txt");
        dialogs.saveAnswers.push_back(target);
        w.btnSave_Action();
        QVERIFY(dialogs.messages.isEmpty());
        QCOMPARE(dialogs.failures.size(), 1);
        // The path in the message uses native separators, as the user would type it.
        QVERIFY(dialogs.failures[0].contains(QDir::toNativeSeparators(target)));
        // No partial file is left behind.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(w.SourceText(), before);
        // The window stays on the code page after a failed save.
        QCOMPARE(w.PP1->currentIndex(), 1);
    }

    void sourceTextIsSavedAsShown() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        // A no-break space, a tab, an empty line, a space before U+2028 and a final newline must
        // each reach the file and the clipboard unchanged.
        const QString text = QString::fromUtf8("a\u00A0b\tc\n\nd \u2028e\n");
        w.txtSource->setText(text);
        const QString target = mDir.filePath("raw.txt");
        QVERIFY(w.SaveSource(target));
        QCOMPARE(QString::fromUtf8(ReadAll(target)), text);
        w.btnCopy_Action();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    }

    void emptySourceIsCopiedAndSaved() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        QGuiApplication::clipboard()->setText("old");
        // The area was never filled: Copy replaces "old" with empty text, and Save writes a
        // zero-byte file, each still reporting success.
        w.btnCopy_Action();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
        const QString target = mDir.filePath("empty.txt");
        dialogs.saveAnswers.push_back(target);
        w.btnSave_Action();
        QCOMPARE(dialogs.messages, QStringList({"Source Code placed on Clipboard.", "Source Code saved."}));
        QCOMPARE(ReadAll(target), QByteArray());
    }

    void noSecondOperationWhileOneRuns() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));

        // Events handled while the conversion runs see a busy window, whose
        // further requests are refused; a close waits until it is done.
        bool sawBusy = false, wheelShown = false, secondLoad = true, secondConvert = true;
        // The single-shot timer fires from the events handled while ConvertSheet runs, so the
        // lambda sees the window in the middle of the conversion.
        QTimer::singleShot(0, &w, [&] {
            sawBusy = w.IsBusy();
            wheelShown = w.ProgWheel->isVisible();
            secondLoad = w.LoadWorkbook(kTwoSheets);
            secondConvert = w.ConvertSheet(1);
            w.close();
        });
        QVERIFY(w.ConvertSheet(0));
        QVERIFY(sawBusy);
        QVERIFY(wheelShown);
        QVERIFY(!secondLoad);
        QVERIFY(!secondConvert);
        // The refused load did not replace the workbook: the code is still sales.xml's first
        // sheet, and three rows remain.
        QCOMPARE(w.SourceText(), ExpectedCode(kSales, 0));
        QCOMPARE(Rows(w.lbWorksheets).size(), 3);
        // The close made during the conversion is deferred: the window is still visible when
        // ConvertSheet returns and hides only once pending events run.
        QVERIFY(w.isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!w.isVisible());

        // The same during a load.
        Main v(&dialogs);
        v.show();
        bool loadBusy = false;
        // loadBusy is true only if, during the load, the window was busy, refused the second load
        // and showed the wheel.
        QTimer::singleShot(0, &v,
                           [&] { loadBusy = v.IsBusy() && !v.LoadWorkbook(kSales) && v.ProgWheel->isVisible(); });
        QVERIFY(v.LoadWorkbook(kTwoSheets));
        QVERIFY(loadBusy);
        QCOMPARE(Rows(v.lbWorksheets), QStringList({"Alpha", "Beta & Co"}));
    }

    void failingStepIsToldAndTheWindowGoesOn() {
        ScriptedDialogs dialogs;
        FailingMain w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        // The code of an earlier conversion must not outlive a failed one.
        QVERIFY(w.ConvertSheet(1));
        // Back on the list page first, so that staying on page 0 after the failure is the window's
        // own doing.
        w.btnBack_Action();

        // bad_alloc gets a fixed message without the exception's text, while other exceptions are
        // reported as a fixed prefix followed by what().
        w.fault = [] { throw std::bad_alloc(); };
        QVERIFY(!w.ConvertSheet(0));
        QCOMPARE(dialogs.failures, QStringList({"There is not enough memory to convert this worksheet."}));
        QVERIFY(!w.IsBusy());
        QVERIFY(!w.ProgWheel->isVisible());
        QCOMPARE(w.PP1->currentIndex(), 0);
        // The earlier conversion's text is gone, not left behind.
        QVERIFY(w.SourceBytes().isEmpty());

        w.fault = [] { throw std::runtime_error("the disk went away"); };
        QVERIFY(!w.ConvertSheet(0));
        QCOMPARE(dialogs.failures.last(), QString("The worksheet could not be converted: the disk went away"));
        QVERIFY(!w.IsBusy());

        // Nothing is left broken: the same worksheet converts afterwards.
        QVERIFY(w.ConvertSheet(0));
        QCOMPARE(w.SourceText(), ExpectedCode(kSales, 0));
        QCOMPARE(w.PP1->currentIndex(), 1);
        w.btnBack_Action();

        // Loading: the previous workbook is not left half-listed.
        w.fault = [] { throw std::bad_alloc(); };
        QVERIFY(!w.LoadWorkbook(kTwoSheets));
        // The out-of-memory message names the file by its file name only.
        QCOMPARE(dialogs.failures.last(), QString("There is not enough memory to read two-sheets.xml."));
        QVERIFY(!w.IsBusy());
        QCOMPARE(Rows(w.lbWorksheets), QStringList());
        QVERIFY(w.fldFileName->text().isEmpty());
        QCOMPARE(w.Book().SheetCount(), std::size_t(0));
        // With no workbook left, converting sheet 0 is refused.
        QVERIFY(!w.ConvertSheet(0));
        QVERIFY(w.LoadWorkbook(kTwoSheets));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 2);
    }

    void conversionRunsAsideAndEndsCleanly() {
        // The worksheet is read from its package and converted on a second
        // thread while the window handles its events (its first step comes
        // before that work, the second while it runs). A failure of the
        // window meanwhile ends the work before it is reported, and one of
        // the work is reported as any other.
        ScriptedDialogs dialogs;
        FailingMain w(&dialogs);
        w.show();
        const QString xlsx = QStringLiteral(VANTOREL_XLSX_SAMPLES "/xlsave_sheet_visibility.xlsx");
        const QString xml = QStringLiteral(VANTOREL_XLSX_SAMPLES "/xlsave_sheet_visibility.xml");
        QVERIFY(w.LoadWorkbook(xlsx));
        bool busy = false, wheel = false, secondLoad = true, secondConvert = true;
        // With one call let through, the fault fires at the second KeepAlive, inside the running
        // conversion.
        w.letThrough = 1;
        w.fault = [&] {
            busy = w.IsBusy();
            wheel = w.ProgWheel->isVisible();
            secondLoad = w.LoadWorkbook(kSales);
            secondConvert = w.ConvertSheet(0);
            // The fault records the window's state, tries a second load and a second conversion,
            // then throws as a step that ran out of memory would.
            throw std::bad_alloc();
        };
        QVERIFY(!w.ConvertSheet(2));
        QVERIFY(busy);
        QVERIFY(wheel);
        QVERIFY(!secondLoad);
        QVERIFY(!secondConvert);
        // Exactly one failure is reported; the refused requests add none.
        QCOMPARE(dialogs.failures, QStringList({"There is not enough memory to convert this worksheet."}));
        QVERIFY(!w.IsBusy());
        QVERIFY(!w.ProgWheel->isVisible());
        QCOMPARE(w.PP1->currentIndex(), 0);
        QVERIFY(w.SourceBytes().isEmpty());
        // Nothing was left half done: the same worksheet converts, of the
        // same workbook.
        QVERIFY(w.ConvertSheet(2));
        QCOMPARE(w.SourceText(), ExpectedCode(xml, 2));
        // The list still shows the .xlsx workbook, since the refused load of sales.xml changed
        // nothing.
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Visible", "Hidden", "VeryHidden"}));
        w.btnBack_Action();

        // A worksheet part that cannot be inflated fails on the second
        // thread; the window says which part, and the list stays.
        QByteArray bytes = ReadAll(xlsx);
        const QByteArray part("xl/worksheets/sheet3.xml");
        // In a ZIP local file header, the entry's name is preceded by the two-byte little-endian
        // length of the extra field, and the entry's data follows the name and that extra field.
        const qsizetype name = bytes.indexOf(part);
        QVERIFY(name >= 2);
        // For example, bytes 0x1C and 0x00 before the name give extra = 0x1C | 0x00 << 8 = 28.
        const qsizetype extra = qsizetype(uchar(bytes[name - 2])) | qsizetype(uchar(bytes[name - 1])) << 8;
        // data is the offset of the first stored byte of sheet3.xml.
        const qsizetype data = name + part.size() + extra;
        QVERIFY(data + 160 < bytes.size());
        // Overwrites 60 bytes well inside that part's data with 0xFF, so inflating the part fails
        // while the package, and the list read from it, still open.
        for (qsizetype i = data + 100; i < data + 160; ++i) bytes[i] = char(0xFF);
        const QString damaged = WriteFile(mDir.filePath("damaged.xlsx"), bytes);
        QVERIFY(!damaged.isEmpty());
        QVERIFY(w.LoadWorkbook(damaged));
        QVERIFY(!w.ConvertSheet(2));
        // The message carries both the file path and the part name, so the user can tell which
        // part failed.
        const QString told = dialogs.failures.last();
        QVERIFY2(
            told.startsWith("The worksheet could not be converted: " + damaged + ": part /xl/worksheets/sheet3.xml "),
            qPrintable(told));
        QVERIFY(!w.IsBusy());
        QCOMPARE(w.PP1->currentIndex(), 0);
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Visible", "Hidden", "VeryHidden"}));
        // Other sheets of the damaged package still convert.
        QVERIFY(w.ConvertSheet(0));
        QCOMPARE(w.SourceText(), ExpectedCode(xml, 0));
    }

    void worksheetListKeepsTheFileOrderAndOneChoice() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        // The rows as they stand in the file; the header click below must leave them in this
        // order.
        const QStringList inFileOrder({"Q1", "Regions", "Notes"});
        // A click on the heading sorts nothing.
        QTest::mouseClick(w.lbWorksheets->header()->viewport(), Qt::LeftButton, {},
                          QPoint(w.lbWorksheets->header()->sectionSize(0) / 2, w.lbWorksheets->header()->height() / 2));
        QCOMPARE(Rows(w.lbWorksheets), inFileOrder);
        // One worksheet at a time, whatever the keys held.
        ClickRow(w, 0);
        // Ctrl+click and Shift+click on row 2 must each leave exactly one row selected. Row 0 is
        // clicked again after each, so both modifiers start from the same state.
        for (const Qt::KeyboardModifier held : {Qt::ControlModifier, Qt::ShiftModifier}) {
            const QRect r = w.lbWorksheets->visualItemRect(w.lbWorksheets->topLevelItem(2));
            QTest::mouseClick(w.lbWorksheets->viewport(), Qt::LeftButton, held, r.center());
            QCOMPARE(w.lbWorksheets->selectedItems().size(), 1);
            ClickRow(w, 0);
        }
        QCOMPARE(w.SelectedRow(), 0);
    }

    void fileWithoutWorksheetsIsExplained() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        ClickRow(w, 0);
        QVERIFY(w.btnProcess->isEnabled());
        QByteArray junk;
        // 4000 bytes of (i * 7919) % 251, each from 0 to 250; for example, i = 1 gives 7919 - 31 *
        // 251 = 138. The result is not XML at all.
        for (int i = 0; i < 4000; ++i) junk += char((i * 7919) % 251);
        const QString path = WriteFile(mDir.filePath("junk.xml"), junk);
        QVERIFY(!w.LoadWorkbook(path));
        // The message names only the file name and suggests the expected format.
        QCOMPARE(dialogs.failures, QStringList({"junk.xml: no worksheet found (is it an XML Spreadsheet 2003 file?)"}));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 0);
        QVERIFY(!w.btnProcess->isEnabled());
        QVERIFY(!w.ProgWheel->isVisible());
    }

    void truncatedWorkbookIsListedAndSaidOnce() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        // The first 5000 bytes of sales.xml, which are enough for Q1 to be found but not the other
        // sheets.
        const QString path = WriteFile(mDir.filePath("cut.xml"), ReadAll(kSales).left(5000));
        QStringList rowsWhenTold;
        // The hook runs while the failure shows, so the captured rows prove the list was filled
        // before the user was told.
        dialogs.onFailure = [&] { rowsWhenTold = Rows(w.lbWorksheets); };
        // A truncated file still counts as loaded: the call returns true, with one row and one
        // failure.
        QVERIFY(w.LoadWorkbook(path));
        QCOMPARE(Rows(w.lbWorksheets), QStringList({"Q1"}));
        QCOMPARE(rowsWhenTold, QStringList({"Q1"}));
        QCOMPARE(dialogs.failures.size(), 1);
        QVERIFY2(dialogs.failures[0].startsWith("cut.xml: the workbook looks truncated"),
                 qPrintable(dialogs.failures[0]));
        // What is there converts; the status bar says what is missing.
        QVERIFY(w.ConvertSheet(0));
        QVERIFY(w.SourceText().contains("xl.SetCellValue("));
        QCOMPARE(w.SourceText(), ExpectedCode(path, 0));
        // Converting adds no further dialog; the truncation note appears as lblWarning's tooltip
        // instead.
        QCOMPARE(dialogs.failures.size(), 1);
        QVERIFY2(w.lblWarning->toolTip().startsWith("The workbook looks truncated"),
                 qPrintable(w.lblWarning->toolTip()));
        QVERIFY(w.lblWarning->isVisible());
    }

    void conversionWarningsShowAboveTheCode() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(QStringLiteral(VANTOREL_FIXTURES "/libreoffice/types.xml")));
        QVERIFY(w.ConvertSheet(0));
        // The tooltip holds the whole warning, while the label's text is checked only by how it
        // starts.
        QCOMPARE(w.lblWarning->toolTip(),
                 QString("1 of 11 OpenFormula formulas have no R1C1 form and were written as they stand"));
        QVERIFY(w.lblWarning->isVisible());
        QVERIFY(w.lblWarning->text().startsWith("1 of 11 OpenFormula formulas"));
        QVERIFY(dialogs.failures.isEmpty());
        // A conversion without warnings shows none.
        QVERIFY(w.ConvertSheet(1));
        QVERIFY(!w.lblWarning->isVisible());
        QVERIFY(w.lblWarning->toolTip().isEmpty());
    }

    void keyboardChoosesAndConverts() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Focus starts on the file button, so that the next Tab reaches the list.
        w.btnGetFile->setFocus();
        QVERIFY(w.LoadWorkbook(kSales));
        // Nothing chosen yet, but the first row is current and is selected
        // as the list takes the keyboard.
        QCOMPARE(w.SelectedRow(), -1);
        QCOMPARE(w.lbWorksheets->currentItem(), w.lbWorksheets->topLevelItem(0));
        // When Tab gives the list the keyboard, its current row is selected and Process turns on.
        QTest::keyClick(&w, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.lbWorksheets));
        QCOMPARE(w.SelectedRow(), 0);
        QVERIFY(w.btnProcess->isEnabled());
        QTest::keyClick(w.lbWorksheets, Qt::Key_Down);
        QCOMPARE(w.SelectedRow(), 1);
        // Return on the list converts the selected row and moves the keyboard to the code area.
        QTest::keyClick(w.lbWorksheets, Qt::Key_Return);
        QCOMPARE(w.PP1->currentIndex(), 1);
        QCOMPARE(w.SourceText(), ExpectedCode(kSales, 1));

        // The code area has the keyboard and takes Tab as text; Ctrl+Tab and
        // Ctrl+Shift+Tab leave it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtSource));
        QTest::keyClick(w.txtSource, Qt::Key_Tab);
        // The tab is inserted at the caret, which the conversion left at the very start.
        QCOMPARE(w.SourceText(), "\t" + ExpectedCode(kSales, 1));
        QTest::keyClick(w.txtSource, Qt::Key_Tab, Qt::ControlModifier);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.btnBack));
        w.txtSource->setFocus();
        QTest::keyClick(w.txtSource, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
        QWidget* before = QApplication::focusWidget();
        // Ctrl+Shift+Tab moves back to some other control on the code page. Which control depends
        // on the focus chain, so only its page is checked.
        QVERIFY(before != w.txtSource && w.PP1->currentWidget()->isAncestorOf(before));

        // Access keys (a button pressed by its key lets go a moment later)
        // and Ctrl+S on the code page.
        QTest::keyClick(&w, Qt::Key_C, Qt::AltModifier);
        QTRY_COMPARE(dialogs.messages, QStringList({"Source Code placed on Clipboard."}));
        QTest::keyClick(&w, Qt::Key_S, Qt::AltModifier);
        QTRY_COMPARE(dialogs.asked.filter("save ").size(), 1);
        QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
        // Alt+S opened one save prompt and Ctrl+S a second, counted by the "save " prefix.
        QCOMPARE(dialogs.asked.filter("save ").size(), 2);

        // Escape goes back, from a button as from the code area; the list
        // keeps its row and has the keyboard.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(w.PP1->currentIndex(), 0);
        QTest::keyClick(w.lbWorksheets, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtSource));
        QTest::keyClick(w.txtSource, Qt::Key_Escape);
        QCOMPARE(w.PP1->currentIndex(), 0);
        // Escape from the code area returns the keyboard to the list with row 1 still selected.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.lbWorksheets));
        QCOMPARE(w.SelectedRow(), 1);
        // Escape on the list page does nothing; Ctrl+S has nothing to save.
        QTest::keyClick(w.lbWorksheets, Qt::Key_Escape);
        QTest::keyClick(w.lbWorksheets, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(w.PP1->currentIndex(), 0);
        // Neither key acted on the list page: still page 0 and still two save prompts.
        QCOMPARE(dialogs.asked.filter("save ").size(), 2);
        QTest::keyClick(w.lbWorksheets, Qt::Key_Up);
        QCOMPARE(w.SelectedRow(), 0);
        // The keypad's Enter converts just as Return does.
        QTest::keyClick(w.lbWorksheets, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(w.PP1->currentIndex(), 1);
        QCOMPARE(w.SourceText(), ExpectedCode(kSales, 0));
        QTest::keyClick(&w, Qt::Key_B, Qt::AltModifier);
        // Alt+B presses Back; QTRY waits because the button acts on release.
        QTRY_COMPARE(w.PP1->currentIndex(), 0);
    }

    // Alt+E shows the Edit items as the focused control allows, as the mouse does.
    void editMenuByKeyboard() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QVERIFY(w.LoadWorkbook(kSales));
        QVERIFY(w.ConvertSheet(0));
        w.txtSource->setFocus();
        // Four characters are selected, so Cut and Copy are enabled when the menu opens.
        w.txtSource->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, 4L);
        QTest::keyClick(&w, Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(w.Menu->EditMenu->isVisible());
        QVERIFY(w.Menu->EditCopy->isEnabled());
        QVERIFY(w.Menu->EditCut->isEnabled());
        // C picks Copy from the open menu, which closes the menu and copies the selection.
        QTest::keyClick(w.Menu->EditMenu, Qt::Key_C);
        QTRY_VERIFY(!w.Menu->EditMenu->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), w.SourceText().left(4));
        // The keyboard returns to the code area after the menu closes.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtSource));
    }

    // The command line, a drop, another start of the program and Open Recent
    // all come in through OpenFile, on either page.
    void filesOpenedFromOutside() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // OpenFile works from either page; opening while on the code page returns to the list
        // page.
        w.OpenFile(kSales);
        QVERIFY(w.ConvertSheet(1));
        QCOMPARE(w.PP1->currentIndex(), 1);
        w.OpenFile(kTwoSheets);
        QCOMPARE(w.PP1->currentIndex(), 0);
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 2);

        // Dropped on the list page and on the code area.
        const auto drop = [&](QWidget* target, const QList<QUrl>& urls) {
            QMimeData data;
            data.setUrls(urls);
            data.setText(urls.isEmpty() ? QString() : urls.first().toString());
            // The drag-enter is sent before the drop, as a real drag sends them; if the enter is
            // refused, no drop is sent.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            if (!enter.isAccepted()) return false;
            QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, {});
            QApplication::sendEvent(target, &dropped);
            // Events are processed after the drop, before the result is checked.
            QCoreApplication::processEvents();
            return dropped.isAccepted();
        };
        QVERIFY(drop(w.lbWorksheets->viewport(), {QUrl::fromLocalFile(kSales)}));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 3);
        QVERIFY(w.ConvertSheet(0));
        QVERIFY(drop(w.txtSource->viewport(), {QUrl::fromLocalFile(kTwoSheets)}));
        QCOMPARE(w.PP1->currentIndex(), 0);
        QCOMPARE(w.fldFileName->text(), QString("two-sheets.xml"));
        // Two files, or an address that is no file, are not taken.
        QVERIFY(!drop(w.lbWorksheets->viewport(), {QUrl::fromLocalFile(kSales), QUrl::fromLocalFile(kTwoSheets)}));
        QVERIFY(!drop(w.lbWorksheets->viewport(), {QUrl("https://example.com/book.xml")}));
        QCOMPARE(w.fldFileName->text(), QString("two-sheets.xml"));

        // A file that comes in during a conversion opens after it.
        FailingMain busy(&dialogs);
        // This window is never shown; the conversion still runs through KeepAlive.
        QVERIFY(busy.LoadWorkbook(kSales));
        // The fault calls OpenFile in the middle of the conversion. The open waits until the
        // conversion ends, so the list still has 3 rows right after and has 2 once events run.
        busy.fault = [&] { busy.OpenFile(kTwoSheets); };
        QVERIFY(busy.ConvertSheet(0));
        QCOMPARE(busy.lbWorksheets->topLevelItemCount(), 3);
        QTRY_COMPARE(busy.lbWorksheets->topLevelItemCount(), 2);
        QCOMPARE(busy.PP1->currentIndex(), 0);
        QVERIFY(dialogs.failures.isEmpty());
    }

    void recentFilesAndLastFolder() {
        const QString copies = mDir.filePath("copies");
        QDir().mkpath(copies);
        QStringList books;
        // Twelve copies, two more than the recent list keeps, with & in the names to exercise
        // escaping in menu texts.
        for (int i = 0; i < 12; ++i) {
            books << copies + QStringLiteral("/book&%1.xml").arg(i);
            QVERIFY(QFile::copy(kTwoSheets, books.last()));
        }
        // A file from an earlier run, with the window's place only.
        Common::Ini->SetIntegerValue("MainWindow", "Top", 20);
        {
            ScriptedDialogs dialogs;
            Main w(&dialogs);
            w.show();
            QVERIFY(!w.Menu->FileOpenRecent->isEnabled());
            // Books 0 to 11 are loaded, then book 3 again. Book 3 moves to the front, and the
            // oldest two, books 0 and 1, drop off the ten-entry list.
            for (const QString& book : books) QVERIFY(w.LoadWorkbook(book));
            QVERIFY(w.LoadWorkbook(books[3]));
            QVERIFY(w.Menu->FileOpenRecent->isEnabled());
        }
        // Kept in the preferences file at once (the window did not close),
        // after what was there, newest first, ten of them.
        const OrvelPrefs saved("Vantorel", mDir.path());
        const auto& app = saved.Document()["Vantorel"];
        // MainWindow, written before the window opened, is still the first key.
        QCOMPARE(app.begin().key(), std::string("MainWindow"));
        QCOMPARE(QString::fromStdString(app["Files"]["LastFolder"].get<std::string>()), copies);
        QStringList recent;
        QVERIFY(saved.ReadStringList("Files", "Recent", recent));
        QCOMPARE(recent, QStringList({books[3], books[11], books[10], books[9], books[8], books[7], books[6], books[5],
                                      books[4], books[2]}));

        // The next run's Open dialog starts in that folder, and Open Recent lists the files.
        Common::Ini = std::make_unique<OrvelPrefs>("Vantorel", mDir.path());
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        w.btnGetFile_Action();
        // The saved last folder is the starting folder of the open prompt.
        QCOMPARE(dialogs.asked.last(), "open xlsx;xlsm;xml;xls|Open Excel Spreadsheet|Open File Name|" + copies);
        emit w.Menu->FileOpenRecent->aboutToShow();
        const QList<QAction*> items = w.Menu->FileOpenRecent->actions();
        QCOMPARE(items.size(), 10);
        // Entries are numbered &1 to &9, then &0 for the tenth. An & in a file name is doubled so
        // it is shown rather than taken as an access key, and the folder follows in native
        // separators.
        QCOMPARE(items[0]->text(), "&1 book&&3.xml  (" + QDir::toNativeSeparators(copies) + ")");
        QVERIFY(items[9]->text().startsWith("&0 book&&2.xml"));
        // The second entry is book 11; opening it moves book 11 to the front.
        items[1]->trigger();
        QCOMPARE(w.fldFileName->text(), QString("book&11.xml"));
        QCOMPARE(Common::RecentFiles().first(), books[11]);
        // One that has gone is said so and taken off the list.
        QVERIFY(QFile::remove(books[2]));
        emit w.Menu->FileOpenRecent->aboutToShow();
        // The order is now 11, 3, 10 down to 4, then 2, so the last entry is book 2, which was
        // just deleted.
        w.Menu->FileOpenRecent->actions().last()->trigger();
        QCOMPARE(dialogs.failures.size(), 1);
        QVERIFY(dialogs.failures.last().contains("book&2.xml is no longer there"));
        // Taking off the missing file leaves nine entries.
        QCOMPARE(Common::RecentFiles().size(), 9);
        QVERIFY(!Common::RecentFiles().contains(books[2]));
        // The failed open keeps the workbook that was already loaded.
        QCOMPARE(w.fldFileName->text(), QString("book&11.xml"));
        // A folder that has gone is not offered.
        QVERIFY(QDir(copies).removeRecursively());
        w.btnGetFile_Action();
        // With the folder gone, the prompt's starting folder is empty.
        QCOMPARE(dialogs.asked.last(), QString("open xlsx;xlsm;xml;xls|Open Excel Spreadsheet|Open File Name|"));
    }

    void aboutNamesVersionAndLicence() {
        const QString about = Main::AboutText();
        QVERIFY(about.startsWith(QStringLiteral("Vantorel " VANTOREL_VERSION "\n")));
        QVERIFY(about.contains(QStringLiteral(VANTOREL_LICENSE)));
        // A link appears in the text exactly when a project URL was built in.
        QCOMPARE(about.contains(QStringLiteral("http")), !QStringLiteral(VANTOREL_PROJECT_URL).isEmpty());
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        QCOMPARE(w.Menu->HelpAbout->text(), QString("&About Vantorel"));
    }

    void processNeedsASelectedRow() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(w.LoadWorkbook(kSales));
        ClickRow(w, 2);
        QVERIFY(w.btnProcess->isEnabled());
        // A second workbook: empty selection, button off until a row is chosen.
        w.btnGetFile->setFocus();
        // Focus is off the list, so the list does not select its current row on its own after the
        // load.
        QVERIFY(w.LoadWorkbook(kTwoSheets));
        QCOMPARE(w.SelectedRow(), -1);
        QVERIFY(!w.btnProcess->isEnabled());
        ClickRow(w, 1);
        QVERIFY(w.btnProcess->isEnabled());
        // Unselecting the row turns it off again.
        const QRect r = w.lbWorksheets->visualItemRect(w.lbWorksheets->topLevelItem(1));
        // Ctrl+click on the selected row unselects it.
        QTest::mouseClick(w.lbWorksheets->viewport(), Qt::LeftButton, Qt::ControlModifier, r.center());
        QCOMPARE(w.SelectedRow(), -1);
        QVERIFY(!w.btnProcess->isEnabled());
        // A load that fails leaves an empty list and the button off.
        ClickRow(w, 0);
        QVERIFY(!w.LoadWorkbook(mDir.filePath("missing.xml")));
        QVERIFY(!w.btnProcess->isEnabled());
    }

    void placeFromAnotherScreenLayout() {
        // A laptop (1280 by 800) and, to its right, an external monitor.
        const QRect laptop(0, 0, 1280, 800), monitor(1280, 0, 1920, 1080);
        // For example, at x 1155 the laptop shows 1280 - 1155 = 125 of the 500 pixels, exactly a
        // quarter, so the window stays. At x 1160 only 120 pixels show, so the window moves to
        // 1280 - 500 = 780. A window larger than the laptop is cut to 1280 by 800 at 0,0.
        const struct {
            const char* name;
            QRect frame;
            QList<QRect> screens;
            QRect expected;
        } cases[] = {
            {"on the external monitor", {2100, 100, 500, 400}, {laptop, monitor}, {2100, 100, 500, 400}},
            {"monitor gone", {2100, 100, 500, 400}, {laptop}, {780, 100, 500, 400}},
            {"a quarter still visible stays", {1155, 100, 500, 400}, {laptop}, {1155, 100, 500, 400}},
            {"less than a quarter visible moves", {1160, 100, 500, 400}, {laptop}, {780, 100, 500, 400}},
            {"above and left of the screen", {-900, -700, 500, 400}, {laptop}, {0, 0, 500, 400}},
            {"larger than the screen", {3000, 50, 1600, 1000}, {laptop}, {0, 0, 1280, 800}},
            {"half on each screen stays", {1030, 100, 500, 400}, {laptop, monitor}, {1030, 100, 500, 400}},
        };
        for (const auto& c : cases) QVERIFY2(Common::KeepOnScreen(c.frame, c.screens, laptop) == c.expected, c.name);

        // Restoring through the preferences: off-screen comes back, the rest stays exact.
        const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
        // Left lies 800 pixels past the primary screen's available area, so the stored place is
        // off-screen.
        Common::Ini->SetIntegerValue("MainWindow", "Left", avail.right() + 800);
        Common::Ini->SetIntegerValue("MainWindow", "Top", avail.top() + 30);
        Common::Ini->SetIntegerValue("MainWindow", "Width", 400);
        Common::Ini->SetIntegerValue("MainWindow", "Height", 300);
        {
            ScriptedDialogs dialogs;
            Main w(&dialogs);
            QCOMPARE(w.geometry().size(), QSize(400, 300));
            // The window is brought back inside and keeps its stored size.
            QVERIFY(avail.contains(w.geometry()));
        }
        Common::Ini->SetIntegerValue("MainWindow", "Left", avail.left() + 20);
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        // An on-screen place is restored exactly.
        QCOMPARE(w.geometry(), QRect(avail.left() + 20, avail.top() + 30, 400, 300));
    }

    void openFromTheMenuAndIcons() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.btnGetFile->toolTip(), QString("Choose a workbook"));
        // The project's picture, drawn: its blue title bar across the top.
        const QImage icon = w.windowIcon().pixmap(64).toImage();
        QCOMPARE(icon.size(), QSize(64, 64));
        const QColor titleBar = icon.pixelColor(32, 14);
        QVERIFY2(titleBar.blue() > 180 && titleBar.red() < 100, qPrintable(titleBar.name()));

        // The action uses the platform's standard Open shortcut.
        QCOMPARE(w.Menu->FileOpen->shortcut(), QKeySequence(QKeySequence::Open));
        dialogs.openAnswers.push_back(kSales);
        w.Menu->FileOpen->trigger();
        QCOMPARE(dialogs.asked, QStringList({"open xlsx;xlsm;xml;xls|Open Excel Spreadsheet|Open File Name|"}));
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 3);
        // The shortcut asks as well; cancelled, it keeps the list.
        w.activateWindow();
        QTest::keySequence(&w, QKeySequence(QKeySequence::Open));
        // No open answer is left, so this second prompt is cancelled and the list stays.
        QCOMPARE(dialogs.asked.size(), 2);
        QCOMPARE(w.lbWorksheets->topLevelItemCount(), 3);
    }

    void saveKeepsTheWorkbookAndFollowsLinks() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        // Works on a copy of sales.xml, so the file can later be checked unchanged against the
        // original.
        const QString book = WriteFile(mDir.filePath("book.xml"), ReadAll(kSales));
        QVERIFY(w.LoadWorkbook(book));
        QVERIFY(w.ConvertSheet(0));
        const QByteArray code = w.SourceText().toUtf8();

        // The open workbook, by its name or through a link, is refused.
        QVERIFY(QFile::link(book, mDir.filePath("alias.txt")));
        // The workbook's own path and a link to it named .txt are refused alike, so the check
        // looks through links.
        for (const QString& target : {book, mDir.filePath("alias.txt")}) {
            QVERIFY(!w.SaveSource(target));
            QVERIFY2(dialogs.failures.last().contains("open workbook"), qPrintable(dialogs.failures.last()));
        }
        QCOMPARE(ReadAll(book), ReadAll(kSales));

        // A link is written through; an existing file keeps its permissions.
        const QString real = WriteFile(mDir.filePath("real.txt"), "old");
        QVERIFY(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(QFile::link(real, mDir.filePath("link.txt")));
        // Saving through the link writes into real.txt, and link.txt stays a link.
        QVERIFY(w.SaveSource(mDir.filePath("link.txt")));
        QVERIFY(QFileInfo(mDir.filePath("link.txt")).isSymLink());
        QCOMPARE(ReadAll(real), code);
        // Keeps only the owner, group and other bits, leaving out the bits Qt reports for the
        // current user.
        const auto ownerGroupOther = QFileDevice::Permissions(0x7077);
        QCOMPARE(QFile::permissions(real) & ownerGroupOther, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    void quitClosesTheWindowAndKeepsItsGeometry() {
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        w.show();
        w.setGeometry(100, 90, 640, 480);
        // Quit writes the geometry to the preferences as the window closes.
        w.Menu->FileQuit->trigger();
        QVERIFY(!w.isVisible());
        const OrvelPrefs saved("Vantorel", mDir.path());
        QCOMPARE(saved.IntegerValue("MainWindow", "Left", 0), 100);
        QCOMPARE(saved.IntegerValue("MainWindow", "Top", 0), 90);
        QCOMPARE(saved.IntegerValue("MainWindow", "Width", 0), 640);
        QCOMPARE(saved.IntegerValue("MainWindow", "Height", 0), 480);
    }

    void firstStartAndGeometryKept() {
        {
            ScriptedDialogs dialogs;
            Main w(&dialogs);
            // With no stored geometry, the window starts at the design's 500 by 500.
            QCOMPARE(w.size(), QSize(500, 500));
            w.show();
            w.setGeometry(240, 120, 500, 500);
            w.close();
        }
        // The whole preferences file holds only the window's geometry, in this key order.
        QCOMPARE(QString::fromStdString(OrvelPrefs("Vantorel", mDir.path()).Document().dump()),
                 QString(R"({"Vantorel":{"MainWindow":{"Top":120,"Left":240,"Width":500,"Height":500}}})"));

        // Top is not overwritten, so the 120 stored by the first window is used together with the
        // new size.
        Common::Ini->SetIntegerValue("MainWindow", "Width", 800);
        Common::Ini->SetIntegerValue("MainWindow", "Height", 600);
        Common::Ini->SetIntegerValue("MainWindow", "Left", 0);
        ScriptedDialogs dialogs;
        Main w(&dialogs);
        QCOMPARE(w.geometry().size(), QSize(800, 600));
        QCOMPARE(w.geometry().top(), 120);
    }
};

// QTEST_MAIN creates the application object and runs every private slot of the class.
QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
