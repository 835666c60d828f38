#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A self-signed certificate for 127.0.0.1, made at test time and trusted by
// nothing but the tests that pass it as their only CA.
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;

  // A new key and certificate. Kept by the test that needs them: Qt's TLS
  // objects must go before the application object does.
  static TestCertificate Make();
};
