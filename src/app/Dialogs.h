#pragma once

#include <QString>

#include <optional>

// The questions and messages the window puts to the user. The program uses
// StandardDialogs; tests give scripted answers.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A file to open of the given types ("xls;xml"); none when cancelled.
    virtual std::optional<QString> OpenTextFile(const QString& types, const QString& title, const QString& prompt,
                                                const QString& initialFolder) = 0;
    // Where to save a text file, proposing defaultName in `folder` (where
    // the platform chooses when empty); none when cancelled.
    virtual std::optional<QString> SaveTextFile(const QString& types, const QString& defaultName,
                                                const QString& folder) = 0;
    // A modal message with one OK button.
    virtual void Message(const QString& text) = 0;
    // A modal warning with one OK button, for something that went wrong.
    virtual void Failure(const QString& text) = 0;
};
