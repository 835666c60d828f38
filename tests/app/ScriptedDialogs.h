#pragma once

#include "Dialogs.h"

#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

// Answers the window's questions from a script and records what it was asked
// and told.
class ScriptedDialogs : public Dialogs {
public:
    std::deque<std::optional<QString>> openAnswers;
    std::deque<std::optional<QString>> saveAnswers;
    QStringList asked;     // "open types|title|prompt|folder", "save types|name|folder"
    QStringList messages;  // in order shown
    QStringList failures;
    std::function<void()> onMessage;  // runs when a message is shown
    std::function<void()> onFailure;  // runs when a failure is shown

    std::optional<QString> OpenTextFile(const QString& types, const QString& title, const QString& prompt,
                                        const QString& folder) override {
        asked << QStringLiteral("open %1|%2|%3|%4").arg(types, title, prompt, folder);
        if (openAnswers.empty()) return std::nullopt;
        auto a = openAnswers.front();
        openAnswers.pop_front();
        return a;
    }
    std::optional<QString> SaveTextFile(const QString& types, const QString& name, const QString& folder) override {
        asked << QStringLiteral("save %1|%2|%3").arg(types, name, folder);
        if (saveAnswers.empty()) return std::nullopt;
        auto a = saveAnswers.front();
        saveAnswers.pop_front();
        return a;
    }
    void Message(const QString& text) override {
        messages << text;
        if (onMessage) onMessage();
    }
    void Failure(const QString& text) override {
        failures << text;
        if (onFailure) onFailure();
    }
};
