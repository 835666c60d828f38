#include "CommandLine.h"

#include "VantorelVersion.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace vantorel {

QString CommandLineHelp() {
    return QStringLiteral(
        "Usage: Vantorel [FILE]\n"
        "\n"
        "Opens the main window and, when FILE is given, the workbook FILE (an XML\n"
        "Spreadsheet 2003 file). When Vantorel is already running, FILE is opened\n"
        "in the running copy instead.\n"
        "\n"
        "  -h, --help     show this help\n"
        "  --version      show the version\n"
        "\n"
        "vantorel-convert converts workbooks from the command line.\n");
}

std::optional<int> AnswerInformationOptions(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(CommandLineHelp().toLocal8Bit().constData(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Vantorel %s\n", VANTOREL_VERSION);
            return 0;
        }
    }
    return std::nullopt;
}

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool endOfOptions = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!endOfOptions && arg == QLatin1String("--")) {
            endOfOptions = true;
        } else if (!endOfOptions && arg == QLatin1String("--tend-success")) {
            // The version that was replaced; nothing more is done with it.
            ++i;
        } else if (!endOfOptions && arg == QLatin1String("--tend-fail")) {
        } else if (!endOfOptions && arg.startsWith(QLatin1Char('-')) && arg != QLatin1String("-")) {
            line.error = QStringLiteral("unknown option '%1'").arg(arg);
            return line;
        } else if (!line.file.isEmpty()) {
            line.error = QStringLiteral("give one file to open");
            return line;
        } else {
            const QUrl url(arg);
            const QString path = url.isLocalFile() ? url.toLocalFile() : arg;
            line.file = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
        }
    }
    return line;
}

}  // namespace vantorel
