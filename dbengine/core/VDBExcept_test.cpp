/*
 * Checks the exact exception text, for plain and for formatted messages, and that the native code
 * is also kept as a number.
 */
#include "dbengine/core/VDBExcept.h"

#include <gtest/gtest.h>

namespace vdb {
namespace {

// The precision counts digits, not the sign: -12 becomes -00012, while 30289 needs no padding.
TEST(EVDBExceptionTest, TextEndsInFiveDigitNativeCode) {
  struct Case {
    int32_t code;
    String msg;
    String expected;
  } cases[] = {
      {0, u"x", u"x - Native error: 00000"},
      {123, u"", u" - Native error: 00123"},
      {30289, u"Unknown", u"Unknown - Native error: 30289"},
      {60733, u"y", u"y - Native error: 60733"},
      {-12, u"n", u"n - Native error: -00012"},
  };
  for (const auto& c : cases) {
    EVDBException e(c.code, c.msg);
    EXPECT_EQ(e.Message(), c.expected);
    EXPECT_EQ(e.NativeError, c.code);
  }
}

TEST(EVDBExceptionTest, ArgumentsAreFormattedOrMarkedInvalid) {
  EXPECT_EQ(EVDBException(30289, u"Unknown DataType: '%s'", {String(u"0")}).Message(),
            u"Unknown DataType: '0' - Native error: 30289");
  // One argument for two placeholders: no half-filled text is kept, the raw format appears
  // instead.
  EXPECT_EQ(EVDBException(7, u"%d and %d", {1}).Message(),
            u"%d and %d Arguments are invalid! - Native error: 00007");
  // The count fits here but the type does not: an integer given to %s.
  EXPECT_EQ(EVDBException(7, u"name %s", {5}).Message(), u"name %s Arguments are invalid! - Native error: 00007");
}

}  // namespace
}  // namespace vdb
