/*
 * Creates a stored function from script text and calls it in different letter case, expecting 21
 * to give 42.
 */
#include <gtest/gtest.h>

#include "dbengine/sql/VDBStoredFunctionTestUtil.h"

namespace vdb {
namespace {

TEST(StoredFunctionSmoke, Twice) {
  TVDBStoredFunctionManager m(nullptr);
  SFTestSession s(&m);
  RunScript(&s, u"create function twice(x : integer) : integer; begin result := x * 2; end;");
  EXPECT_EQ(Evaluate(&s, u"TWICE(21)")->GetAsInteger(), 42);
}

}  // namespace
}  // namespace vdb
