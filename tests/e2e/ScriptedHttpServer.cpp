#include "ScriptedHttpServer.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject* parent)
    : QObject(parent), mHandler(std::move(handler)), mServer(new QTcpServer(this)) {
  mServer->listen(QHostAddress::LocalHost, 0);
  connect(mServer, &QTcpServer::newConnection, this, &ScriptedHttpServer::OnConnection);
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

QString ScriptedHttpServer::Url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(mServer->serverPort()).arg(path);
}

void ScriptedHttpServer::OnConnection() {
  while (QTcpSocket* socket = mServer->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void ScriptedHttpServer::OnReadyRead(QTcpSocket* socket) {
  if (socket->property("answered").toBool()) {
    socket->readAll();
    return;
  }
  QByteArray request = socket->property("request").toByteArray() + socket->readAll();
  socket->setProperty("request", request);
  const qsizetype end = request.indexOf("\r\n\r\n");
  if (end < 0) return;
  socket->setProperty("answered", true);

  const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
  const QByteArray method = words.value(0);
  const QByteArray path = words.value(1);
  requests.append(QString::fromLatin1(method + ' ' + path));
  const Reply reply = mHandler(method, path);

  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Status\r\n";
  bool hasLength = false;
  for (const auto& [name, value] : reply.headers) {
    head += name + ": " + value + "\r\n";
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) hasLength = true;
  }
  if (!hasLength && reply.sendLength) head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n\r\n";
  socket->write(head);
  if (method == "HEAD") {
    socket->disconnectFromHost();
    return;
  }

  QByteArray body = reply.body;
  if (reply.stallAfter >= 0) {
    socket->write(body.left(reply.stallAfter));
    return;  // silent from here on, connection kept open
  }
  if (reply.dripIntervalMs <= 0) {
    socket->write(body);
    socket->disconnectFromHost();
    return;
  }
  auto* timer = new QTimer(socket);
  QPointer<QTcpSocket> guard(socket);
  auto sent = std::make_shared<qsizetype>(0);
  connect(timer, &QTimer::timeout, socket, [guard, timer, body, sent] {
    if (!guard) return;
    if (*sent >= body.size()) {
      timer->stop();
      guard->disconnectFromHost();
      return;
    }
    guard->write(body.mid(*sent, 1));
    ++*sent;
  });
  timer->start(reply.dripIntervalMs);
}
