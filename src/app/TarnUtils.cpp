#include "TarnUtils.h"

#include <QDir>
#include <QFileDialog>
#include <QLockFile>
#include <QStandardPaths>

#include <memory>

namespace TarnUtils {

namespace {
// The lock taken by AppRunning, held until the process ends.
std::unique_ptr<QLockFile> pMutex;
}  // namespace

TextFileType MakeTextFileType(const QString& types) {
    TextFileType t;
    t.name = QStringLiteral("text/") + types;
    t.macType = QStringLiteral("TEXT");
    t.extensions = types.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return t;
}

QString NameFilter(const TextFileType& type) {
    QStringList patterns;
    for (const QString& ext : type.extensions) patterns << QStringLiteral("*.") + ext;
    return QStringLiteral("%1 (%2)").arg(type.name, patterns.join(QLatin1Char(' ')));
}

void ConfigureOpenDialog(QFileDialog& dialog, const QString& types, const QString& title, const QString& prompt,
                         const QString& initialFolder) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowTitle(title);
    dialog.setLabelText(QFileDialog::FileName, prompt);
    QStringList patterns;
    for (const QString& ext : MakeTextFileType(types).extensions) patterns << QStringLiteral("*.") + ext;
    dialog.setNameFilters(
        {QStringLiteral("Workbooks (%1)").arg(patterns.join(QLatin1Char(' '))), QStringLiteral("All files (*)")});
    if (!initialFolder.isEmpty()) dialog.setDirectory(initialFolder);
}

std::optional<QString> GetOpenTextDialog(const QString& types, const QString& title, const QString& prompt,
                                         const QString& initialFolder, QWidget* parent) {
    QFileDialog dialog(parent);
    ConfigureOpenDialog(dialog, types, title, prompt, initialFolder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

QString ProposedName(const QString& types, const QString& defaultName) {
    return defaultName + QLatin1Char('.') + types.section(QLatin1Char(';'), 0, 0);
}

void ConfigureSaveDialog(QFileDialog& dialog, const QString& types, const QString& defaultName, const QString& folder) {
    const TextFileType type = MakeTextFileType(types);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(NameFilter(type));
    if (!type.extensions.isEmpty()) dialog.setDefaultSuffix(type.extensions.first());
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.selectFile(ProposedName(types, defaultName));
}

std::optional<QString> GetSaveText(const QString& types, const QString& defaultName, QWidget* parent,
                                   const QString& folder) {
    QFileDialog dialog(parent);
    ConfigureSaveDialog(dialog, types, defaultName, folder);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

QString LockFilePath(const QString& name) {
    // A per-user folder, so that two users each run their own copy.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return QDir(folder).filePath(name + QStringLiteral(".lock"));
}

bool AppRunning(const QString& name) {
    pMutex = std::make_unique<QLockFile>(LockFilePath(name));
    // Only a lock whose process has ended counts as stale, however long the
    // holder has been running.
    pMutex->setStaleLockTime(0);
    return !pMutex->tryLock(0) && pMutex->error() == QLockFile::LockFailedError;
}

std::string ASCII(std::string text) { return text; }

}  // namespace TarnUtils
