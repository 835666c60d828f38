#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace vantorel {

// Hands a file from a second start of the program (`Vantorel FILE` while a
// copy runs) to the running copy, which opens it.
//
// The running copy listens on a local socket in a folder that only this
// user may enter (the per-user runtime folder, mode 0700), under a name made
// from the user's id; the socket itself is the user's only, and a peer of
// another user is turned away all the same. A message is one absolute path
// in UTF-8 and a line feed, at most kMaxMessage bytes, and must arrive within
// kTimeoutMs; the copy answers "ok" and a line feed once it has taken it.
class FileHandover : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxMessage = 16 * 1024;
    static constexpr int kTimeoutMs = 5000;
    static constexpr int kMaxConnections = 8;

    explicit FileHandover(QObject* parent = nullptr);
    ~FileHandover() override;

    // Where this user's running copy listens; empty when there is no folder
    // that only this user may enter.
    static QString SocketPath();

    // Starts listening at `path` (a socket left by a copy that ended is
    // replaced: whoever calls this holds the single-instance lock). False
    // when it cannot.
    bool Listen(const QString& path = SocketPath());
    // Hands `file` to the copy listening at `path`, waiting up to `timeoutMs`
    // for it (it may be starting up still). True once that copy has taken it.
    static bool Send(const QString& file, const QString& path = SocketPath(), int timeoutMs = kTimeoutMs);

signals:
    // A file handed over by another start of the program.
    void FileReceived(const QString& path);

private:
    void Accept();

    QLocalServer* mServer;
    int mConnections = 0;
};

}  // namespace vantorel
