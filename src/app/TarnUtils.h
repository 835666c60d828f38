#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>

class QFileDialog;
class QWidget;

// File dialogs for text files, the single-instance test and encoding labels.
namespace TarnUtils {

// The file type offered by the dialogs, built from an extension list such
// as "xls;xml" (extensions without dots, separated by ";").
struct TextFileType {
    QString name;            // "text/" + the list
    QString macType;         // "TEXT"
    QStringList extensions;  // every entry of the list
};
TextFileType MakeTextFileType(const QString& types);
// The dialog filter for a file type: "text/xls;xml (*.xls *.xml)".
QString NameFilter(const TextFileType& type);

// Sets up `dialog` to pick one existing file of the given types.
void ConfigureOpenDialog(QFileDialog& dialog, const QString& types, const QString& title, const QString& prompt,
                         const QString& initialFolder);
// Asks for one file of the given types; none when the user cancels.
std::optional<QString> GetOpenTextDialog(const QString& types, const QString& title, const QString& prompt,
                                         const QString& initialFolder = QString(), QWidget* parent = nullptr);

// `defaultName` + "." + the first extension of `types`.
QString ProposedName(const QString& types, const QString& defaultName);
// The dialog starts in `folder`, or where the platform chooses when empty.
void ConfigureSaveDialog(QFileDialog& dialog, const QString& types, const QString& defaultName,
                         const QString& folder = QString());
// Asks where to save; none when the user cancels.
std::optional<QString> GetSaveText(const QString& types, const QString& defaultName, QWidget* parent = nullptr,
                                   const QString& folder = QString());

// Takes the per-user lock called `name` for the rest of the process. True
// when another running process already holds it. A lock left behind by a
// process that ended, however it ended, does not count.
bool AppRunning(const QString& name);
// Where AppRunning keeps the lock called `name`.
QString LockFilePath(const QString& name);

// The text declared as 7-bit ASCII. Texts are byte strings here, so no byte
// changes.
std::string ASCII(std::string text);

}  // namespace TarnUtils
