#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for the tests, plain or TLS. Every
// request is answered by a handler, one request per connection.
class TestHttpServer : public QObject {
  Q_OBJECT

 public:
  struct Request {
    QByteArray method;
    QByteArray path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray Header(const QByteArray& name) const;
  };

  struct Response {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool neverAnswer = false;  // keep the connection open without a word
    // Send `body` over and over after the headers, without Content-Length,
    // until the client goes away.
    bool endless = false;
    // Content-Length to announce instead of the body's size (-1: the size).
    qint64 announcedLength = -1;
    // After the headers of a HEAD answer, keep the connection open (as a
    // server that keeps connections alive does) instead of closing it.
    bool holdAfterHead = false;
  };

  using Handler = std::function<Response(const Request&)>;

  // Plain HTTP when `certificate` is null.
  explicit TestHttpServer(Handler handler, const QSslCertificate& certificate = QSslCertificate(),
                          const QSslKey& key = QSslKey());
  ~TestHttpServer() override;

  quint16 Port() const;
  // "http://127.0.0.1:<port>" + path (or "https://..." for a TLS server).
  QString Url(const QString& path) const;

  QList<Request> requests;
  // Body bytes handed to the sockets so far.
  qint64 bodyBytesSent = 0;

 private:
  void OnConnection();
  void OnReadyRead(QTcpSocket* socket);

  Handler mHandler;
  bool mTls;
  QTcpServer* mServer;
};
