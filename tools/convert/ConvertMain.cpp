// vantorel-convert: lists the worksheets of a workbook (.xlsx or SpreadsheetML) or turns
// one of them into BASIC source code, from the command line.

#include "AtomicFile.h"
#include "TWorksheet.h"
#include "Utf8.h"
#include "Workbook.h"

#include "VantorelVersion.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        "       %s WORKBOOK [--sheet NAME | --sheet-index N] [-o OUT]\n"
        "\n"
        "Reads a workbook (.xlsx, .xlsm, or XML Spreadsheet 2003; \"-\" reads standard\n"
        "input) and writes BASIC code that rebuilds one of its worksheets.\n"
        "\n"
        "  --list            print the worksheet names, one per line\n"
        "  --sheet NAME      convert the first worksheet named NAME, as --list shows\n"
        "                    it or as its own name (R&D or R&amp;D)\n"
        "  --sheet-index N   convert worksheet N, counting from 1 (default: 1)\n"
        "  -o, --output OUT  write the code to OUT instead of standard output\n"
        "  --help            show this help\n"
        "  --version         show the version\n"
        "\n"
        "Exit status: 0 on success, 1 when the workbook cannot be read or has no\n"
        "such worksheet, 2 for wrong usage.\n",
        kProg, kProg);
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

// Shows that a long run is alive, on a terminal only.
class TerminalProgress {
public:
    explicit TerminalProgress(std::string what) : mWhat(std::move(what)), mOn(isatty(fileno(stderr)) != 0) {
        mStart = std::chrono::steady_clock::now();
    }
    ~TerminalProgress() { Done(); }
    Progress::Callback Callback() {
        if (!mOn) return {};
        return [this] { Show(); };
    }
    void Show() {
        static const char spin[] = "|/-\\";
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - mStart).count();
        std::fprintf(stderr, "\r%s: %s %c %llds", kProg, mWhat.c_str(), spin[mFrame++ % 4], static_cast<long long>(secs));
        std::fflush(stderr);
        mShown = true;
    }
    void Done() {
        if (mShown) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
            mShown = false;
        }
    }

private:
    std::string mWhat;
    bool mOn;
    bool mShown = false;
    unsigned mFrame = 0;
    std::chrono::steady_clock::time_point mStart;
};

// A worksheet name as printed by --list: on a terminal, control characters
// (which could move the cursor, change colours or retitle the window) and
// bytes that are not UTF-8 are shown as escapes instead.
std::string ListedName(const std::string& name, bool terminal) {
    if (!terminal) return name;
    std::string out;
    char hex[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t n = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        for (std::size_t k = 1; k < n; ++k)
            if (i + k >= name.size() || (static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) n = 0;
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

// `t` with the XML entity and character references decoded.
std::string DecodeReferences(std::string_view t) {
    static const std::pair<std::string_view, char> named[] = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        std::size_t semi = t[i] == '&' ? t.find(';', i + 1) : std::string_view::npos;
        if (semi == std::string_view::npos || semi - i > 12) {
            out += t[i];
            continue;
        }
        std::string_view ref = t.substr(i + 1, semi - i - 1);
        bool done = false;
        for (const auto& [name, c] : named) {
            if (ref == name) {
                out += c;
                done = true;
            }
        }
        if (!done && ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            std::string digits(ref.substr(hex ? 2 : 1));
            char* end = nullptr;
            unsigned long cp = digits.empty() ? 0 : std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
            if (!digits.empty() && *end == '\0' && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
                AppendUtf8(static_cast<char32_t>(cp), out);
                done = true;
            }
        }
        if (done) {
            i = semi;
        } else {
            out += t[i];
        }
    }
    return out;
}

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

int Run(int argc, char** argv) {
    std::optional<std::string> workbook, sheetName, output;
    std::optional<long long> sheetIndex;
    bool list = false;
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* opt) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)opt;
            return std::string(argv[++i]);
        };
        if (!endOfOptions && a == "--") {
            endOfOptions = true;
        } else if (!endOfOptions && (a == "--help" || a == "-h")) {
            PrintHelp();
            return 0;
        } else if (!endOfOptions && a == "--version") {
            std::printf("%s %s\n", kProg, VANTOREL_VERSION);
            return 0;
        } else if (!endOfOptions && a == "--list") {
            list = true;
        } else if (!endOfOptions && a == "--sheet") {
            if (sheetName || sheetIndex) return UsageError("give --sheet or --sheet-index once");
            sheetName = value("--sheet");
            if (!sheetName) return UsageError("--sheet needs a worksheet name");
        } else if (!endOfOptions && a == "--sheet-index") {
            if (sheetName || sheetIndex) return UsageError("give --sheet or --sheet-index once");
            auto v = value("--sheet-index");
            if (!v) return UsageError("--sheet-index needs a number");
            char* end = nullptr;
            errno = 0;
            long long n = std::strtoll(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || errno != 0 || n < 1)
                return UsageError("--sheet-index needs a whole number of 1 or more, not '" + *v + "'");
            sheetIndex = n;
        } else if (!endOfOptions && (a == "-o" || a == "--output")) {
            if (output) return UsageError("give -o once");
            output = value("-o");
            if (!output || output->empty()) return UsageError("-o needs a file name");
        } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            return UsageError("unknown option '" + a + "'");
        } else {
            if (workbook) return UsageError("give one workbook file");
            workbook = a;
        }
    }
    if (!workbook) return UsageError("no workbook file given");
    if (list && (sheetName || sheetIndex || output)) return UsageError("--list takes no other options");

    const std::string shownName = *workbook == "-" ? std::string("standard input") : *workbook;
    TerminalProgress progress("reading " + shownName);
    LoadedWorkbook loaded = LoadWorkbook(*workbook, progress.Callback());
    progress.Done();
    if (!loaded) return Fail(loaded.result.message);
    Workbook& wb = loaded.book;
    if (wb.Truncated) Note(shownName + ": " + kLooksTruncated + (list ? "; listing" : "; converting") + " what is there");

    if (list) {
        const bool terminal = isatty(fileno(stdout)) != 0;
        for (const auto& name : wb.Names) std::printf("%s\n", ListedName(name, terminal).c_str());
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) return Fail(std::string("cannot write the list: ") + std::strerror(errno));
        return 0;
    }

    std::size_t index = 0;
    if (sheetIndex) {
        if (static_cast<unsigned long long>(*sheetIndex) > wb.SheetCount())
            return Fail(shownName + ": no worksheet number " + std::to_string(*sheetIndex) + " (the workbook has " +
                        std::to_string(wb.SheetCount()) + ")");
        index = static_cast<std::size_t>(*sheetIndex - 1);
    } else if (sheetName) {
        std::optional<std::size_t> found = FindSheet(wb, *sheetName);
        if (!found) return Fail(shownName + ": no worksheet named '" + *sheetName + "'");
        index = *found;
    }

    AtomicFile out;
    std::string error;
    bool toFile = false;
    if (output) {
        // The workbook file must survive a slip such as "-o" naming it. (A
        // terminal or a pipe it was read from may well be written to.)
        struct stat in;
        const int got = *workbook == "-" ? fstat(STDIN_FILENO, &in) : stat(workbook->c_str(), &in);
        const bool inputIsFile = got == 0 && S_ISREG(in.st_mode);
        if (inputIsFile) out.Protect(FileId{in.st_dev, in.st_ino}, "is the workbook being converted; not overwriting it");
        // "-o /dev/stdout" and the like: the code goes where standard output
        // already goes (appended, if the shell asked so), without opening it
        // again, which a pipe of another user would not allow.
        const auto target = FileId::Of(*output);
        const bool isStdout = target && target == FileId::OfDescriptor(STDOUT_FILENO) &&
                              !(inputIsFile && *target == FileId{in.st_dev, in.st_ino});
        if (!isStdout) {
            if (!out.Open(*output, error)) return Fail(*output + ": " + error);
            toFile = true;
        }
    }

    // A worksheet of an .xlsx package is read from the package now.
    TerminalProgress readProgress("reading '" + wb.Names[index] + "'");
    if (Result prepared = PrepareWorksheet(wb, index, readProgress.Callback()); !prepared)
        return Fail(prepared.message);
    readProgress.Done();
    for (const std::string& warning : wb.Warnings) Note("warning: " + warning);

    TWorksheet ws;
    const std::string sheetLabel = wb.Names[index];
    TerminalProgress convProgress("converting '" + sheetLabel + "'");
    ws.SetProgressCallback(convProgress.Callback());
    // One worksheet is all this run converts: the workbook's text is handed
    // over rather than copied.
    ConvertWorksheet(std::move(wb), index, ws);

    bool writeFailed = false;
    FaultPoint();
    ws.WriteSourceCode([&](std::string_view s) {
        if (toFile)
            out.Write(s);
        else if (!writeFailed && std::fwrite(s.data(), 1, s.size(), stdout) != s.size())
            writeFailed = true;
    });
    convProgress.Done();
    if (ws.UntranslatedFormulaCount() > 0)
        std::fprintf(stderr,
                     "%s: warning: worksheet '%s': %zu of %zu OpenFormula formulas have no R1C1 form and were "
                     "written as they stand, without \"of:\"\n",
                     kProg, sheetLabel.c_str(), ws.UntranslatedFormulaCount(), ws.OpenFormulaCount());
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
