#include "TestHttpServer.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

QByteArray ReasonPhrase(int status) {
  switch (status) {
  case 200: return "OK";
  case 301: return "Moved Permanently";
  case 302: return "Found";
  case 401: return "Unauthorized";
  case 404: return "Not Found";
  case 500: return "Internal Server Error";
  default: return "Status";
  }
}

}  // namespace

QByteArray TestHttpServer::Request::Header(const QByteArray& name) const {
  for (const auto& header : headers) {
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second;
  }
  return QByteArray();
}

TestHttpServer::TestHttpServer(Handler handler, const QSslCertificate& certificate, const QSslKey& key)
    : mHandler(std::move(handler)), mTls(!certificate.isNull()) {
  if (mTls) {
    auto server = new QSslServer(this);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(tls);
    mServer = server;
  } else {
    mServer = new QTcpServer(this);
  }
  connect(mServer, &QTcpServer::pendingConnectionAvailable, this, &TestHttpServer::OnConnection);
  mServer->listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer() = default;

quint16 TestHttpServer::Port() const { return mServer->serverPort(); }

QString TestHttpServer::Url(const QString& path) const {
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(mTls ? "https" : "http").arg(Port()).arg(path);
}

void TestHttpServer::OnConnection() {
  while (QTcpSocket* socket = mServer->nextPendingConnection()) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void TestHttpServer::OnReadyRead(QTcpSocket* socket) {
  QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
  socket->setProperty("buffer", buffer);
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0 || socket->property("answered").toBool()) return;
  socket->setProperty("answered", true);

  const QList<QByteArray> lines = buffer.left(end).split('\n');
  Request request;
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
  }
  requests.append(request);

  const Response response = mHandler(request);
  if (response.neverAnswer) return;

  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status) + "\r\n";
  for (const auto& header : response.headers) out += header.first + ": " + header.second + "\r\n";
  if (!response.endless) {
    const qint64 length = response.announcedLength >= 0 ? response.announcedLength : response.body.size();
    out += "Content-Length: " + QByteArray::number(length) + "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  socket->write(out);
  if (request.method == "HEAD") {
    if (!response.holdAfterHead) socket->disconnectFromHost();
    return;
  }
  if (response.endless && !response.body.isEmpty()) {
    // Keep about 1 MiB queued; the client decides when it has had enough.
    const QByteArray chunk = response.body;
    const auto refill = [this, socket, chunk] {
      while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
        socket->write(chunk);
        bodyBytesSent += chunk.size();
      }
    };
    connect(socket, &QTcpSocket::bytesWritten, this, refill);
    refill();
    return;
  }
  socket->write(response.body);
  bodyBytesSent += response.body.size();
  socket->disconnectFromHost();
}
