#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantorel {

// What the desktop program's command line asks for: `Vantorel [FILE]`.
struct CommandLine {
    QString file;   // the workbook to open once the window shows; empty for none
    QString error;  // a usage error, for standard error; empty when none
};

// Reads the arguments after the program's name, once Qt has taken its own
// (-platform, -style, ...). Besides one file it knows "--" and the options
// the update's relaunch passes ("--tend-success VERSION", "--tend-fail").
// A file is made absolute against the current folder (a "file:" address is
// taken as its local path), so that it can be handed to a running copy.
CommandLine ParseCommandLine(const QStringList& arguments);

// "--help" (or "-h") and "--version": answered on standard output before
// the application object exists, so that they need no display. The exit
// status when one of them was given.
std::optional<int> AnswerInformationOptions(int argc, char** argv);

// The text that "--help" prints.
QString CommandLineHelp();

}  // namespace vantorel
