#include "HTTPSSocket.h"
#include "TestCertificate.h"
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using Tend::HTTPSSocket;
using Response = TestHttpServer::Response;
using Request = TestHttpServer::Request;

QSslConfiguration TrustingTestCertificate(const TestCertificate& cert) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates({cert.certificate});
  return tls;
}

Response Body(const QByteArray& body) {
  Response response;
  response.body = body;
  return response;
}

// A port on 127.0.0.1 where nothing listens.
quint16 ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

TEST(HTTPSSocket, PlainGetReturnsBodyStatusAndHeaders) {
  TestHttpServer server([](const Request& request) {
    Response response = Body("hello " + request.path);
    response.headers = {{"X-Tend", "yes"}};
    if (request.path == "/missing") response.status = 404;
    return response;
  });
  HTTPSSocket socket;
  EXPECT_EQ(socket.Get(server.Url("/a"), 5), "hello /a");
  EXPECT_EQ(socket.HTTPStatusCode(), 200);
  EXPECT_EQ(Tend::HeaderValue(socket.ResponseHeaders(), "x-tend"), "yes");
  EXPECT_FALSE(socket.Secure());
  EXPECT_EQ(socket.Port(), server.Port());  // the address's own port wins

  // The body of an error status is returned; the status tells the rest.
  EXPECT_EQ(socket.Get(server.Url("/missing"), 5), "hello /missing");
  EXPECT_EQ(socket.HTTPStatusCode(), 404);

  const auto headers = socket.GetHeaders(server.Url("/h"), 5);
  ASSERT_TRUE(headers);
  EXPECT_EQ(Tend::HeaderValue(*headers, "Content-Length"), "8");
  EXPECT_EQ(server.requests.last().method, "HEAD");
}

TEST(HTTPSSocket, SchemeAndForceSecureChooseTlsAndDefaultPort) {
  HTTPSSocket socket;
  socket.Get("HTTPS://127.0.0.1/x", 2);  // nothing listens on 443 here; only the choice matters
  EXPECT_TRUE(socket.Secure());
  EXPECT_EQ(socket.Port(), 443);
  socket.Get("  http://127.0.0.1/x", 2);
  EXPECT_FALSE(socket.Secure());
  EXPECT_EQ(socket.Port(), 80);
  socket.ForceSecure = true;
  socket.Get("http://127.0.0.1/x", 2);
  EXPECT_TRUE(socket.Secure());
  EXPECT_EQ(socket.Port(), 443);
}

TEST(HTTPSSocket, FailureReturnsEmptyBody) {
  HTTPSSocket socket;
  EXPECT_EQ(socket.Get(QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort()), 5), "");
  EXPECT_EQ(socket.HTTPStatusCode(), 0);
  EXPECT_FALSE(socket.GetHeaders(QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort()), 5));
}

TEST(HTTPSSocket, ServerThatNeverAnswersEndsWithTimeOut) {
  TestHttpServer server([](const Request&) {
    Response response;
    response.neverAnswer = true;
    return response;
  });
  HTTPSSocket socket;
  EXPECT_EQ(socket.Get(server.Url("/slow"), 1), "");
  EXPECT_EQ(socket.HTTPStatusCode(), 0);
  EXPECT_EQ(server.requests.size(), 1);
}

TEST(HTTPSSocket, HttpsAddressFetchedOverTls) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer server([](const Request&) { return Body("secret packet"); }, cert.certificate, cert.key);

  HTTPSSocket socket;
  socket.SetSslConfiguration(TrustingTestCertificate(cert));
  EXPECT_EQ(socket.Get(server.Url("/p"), 5), "secret packet");
  EXPECT_TRUE(socket.Secure());
  EXPECT_EQ(socket.Port(), server.Port());

  // ForceSecure turns an http address into a TLS request.
  socket.ForceSecure = true;
  EXPECT_EQ(socket.Get(QStringLiteral("http://127.0.0.1:%1/p").arg(server.Port()), 5), "secret packet");

  // A socket that does not trust the test certificate refuses the peer.
  HTTPSSocket untrusting;
  EXPECT_EQ(untrusting.Get(server.Url("/p"), 5), "");
  EXPECT_EQ(untrusting.HTTPStatusCode(), 0);
}

// Answers 200 only to Basic credentials "us@er:p:ss" (or "user:" for /empty).
Response Protected(const Request& request) {
  const QByteArray expected = request.path == "/empty" ? "user:" : "us@er:p:ss";
  if (request.Header("Authorization") == "Basic " + expected.toBase64()) return Body("welcome");
  Response response = Body("denied");
  response.status = 401;
  response.headers = {{"WWW-Authenticate", "Basic realm=\"tend\""}};
  return response;
}

TEST(HTTPSSocket, CredentialsGivenOnlyOnChallengeAndClearedByNextRequest) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer server(Protected, cert.certificate, cert.key);
  HTTPSSocket socket;
  socket.SetSslConfiguration(TrustingTestCertificate(cert));
  const QString port = QString::number(server.Port());

  EXPECT_EQ(socket.Get("https://us%40er:p%3Ass@127.0.0.1:" + port + "/auth", 5), "welcome");
  ASSERT_EQ(server.requests.size(), 2);
  EXPECT_EQ(server.requests[0].Header("Authorization"), "");  // not sent before the challenge
  EXPECT_EQ(server.requests[0].path, "/auth");

  EXPECT_EQ(socket.Get("HTTPS://user:@127.0.0.1:" + port + "/empty", 5), "welcome");

  // The next request carries no credentials: the challenge gets no answer.
  const qsizetype before = server.requests.size();
  socket.Get("https://127.0.0.1:" + port + "/auth", 5);
  EXPECT_EQ(socket.HTTPStatusCode(), 401);
  for (qsizetype i = before; i < server.requests.size(); ++i) {
    EXPECT_EQ(server.requests[i].Header("Authorization"), "");
  }

  // Wrong credentials are tried once, not over and over.
  const qsizetype beforeWrong = server.requests.size();
  socket.Get("https://us%40er:wrong@127.0.0.1:" + port + "/auth", 5);
  EXPECT_EQ(socket.HTTPStatusCode(), 401);
  EXPECT_EQ(server.requests.size() - beforeWrong, 2);
}

TEST(HTTPSSocket, CredentialsNeverSentOverPlainHttp) {
  TestHttpServer server(Protected);
  HTTPSSocket socket;
  bool handlerAsked = false;
  socket.SetAuthenticationHandler([&](const QString&, const Tend::HTTPHeaders&, QString& name, QString& pw) {
    handlerAsked = true;
    name = "us@er";
    pw = "p:ss";
    return true;
  });
  const QString port = QString::number(server.Port());
  // The scheme's letter case does not matter: the credentials are taken out
  // of the address either way and the challenge over plain HTTP goes
  // unanswered.
  for (const QString scheme : {"http", "HTTP", "Http"}) {
    server.requests.clear();
    EXPECT_EQ(socket.Get(scheme + "://us%40er:p%3Ass@127.0.0.1:" + port + "/auth", 5), "denied")
        << scheme.toStdString();
    EXPECT_EQ(socket.HTTPStatusCode(), 401);
    EXPECT_FALSE(socket.Secure());
    ASSERT_EQ(server.requests.size(), 1);
    EXPECT_EQ(server.requests[0].Header("Authorization"), "");
    EXPECT_EQ(server.requests[0].path, "/auth");
  }
  // A user name without a password is not sent along in the address either.
  server.requests.clear();
  socket.Get("http://alice@127.0.0.1:" + port + "/auth", 5);
  ASSERT_EQ(server.requests.size(), 1);
  EXPECT_EQ(server.requests[0].Header("Authorization"), "");
  EXPECT_FALSE(handlerAsked);
}

TEST(HTTPSSocket, AuthenticationHandlerAnswersFirst) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer server(Protected, cert.certificate, cert.key);
  HTTPSSocket socket;
  socket.SetSslConfiguration(TrustingTestCertificate(cert));
  QString seenRealm;
  socket.SetAuthenticationHandler([&](const QString& realm, const Tend::HTTPHeaders&, QString& name, QString& pw) {
    seenRealm = realm;
    name = "us@er";
    pw = "p:ss";
    return true;
  });
  EXPECT_EQ(socket.Get("https://nobody:nothing@127.0.0.1:" + QString::number(server.Port()) + "/auth", 5), "welcome");
  EXPECT_EQ(seenRealm, "tend");
}

TEST(HTTPSSocket, RedirectsAreFollowedByHeaders) {
  TestHttpServer other([](const Request&) { return Body("end"); });
  TestHttpServer server([&](const Request& request) {
    Response response;
    response.status = 302;
    if (request.path == "/absolute") {
      response.headers = {{"Location", other.Url("/final").toUtf8()}};
    } else if (request.path == "/relative") {
      response.headers = {{"Location", "next/step?x=1"}};
    } else if (request.path.startsWith("/loop")) {
      response.headers = {{"Location", "/loop" + QByteArray::number(request.path.mid(5).toInt() + 1)}};
    } else {
      response.status = 200;
    }
    return response;
  });
  HTTPSSocket socket;

  EXPECT_EQ(socket.GetRedirectAddress(" " + server.Url("/absolute") + " ", 5, 5), other.Url("/final"));
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/relative"), 5, 5), server.Url("/next/step?x=1"));
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/plain"), 5, 5), server.Url("/plain"));

  server.requests.clear();
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/loop0"), 5, 2), server.Url("/loop2"));
  EXPECT_EQ(server.requests.size(), 2);

  server.requests.clear();
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/loop0"), 5, 0), server.Url("/loop20"));
  EXPECT_EQ(server.requests.size(), 20);

  EXPECT_EQ(socket.GetRedirectAddress("", 5, 5), "");
  const QString dead = QStringLiteral("http://127.0.0.1:%1/x").arg(ClosedPort());
  EXPECT_EQ(socket.GetRedirectAddress(dead, 5, 5), dead);
}

TEST(HTTPSSocket, RedirectNeverLeavesTlsNorReturnsCredentials) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer plain([](const Request&) { return Body("plain"); });
  TestHttpServer server(
      [&](const Request& request) {
        Response response;
        response.status = 302;
        if (request.path == "/to-http") {
          response.headers = {{"Location", plain.Url("/packet").toUtf8()}};
        } else if (request.path == "/to-HTTP") {
          response.headers = {{"Location", plain.Url("/packet").replace("http://", "HTTP://").toUtf8()}};
        } else if (request.path == "/relative") {
          response.headers = {{"Location", "/final"}};
        } else if (request.path == "/to-credentials") {
          response.headers = {{"Location", "https://bob:pw@127.0.0.1:9/x"}};
        } else {
          response.status = 200;
        }
        return response;
      },
      cert.certificate, cert.key);
  HTTPSSocket socket;
  socket.SetSslConfiguration(TrustingTestCertificate(cert));
  const QString port = QString::number(server.Port());

  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/to-http"), 5, 5), "");
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/to-HTTP"), 5, 5), "");
  EXPECT_TRUE(plain.requests.isEmpty());

  // Credentials of the address stay with it on the same server; a Location
  // never brings any of its own.
  EXPECT_EQ(socket.GetRedirectAddress("https://alice:s3cret@127.0.0.1:" + port + "/relative", 5, 5),
            "https://alice:s3cret@127.0.0.1:" + port + "/final");
  EXPECT_EQ(socket.GetRedirectAddress("HTTPS://alice:s3cret@127.0.0.1:" + port + "/plain", 5, 5),
            "HTTPS://alice:s3cret@127.0.0.1:" + port + "/plain");
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/to-credentials"), 5, 1), "https://127.0.0.1:9/x");

  // From plain HTTP up to TLS is fine, and with ForceSecure nothing is plain.
  TestHttpServer upgrade([&](const Request&) {
    Response response;
    response.status = 301;
    response.headers = {{"Location", server.Url("/done").toUtf8()}};
    return response;
  });
  EXPECT_EQ(socket.GetRedirectAddress(upgrade.Url("/start"), 5, 5), server.Url("/done"));
  socket.ForceSecure = true;
  EXPECT_EQ(socket.GetRedirectAddress(server.Url("/to-http"), 5, 1), plain.Url("/packet"));
}

// A protected download: the credentials of its address must reach the GET
// that follows the redirect check, and only on the same server over TLS.
TEST(HTTPSSocket, CredentialsFollowTheAddressOnItsOwnServerOnly) {
  const TestCertificate cert = TestCertificate::Make();
  TestHttpServer other(Protected, cert.certificate, cert.key);
  TestHttpServer plain(Protected);
  TestHttpServer server(
      [&](const Request& request) {
        Response response;
        response.status = 302;
        if (request.path == "/moved") {
          response.headers = {{"Location", "/auth"}};
        } else if (request.path == "/away") {
          response.headers = {{"Location", other.Url("/auth").toUtf8()}};
        } else {
          return Protected(request);
        }
        return response;
      },
      cert.certificate, cert.key);
  HTTPSSocket socket;
  socket.SetSslConfiguration(TrustingTestCertificate(cert));
  const QString withCredentials = "https://us%40er:p%3Ass@127.0.0.1:" + QString::number(server.Port());

  // No redirect, and a redirect on the same server: the GET is let in.
  for (const QString path : {"/auth", "/moved"}) {
    const QString resolved = socket.GetRedirectAddress(withCredentials + path, 5, 5);
    EXPECT_EQ(resolved, withCredentials + "/auth") << path.toStdString();
    EXPECT_EQ(socket.Get(resolved, 5), "welcome") << path.toStdString();
  }

  // Another server is never given them.
  EXPECT_EQ(socket.GetRedirectAddress(withCredentials + "/away", 5, 5), other.Url("/auth"));
  socket.Get(other.Url("/auth"), 5);
  EXPECT_EQ(socket.HTTPStatusCode(), 401);
  for (const Request& request : other.requests) EXPECT_EQ(request.Header("Authorization"), "");

  // Nor a plain HTTP address, where anyone on the way could read them.
  const QString plainWithCredentials = "http://us%40er:p%3Ass@127.0.0.1:" + QString::number(plain.Port());
  EXPECT_EQ(socket.GetRedirectAddress(plainWithCredentials + "/auth", 5, 5), plain.Url("/auth"));
  for (const Request& request : plain.requests) EXPECT_EQ(request.Header("Authorization"), "");
}

TEST(HTTPSSocket, RedirectToAnotherSchemeEndsTheChain) {
  TestHttpServer server([](const Request& request) {
    Response response;
    response.status = 302;
    response.headers = {{"Location", request.path.mid(1)}};
    return response;
  });
  HTTPSSocket socket;
  for (const QString location : {"file:///etc/passwd", "FILE:/etc/passwd", "ftp://127.0.0.1/x.zip",
                                 "javascript:alert(1)", "data:text/plain,x"}) {
    server.requests.clear();
    EXPECT_EQ(socket.GetRedirectAddress(server.Url("/" + location), 5, 5), "") << location.toStdString();
    EXPECT_EQ(server.requests.size(), 1) << location.toStdString();
  }
}

TEST(HTTPSSocket, HeadersComeWithoutWaitingForABody) {
  // A server that keeps the connection open after a HEAD answer announcing a
  // length: a HEAD sent as a custom request waits for that body until the
  // time-out and then has no headers.
  TestHttpServer server([](const Request&) {
    Response response;
    response.announcedLength = 4096;
    response.holdAfterHead = true;
    response.headers = {{"Location", "/elsewhere"}};
    return response;
  });
  HTTPSSocket socket;
  const auto headers = socket.GetHeaders(server.Url("/archive.zip"), 10);
  ASSERT_TRUE(headers);
  EXPECT_EQ(Tend::HeaderValue(*headers, "Location"), "/elsewhere");
  EXPECT_EQ(server.requests.value(0).method, "HEAD");
}

TEST(HTTPSSocket, SynchronousBodyStopsAtItsLimit) {
  TestHttpServer server([](const Request& request) {
    Response response;
    if (request.path == "/endless") {
      response.endless = true;
      response.body = QByteArray(64 * 1024, 'x');
    } else if (request.path == "/announced") {
      response.announcedLength = HTTPSSocket::kMaxPacketBytes + 1;
      response.body = "short";
    } else {
      response.body = QByteArray(int(request.path.mid(1).toLongLong()), 'y');
    }
    return response;
  });
  HTTPSSocket socket;
  EXPECT_EQ(socket.Get(server.Url("/endless"), 30), "");
  EXPECT_TRUE(socket.BodyTooLarge());
  // Reading stopped near the limit, not at the end of the stream.
  EXPECT_LT(server.bodyBytesSent, 4 * HTTPSSocket::kMaxPacketBytes);

  EXPECT_EQ(socket.Get(server.Url("/announced"), 5), "");
  EXPECT_TRUE(socket.BodyTooLarge());

  // Exactly at the limit is fine; one byte more is not.
  EXPECT_EQ(socket.Get(server.Url("/1000"), 5, 1000).size(), 1000);
  EXPECT_FALSE(socket.BodyTooLarge());
  EXPECT_EQ(socket.Get(server.Url("/1001"), 5, 1000), "");
  EXPECT_TRUE(socket.BodyTooLarge());
  EXPECT_EQ(socket.Get(server.Url("/10"), 5).size(), 10);
  EXPECT_FALSE(socket.BodyTooLarge());
}

TEST(HTTPSSocket, TimeOutOfZeroMeansTheDefault) {
  TestHttpServer server([](const Request&) {
    Response response;
    response.neverAnswer = true;
    return response;
  });
  HTTPSSocket socket;
  // Both end (rather than waiting for ever) after about the default time-out
  // (the timer may fire a little early).
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(socket.Get(server.Url("/slow"), 0), "");
  EXPECT_GE(clock.restart(), HTTPSSocket::kDefaultTimeoutSeconds * 1000 * 8 / 10);
  EXPECT_FALSE(socket.GetHeaders(server.Url("/slow"), -1));
  EXPECT_GE(clock.elapsed(), HTTPSSocket::kDefaultTimeoutSeconds * 1000 * 8 / 10);
}

TEST(HTTPSSocket, DownloadFileIsCreatedExclusively) {
  TestHttpServer server([](const Request&) { return Body("new"); });
  QTemporaryDir dir;
  HTTPSSocket socket;
  QSignalSpy errors(&socket, &HTTPSSocket::Error);

  const QString existing = dir.filePath("existing.zip");
  {
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
  socket.Get(server.Url("/a.zip"), existing);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_FALSE(socket.IsConnected());

  const QString target = dir.filePath("elsewhere");
  const QString link = dir.filePath("link.zip");
  ASSERT_TRUE(QFile::link(target, link));
  socket.Get(server.Url("/a.zip"), link);
  ASSERT_EQ(errors.size(), 2);
  EXPECT_FALSE(QFileInfo::exists(target));
  EXPECT_TRUE(server.requests.isEmpty());

  QFile kept(existing);
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "old");
}

TEST(HTTPSSocket, DownloadStopsPastItsLimitAndLeavesNoFile) {
  TestHttpServer server([](const Request& request) {
    Response response;
    if (request.path == "/endless.zip") {
      response.endless = true;
      response.body = QByteArray(64 * 1024, 'x');
    } else if (request.path == "/announced.zip") {
      response.announcedLength = 1000000;
      response.body = "short";
    } else {
      response.body = QByteArray(5000, 'z');
    }
    return response;
  });
  QTemporaryDir dir;
  struct Case {
    const char* path;
    qint64 limit;
    bool fails;
  };
  const Case cases[] = {
      {"/endless.zip", 3000000, true},
      {"/announced.zip", 999999, true},
      {"/exact.zip", 5000, false},
      {"/over.zip", 4999, true},
  };
  for (const Case& c : cases) {
    HTTPSSocket socket;
    socket.MaxDownloadBytes = c.limit;
    QSignalSpy received(&socket, &HTTPSSocket::FileReceived);
    QSignalSpy errors(&socket, &HTTPSSocket::Error);
    const QString file = dir.filePath(QString::fromLatin1(c.path).mid(1));
    socket.Get(server.Url(c.path), file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty() || !errors.isEmpty(); }, 20000)) << c.path;
    if (c.fails) {
      ASSERT_EQ(errors.size(), 1) << c.path;
      EXPECT_EQ(errors.first()[0].toInt(), HTTPSSocket::kErrorTooLarge) << c.path;
      EXPECT_FALSE(QFileInfo::exists(file)) << c.path;
    } else {
      ASSERT_EQ(received.size(), 1) << c.path;
      EXPECT_EQ(QFileInfo(file).size(), 5000);
    }
  }
  EXPECT_LT(server.bodyBytesSent, 20 * 1000 * 1000);
}

TEST(HTTPSSocket, AsynchronousDownloadIntoFile) {
  const QByteArray payload(300000, 'z');
  TestHttpServer server([&](const Request&) { return Body(payload); });
  QTemporaryDir dir;
  const QString file = dir.filePath("archive.zip");

  HTTPSSocket socket;
  QSignalSpy progress(&socket, &HTTPSSocket::ReceivingProgressed);
  QSignalSpy received(&socket, &HTTPSSocket::FileReceived);
  QSignalSpy errors(&socket, &HTTPSSocket::Error);
  socket.Get("http://user:pw@127.0.0.1:" + QString::number(server.Port()) + "/a.zip", file);
  EXPECT_TRUE(socket.IsConnected());
  ASSERT_TRUE(received.wait(10000));
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_TRUE(errors.isEmpty());
  EXPECT_FALSE(progress.isEmpty());
  const QList<QVariant> args = received.takeFirst();
  EXPECT_EQ(args[0].toString(), server.Url("/a.zip"));  // no credentials in the reported address
  EXPECT_EQ(args[1].toInt(), 200);
  EXPECT_EQ(args[3].toString(), file);
  QFile saved(file);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), payload);
}

TEST(HTTPSSocket, AsynchronousErrorKeepsCredentialsOut) {
  QTemporaryDir dir;
  HTTPSSocket socket;
  QSignalSpy errors(&socket, &HTTPSSocket::Error);
  socket.Get(QStringLiteral("http://admin:s3cr3t@127.0.0.1:%1/a.zip").arg(ClosedPort()), dir.filePath("a.zip"));
  ASSERT_TRUE(errors.wait(10000));
  const QString message = errors.takeFirst()[1].toString();
  EXPECT_FALSE(message.isEmpty());
  EXPECT_FALSE(message.contains("s3cr3t"));
  EXPECT_FALSE(message.contains("admin"));
}

}  // namespace

namespace {

TEST(HTTPSSocket, DisconnectStopsDownloadWithoutEvents) {
  TestHttpServer server([](const Request&) {
    Response response;
    response.neverAnswer = true;
    return response;
  });
  QTemporaryDir dir;
  HTTPSSocket socket;
  QSignalSpy received(&socket, &HTTPSSocket::FileReceived);
  QSignalSpy errors(&socket, &HTTPSSocket::Error);
  socket.Get(server.Url("/slow.zip"), dir.filePath("slow.zip"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 5000));
  EXPECT_TRUE(socket.IsConnected());
  socket.Disconnect();
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("slow.zip")));  // no partial file left
  QTest::qWait(200);
  EXPECT_TRUE(received.isEmpty());
  EXPECT_TRUE(errors.isEmpty());
}

}  // namespace
