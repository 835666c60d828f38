#include "OrvelPrefs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace vantorel {

namespace {

std::string Key(const QString& s) { return s.toStdString(); }

// The shape every read and write relies on: an object root holding the
// application's member, whose members are headers, each an object of items,
// and no item a group of its own. Anything else (a header that is a number,
// say) is damage: writing into it would throw at the next close.
bool HasUsableShape(const OrvelPrefs::Json& document, const std::string& app) {
    if (!document.is_object()) return false;
    const auto found = document.find(app);
    if (found == document.end() || !found->is_object()) return false;
    for (const auto& header : found->items()) {
        if (!header.value().is_object()) return false;
        for (const auto& item : header.value().items())
            if (item.value().is_object()) return false;
    }
    return true;
}

}  // namespace

OrvelPrefs::OrvelPrefs() {
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    Init(exe, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

OrvelPrefs::OrvelPrefs(const QString& executableName, const QString& dataFolder) { Init(executableName, dataFolder); }

QString OrvelPrefs::AppNameFromExecutable(const QString& displayName) {
    QStringList parts = displayName.split(QLatin1Char('.'));
    if (parts.size() > 1) {
        const QString last = parts.last().toLower();
        if (last == QLatin1String("exe") || last == QLatin1String("app") || last == QLatin1String("debug"))
            parts.removeLast();
    }
    return parts.join(QLatin1Char('.'));
}

void OrvelPrefs::Init(const QString& executableName, const QString& dataFolder) {
    mAppName = AppNameFromExecutable(executableName);
    ResetDocument();
    const QString folder = QDir(dataFolder).filePath(mAppName);
    QDir().mkpath(folder);
    mFile = QDir(folder).filePath(mAppName + QStringLiteral(".prefs"));
    if (QFileInfo::exists(mFile)) GetData();
}

void OrvelPrefs::ResetDocument() {
    intStruct = Json::object();
    intStruct[Key(mAppName)] = Json::object();
}

void OrvelPrefs::GetData() {
    QFile file(mFile);
    if (!file.open(QIODevice::ReadOnly)) {
        mLastError = QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(mFile), file.errorString());
        ResetDocument();
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();

    Json parsed = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
    const std::string app = Key(mAppName);
    if (!parsed.is_discarded() && HasUsableShape(parsed, app)) {
        intStruct = std::move(parsed);
        return;
    }
    // Keep the damaged file for the user to inspect, and start afresh.
    const QString aside = mFile + QStringLiteral(".bad");
    QFile::remove(aside);
    if (!QFile::rename(mFile, aside)) QFile::remove(mFile);
    mLastError = QStringLiteral("%1 was damaged and has been moved to %2")
                     .arg(QDir::toNativeSeparators(mFile), QDir::toNativeSeparators(aside));
    ResetDocument();
}

bool OrvelPrefs::SaveData() {
    QSaveFile file(mFile);
    if (!file.open(QIODevice::WriteOnly)) {
        mLastError = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(mFile), file.errorString());
        return false;
    }
    const std::string text = intStruct.dump(4) + "\n";
    file.write(text.data(), static_cast<qint64>(text.size()));
    if (!file.commit()) {
        mLastError = QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(mFile), file.errorString());
        return false;
    }
    return true;
}

const OrvelPrefs::Json* OrvelPrefs::FindItem(const QString& header, const QString& item) const {
    auto app = intStruct.find(Key(mAppName));
    if (app == intStruct.end() || !app->is_object()) return nullptr;
    auto h = app->find(Key(header));
    if (h == app->end() || !h->is_object()) return nullptr;
    auto i = h->find(Key(item));
    if (i == h->end()) return nullptr;
    return &*i;
}

template <typename T>
vantorel::Result OrvelPrefs::ReadValue(const QString& header, const QString& item, T& value) const {
    using vantorel::Result;
    const Json* found = FindItem(header, item);
    if (!found) return Result::Failure(Result::Status::NotFound, Key(header) + "/" + Key(item) + " is not set");
    // The library's conversion decides which kinds fit (a number for a
    // boolean, say); what does not fit is told here, not thrown further.
    try {
        value = found->get<T>();
    } catch (const Json::type_error& error) {
        return Result::Failure(Result::Status::WrongKind, Key(header) + "/" + Key(item) + ": " + error.what());
    }
    return Result::Success();
}

template <typename T>
void OrvelPrefs::SetValue(const QString& header, const QString& item, T value) {
    // The loaded document has the usable shape (anything else was set
    // aside), but a write must never throw: a member of another kind is
    // replaced rather than indexed.
    Json& app = intStruct[Key(mAppName)];
    if (!app.is_object()) app = Json::object();
    Json& group = app[Key(header)];
    if (!group.is_object()) group = Json::object();
    // operator[] appends a missing header or item as the last member and
    // replaces the value of an existing one in place.
    group[Key(item)] = std::move(value);
}

vantorel::Result OrvelPrefs::ReadString(const QString& header, const QString& item, QString& value) const {
    std::string text;
    vantorel::Result read = ReadValue(header, item, text);
    if (read) value = QString::fromStdString(text);
    return read;
}

vantorel::Result OrvelPrefs::ReadInteger(const QString& header, const QString& item, std::int64_t& value) const {
    return ReadValue(header, item, value);
}

vantorel::Result OrvelPrefs::ReadDouble(const QString& header, const QString& item, double& value) const {
    return ReadValue(header, item, value);
}

vantorel::Result OrvelPrefs::ReadBoolean(const QString& header, const QString& item, bool& value) const {
    return ReadValue(header, item, value);
}

vantorel::Result OrvelPrefs::ReadStringList(const QString& header, const QString& item, QStringList& value) const {
    std::vector<std::string> texts;
    vantorel::Result read = ReadValue(header, item, texts);
    if (!read) return read;
    value.clear();
    for (const std::string& text : texts) value << QString::fromStdString(text);
    return read;
}

QString OrvelPrefs::StringValue(const QString& header, const QString& item, const QString& defaultValue) const {
    QString value = defaultValue;
    ReadString(header, item, value);
    return value;
}

std::int64_t OrvelPrefs::IntegerValue(const QString& header, const QString& item, std::int64_t defaultValue) const {
    ReadInteger(header, item, defaultValue);
    return defaultValue;
}

double OrvelPrefs::DoubleValue(const QString& header, const QString& item, double defaultValue) const {
    ReadDouble(header, item, defaultValue);
    return defaultValue;
}

bool OrvelPrefs::BooleanValue(const QString& header, const QString& item, bool defaultValue) const {
    ReadBoolean(header, item, defaultValue);
    return defaultValue;
}

void OrvelPrefs::SetStringValue(const QString& header, const QString& item, const QString& value) {
    SetValue(header, item, value.toStdString());
}

void OrvelPrefs::SetIntegerValue(const QString& header, const QString& item, std::int64_t value) {
    SetValue(header, item, value);
}

void OrvelPrefs::SetDoubleValue(const QString& header, const QString& item, double value) {
    SetValue(header, item, value);
}

void OrvelPrefs::SetBooleanValue(const QString& header, const QString& item, bool value) {
    SetValue(header, item, value);
}

void OrvelPrefs::SetStringListValue(const QString& header, const QString& item, const QStringList& value) {
    Json texts = Json::array();
    for (const QString& text : value) texts.push_back(text.toStdString());
    SetValue(header, item, std::move(texts));
}

void OrvelPrefs::RemoveItem(const QString& header, const QString& item) {
    auto app = intStruct.find(Key(mAppName));
    if (app == intStruct.end() || !app->is_object()) return;
    auto h = app->find(Key(header));
    if (h == app->end() || !h->is_object()) return;
    h->erase(Key(item));
}

void OrvelPrefs::RemoveHeader(const QString& header) {
    auto app = intStruct.find(Key(mAppName));
    if (app == intStruct.end() || !app->is_object()) return;
    app->erase(Key(header));
}

}  // namespace vantorel
