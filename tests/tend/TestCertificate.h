#pragma once

#include <QSslCertificate>
#include <QSslKey>

// A self-signed certificate for 127.0.0.1, made at test time and trusted by
// nothing but the tests that pass it as their only CA.
struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;

  // Made once per run.
  static const TestCertificate& Get();
};
