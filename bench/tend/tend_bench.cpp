// Measures the update check's local work on a packet of 1,000 entries:
// signature verification, parsing and filtering. Prints milliseconds.

#include "PacketSigner.h"
#include "UpdateChecker.h"
#include "UpdateInformation.h"
#include "UpdatePacket.h"
#include "UpdateWindowHandoff.h"
#include "Version.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

class CountingWindow : public Tend::UpdateWindowHandoff {
 public:
  qsizetype offered = 0;
  bool UpdateWindowIsOpen() const override { return false; }
  void ChooseUpdate(std::shared_ptr<Tend::UpdateChecker>,
                    const QList<std::shared_ptr<Tend::UpdateInformation>>& updates) override {
    offered = updates.size();
  }
};

QByteArray PacketBody(int entries) {
  QByteArray body = "[";
  for (int i = 0; i < entries; ++i) {
    if (i) body += ",\n";
    const QByteArray version = "1." + QByteArray::number(i / 100) + "." + QByteArray::number(i % 100) +
                               (i % 3 == 0 ? "b" + QByteArray::number(i % 7 + 1) : QByteArray());
    body += R"({"AppName": "Vantorel", "Version": ")" + version +
            R"(", "MinimumRequiredVersion": "",)"
            R"( "ReleaseNotes": "<p>Fixes and improvements in this release.</p>", "RequiresPayment": false,)"
            R"( "ImageURL": "", "UseTransparency": true,)"
            R"( "MacBinary": {"URL": "https://updates.example/Vantorel-)" +
            version +
            R"(.zip", "Hash": "0123456789abcdef0123456789abcdef"},)"
            R"( "LinuxBinary": {"URL": "https://updates.example/Vantorel-)" +
            version + R"(-linux.zip", "Hash": "0123456789abcdef0123456789abcdef", "ExecutableName": "Vantorel"}})";
  }
  return body + "]";
}

double MedianMs(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    work();
    times.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int entries = 1000;
  const int runs = 21;

  const QByteArray body = PacketBody(entries);
  const PacketSigner::KeyPair keys = PacketSigner::GenerateKeyPair();
  QString error;
  const QByteArray packet = PacketSigner::SignPacket(keys.privateKeyPem, body, error);
  if (packet.isEmpty()) {
    std::fprintf(stderr, "signing failed: %s\n", qPrintable(error));
    return 1;
  }

  QTemporaryDir prefs;
  auto window = std::make_shared<CountingWindow>();

  const double verifyMs = MedianMs(runs, [&] {
    const auto parts = Tend::UpdatePacket::Separate(packet);
    if (!Tend::UpdatePacket::VerifySignature(parts.body, Tend::UpdatePacket::SignatureOf(parts.firstLine),
                                             keys.publicKeyHex)) {
      std::fprintf(stderr, "signature check failed\n");
    }
  });

  const QString bodyText = QString::fromUtf8(body);
  const double processMs = MedianMs(runs, [&] {
    auto checker = Tend::UpdateChecker::Create(prefs.path());
    checker->SetUpdateWindow(window);
    checker->IgnoreVersion("1.2.3");
    checker->TestUpdate(bodyText);
  });

  const double versionsMs = MedianMs(runs, [&] {
    double sum = 0;
    for (int i = 0; i < entries; ++i)
      sum += Tend::VersionToDouble(QStringLiteral("1.%1.%2b4").arg(i / 100).arg(i % 100));
    if (sum < 0) std::fprintf(stderr, "impossible\n");
  });

  std::printf("packet: %d entries, %lld bytes; median of %d runs\n", entries, static_cast<long long>(packet.size()),
              runs);
  std::printf("  signature check        %8.3f ms\n", verifyMs);
  std::printf("  parse + filter (dry)   %8.3f ms  (%lld offered)\n", processMs,
              static_cast<long long>(window->offered));
  std::printf("  1,000 version numbers  %8.3f ms\n", versionsMs);
  return 0;
}
