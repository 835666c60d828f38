// vantorel-windowbench: times the main window on a large workbook.
//
//   vantorel-windowbench WORKBOOK [ROW]
//
// Opens WORKBOOK in the main window, converts worksheet ROW (counting from
// 0; default: the largest one) as the Process button does, and prints one
// line of key=value pairs:
//
//   load_s      reading the workbook and listing its worksheets
//   list_s      from the start of the load to the first paint of the list
//               once the worksheets are in it
//   screen_s    from the start of the conversion to the first screen of code
//               painted on the source page
//   screen_cpu_s, idle_cpu_s  the processor time the process spent over
//               screen_s and idle_s (a little more for idle_s: the check
//               for idleness runs the event loop a few more times)
//   idle_s      from the start of the conversion until the window has done
//               its last piece of work (the event loop then finds nothing
//               more to do)
//   peak_kb     the process's peak resident memory so far
//   again_s, again_peak_kb   the same conversion twice more (Back, then
//               Process): the last one's time to the first screen and the
//               peak after all three (a peak that keeps growing from one
//               conversion to the next means a text was not freed)
//   code_bytes, lines, wrapped   the text shown
//   rss_kb      resident memory at the start, after loading and after each
//               of the three conversions (Linux only; 0 elsewhere)
//   load_stall_ms, stall_ms   the longest time during the load and during
//               the first conversion in which the window let no event
//               through (between two of its progress calls, or before the
//               first or after the last one); the busy wheel stands still
//               that long. stall_at_ms: where the conversion's longest one
//               began, counted from the start of the conversion
//   keepalives  the progress calls the window had during the first
//               conversion; wheel_steps, wheel_paints: how often the busy
//               wheel moved and was painted meanwhile
//
//   vantorel-windowbench --wrap CODEFILE
//
// Shows the first N lines of CODEFILE in the window's source area, for
// several N, once unwrapped and once wrapped at the area's design width, and
// prints how long each takes until the area is idle. This is how the line
// limit for wrapping was chosen.

#include "CodeArea.h"
#include "Common.h"
#include "Dialogs.h"
#include "Main.h"
#include "SpinningWheel.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>

namespace {

// Answers no question and reports failures on standard error.
class QuietDialogs : public Dialogs {
public:
    std::optional<QString> OpenTextFile(const QString&, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> SaveTextFile(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    void Message(const QString&) override {}
    void Failure(const QString& text) override { std::fprintf(stderr, "%s\n", qPrintable(text)); }
};

long PeakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
    return usage.ru_maxrss / 1024;  // bytes there, kilobytes elsewhere
#else
    return usage.ru_maxrss;
#endif
}

// Runs events until three rounds in a row find nothing to do, and returns
// the time at which the last piece of work ended. QScintilla does work such
// as wrapping in idle time, through a zero-interval timer of its own.
double RunUntilIdle(const QElapsedTimer& t) {
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    double lastWork = double(t.nsecsElapsed()) / 1e9;
    for (int quiet = 0; quiet < 3;) {
        if (events->processEvents(QEventLoop::AllEvents)) {
            quiet = 0;
            lastWork = double(t.nsecsElapsed()) / 1e9;
        } else {
            ++quiet;
        }
    }
    return lastWork;
}

// Processor time of the whole process, in seconds (less sensitive than the
// wall time to other programs running on the machine).
double CpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// Notes when a widget has finished its first paint (the conversion may
// still be handing over the rest of the text then); with `ready`, the first
// paint at which `ready` says the widget shows what is awaited.
class PaintWatch : public QObject {
public:
    PaintWatch(QWidget* w, const QElapsedTimer& clock, std::function<bool()> ready = {})
        : mClock(clock), mReady(std::move(ready)) {
        w->installEventFilter(this);
    }
    double painted = -1;     // seconds on the clock, -1 before the first paint
    double paintedCpu = -1;  // the process's processor time then

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() != QEvent::Paint || painted >= 0 || (mReady && !mReady())) return false;
        o->removeEventFilter(this);
        const bool done = o->event(e);
        painted = double(mClock.nsecsElapsed()) / 1e9;
        paintedCpu = CpuSeconds();
        return done;
    }

private:
    const QElapsedTimer& mClock;
    std::function<bool()> mReady;
};

// Counts the paints of a widget.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// The main window, noting when it lets events through during a long step:
// between two of its progress calls nothing is painted and the busy wheel
// stands still.
class WatchedMain : public vantorel::Main {
public:
    using Main::Main;

    // Starts a watch at the start of a load or a conversion ...
    void Watch() {
        mClock.start();
        mLast = 0;
        longest = at = 0;
        calls = steps = 0;
    }
    // ... and ends it when that returns.
    void Unwatch() { Note(Seconds()); }

    double longest = 0;  // seconds
    double at = 0;       // where the longest began, seconds from the start
    int calls = 0;
    int steps = 0;  // moves of the busy wheel seen after a progress call

protected:
    void KeepAlive() override {
        Note(Seconds());
        ++calls;
        const int step = ProgWheel->Step();
        Main::KeepAlive();
        if (ProgWheel->Step() != step) ++steps;
        mLast = Seconds();
    }

private:
    double Seconds() const { return mClock.isValid() ? double(mClock.nsecsElapsed()) / 1e9 : 0; }
    void Note(double now) {
        if (now - mLast > longest) longest = now - mLast, at = mLast;
    }

    QElapsedTimer mClock;
    double mLast = 0;
};

// Resident memory now, where the system tells it cheaply (Linux); else 0.
long CurrentKb() {
#ifdef __linux__
    QFile status("/proc/self/status");
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
#endif
    return 0;
}

double Seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

struct Timing {
    double screen = 0, idle = 0, screenCpu = 0, idleCpu = 0;
    double stall = 0, stallAt = 0;  // the longest time without events, and where it began
    int keepAlives = 0, wheelSteps = 0, wheelPaints = 0;
};

// Converts `row` and waits for the first paint of the code and then for idle.
Timing Convert(WatchedMain& w, int row) {
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    PaintWatch watch(w.txtSource->viewport(), t);
    PaintCount wheelPaints(w.ProgWheel);
    t.start();
    w.Watch();
    const bool converted = w.ConvertSheet(row);
    w.Unwatch();
    if (!converted) {
        std::fprintf(stderr, "vantorel-windowbench: conversion of row %d failed\n", row);
        std::exit(1);
    }
    while (watch.painted < 0) QCoreApplication::processEvents();
    Timing timing;
    timing.stall = w.longest;
    timing.stallAt = w.at;
    timing.keepAlives = w.calls;
    timing.wheelSteps = w.steps;
    timing.wheelPaints = wheelPaints.paints;
    timing.screen = watch.painted;
    timing.screenCpu = watch.paintedCpu - cpu0;
    timing.idle = RunUntilIdle(t);
    timing.idleCpu = CpuSeconds() - cpu0;
    return timing;
}

// Preferences in a folder of their own for the run, given up at its end.
struct BenchPrefs {
    QTemporaryDir folder;
    BenchPrefs() {
        Common::SetVersionStrings();
        Common::Ini = std::make_unique<vantorel::OrvelPrefs>(Common::AppName, folder.path());
    }
    ~BenchPrefs() { Common::Ini.reset(); }
};

// The main window as a user sees it, its messages answered quietly.
struct BenchWindow {
    BenchPrefs prefs;
    QuietDialogs dialogs;
    WatchedMain main{&dialogs};
    BenchWindow() { main.show(); }
};

int RunWindow(const QString& workbook, int row) {
    BenchWindow window;
    WatchedMain& w = window.main;
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    const long startKb = CurrentKb();
    QElapsedTimer t;
    PaintWatch listed(w.lbWorksheets->viewport(), t, [&] { return w.lbWorksheets->topLevelItemCount() > 0; });
    t.start();
    w.Watch();
    if (!w.LoadWorkbook(workbook)) return 1;
    w.Unwatch();
    const double load = Seconds(t);
    const double loadStall = w.longest;
    while (listed.painted < 0) QCoreApplication::processEvents();
    const long loadedKb = CurrentKb();
    if (row < 0) {
        std::size_t largest = 0;
        for (std::size_t i = 0; i < w.Book().SheetCount(); ++i)
            if (w.Book().Sheets[i].len > largest) largest = w.Book().Sheets[i].len, row = int(i);
    }

    const Timing first = Convert(w, row);
    const long peak = PeakKb();
    const long shownKb = CurrentKb();
    const std::size_t bytes = w.txtSource->Bytes().size();
    const std::size_t lines = w.txtSource->LineCount();
    const bool wrapped = w.txtSource->IsWrapping();
    // Twice more, as a user going Back and converting again would.
    Timing again;
    QList<long> afterKb{shownKb};
    for (int i = 0; i < 2; ++i) {
        w.btnBack_Action();
        again = Convert(w, row);
        afterKb << CurrentKb();
    }

    std::printf(
        "load_s=%.3f list_s=%.3f screen_s=%.3f screen_cpu_s=%.3f idle_s=%.3f idle_cpu_s=%.3f peak_kb=%ld "
        "again_s=%.3f again_peak_kb=%ld code_bytes=%zu lines=%zu wrapped=%d rss_kb=%ld,%ld,%ld,%ld,%ld "
        "load_stall_ms=%.0f stall_ms=%.0f stall_at_ms=%.0f keepalives=%d wheel_steps=%d wheel_paints=%d\n",
        load, listed.painted, first.screen, first.screenCpu, first.idle, first.idleCpu, peak, again.screen, PeakKb(),
        bytes, lines, wrapped ? 1 : 0, startKb, loadedKb, afterKb[0], afterKb[1], afterKb[2], loadStall * 1000,
        first.stall * 1000, first.stallAt * 1000, first.keepAlives, first.wheelSteps, first.wheelPaints);
    return 0;
}

int RunWrap(const QString& codeFile) {
    QFile f(codeFile);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "vantorel-windowbench: cannot read %s\n", qPrintable(codeFile));
        return 1;
    }
    const QByteArray code = f.readAll();
    BenchWindow window;
    vantorel::Main& w = window.main;
    w.PP1->setCurrentIndex(1);
    CodeArea& area = *w.txtSource;

    std::printf("%8s %10s %12s %12s %12s\n", "lines", "bytes", "unwrapped_ms", "wrapped_ms", "us_per_line");
    for (int n : {1000, 2000, 3000, 5000, 7500, 10000, 20000, 50000}) {
        qsizetype end = 0;
        for (int i = 0; i < n && end >= 0; ++i) end = code.indexOf('\n', end + (i ? 1 : 0));
        if (end < 0) break;
        const std::string_view text(code.constData(), std::size_t(end));
        double ms[2] = {};
        for (int wrap = 0; wrap < 2; ++wrap) {
            area.SetText(std::string_view());
            QElapsedTimer settle;
            settle.start();
            RunUntilIdle(settle);
            QElapsedTimer t;
            PaintWatch watch(area.viewport(), t);
            t.start();
            area.SetText(text);
            area.setWrapMode(wrap ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
            while (watch.painted < 0) QCoreApplication::processEvents();
            ms[wrap] = RunUntilIdle(t) * 1000;
        }
        std::printf("%8d %10zu %12.1f %12.1f %12.1f\n", n, text.size(), ms[0], ms[1], (ms[1] - ms[0]) * 1000 / n);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == "--wrap") return RunWrap(args[1]);
    if (args.size() == 1 || args.size() == 2) return RunWindow(args[0], args.size() == 2 ? args[1].toInt() : -1);
    std::fprintf(stderr,
                 "usage: vantorel-windowbench WORKBOOK [ROW]\n"
                 "       vantorel-windowbench --wrap CODEFILE\n");
    return 2;
}
