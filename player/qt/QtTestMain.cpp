// The Qt tests' main: one QApplication on the offscreen platform (unless another is asked for) for
// every test. Listing the tests makes no application.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Windows released by the tests are freed before the application goes.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return result;
}
