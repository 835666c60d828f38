#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QAuthenticator;

namespace Tend {

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

// Value of the first header called `name` (any letter case); empty if none.
QByteArray HeaderValue(const HTTPHeaders& headers, const QByteArray& name);

// HTTP client that fetches "http" and "https" addresses alike. Before every
// request it switches TLS and the port by the address (or ForceSecure) and
// takes a user name and password written into the address out of it; they
// are given only in answer to the server's authentication challenge, and
// only over TLS. Redirects are never followed on their own; see
// GetRedirectAddress.
//
// Every body has a size limit: a synchronous Get stops reading past its
// `maxBytes`, an asynchronous download past MaxDownloadBytes. A time-out of
// 0 or less means kDefaultTimeoutSeconds, never "wait for ever".
class HTTPSSocket : public QObject {
  Q_OBJECT

 public:
  static constexpr int kDefaultTimeoutSeconds = 5;
  // Limits of the synchronous Get: the update packet (the default) and an
  // update's picture.
  static constexpr qint64 kMaxPacketBytes = 16 * 1024 * 1024;
  static constexpr qint64 kMaxPictureBytes = 8 * 1024 * 1024;
  // Default of MaxDownloadBytes: a download whose record gives no Size.
  static constexpr qint64 kMaxDownloadBytes = qint64(1024) * 1024 * 1024;
  // Error code of an asynchronous download stopped by MaxDownloadBytes.
  static constexpr int kErrorTooLarge = 900;

  explicit HTTPSSocket(QObject* parent = nullptr);
  ~HTTPSSocket() override;

  // Use TLS even for an address that does not start with "https://".
  bool ForceSecure = false;

  // Limit of the next asynchronous download, in bytes. A "Content-Length"
  // above it fails before anything is written; a body that grows past it is
  // stopped there. Set it to the record's Size when one is given.
  qint64 MaxDownloadBytes = kMaxDownloadBytes;

  // Synchronous GET: the response body, "" on failure or time-out, and ""
  // when the body is (or announces itself as) longer than `maxBytes`: then
  // BodyTooLarge() is true and reading stopped at the limit. The body of an
  // error status (404, 500...) is returned too; see HTTPStatusCode.
  QByteArray Get(const QString& address, int timeoutSeconds, qint64 maxBytes = kMaxPacketBytes);

  // True when the last request's body passed its limit.
  bool BodyTooLarge() const { return mBodyTooLarge; }

  // Synchronous request for the response headers; nullopt on failure.
  std::optional<HTTPHeaders> GetHeaders(const QString& address, int timeoutSeconds);

  // Asynchronous GET into a new file; reports through ReceivingProgressed,
  // FileReceived and Error. The file is created exclusively with owner-only
  // permissions (CreateFileExclusively): if anything exists at `filePath`,
  // a symbolic link included, Error is emitted and nothing is fetched. On
  // Error and on Disconnect the partial file is removed. A new download
  // stops the one still running.
  void Get(const QString& address, const QString& filePath);

  // Follows "Location" headers from `address` and returns the address
  // reached, trimmed. A relative location is resolved against the address it
  // came from. A limit of 0 or less stops after 20 hops. A chain that leads
  // from TLS to plain HTTP, or to a scheme other than http and https, fails:
  // the result is then "". A user name and password in `address` are kept
  // in the result only when it has the same scheme, host and port and is
  // fetched with TLS; otherwise the result carries none.
  virtual QString GetRedirectAddress(const QString& address, int timeoutSeconds, int redirectLimit);

  // Status code and headers of the last completed request (0 / empty when
  // no response arrived).
  int HTTPStatusCode() const { return mStatus; }
  HTTPHeaders ResponseHeaders() const { return mHeaders; }

  // TLS switch and port chosen for the last request.
  bool Secure() const { return mSecure; }
  int Port() const { return mPort; }

  // True while an asynchronous download runs.
  bool IsConnected() const;
  // Stops the asynchronous download without further events and removes its
  // partial file.
  void Disconnect();

  // The TLS settings (trusted certificates) that TLS requests start from.
  void SetSslConfiguration(const QSslConfiguration& configuration);

  // Called first on the server's authentication challenge over TLS;
  // returning true answers it with `name` and `password`. Without a handler
  // (or when it returns false) the credentials of the request's address are
  // given. A challenge over plain HTTP is never answered.
  using AuthenticationHandler =
      std::function<bool(const QString& realm, const HTTPHeaders& headers, QString& name, QString& password)>;
  void SetAuthenticationHandler(AuthenticationHandler handler) { mAuthenticationHandler = std::move(handler); }

 signals:
  // Bytes received so far and the announced total (-1 when unknown).
  void ReceivingProgressed(qint64 bytesReceived, qint64 totalBytes);
  // `url` carries no credentials.
  void FileReceived(const QString& url, int httpStatus, const Tend::HTTPHeaders& headers, const QString& filePath);
  // `code` is a QNetworkReply::NetworkError, or kErrorTooLarge.
  void Error(int code, const QString& message);

 private:
  // Prepares TLS, port and credentials for `address` and rewrites it without
  // its credentials; returns the URL to request.
  QUrl SetSecure(QString& address);
  QNetworkReply* Start(const QByteArray& verb, const QString& address);
  // Waits for `reply` up to the time-out; false when it did not finish.
  bool Wait(QNetworkReply* reply, int timeoutSeconds);
  void TakeResponse(QNetworkReply* reply);
  void OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator);
  void OnDownloadFinished();
  void OnDownloadData();
  void FailDownload(int code, const QString& message);
  QString Sanitized(const QString& text, const QUrl& url) const;
  // `reached` with the credentials of `original` put back, when it may carry
  // them (see GetRedirectAddress).
  QString WithOriginCredentials(const QString& original, const QString& reached) const;

  QNetworkAccessManager* mManager;
  QSslConfiguration mSslConfiguration;
  AuthenticationHandler mAuthenticationHandler;
  QString mUsername;
  QString mPassword;
  bool mSecure = false;
  int mPort = 80;
  int mStatus = 0;
  HTTPHeaders mHeaders;
  bool mBodyTooLarge = false;

  QPointer<QNetworkReply> mDownload;
  QFile* mDownloadFile = nullptr;
  QString mDownloadPath;
  qint64 mDownloadLimit = kMaxDownloadBytes;
  qint64 mDownloadWritten = 0;
  bool mDownloadWriteFailed = false;
};

}  // namespace Tend
