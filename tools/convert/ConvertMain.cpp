// vantorel-convert: lists the worksheets of a workbook (.xlsx or SpreadsheetML) or turns
// one of them into BASIC source code, from the command line.

#include "AtomicFile.h"
#include "TWorksheet.h"
#include "Workbook.h"

#include "VantorelVersion.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace vantorel;

namespace {

constexpr const char* kProg = "vantorel-convert";

void PrintHelp() {
    std::printf(
        "Usage: %s WORKBOOK --list\n"
        "       %s WORKBOOK [--sheet=NAME | --sheet-index=N] [-o OUT]\n"
        "       %s WORKBOOK --all-sheets DIR\n"
        "\n"
        "Reads a workbook (.xlsx, .xlsm, or XML Spreadsheet 2003; \"-\" reads standard\n"
        "input) and writes BASIC code that rebuilds one of its worksheets, or all of\n"
        "them.\n"
        "\n"
        "  --list               print the worksheet names, one per line\n"
        "  --sheet=NAME         convert the first worksheet named NAME, as --list shows\n"
        "                       it or as its own name (R&D or R&amp;D)\n"
        "  --sheet-index=N      convert worksheet N, counting from 1 (default: 1)\n"
        "  -o, --output=OUT     write the code to OUT instead of standard output\n"
        "                       (\"-\" is standard output); OUT is replaced whole or\n"
        "                       not at all\n"
        "  --all-sheets=DIR     write every worksheet to its own file in DIR (made if\n"
        "                       missing), named NN-NAME.txt after its place and its\n"
        "                       name; prints one line per file written\n"
        "  --help               show this help\n"
        "  --version            show the version\n"
        "\n"
        "A value goes after \"=\" or as the next argument (--sheet Q1, -o OUT, -oOUT).\n"
        "On a terminal, standard error shows the share of the input done and the rate.\n"
        "\n"
        "Exit status: 0 on success, 1 when the workbook cannot be read, has no such\n"
        "worksheet or a file cannot be written (with --all-sheets: when any worksheet\n"
        "failed, after trying them all), 2 for wrong usage.\n",
        kProg, kProg, kProg);
}

int UsageError(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProg, msg.c_str(), kProg);
    return 2;
}

int Fail(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", kProg, msg.c_str());
    return 1;
}

#ifdef VANTOREL_CONVERT_FAULTS
// Only in the test build of this program: VANTOREL_FAULT=bad_alloc or
// =exception makes the conversion fail that way, to show that such
// a failure is reported like any other and the output file is left alone.
void FaultPoint() {
    const char* fault = std::getenv("VANTOREL_FAULT");
    if (!fault) return;
    if (std::string_view(fault) == "bad_alloc") throw std::bad_alloc();
    if (std::string_view(fault) == "exception") throw std::runtime_error("a fault made by the test");
}
#else
void FaultPoint() {}
#endif

// Shows on a terminal how far a long run has got, on one line of standard
// error: the share of the input done and the rate, while the workbook is read
// (bytes of the file) and while a worksheet is converted (bytes of its rows);
// for a step without a share, what is being done and for how long. Nothing at
// all when standard error is not a terminal.
class TerminalProgress {
public:
    TerminalProgress() : mOn(isatty(fileno(stderr)) != 0) {}
    ~TerminalProgress() { Done(); }

    // A step named `what` whose share the engine notes in Share(): reading
    // the workbook, converting a worksheet.
    Progress::Callback Working(const std::string& what) {
        if (!mOn) return {};
        Start(what);
        return [this] { Show(); };
    }
    ProgressShare* Share() { return mOn ? &mShare : nullptr; }
    void Done() {
        if (mShown) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            mShown = false;
        }
    }

private:
    void Start(std::string what) {
        Done();
        mWhat = std::move(what);
        mShare = ProgressShare{};
        mStart = std::chrono::steady_clock::now();
    }
    void Show() {
        static const char spin[] = "|/-\\";
        constexpr double kMB = 1e6;
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        const double done = static_cast<double>(mShare.done), total = static_cast<double>(mShare.total);
        if (mShare.total > 0 && secs > 0) {
            std::fprintf(stderr, "\r%s: %s: %3d%% of %.0f MB at %.0f MB/s\033[K", kProg, mWhat.c_str(),
                         static_cast<int>(100.0 * std::min(done, total) / total), total / kMB, done / kMB / secs);
        } else if (mShare.done > 0 && secs > 0) {
            // A stream's size is known only at its end.
            std::fprintf(stderr, "\r%s: %s: %.0f MB at %.0f MB/s\033[K", kProg, mWhat.c_str(), done / kMB,
                         done / kMB / secs);
        } else {
            std::fprintf(stderr, "\r%s: %s %c %.0fs\033[K", kProg, mWhat.c_str(), spin[mFrame++ % 4], secs);
        }
        std::fflush(stderr);
        mShown = true;
    }

    std::string mWhat;
    bool mOn;
    bool mShown = false;
    unsigned mFrame = 0;
    std::chrono::steady_clock::time_point mStart;
    ProgressShare mShare;
};

// The length of the well-formed UTF-8 sequence that starts at `i`, or 0.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    for (std::size_t k = 1; k < n; ++k)
        if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 0;
    return n;
}

// A worksheet name as printed by --list: on a terminal, control characters
// (which could move the cursor, change colours or retitle the window) and
// bytes that are not UTF-8 are shown as escapes instead.
std::string ListedName(const std::string& name, bool terminal) {
    if (!terminal) return name;
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = Utf8SequenceLength(name, i);
        const auto next = n == 2 ? static_cast<unsigned char>(name[i + 1]) : 0;
        if (n == 0 || c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
        } else if (c == 0xC2 && next <= 0x9F) {
            // The C1 controls, U+0080 to U+009F.
            std::snprintf(hex, sizeof hex, "\\u%04X", next);
            out += hex;
            i += 2;
        } else if (c == '\\') {
            out += "\\\\";
            ++i;
        } else {
            out.append(name, i, n);
            i += n;
        }
    }
    return out;
}

void Note(const std::string& msg) { std::fprintf(stderr, "%s: %s\n", kProg, msg.c_str()); }

// The worksheet that --sheet NAME means: the first one listed as NAME, else
// the first whose ss:Name is NAME as written, else the first whose ss:Name
// reads NAME once its references are decoded ("R&D" for "R&amp;D").
std::optional<std::size_t> FindSheet(const Workbook& wb, const std::string& name) {
    for (std::size_t i = 0; i < wb.Names.size(); ++i)
        if (wb.Names[i] == name) return i;
    std::vector<std::optional<std::string>> values;
    for (std::size_t i = 0; i < wb.SheetCount(); ++i) {
        values.push_back(WorksheetNameValue(wb.Sheet(i)));
        if (values.back() && *values.back() == name) return i;
    }
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] && DecodeReferences(*values[i]) == name) return i;
    return std::nullopt;
}

// What the command line asks for.
struct Options {
    std::optional<std::string> workbook, sheetName, allSheets;
    std::optional<long long> sheetIndex;
    std::optional<std::string> output;  // none: standard output
    bool outputGiven = false;
    bool list = false;
};

enum class Opt { Help, Version, List, Sheet, SheetIndex, Output, AllSheets };

struct LongOption {
    std::string_view name;
    Opt opt;
    bool takesValue;
};

constexpr LongOption kLongOptions[] = {
    {"help", Opt::Help, false},          {"version", Opt::Version, false},       {"list", Opt::List, false},
    {"sheet", Opt::Sheet, true},         {"sheet-index", Opt::SheetIndex, true}, {"output", Opt::Output, true},
    {"all-sheets", Opt::AllSheets, true}};

// The long option that `name` names: its whole name, or else the start of
// exactly one option's name (--out for --output), as GNU tools accept.
const LongOption* FindLongOption(std::string_view name, std::string& error) {
    const LongOption* found = nullptr;
    std::size_t matches = 0;
    std::string candidates;
    for (const LongOption& option : kLongOptions) {
        if (option.name == name) return &option;
        if (!name.empty() && option.name.starts_with(name)) {
            candidates += (candidates.empty() ? "--" : ", --") + std::string(option.name);
            found = &option;
            ++matches;
        }
    }
    if (matches == 1) return found;
    error = matches == 0 ? "unknown option '--" + std::string(name) + "'"
                         : "option '--" + std::string(name) + "' is ambiguous (" + candidates + ")";
    return nullptr;
}

// Takes one option and its value into `o`; the reason when it cannot.
std::string Apply(Options& o, Opt opt, const std::optional<std::string>& value) {
    switch (opt) {
    case Opt::List: o.list = true; return {};
    case Opt::Sheet:
        if (o.sheetName || o.sheetIndex) return "give --sheet or --sheet-index once";
        if (!value) return "--sheet needs a worksheet name";
        o.sheetName = value;
        return {};
    case Opt::SheetIndex: {
        if (o.sheetName || o.sheetIndex) return "give --sheet or --sheet-index once";
        if (!value) return "--sheet-index needs a number";
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(value->c_str(), &end, 10);
        if (value->empty() || *end != '\0' || errno != 0 || n < 1)
            return "--sheet-index needs a whole number of 1 or more, not '" + *value + "'";
        o.sheetIndex = n;
        return {};
    }
    case Opt::Output:
        if (o.outputGiven) return "give -o once";
        if (!value || value->empty()) return "-o needs a file name";
        o.outputGiven = true;
        // "-o -" is standard output, as "-" for the workbook is standard input.
        if (*value != "-") o.output = value;
        return {};
    case Opt::AllSheets:
        if (o.allSheets) return "give --all-sheets once";
        if (!value || value->empty()) return "--all-sheets needs a folder";
        o.allSheets = value;
        return {};
    case Opt::Help:
    case Opt::Version: break;
    }
    return {};
}

// Reads the command line into `o`. Returns an exit status when the run ends
// here: 0 after --help or --version, 2 after a usage error (said already).
std::optional<int> ParseOptions(int argc, char** argv, Options& o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<Opt> opt;
        std::optional<std::string> value;
        if (endOfOptions || arg == "-" || !arg.starts_with('-')) {
            if (o.workbook) return UsageError("give one workbook file");
            o.workbook = std::string(arg);
            continue;
        } else if (arg == "--") {
            endOfOptions = true;
            continue;
        } else if (arg.starts_with("--")) {
            const std::string_view body = arg.substr(2);
            const std::size_t equals = body.find('=');
            std::string error;
            const LongOption* option = FindLongOption(body.substr(0, equals), error);
            if (!option) return UsageError(error);
            if (equals != std::string_view::npos) {
                if (!option->takesValue)
                    return UsageError("option '--" + std::string(option->name) + "' takes no value");
                value = std::string(body.substr(equals + 1));
            } else if (option->takesValue) {
                value = next();
            }
            opt = option->opt;
        } else if (arg == "-h") {
            opt = Opt::Help;
        } else if (arg.starts_with("-o")) {
            opt = Opt::Output;
            value = arg.size() > 2 ? std::optional<std::string>(arg.substr(2)) : next();
        } else {
            return UsageError("unknown option '" + std::string(arg) + "'");
        }
        if (opt == Opt::Help) {
            PrintHelp();
            return 0;
        }
        if (opt == Opt::Version) {
            std::printf("%s %s\n", kProg, VANTOREL_VERSION);
            return 0;
        }
        if (std::string error = Apply(o, *opt, value); !error.empty()) return UsageError(error);
    }
    if (!o.workbook) return UsageError("no workbook file given");
    if (o.list && (o.sheetName || o.sheetIndex || o.outputGiven || o.allSheets))
        return UsageError("--list takes no other options");
    if (o.allSheets && (o.sheetName || o.sheetIndex || o.outputGiven))
        return UsageError("--all-sheets writes every worksheet; give no --sheet, --sheet-index or -o with it");
    return std::nullopt;
}

// The name that --all-sheets gives the file of worksheet `place` (counted
// from 1) of `count`: the place with at least two digits, a dash, the
// sheet's name made safe for a file name, and ".txt". The name loses what
// no file system or shell should get: "/", control characters (C0, DEL and
// C1) and bytes that are not UTF-8 become "_", leading dots go (no hidden
// files), and it is cut to 100 bytes at a character's end.
std::string SheetFileName(std::size_t place, std::size_t count, std::string_view name) {
    constexpr std::size_t kMaxNameBytes = 100;
    std::string safe;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = Utf8SequenceLength(name, i);
        const bool control =
            c < 0x20 || c == 0x7F || (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F);
        const std::size_t taken = n == 0 ? 1 : n;
        const std::string_view piece = n == 0 || control || c == '/' ? std::string_view("_") : name.substr(i, n);
        i += taken;
        if (safe.empty() && piece == ".") continue;
        if (safe.size() + piece.size() > kMaxNameBytes) break;
        safe += piece;
    }
    if (safe.empty()) safe = "Sheet";
    const int width = std::max<int>(2, static_cast<int>(std::to_string(count).size()));
    char number[32];
    std::snprintf(number, sizeof number, "%0*zu-", width, place);
    return number + safe + ".txt";
}

// The name a worksheet's file is made from: its own name as it reads (R&D
// for R&amp;D), or the listed one when its tag has none.
std::string SheetNameForFile(const Workbook& wb, std::size_t i) {
    if (std::optional<std::string> own = WorksheetNameValue(wb.Sheet(i))) return DecodeReferences(*own);
    return wb.Names[i];
}

// Converts `ws` and writes its code through `out`, already open.
void WriteCode(TWorksheet& ws, AtomicFile& out) {
    FaultPoint();
    ws.WriteSourceCode([&](std::string_view s) { out.Write(s); });
}

void WarnUntranslated(const TWorksheet& ws, const std::string& sheetLabel) {
    if (ws.UntranslatedFormulaCount() > 0)
        std::fprintf(stderr,
                     "%s: warning: worksheet '%s': %zu of %zu OpenFormula formulas have no R1C1 form and were "
                     "written as they stand, without \"of:\"\n",
                     kProg, sheetLabel.c_str(), ws.UntranslatedFormulaCount(), ws.OpenFormulaCount());
}

// --all-sheets: every worksheet into its own file in `folder`, each written
// atomically; a worksheet that fails is told and the others still written.
int WriteAllSheets(Workbook& wb, const std::string& folder, const std::optional<FileId>& input) {
    std::error_code ec;
    std::filesystem::create_directory(folder, ec);
    if (ec || !std::filesystem::is_directory(folder, ec)) {
        if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
        return Fail(folder + ": cannot make the folder: " + ec.message());
    }
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    std::size_t failed = 0;
    for (std::size_t i = 0; i < wb.SheetCount(); ++i) {
        const std::string path = prefix + SheetFileName(i + 1, wb.SheetCount(), SheetNameForFile(wb, i));
        AtomicFile out;
        if (input) out.Protect(*input, "is the workbook being converted; not overwriting it");
        std::string error;
        try {
            // A worksheet of an .xlsx package is read from the package first.
            TerminalProgress reading;
            Result prepared = PrepareWorksheet(wb, i, reading.Working("reading '" + wb.Names[i] + "'"));
            reading.Done();
            if (!prepared) {
                error = prepared.message;
            } else if (out.Open(path, error)) {
                for (const std::string& warning : wb.Warnings) Note(wb.Names[i] + ": warning: " + warning);
                TWorksheet ws;
                TerminalProgress progress;
                ws.SetProgressCallback(progress.Working("converting '" + wb.Names[i] + "' (" + std::to_string(i + 1) +
                                                        " of " + std::to_string(wb.SheetCount()) + ")"));
                ws.SetProgressShare(progress.Share());
                ConvertWorksheet(wb, i, ws);
                WriteCode(ws, out);
                progress.Done();
                WarnUntranslated(ws, wb.Names[i]);
                if (out.Commit(error)) {
                    std::printf("%s\n", path.c_str());
                    continue;
                }
            }
        } catch (const std::bad_alloc&) {
            error = "out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        out.Cancel();
        Note(path + ": " + error);
        ++failed;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(std::string("cannot write the list: ") + std::strerror(errno));
    if (failed > 0)
        return Fail(std::to_string(failed) + " of " + std::to_string(wb.SheetCount()) + " worksheets were not written");
    return 0;
}

int Run(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
    const std::string& workbook = *options.workbook;
    const std::optional<std::string>& output = options.output;

    const std::string shownName = workbook == "-" ? std::string("standard input") : workbook;
    TerminalProgress progress;
    LoadedWorkbook loaded = LoadWorkbook(workbook, progress.Working("reading " + shownName), progress.Share());
    progress.Done();
    if (!loaded) return Fail(loaded.result.message);
    Workbook& wb = loaded.book;
    if (wb.Truncated)
        Note(shownName + ": " + kLooksTruncated + (options.list ? "; listing" : "; converting") + " what is there");

    if (options.list) {
        const bool terminal = isatty(fileno(stdout)) != 0;
        for (const auto& name : wb.Names) std::printf("%s\n", ListedName(name, terminal).c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            return Fail(std::string("cannot write the list: ") + std::strerror(errno));
        return 0;
    }

    // The workbook file must survive a slip such as "-o" naming it. (A
    // terminal or a pipe it was read from may well be written to.)
    struct stat in;
    const int got = workbook == "-" ? fstat(STDIN_FILENO, &in) : stat(workbook.c_str(), &in);
    const bool inputIsFile = got == 0 && S_ISREG(in.st_mode);
    const std::optional<FileId> inputId =
        inputIsFile ? std::optional<FileId>(FileId{in.st_dev, in.st_ino}) : std::nullopt;

    if (options.allSheets) return WriteAllSheets(wb, *options.allSheets, inputId);

    std::size_t index = 0;
    if (options.sheetIndex) {
        if (static_cast<unsigned long long>(*options.sheetIndex) > wb.SheetCount())
            return Fail(shownName + ": no worksheet number " + std::to_string(*options.sheetIndex) +
                        " (the workbook has " + std::to_string(wb.SheetCount()) + ")");
        index = static_cast<std::size_t>(*options.sheetIndex - 1);
    } else if (options.sheetName) {
        std::optional<std::size_t> found = FindSheet(wb, *options.sheetName);
        if (!found) return Fail(shownName + ": no worksheet named '" + *options.sheetName + "'");
        index = *found;
    }

    AtomicFile out;
    std::string error;
    bool toFile = false;
    if (output) {
        if (inputId) out.Protect(*inputId, "is the workbook being converted; not overwriting it");
        // "-o /dev/stdout" and the like: the code goes where standard output
        // already goes (appended, if the shell asked so), without opening it
        // again, which a pipe of another user would not allow.
        const auto target = FileId::Of(*output);
        const bool isStdout =
            target && target == FileId::OfDescriptor(STDOUT_FILENO) && !(inputId && *target == *inputId);
        if (!isStdout) {
            if (!out.Open(*output, error)) return Fail(*output + ": " + error);
            toFile = true;
        }
    }

    // A worksheet of an .xlsx package is read from the package now.
    TerminalProgress readProgress;
    if (Result prepared = PrepareWorksheet(wb, index, readProgress.Working("reading '" + wb.Names[index] + "'"));
        !prepared)
        return Fail(prepared.message);
    readProgress.Done();
    for (const std::string& warning : wb.Warnings) Note("warning: " + warning);

    TWorksheet ws;
    const std::string sheetLabel = wb.Names[index];
    TerminalProgress convProgress;
    ws.SetProgressCallback(convProgress.Working("converting '" + sheetLabel + "'"));
    ws.SetProgressShare(convProgress.Share());
    // One worksheet is all this run converts: the workbook's text is handed
    // over rather than copied.
    ConvertWorksheet(std::move(wb), index, ws);

    bool writeFailed = false;
    if (toFile) {
        WriteCode(ws, out);
    } else {
        FaultPoint();
        ws.WriteSourceCode([&](std::string_view s) {
            if (!writeFailed && std::fwrite(s.data(), 1, s.size(), stdout) != s.size()) writeFailed = true;
        });
    }
    convProgress.Done();
    WarnUntranslated(ws, sheetLabel);
    if (toFile) {
        if (!out.Commit(error)) return Fail(*output + ": " + error);
    } else if (writeFailed || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return Fail(std::string("cannot write the code: ") + std::strerror(errno));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // What escapes the work (memory running out on a huge workbook, say) is
    // a failure like any other: a message and status 1, with an output file
    // left as it was. Nothing ends in std::terminate.
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory");
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}
