#include <QCoreApplication>

#include <gtest/gtest.h>

// The engine's network classes and loops need an application object and
// its event loop; tests run on the main thread like the application does.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
