#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

// The engine's network classes and loops need an application object and
// its event loop; tests run on the main thread like the application does.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The network manager's worker thread is reported finished before its
  // TLS library state is torn down at thread exit; give it that moment so the
  // leak check at process exit does not catch it half-way.
  QThread::msleep(200);
  return result;
}
