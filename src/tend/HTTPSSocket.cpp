#include "HTTPSSocket.h"

#include "FileUtils.h"
#include "Yield.h"

#include <QAuthenticator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

namespace Tend {

namespace {

constexpr int kUnlimitedRedirectCap = 20;
// Qt's own buffer per reply; the socket drains it as data arrives.
constexpr qint64 kReadBufferBytes = 256 * 1024;
const char* const kAuthAnswered = "tendAuthAnswered";

// The scheme in any letter case: "HTTP://user:pass@host" is read like
// "http://user:pass@host".
const QRegularExpression& CredentialsPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(?:https?://)([^:/\x20@]+):([^:/\x20@]*)@(.*))"),
                                          QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

const QRegularExpression& SchemePattern() {
  static const QRegularExpression pattern(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// `address` without a user name or password in it.
QString WithoutCredentials(const QString& address) {
  const QRegularExpressionMatch match = CredentialsPattern().match(address);
  QString text = address;
  if (match.hasMatch()) text = address.left(address.indexOf(u':') + 3) + match.captured(3);
  const QUrl url(text.trimmed());
  if (url.isValid() && !url.userInfo().isEmpty()) return url.toString(QUrl::RemoveUserInfo);
  return text;
}

QString ResolveLocation(const QString& from, const QString& location) {
  const QUrl target(location);
  if (!target.isRelative()) return WithoutCredentials(location);
  const QUrl base(WithoutCredentials(from).trimmed());
  if (base.scheme().isEmpty()) return location;
  return base.resolved(target).toString();
}

// True for an absolute address whose scheme is http or https (any letter
// case).
bool HasWebScheme(const QString& address) {
  const QString scheme = QUrl(address.trimmed()).scheme();
  return scheme.compare(QStringLiteral("http"), Qt::CaseInsensitive) == 0 ||
         scheme.compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0;
}

// Scheme, host and port of an address without credentials ("" for one that
// cannot be read); the port is the scheme's default when none is written.
QString OriginOf(const QString& address) {
  const QUrl url(address.trimmed());
  if (!url.isValid() || url.host().isEmpty()) return QString();
  const QString scheme = url.scheme().toLower();
  const int port = url.port(scheme == u"https" ? 443 : 80);
  return scheme + QStringLiteral("://") + url.host().toLower() + u':' + QString::number(port);
}

bool StartsWithHttps(const QString& address) {
  return address.trimmed().left(8).compare(QStringLiteral("https://"), Qt::CaseInsensitive) == 0;
}

int TimeoutOrDefault(int timeoutSeconds) {
  return timeoutSeconds > 0 ? timeoutSeconds : HTTPSSocket::kDefaultTimeoutSeconds;
}

qint64 AnnouncedLength(QNetworkReply* reply) {
  const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
  return length.isValid() ? length.toLongLong() : -1;
}

}  // namespace

QByteArray HeaderValue(const HTTPHeaders& headers, const QByteArray& name) {
  for (const auto& header : headers) {
    if (header.first.compare(name, Qt::CaseInsensitive) == 0) return header.second;
  }
  return QByteArray();
}

HTTPSSocket::HTTPSSocket(QObject* parent)
    : QObject(parent),
      mManager(new QNetworkAccessManager(this)),
      mSslConfiguration(QSslConfiguration::defaultConfiguration()) {
  connect(mManager, &QNetworkAccessManager::authenticationRequired, this, &HTTPSSocket::OnAuthenticationRequired);
}

HTTPSSocket::~HTTPSSocket() { Disconnect(); }

void HTTPSSocket::SetSslConfiguration(const QSslConfiguration& configuration) { mSslConfiguration = configuration; }

QUrl HTTPSSocket::SetSecure(QString& address) {
  mSecure = ForceSecure || StartsWithHttps(address);
  mPort = mSecure ? 443 : 80;

  const QRegularExpressionMatch match = CredentialsPattern().match(address);
  if (match.hasMatch()) {
    mUsername = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    mPassword = QUrl::fromPercentEncoding(match.captured(2).toUtf8());
    address = match.captured(3);
  } else {
    mUsername.clear();
    mPassword.clear();
  }

  QString rest = address.trimmed();
  rest.remove(SchemePattern());
  QUrl url((mSecure ? QStringLiteral("https://") : QStringLiteral("http://")) + rest);
  // Credentials travel only through the challenge answer, never in the URL.
  url.setUserInfo(QString());
  // An explicit port in the address wins over the default one.
  if (url.port() > 0) mPort = url.port();
  return url;
}

QNetworkReply* HTTPSSocket::Start(const QByteArray& verb, const QString& address) {
  QString target = address;
  const QUrl url = SetSecure(target);

  // Every request starts from scratch: no credentials or connections of an
  // earlier request are reused.
  mManager->clearAccessCache();
  mStatus = 0;
  mHeaders.clear();
  mBodyTooLarge = false;

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  if (mSecure) {
    QSslConfiguration tls = mSslConfiguration;
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
  }
  // HEAD goes out as a real HEAD request: sent as a custom verb, Qt waits
  // for a body of the announced length, which never comes, until the
  // time-out ends the wait.
  QNetworkReply* reply = verb == "HEAD"  ? mManager->head(request)
                         : verb == "GET" ? mManager->get(request)
                                         : mManager->sendCustomRequest(request, verb);
  reply->setReadBufferSize(kReadBufferBytes);
  reply->setProperty(kAuthAnswered, false);
  return reply;
}

bool HTTPSSocket::Wait(QNetworkReply* reply, int timeoutSeconds) {
  if (reply->isFinished()) return true;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(TimeoutOrDefault(timeoutSeconds) * 1000);
  loop.exec();
  if (reply->isFinished()) return true;
  reply->abort();
  return false;
}

void HTTPSSocket::TakeResponse(QNetworkReply* reply) {
  mStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  mHeaders = mStatus ? reply->rawHeaderPairs() : HTTPHeaders();
}

QByteArray HTTPSSocket::Get(const QString& address, int timeoutSeconds, qint64 maxBytes) {
  QNetworkReply* reply = Start(QByteArrayLiteral("GET"), address);
  QByteArray body;
  bool tooLarge = false;
  // Reads as data arrives, so that no more than the limit (and Qt's small
  // read buffer) is ever held; a longer body is abandoned at the limit.
  const auto take = [&] {
    if (tooLarge) return;
    if (AnnouncedLength(reply) > maxBytes || body.size() + reply->bytesAvailable() > maxBytes) {
      tooLarge = true;
      reply->abort();
      return;
    }
    body += reply->readAll();
  };
  connect(reply, &QNetworkReply::metaDataChanged, this, take);
  connect(reply, &QNetworkReply::readyRead, this, take);
  if (Wait(reply, timeoutSeconds)) {
    take();
    TakeResponse(reply);
    if (mStatus == 0 || tooLarge) body.clear();
  } else {
    body.clear();
  }
  mBodyTooLarge = tooLarge;
  // Finished and not inside one of its own signals: safe to delete now, so
  // replies do not pile up when no event loop runs.
  delete reply;
  return body;
}

std::optional<HTTPHeaders> HTTPSSocket::GetHeaders(const QString& address, int timeoutSeconds) {
  QNetworkReply* reply = Start(QByteArrayLiteral("HEAD"), address);
  std::optional<HTTPHeaders> headers;
  if (Wait(reply, timeoutSeconds)) {
    TakeResponse(reply);
    if (mStatus != 0) headers = mHeaders;
  }
  delete reply;
  return headers;
}

void HTTPSSocket::Get(const QString& address, const QString& filePath) {
  Disconnect();
  auto file = new QFile(this);
  QString error;
  if (!CreateFileExclusively(filePath, *file, &error)) {
    delete file;
    emit Error(QNetworkReply::UnknownContentError, error);
    return;
  }
  mDownloadFile = file;
  mDownloadPath = filePath;
  mDownloadLimit = MaxDownloadBytes;
  mDownloadWritten = 0;
  mDownloadWriteFailed = false;
  QNetworkReply* reply = Start(QByteArrayLiteral("GET"), address);
  mDownload = reply;
  connect(reply, &QNetworkReply::metaDataChanged, this, &HTTPSSocket::OnDownloadData);
  connect(reply, &QNetworkReply::readyRead, this, &HTTPSSocket::OnDownloadData);
  connect(reply, &QNetworkReply::downloadProgress, this, &HTTPSSocket::ReceivingProgressed);
  connect(reply, &QNetworkReply::finished, this, &HTTPSSocket::OnDownloadFinished);
}

void HTTPSSocket::OnDownloadData() {
  QNetworkReply* reply = mDownload;
  if (!reply || !mDownloadFile) return;
  if (AnnouncedLength(reply) > mDownloadLimit || mDownloadWritten + reply->bytesAvailable() > mDownloadLimit) {
    FailDownload(kErrorTooLarge, QStringLiteral("The download is larger than expected."));
    return;
  }
  const QByteArray chunk = reply->readAll();
  if (chunk.isEmpty()) return;
  if (mDownloadFile->write(chunk) != chunk.size()) mDownloadWriteFailed = true;
  mDownloadWritten += chunk.size();
}

void HTTPSSocket::FailDownload(int code, const QString& message) {
  Disconnect();
  emit Error(code, message);
}

void HTTPSSocket::OnDownloadFinished() {
  QNetworkReply* reply = mDownload;
  if (!reply) return;
  OnDownloadData();
  if (!mDownload) return;  // stopped at the limit

  mDownload = nullptr;
  QFile* file = mDownloadFile;
  mDownloadFile = nullptr;
  const bool written = !mDownloadWriteFailed && file->flush() && file->error() == QFileDevice::NoError;
  const QString filePath = mDownloadPath;
  file->close();
  delete file;

  TakeResponse(reply);
  const QUrl url = reply->url();
  const QString message = Sanitized(reply->errorString(), url);
  const QNetworkReply::NetworkError error = reply->error();
  reply->deleteLater();

  if (mStatus == 0) {
    QFile::remove(filePath);
    emit Error(error, message);
  } else if (!written) {
    QFile::remove(filePath);
    emit Error(QNetworkReply::UnknownContentError, QStringLiteral("The download could not be written."));
  } else {
    emit FileReceived(url.toString(QUrl::RemoveUserInfo), mStatus, mHeaders, filePath);
  }
}

bool HTTPSSocket::IsConnected() const { return !mDownload.isNull(); }

void HTTPSSocket::Disconnect() {
  if (QNetworkReply* reply = mDownload) {
    mDownload = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
  }
  if (mDownloadFile) {
    const QString partial = mDownloadPath;
    mDownloadFile->close();
    delete mDownloadFile;
    mDownloadFile = nullptr;
    QFile::remove(partial);
  }
}

void HTTPSSocket::OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator) {
  // Answer once per request; a refused answer stands. Credentials are never
  // sent where anyone on the way could read them.
  if (reply->property(kAuthAnswered).toBool()) return;
  reply->setProperty(kAuthAnswered, true);
  if (!mSecure || reply->url().scheme() != u"https") return;

  if (mAuthenticationHandler) {
    QString name;
    QString password;
    if (mAuthenticationHandler(authenticator->realm(), reply->rawHeaderPairs(), name, password)) {
      authenticator->setUser(name);
      authenticator->setPassword(password);
      return;
    }
  }
  if (!mUsername.isEmpty()) {
    authenticator->setUser(mUsername);
    authenticator->setPassword(mPassword);
  }
}

QString HTTPSSocket::Sanitized(const QString& text, const QUrl& url) const {
  QString result = text;
  if (!url.userInfo().isEmpty()) {
    result.replace(url.toString(), url.toString(QUrl::RemoveUserInfo));
    result.replace(url.userInfo(QUrl::FullyEncoded), QString());
    result.replace(url.userInfo(QUrl::FullyDecoded), QString());
  }
  return result;
}

QString HTTPSSocket::GetRedirectAddress(const QString& address, int timeoutSeconds, int redirectLimit) {
  if (address.isEmpty()) return address;
  const int limit = redirectLimit >= 1 ? redirectLimit : kUnlimitedRedirectCap;
  QString current = address;
  int hops = 0;
  while (true) {
    const std::optional<HTTPHeaders> headers = GetHeaders(current, timeoutSeconds);
    if (!headers) break;
    const QString location = QString::fromUtf8(HeaderValue(*headers, QByteArrayLiteral("Location"))).trimmed();
    if (location.isEmpty()) break;
    const bool wasSecure = mSecure;
    current = ResolveLocation(current, location);
    // Only http and https are followed: "file:///etc/passwd" or "ftp://..."
    // would otherwise be requested as a web address on a host called "file".
    if (!HasWebScheme(current)) return QString();
    // Once on TLS, a chain may not fall back to plain HTTP.
    if (wasSecure && !ForceSecure && !StartsWithHttps(current)) return QString();
    if (++hops >= limit) break;
    YieldToEventLoop();
  }
  return WithOriginCredentials(address, WithoutCredentials(current.trimmed()));
}

QString HTTPSSocket::WithOriginCredentials(const QString& original, const QString& reached) const {
  // The user name and password of the original address go on to the address
  // reached, so that the request that follows can answer the same
  // challenge: stripping them made every protected download fail. They stay
  // behind when a redirect leads to another scheme, host or port (that
  // server was never meant to see them) and whenever the address reached
  // would be fetched without TLS.
  const QRegularExpressionMatch match = CredentialsPattern().match(original);
  if (!match.hasMatch()) return reached;
  const QString origin = OriginOf(WithoutCredentials(original));
  if (origin.isEmpty() || origin != OriginOf(reached)) return reached;
  if (!ForceSecure && !StartsWithHttps(reached)) return reached;
  const qsizetype afterScheme = reached.indexOf(QStringLiteral("://"));
  if (afterScheme < 0) return reached;
  return reached.left(afterScheme + 3) + match.captured(1) + u':' + match.captured(2) + u'@' +
         reached.mid(afterScheme + 3);
}

}  // namespace Tend
