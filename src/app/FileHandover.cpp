#include "FileHandover.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantorel {

namespace {

// The user id of the process at the other end of a connected local socket,
// or -1 when it cannot be told.
long long PeerUser(qintptr descriptor) {
#if defined(SO_PEERCRED)
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return -1;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(static_cast<int>(descriptor), &user, &group) != 0) return -1;
    return user;
#endif
}

// True when `folder` belongs to this user and no one else may enter it.
bool IsPrivateFolder(const QString& folder) {
    struct stat st;
    if (folder.isEmpty() || stat(QFile::encodeName(folder).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

}  // namespace

FileHandover::FileHandover(QObject* parent) : QObject(parent), mServer(new QLocalServer(this)) {
    mServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(mServer, &QLocalServer::newConnection, this, &FileHandover::Accept);
}

FileHandover::~FileHandover() = default;

QString FileHandover::SocketPath() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!IsPrivateFolder(folder)) return QString();
    return QDir(folder).filePath(QStringLiteral("Vantorel-%1.socket").arg(getuid()));
}

bool FileHandover::Listen(const QString& path) {
    if (path.isEmpty()) return false;
    QLocalServer::removeServer(path);
    return mServer->listen(path);
}

void FileHandover::Accept() {
    while (QLocalSocket* socket = mServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (mConnections >= kMaxConnections || PeerUser(socket->socketDescriptor()) != getuid()) {
            socket->abort();
            continue;
        }
        ++mConnections;
        connect(socket, &QObject::destroyed, this, [this] { --mConnections; });
        // A peer that says nothing, or too much, is cut off.
        QTimer::singleShot(kTimeoutMs, socket, [socket] { socket->abort(); });
        auto received = std::make_shared<QByteArray>();
        const auto read = [this, socket, received] {
            received->append(socket->read(kMaxMessage + 1 - received->size()));
            const qsizetype end = received->indexOf('\n');
            if (end < 0) {
                if (received->size() > kMaxMessage) socket->abort();
                return;
            }
            const QString path = QString::fromUtf8(received->left(end));
            received->clear();
            socket->write("ok\n");
            socket->disconnectFromServer();
            // Told once this connection's handling is over: opening a file
            // runs the event loop.
            if (QFileInfo(path).isAbsolute()) QTimer::singleShot(0, this, [this, path] { emit FileReceived(path); });
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0) read();
    }
}

bool FileHandover::Send(const QString& file, const QString& path, int timeoutMs) {
    if (path.isEmpty()) return false;
    const QByteArray message = file.toUtf8() + '\n';
    if (message.size() > kMaxMessage) return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The running copy may hold the lock but not listen yet.
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    socket.write(message);
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < 8) {
        if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
        answer += socket.readAll();
    }
    return answer.startsWith("ok\n");
}

}  // namespace vantorel
