#include "HTTPSSocket.h"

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
const char* const kAuthAnswered = "tendAuthAnswered";

const QRegularExpression& CredentialsPattern() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(?:https?://)([^:/\x20@]+):([^:/\x20@]*)@(.*))"));
  return pattern;
}

const QRegularExpression& SchemePattern() {
  static const QRegularExpression pattern(QStringLiteral("^https?://"), QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

QString ResolveLocation(const QString& from, const QString& location) {
  const QUrl target(location);
  if (!target.isRelative()) return location;
  const QUrl base(from.trimmed());
  if (base.scheme().isEmpty()) return location;
  return base.resolved(target).toString();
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

void HTTPSSocket::SetSslConfiguration(const QSslConfiguration& configuration) {
  mSslConfiguration = configuration;
}

QUrl HTTPSSocket::SetSecure(QString& address) {
  mSecure = ForceSecure || address.trimmed().left(8).compare(QStringLiteral("https://"), Qt::CaseInsensitive) == 0;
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

  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  if (mSecure) {
    QSslConfiguration tls = mSslConfiguration;
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    request.setSslConfiguration(tls);
  }
  QNetworkReply* reply = mManager->sendCustomRequest(request, verb);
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
  if (timeoutSeconds > 0) timer.start(timeoutSeconds * 1000);
  loop.exec();
  if (reply->isFinished()) return true;
  reply->abort();
  return false;
}

void HTTPSSocket::TakeResponse(QNetworkReply* reply) {
  mStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  mHeaders = mStatus ? reply->rawHeaderPairs() : HTTPHeaders();
}

QByteArray HTTPSSocket::Get(const QString& address, int timeoutSeconds) {
  QNetworkReply* reply = Start(QByteArrayLiteral("GET"), address);
  QByteArray body;
  if (Wait(reply, timeoutSeconds)) {
    TakeResponse(reply);
    if (mStatus != 0) body = reply->readAll();
  }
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
  auto file = new QFile(filePath, this);
  if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    const QString message = file->errorString();
    delete file;
    emit Error(QNetworkReply::UnknownContentError, message);
    return;
  }
  mDownloadFile = file;
  QNetworkReply* reply = Start(QByteArrayLiteral("GET"), address);
  mDownload = reply;
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
    if (mDownloadFile) mDownloadFile->write(reply->readAll());
  });
  connect(reply, &QNetworkReply::downloadProgress, this, &HTTPSSocket::ReceivingProgressed);
  connect(reply, &QNetworkReply::finished, this, &HTTPSSocket::OnDownloadFinished);
}

void HTTPSSocket::OnDownloadFinished() {
  QNetworkReply* reply = mDownload;
  if (!reply) return;
  mDownload = nullptr;
  QFile* file = mDownloadFile;
  mDownloadFile = nullptr;

  file->write(reply->readAll());
  const bool written = file->flush() && file->error() == QFileDevice::NoError;
  const QString filePath = file->fileName();
  file->close();
  delete file;

  TakeResponse(reply);
  const QUrl url = reply->url();
  const QString message = Sanitized(reply->errorString(), url);
  const QNetworkReply::NetworkError error = reply->error();
  reply->deleteLater();

  if (mStatus == 0) {
    emit Error(error, message);
  } else if (!written) {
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
    mDownloadFile->close();
    delete mDownloadFile;
    mDownloadFile = nullptr;
  }
}

void HTTPSSocket::OnAuthenticationRequired(QNetworkReply* reply, QAuthenticator* authenticator) {
  // Answer once per request; a refused answer stands.
  if (reply->property(kAuthAnswered).toBool()) return;
  reply->setProperty(kAuthAnswered, true);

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
    current = ResolveLocation(current, location);
    if (++hops >= limit) break;
    YieldToEventLoop();
  }
  return current.trimmed();
}

}  // namespace Tend
