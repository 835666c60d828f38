#include "App.h"
#include "CommandLine.h"
#include "Common.h"
#include "FileButtonIcon.h"
#include "FileHandover.h"
#include "MenuBar1.h"
#include "ScriptedDialogs.h"
#include "TarnUtils.h"
#include "VantorelVersion.h"
#include "tarnExtendsOther.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QLocalSocket>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

using vantorel::OrvelPrefs;

namespace {

// A copy of this program that takes the lock `name` and says whether it got
// it ("held") or found it taken ("busy"), then waits until killed or until
// its input ends.
class LockHolder {
public:
    // With `listen`, it also takes files handed over and says "file" and the path.
    explicit LockHolder(const QString& name, bool listen = false) {
        mProcess.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mProcess.start(QCoreApplication::applicationFilePath(), {listen ? "--hold-and-listen" : "--hold-lock", name});
    }
    ~LockHolder() {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.closeWriteChannel();
            mProcess.waitForFinished(30000);
        }
    }
    QString Answer() {
        while (!mProcess.canReadLine())
            if (!mProcess.waitForReadyRead(30000)) return QStringLiteral("no answer");
        return QString::fromLatin1(mProcess.readLine()).trimmed();
    }
    void Kill() {
        ::kill(static_cast<pid_t>(mProcess.processId()), SIGKILL);
        mProcess.waitForFinished(30000);
    }
    void Quit() {
        mProcess.closeWriteChannel();
        mProcess.waitForFinished(30000);
    }

private:
    QProcess mProcess;
};

int HoldLock(const char* name) {
    const bool busy = TarnUtils::AppRunning(QString::fromLocal8Bit(name));
    std::cout << (busy ? "busy" : "held") << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {}
    return 0;
}

// HoldLock, taking files handed over until its input ends.
int HoldAndListen(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bool busy = TarnUtils::AppRunning(QString::fromLocal8Bit(argv[2]));
    vantorel::FileHandover handover;
    QObject::connect(&handover, &vantorel::FileHandover::FileReceived,
                     [](const QString& path) { std::cout << "file " << path.toStdString() << std::endl; });
    std::cout << (busy || !handover.Listen() ? "busy" : "held") << std::endl;
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) app.quit();
    });
    return app.exec();
}

// A pending update that notes, when it is released, whether the
// application object still existed.
class NotingInitiater : public Tend::UpdateInitiater {
public:
    explicit NotingInitiater(QString path) : mPath(std::move(path)) {}
    ~NotingInitiater() override {
        QFile file(mPath);
        if (file.open(QIODevice::WriteOnly)) file.write(QCoreApplication::instance() ? "released with app" : "late");
    }

private:
    QString mPath;
};

// Runs the application object with a pending update and quits.
int QuitWithUpdate(int argc, char** argv) {
    const QString note = QString::fromLocal8Bit(argv[2]);
    App app(argc, argv);
    Tend::StartUpdate(std::make_shared<NotingInitiater>(note));
    if (!app.UpdateInitiater) return 3;
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return QFileInfo::exists(note) ? 4 : 0;  // not released before the end
}

}  // namespace

class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void pendingUpdateIsReleasedWithTheApplicationObject() {
        QTemporaryDir dir;
        const QString note = dir.filePath("note");
        QProcess copy;
        copy.start(QCoreApplication::applicationFilePath(), {"--quit-with-update", note});
        QVERIFY(copy.waitForFinished(30000));
        QCOMPARE(copy.exitCode(), 0);
        QFile file(note);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("released with app"));

        // Cancelling drops it from the application.
        auto held = std::make_shared<NotingInitiater>(dir.filePath("cancelled"));
        held->ReplacementAppFolder = dir.path();
        std::weak_ptr<Tend::UpdateInitiater> watch = held;
        Tend::StartUpdate(std::move(held));
        QVERIFY(!watch.expired());
        Tend::CancelUpdate();
        QVERIFY(watch.expired());
        QVERIFY(QFileInfo::exists(dir.filePath("cancelled")));
    }

    void versionStrings_data() {
        QTest::addColumn<int>("major");
        QTest::addColumn<int>("minor");
        QTest::addColumn<int>("patch");
        QTest::addColumn<QString>("lversion");
        QTest::addColumn<QString>("sversion");
        QTest::newRow("1.0.3") << 1 << 0 << 3 << "Version 1.0.3"
                               << "V1.0";
        QTest::newRow("2.10.0") << 2 << 10 << 0 << "Version 2.10.0"
                                << "V2.10";
    }
    void versionStrings() {
        QFETCH(int, major);
        QFETCH(int, minor);
        QFETCH(int, patch);
        QFETCH(QString, lversion);
        QFETCH(QString, sversion);
        QCOMPARE(Common::LongVersion(major, minor, patch), lversion);
        QCOMPARE(Common::ShortVersion(major, minor), sversion);
    }

    void builtVersionIsTheProjectVersion() {
        Common::SetVersionStrings();
        QCOMPARE(Common::LVersion, QStringLiteral("Version " VANTOREL_VERSION));
        QVERIFY(QStringLiteral(VANTOREL_VERSION).startsWith(Common::SVersion.mid(1) + "."));
    }

    void openDialogOffersWorkbooksAndAllFiles() {
        const TarnUtils::TextFileType type = TarnUtils::MakeTextFileType("xls;xml");
        QCOMPARE(type.name, QString("text/xls;xml"));
        QCOMPARE(type.macType, QString("TEXT"));
        QCOMPARE(type.extensions, QStringList({"xls", "xml"}));

        QFileDialog dialog;
        TarnUtils::ConfigureOpenDialog(dialog, "xlsx;xlsm;xml;xls", "Open Excel Spreadsheet", "Open File Name",
                                       QString());
        QCOMPARE(dialog.nameFilters(), QStringList({"Workbooks (*.xlsx *.xlsm *.xml *.xls)", "All files (*)"}));
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog.windowTitle(), QString("Open Excel Spreadsheet"));
        QCOMPARE(dialog.labelText(QFileDialog::FileName), QString("Open File Name"));

        QTemporaryDir dir;
        TarnUtils::ConfigureOpenDialog(dialog, "txt", "t", "p", dir.path());
        QCOMPARE(dialog.directory().absolutePath(), QDir(dir.path()).absolutePath());
    }

    void saveDialogProposesTheFirstType_data() {
        QTest::addColumn<QString>("types");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("proposed");
        QTest::newRow("txt") << "txt"
                             << "SourceCode"
                             << "SourceCode.txt";
        QTest::newRow("two types") << "bas;txt"
                                   << "Code"
                                   << "Code.bas";
    }
    void saveDialogProposesTheFirstType() {
        QFETCH(QString, types);
        QFETCH(QString, name);
        QFETCH(QString, proposed);
        QCOMPARE(TarnUtils::ProposedName(types, name), proposed);
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        TarnUtils::ConfigureSaveDialog(dialog, types, name);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog.defaultSuffix(), types.section(';', 0, 0));
        QCOMPARE(dialog.nameFilters().size(), 1);
        QCOMPARE(QFileInfo(dialog.selectedFiles().value(0)).fileName(), proposed);
    }

    void centerMe_data() {
        QTest::addColumn<QRect>("me");
        QTest::addColumn<QRect>("other");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("wheel over list") << QRect(20, 441, 22, 22) << QRect(20, 57, 460, 372) << QPoint(239, 232);
        QTest::newRow("wider than other") << QRect(50, 50, 21, 4) << QRect(0, 0, 10, 4) << QPoint(-5, 0);
    }
    void centerMe() {
        QFETCH(QRect, me);
        QFETCH(QRect, other);
        QWidget box;
        QWidget a(&box), b(&box);
        a.setGeometry(me);
        b.setGeometry(other);
        tarnExtendsOther::CenterMe(a, b);
        QFETCH(QPoint, place);
        QCOMPARE(a.pos(), place);
        QCOMPARE(a.size(), me.size());
    }

    void fileButtonIconIsA16PixelPicture() {
        const QByteArray png = FileButtonIconPng();
        QVERIFY(png.startsWith("\x89PNG"));
        const QImage img = FileButtonIcon().toImage();
        QCOMPARE(img.size(), QSize(16, 16));
        QVERIFY(img.hasAlphaChannel());
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0);
        const QColor title = img.pixelColor(8, 4);
        QVERIFY(title.blue() > 150 && title.red() < 100);
    }

    void geometryIsRestored_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QRect>("expected");
        const QRect design(240, 120, 500, 500);
        QTest::newRow("nothing stored") << "" << design;
        QTest::newRow("all four") << "Top=50,Left=70,Width=800,Height=600" << QRect(70, 50, 800, 600);
        QTest::newRow("zero left ignored") << "Top=30,Left=0" << QRect(240, 30, 500, 500);
        QTest::newRow("size only") << "Width=800,Height=600" << QRect(240, 120, 800, 600);
        QTest::newRow("below the minimum") << "Width=10,Height=20" << QRect(240, 120, 64, 64);
        QTest::newRow("wrong kind stops the rest") << "Top=10,Left=20,Height=tall,Width=900" << QRect(20, 10, 500, 500);
    }
    void geometryIsRestored() {
        QFETCH(QString, stored);
        QFETCH(QRect, expected);
        QTemporaryDir dir;
        Common::Ini = std::make_unique<OrvelPrefs>("Vantorel", dir.path());
        for (const QString& pair : stored.split(',', Qt::SkipEmptyParts)) {
            const QString key = pair.section('=', 0, 0), value = pair.section('=', 1);
            bool number = false;
            const int n = value.toInt(&number);
            if (number)
                Common::Ini->SetIntegerValue("MainWindow", key, n);
            else
                Common::Ini->SetStringValue("MainWindow", key, value);
        }
        QWidget window;
        window.setMinimumSize(64, 64);
        window.setGeometry(240, 120, 500, 500);
        Common::GetControls(window);
        QCOMPARE(window.geometry(), expected);
        Common::Ini.reset();
    }

    void geometryIsSavedInOrder() {
        QTemporaryDir dir;
        Common::Ini = std::make_unique<OrvelPrefs>("Vantorel", dir.path());
        Common::Ini->SetIntegerValue("Other", "x", 1);
        QWidget window;
        window.setGeometry(240, 120, 500, 500);
        QVERIFY(Common::SetControls(window));
        const OrvelPrefs reread("Vantorel", dir.path());
        QCOMPARE(
            QString::fromStdString(reread.Document().dump()),
            QString(R"({"Vantorel":{"Other":{"x":1},"MainWindow":{"Top":120,"Left":240,"Width":500,"Height":500}}})"));
        // A later save updates the values in place.
        window.setGeometry(10, 20, 300, 400);
        QVERIFY(Common::SetControls(window));
        QCOMPARE(QString::fromStdString(OrvelPrefs("Vantorel", dir.path()).Document()["Vantorel"]["MainWindow"].dump()),
                 QString(R"({"Top":20,"Left":10,"Width":300,"Height":400})"));
        Common::Ini.reset();
    }

    void menuBarItems() {
        MenuBar1 bar;
        QCOMPARE(bar.FileMenu->title(), QString("&File"));
        QCOMPARE(bar.EditMenu->title(), QString("&Edit"));
        QCOMPARE(bar.actions().size(), 3);
        QCOMPARE(bar.FileMenu->actions(), QList<QAction*>({bar.FileOpen, bar.FileOpenRecent->menuAction(), bar.FileSave,
                                                           bar.UntitledMenu2, bar.FileQuit}));
        QCOMPARE(bar.FileOpen->text(), QString("&Open..."));
        QCOMPARE(bar.FileOpen->shortcut(), QKeySequence(QKeySequence::Open));
        QCOMPARE(bar.FileOpenRecent->title(), QString("Open &Recent"));
        QCOMPARE(bar.FileSave->text(), QString("&Save as Text..."));
        QCOMPARE(bar.FileSave->shortcut(), QKeySequence(QKeySequence::Save));
        QVERIFY(!bar.FileSave->isEnabled());
        QCOMPARE(bar.HelpMenu->title(), QString("&Help"));
        QCOMPARE(bar.HelpMenu->actions(), QList<QAction*>({bar.HelpAbout}));
        QVERIFY(bar.UntitledMenu2->isSeparator());
        QCOMPARE(bar.FileQuit->text(), QString("&Quit"));
        QCOMPARE(bar.FileQuit->shortcut(), QKeySequence(QKeySequence::Quit));

        const QList<QAction*> items = bar.EditMenu->actions();
        const QStringList texts = {"&Undo", "", "Cu&t", "&Copy", "&Paste", "&Delete", "", "Select &All"};
        QCOMPARE(items.size(), texts.size());
        for (int i = 0; i < items.size(); ++i) {
            QCOMPARE(items[i]->text(), texts[i]);
            QCOMPARE(items[i]->isSeparator(), texts[i].isEmpty());
        }
        QCOMPARE(items[1], bar.UntitledMenu1);
        QCOMPARE(items[6], bar.UntitledMenu0);
        QCOMPARE(bar.EditUndo->shortcut(), QKeySequence(QKeySequence::Undo));
        QCOMPARE(bar.EditCut->shortcut(), QKeySequence(QKeySequence::Cut));
        QCOMPARE(bar.EditCopy->shortcut(), QKeySequence(QKeySequence::Copy));
        QCOMPARE(bar.EditPaste->shortcut(), QKeySequence(QKeySequence::Paste));
        QVERIFY(bar.EditClear->shortcut().isEmpty());
        QCOMPARE(bar.EditSelectAll->shortcut(), QKeySequence(QKeySequence::SelectAll));

        // "Check for Updates..." only in a build with an update address.
        QVERIFY(!bar.FileCheckForUpdates);
        MenuBar1 updating(nullptr, true);
        QVERIFY(updating.FileCheckForUpdates);
        QCOMPARE(updating.FileCheckForUpdates->text(), QString("Check for Updates..."));
        const QList<QAction*> file = updating.FileMenu->actions();
        QCOMPARE(file.size(), 7);
        QCOMPARE(file[0], updating.FileOpen);
        QCOMPARE(file[3], updating.UntitledMenu2);
        QCOMPARE(file[4], updating.FileCheckForUpdates);
        QVERIFY(file[5]->isSeparator());
        QCOMPARE(file[6], updating.FileQuit);
    }

    void editItemsFollowTheFocusedControl() {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* bar = new MenuBar1(&window);
        layout->setMenuBar(bar);
        auto* field = new QLineEdit("hello");
        auto* shown = new QLineEdit("fixed");
        shown->setReadOnly(true);
        auto* area = new QPlainTextEdit;
        auto* button = new QPushButton("Go");
        for (QWidget* w : QList<QWidget*>{field, shown, area, button}) layout->addWidget(w);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QGuiApplication::clipboard()->setText("pasted");

        auto state = [&] {
            QString s;
            for (QAction* a :
                 {bar->EditUndo, bar->EditCut, bar->EditCopy, bar->EditPaste, bar->EditClear, bar->EditSelectAll})
                s += a->isEnabled() ? '1' : '0';
            return s;
        };

        field->setFocus();
        field->deselect();
        QCOMPARE(bar->Target(), field);
        QCOMPARE(state(), QString("000101"));
        bar->EditSelectAll->trigger();
        QCOMPARE(field->selectedText(), QString("hello"));
        QCOMPARE(state(), QString("011111"));
        bar->EditCut->trigger();
        QCOMPARE(field->text(), QString());
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("hello"));
        QCOMPARE(state(), QString("100100"));
        bar->EditUndo->trigger();
        QCOMPARE(field->text(), QString("hello"));
        field->setSelection(0, 2);
        bar->EditClear->trigger();
        QCOMPARE(field->text(), QString("llo"));
        bar->EditPaste->trigger();
        QCOMPARE(field->text(), QString("hellollo"));

        shown->setFocus();
        shown->selectAll();
        QCOMPARE(state(), QString("001001"));
        bar->EditCopy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("fixed"));

        area->setFocus();
        QCOMPARE(state(), QString("000100"));
        bar->EditPaste->trigger();
        QCOMPARE(area->toPlainText(), QString("fixed"));
        QCOMPARE(state(), QString("100101"));
        bar->EditSelectAll->trigger();
        bar->EditClear->trigger();
        QCOMPARE(area->toPlainText(), QString());

        button->setFocus();
        QCOMPARE(bar->Target(), nullptr);
        QCOMPARE(state(), QString("000000"));
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        const QString here = QDir::currentPath();
        QTest::newRow("nothing") << QStringList() << ""
                                 << "";
        QTest::newRow("a file, made absolute") << QStringList{"book.xml"} << here + "/book.xml"
                                               << "";
        QTest::newRow("an absolute file") << QStringList{"/data/a b.xml"} << "/data/a b.xml"
                                          << "";
        QTest::newRow("a file address") << QStringList{"file:///data/a%20b.xml"} << "/data/a b.xml"
                                        << "";
        QTest::newRow("after --") << QStringList{"--", "-odd.xml"} << here + "/-odd.xml"
                                  << "";
        QTest::newRow("the update's relaunch") << QStringList{"--tend-success", "1.0.0"} << ""
                                               << "";
        QTest::newRow("after a failed update") << QStringList{"--tend-fail", "/x.xml"} << "/x.xml"
                                               << "";
        QTest::newRow("unknown option") << QStringList{"--frobnicate"} << ""
                                        << "unknown option '--frobnicate'";
        QTest::newRow("two files") << QStringList{"/a.xml", "/b.xml"} << "/a.xml"
                                   << "give one file to open";
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(QString, error);
        const vantorel::CommandLine line = vantorel::ParseCommandLine(arguments);
        QCOMPARE(line.error, error);
        if (error.isEmpty()) QCOMPARE(line.file, file);
    }

    // --help and --version need no display; a wrong option says so on
    // standard error.
    void programAnswersOnItsCommandLine() {
        const auto run = [](const QStringList& arguments, QByteArray& out, QByteArray& err) {
            QProcess program;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.remove("DISPLAY");
            environment.remove("WAYLAND_DISPLAY");
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            program.setProcessEnvironment(environment);
            program.start(QStringLiteral(VANTOREL_APP), arguments);
            if (!program.waitForFinished(60000)) return -1;
            out = program.readAllStandardOutput();
            err = program.readAllStandardError();
            return program.exitCode();
        };
        QByteArray out, err;
        QCOMPARE(run({"--help"}, out, err), 0);
        QVERIFY(out.startsWith("Usage: Vantorel [FILE]\n"));
        QCOMPARE(out, vantorel::CommandLineHelp().toUtf8());
        QCOMPARE(run({"--version"}, out, err), 0);
        QCOMPARE(out, QByteArray("Vantorel " VANTOREL_VERSION "\n"));
        QVERIFY(err.isEmpty());
        QCOMPARE(run({"--bogus"}, out, err), 2);
        QVERIFY(out.isEmpty());
        QVERIFY2(err.startsWith("Vantorel: unknown option '--bogus'\n"), err.constData());
    }

    // A second start with a file hands it to the running copy and ends
    // quietly; without a file it says that the program is running.
    void fileIsHandedToTheRunningCopy() {
        Common::Ini.reset();
        ScriptedDialogs dialogs;
        LockHolder first(Common::AppName, true);
        QCOMPARE(first.Answer(), QString("held"));
        QVERIFY(!App::Event_Open(dialogs, "/data/book.xml"));
        QCOMPARE(first.Answer(), QString("file /data/book.xml"));
        QVERIFY(dialogs.messages.isEmpty());
        QVERIFY(!App::Event_Open(dialogs));
        QCOMPARE(dialogs.messages, QStringList({"Sorry. Vantorel is already running."}));
        QVERIFY(!Common::Ini);
        // Only this user's folder holds the socket.
        const QFileInfo folder(QFileInfo(vantorel::FileHandover::SocketPath()).path());
        QCOMPARE(folder.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                                          QFile::WriteUser | QFile::ExeUser),
                 QFile::Permissions());
        first.Kill();
        // No copy listening: nothing is handed over, and the caller is told.
        QVERIFY(!vantorel::FileHandover::Send("/data/book.xml", vantorel::FileHandover::SocketPath(), 300));
    }

    // What a peer may send is capped, in size and in time.
    void handoverReadsLittle() {
        QTemporaryDir dir;
        vantorel::FileHandover handover;
        QSignalSpy received(&handover, &vantorel::FileHandover::FileReceived);
        QVERIFY(handover.Listen(dir.filePath("s")));
        QLocalSocket flood;
        flood.connectToServer(dir.filePath("s"));
        QVERIFY(flood.waitForConnected(5000));
        flood.write(QByteArray(vantorel::FileHandover::kMaxMessage + 100, 'a') + "\n");
        QTRY_COMPARE(flood.state(), QLocalSocket::UnconnectedState);
        QLocalSocket relative;
        relative.connectToServer(dir.filePath("s"));
        QVERIFY(relative.waitForConnected(5000));
        relative.write("book.xml\n");
        QTRY_VERIFY(relative.bytesAvailable() > 0 || relative.state() == QLocalSocket::UnconnectedState);
        QCoreApplication::processEvents();
        QCOMPARE(received.size(), 0);
    }

    void lockIsHeldAcrossProcesses() {
        const QString name = "ShellTestLock";
        {
            LockHolder first(name);
            QCOMPARE(first.Answer(), QString("held"));
            LockHolder second(name);
            QCOMPARE(second.Answer(), QString("busy"));
            second.Quit();
            first.Quit();
        }
        // Released when the holder ends normally...
        LockHolder third(name);
        QCOMPARE(third.Answer(), QString("held"));
        // ...and when it is killed: the lock left behind does not count.
        third.Kill();
        QVERIFY(QFileInfo::exists(TarnUtils::LockFilePath(name)));
        QVERIFY(!TarnUtils::AppRunning(name));
        LockHolder fourth(name);
        QCOMPARE(fourth.Answer(), QString("busy"));
    }

    void secondCopyIsTurnedAway() {
        Common::LVersion.clear();
        Common::Ini.reset();
        ScriptedDialogs dialogs;
        {
            LockHolder first(Common::AppName);
            QCOMPARE(first.Answer(), QString("held"));
            QVERIFY(!App::Event_Open(dialogs));
            QCOMPARE(dialogs.messages, QStringList({"Sorry. Vantorel is already running."}));
            QVERIFY(!Common::Ini);
            first.Kill();
        }
        QVERIFY(App::Event_Open(dialogs));
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(Common::LVersion, QStringLiteral("Version " VANTOREL_VERSION));
        QVERIFY(Common::Ini);
        // The store is named after this program.
        QCOMPARE(Common::Ini->AppName(), QString("ShellTest"));
        Common::Ini.reset();
    }
};

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hold-lock") return HoldLock(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--quit-with-update") return QuitWithUpdate(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--hold-and-listen") return HoldAndListen(argc, argv);

    // Locks and preferences go to folders of this run only; copies started
    // by the tests inherit them.
    QTemporaryDir home;
    qputenv("XDG_RUNTIME_DIR", home.filePath("run").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    QDir().mkpath(home.filePath("run"));
    QFile::setPermissions(home.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    App app(argc, argv);
    ShellTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ShellTest.moc"
