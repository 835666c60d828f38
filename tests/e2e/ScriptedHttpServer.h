#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A plain HTTP/1.1 server on 127.0.0.1 whose answers can misbehave the way
// a hostile or broken update server does: stop sending after some bytes, or
// send one byte at a time. One request per connection.
class ScriptedHttpServer : public QObject {
  Q_OBJECT

 public:
  struct Reply {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Bytes of the body sent before going silent; -1 sends all of it.
    qint64 stallAfter = -1;
    // Milliseconds between single bytes of the body; 0 sends at once.
    int dripIntervalMs = 0;
    // Announce the body's length; without it the body ends with the
    // connection.
    bool sendLength = true;
  };
  using Handler = std::function<Reply(const QByteArray& method, const QByteArray& path)>;

  explicit ScriptedHttpServer(Handler handler, QObject* parent = nullptr);
  ~ScriptedHttpServer() override;

  QString Url(const QString& path) const;
  // "METHOD path" of every request, in order.
  QStringList requests;

 private:
  void OnConnection();
  void OnReadyRead(QTcpSocket* socket);

  Handler mHandler;
  QTcpServer* mServer;
};
