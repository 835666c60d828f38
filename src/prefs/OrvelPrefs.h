#pragma once

#include "Result.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vantorel {

// The program's settings, kept as JSON in the user's application-data folder.
//
// The document's root holds one member named after the application; its
// members are headers (groups) whose members are the items. Member order is
// kept as first written. The file is read once at construction and written
// only by SaveData().
class OrvelPrefs {
public:
    using Json = nlohmann::ordered_json;

    // Store of the running program: the name comes from the executable, the
    // folder from the platform's per-user application-data location.
    OrvelPrefs();
    // Store for a given executable name inside `dataFolder` (the folder that
    // stands for the per-user application-data location).
    OrvelPrefs(const QString& executableName, const QString& dataFolder);

    // The executable's display name without a trailing ".exe", ".app" or
    // ".debug" part (case ignored; only the last part is ever dropped).
    static QString AppNameFromExecutable(const QString& displayName);

    // The item's value, or `defaultValue` when the item is missing or holds
    // another kind of value.
    QString StringValue(const QString& header, const QString& item, const QString& defaultValue) const;
    std::int64_t IntegerValue(const QString& header, const QString& item, std::int64_t defaultValue) const;
    double DoubleValue(const QString& header, const QString& item, double defaultValue) const;
    bool BooleanValue(const QString& header, const QString& item, bool defaultValue) const;

    // Reads an item into `value`. Fails with NotFound for a missing item and
    // with WrongKind for one that holds another kind of value (a text where a
    // number is asked for); either way `value` is left alone.
    vantorel::Result ReadString(const QString& header, const QString& item, QString& value) const;
    vantorel::Result ReadInteger(const QString& header, const QString& item, std::int64_t& value) const;
    vantorel::Result ReadDouble(const QString& header, const QString& item, double& value) const;
    vantorel::Result ReadBoolean(const QString& header, const QString& item, bool& value) const;
    // A list of texts, kept as a JSON array of strings.
    vantorel::Result ReadStringList(const QString& header, const QString& item, QStringList& value) const;

    void SetStringValue(const QString& header, const QString& item, const QString& value);
    void SetIntegerValue(const QString& header, const QString& item, std::int64_t value);
    void SetDoubleValue(const QString& header, const QString& item, double value);
    void SetBooleanValue(const QString& header, const QString& item, bool value);
    void SetStringListValue(const QString& header, const QString& item, const QStringList& value);

    void RemoveItem(const QString& header, const QString& item);
    void RemoveHeader(const QString& header);

    // Replaces the document by the file's content. A file that is not valid
    // JSON, whose root lacks the application's member, or whose root, header
    // or item is of the wrong kind (a header that is not an object, an item
    // that is one) is moved aside to "<file>.bad" and the store starts from
    // the fresh document.
    void GetData();
    // Writes the document, pretty-printed, atomically (a temporary file is
    // renamed over the old one). Returns false and sets LastError() on failure.
    bool SaveData();

    const QString& AppName() const { return mAppName; }
    const QString& FilePath() const { return mFile; }
    const QString& LastError() const { return mLastError; }
    const Json& Document() const { return intStruct; }

private:
    void Init(const QString& executableName, const QString& dataFolder);
    void ResetDocument();
    const Json* FindItem(const QString& header, const QString& item) const;
    template <typename T>
    void SetValue(const QString& header, const QString& item, T value);
    template <typename T>
    vantorel::Result ReadValue(const QString& header, const QString& item, T& value) const;

    QString mAppName;
    Json intStruct;
    QString mFile;
    QString mLastError;
};

}  // namespace vantorel
