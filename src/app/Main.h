#pragma once

#include "Workbook.h"

#include <QMainWindow>

#include <memory>
#include <string_view>

class CodeArea;
class Dialogs;
class MenuBar1;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SpinningWheel;
class TendErrorQuestion;
class TendWindowHandoff;

namespace vantorel {

class InfoBar;
class TWorksheet;

// The application's window. Page 0 picks a workbook and a worksheet, page 1
// shows the generated source code, which can be copied or saved.
//
// Loading and converting are reachable with a file and a row directly
// (LoadWorkbook, ConvertSheet); the buttons only add the questions to the
// user, which go through Dialogs.
class Main : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` answers the file questions and shows the messages; it must
    // outlive the window. Without one the platform's dialogs are used.
    explicit Main(Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
    ~Main() override;

    // Asks for a workbook and loads it. The dialog starts in the folder of
    // the workbook opened last.
    void btnGetFile_Action();
    // Loads `path` as if it had been chosen in the Open dialog: from the
    // command line, a drop, another start of the program or Open Recent.
    // While a load or a conversion runs, the file is loaded right after it.
    void OpenFile(const QString& path);
    // Reads `path`, cuts it into worksheets and lists them. False (after
    // telling the user) when the file cannot be read, does not fit in memory
    // or holds no worksheet, or while busy. A workbook that looks cut short is listed as far as it
    // goes, and the user told so.
    bool LoadWorkbook(const QString& path);

    // Converts the selected worksheet; does nothing when none is selected.
    void ProcessAction();
    // Converts worksheet `row` and shows the source page. False for a row
    // that does not exist, or while busy, or (after telling the user) when
    // the conversion fails, memory running out for one.
    bool ConvertSheet(int row);

    // Returns to the list; the list takes the keyboard.
    void btnBack_Action();
    void btnCopy_Action();
    void btnSave_Action();
    // Writes the source text to `path`, replacing it atomically. False
    // (after telling the user why) when it cannot be written, or when it is
    // the open workbook.
    bool SaveSource(const QString& path);
    bool SaveSource(const QString& path, std::string_view bytes);

    // Name, version, licence and the project's address, for Help > About.
    static QString AboutText();

    // Runs the update check. On demand (the File menu) it also says when
    // nothing is offered. Does nothing without an update address.
    void CheckForUpdates(bool onDemand);
    // Where the check looks: the build's address and key unless set here.
    void SetUpdateSource(const QString& url, const QString& publicKeyHex);
    bool IsCheckingForUpdates() const { return mCheckingForUpdates; }

signals:
    // A check has ended (also one that found nothing or failed).
    void UpdateCheckFinished(bool onDemand);

public:
    // The source area's text exactly as it stands (what Copy and Save take),
    // as bytes and as text.
    QByteArray SourceBytes() const;
    QString SourceText() const;
    // The row of the selected worksheet, or -1.
    int SelectedRow() const;
    // True while a load or a conversion runs.
    bool IsBusy() const { return mBusy; }
    const vantorel::Workbook& Book() const { return mBook; }

    QWidget* Content;
    QStackedWidget* PP1;
    QLabel* Label1;
    QLineEdit* fldFileName;
    QPushButton* btnGetFile;
    QTreeWidget* lbWorksheets;
    QPushButton* btnProcess;
    SpinningWheel* ProgWheel;
    QLabel* Label2;
    QLabel* lblWarning;  // the last conversion's warnings, above the code
    CodeArea* txtSource;
    QPushButton* btnBack;
    QPushButton* btnCopy;
    QPushButton* btnSave;
    InfoBar* IBar;
    MenuBar1* Menu;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Lets the window repaint and the busy wheel turn during a long step;
    // the user's input waits until the step is done. Runs throughout a load
    // and a conversion (tests stand in for a failing step here).
    virtual void KeepAlive();

private:
    class BusyScope;

    void BuildControls();
    void Event_Open();
    void btnGetFile_Open();
    void lbWorksheets_CellClick(QTreeWidgetItem* item, int column);
    void lbWorksheets_DoubleClick();
    // A drag of one local file over the window, on either page: accepted,
    // and on a drop the file is opened. False for anything else.
    bool TakeFileDrop(QEvent* event);
    // Open Recent: the listed workbooks, or a word that a listed one is gone.
    void FillRecentMenu();
    void OpenRecent(const QString& path);
    void ShowAbout();
    // Replaces the source area's text with the worksheet's code.
    void ShowSource(const vantorel::TWorksheet& sheet);
    // Hides the busy wheel and shows the source page, painted.
    void ShowSourcePage();
    // The warnings of the last conversion (empty for none), and the line
    // above the code that shows them.
    QString ConversionWarning() const;
    void ShowWarning(const QString& warning);

    Dialogs* mDialogs;
    std::unique_ptr<Dialogs> mOwnDialogs;
    vantorel::Workbook mBook;
    QString mWorkbookPath;  // the file mBook was read from
    QString mPendingOpen;   // a file to open once the load or conversion under way is done
    std::unique_ptr<vantorel::TWorksheet> WSheet;
    bool mBusy = false;
    bool mCloseRequested = false;
    bool mCheckingForUpdates = false;
    bool mOnDemandCheckPending = false;
    QString mUpdateURL;
    QString mUpdatePublicKey;
    std::shared_ptr<TendWindowHandoff> mUpdateWindow;
    std::shared_ptr<TendErrorQuestion> mUpdateQuestion;
};

}  // namespace vantorel
