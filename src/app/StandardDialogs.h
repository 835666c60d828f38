#pragma once

#include "Dialogs.h"

#include <QPointer>
#include <QWidget>

// The platform's file dialogs and message boxes.
class StandardDialogs : public Dialogs {
public:
    explicit StandardDialogs(QWidget* parent = nullptr) : mParent(parent) {}
    void SetParent(QWidget* parent) { mParent = parent; }

    std::optional<QString> OpenTextFile(const QString& types, const QString& title, const QString& prompt,
                                        const QString& initialFolder) override;
    std::optional<QString> SaveTextFile(const QString& types, const QString& defaultName,
                                        const QString& folder) override;
    void Message(const QString& text) override;
    void Failure(const QString& text) override;

private:
    QPointer<QWidget> mParent;
};
