/*
 * Drives the counter through its public fields and GetNextVal, then checks its stream form, its
 * copy and the lookup by name. Where a bound is far away, the test sets LastValue next to it, so
 * that one or two calls reach it.
 */
#include <gtest/gtest.h>

#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {
namespace {

TEST(SequenceTest, ANewSequenceCountsFromOneAndCyclesAfterTheCardinalRange) {
  TVDBSequenceDef s;
  EXPECT_EQ(s.GetNextVal(), 1);
  EXPECT_EQ(s.GetNextVal(), 2);
  EXPECT_EQ(s.GetNextVal(), 3);
  s.LastValue = 4294967294LL;
  EXPECT_EQ(s.GetNextVal(), 4294967295LL);
  EXPECT_EQ(s.GetNextVal(), 0);
  EXPECT_EQ(s.GetNextVal(), 1);
}

TEST(SequenceTest, WithoutCyclingEveryCallPastTheMaximumFails) {
  TVDBSequenceDef s;
  s.SetName(u"Seq");
  s.MaxValue = 3;
  s.Cycled = false;
  EXPECT_EQ(s.GetNextVal(), 1);
  EXPECT_EQ(s.GetNextVal(), 2);
  EXPECT_EQ(s.GetNextVal(), 3);
  // Each refused call still adds the step, so LastValue goes 4, 5, 6 here and 7 in the call below.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(NativeErrorOf([&] { s.GetNextVal(); }), 30009) << i;
  EXPECT_EQ(ErrorTextOf([&] { s.GetNextVal(); }), "Sequence 'Seq' overflow - Native error: 30009");
}

TEST(SequenceTest, NegativeAndZeroSteps) {
  TVDBSequenceDef down;
  down.MinValue = -2;
  down.MaxValue = 2;
  down.LastValue = 0;
  down.Increment = -1;
  EXPECT_EQ(down.GetNextVal(), -1);
  EXPECT_EQ(down.GetNextVal(), -2);
  EXPECT_EQ(down.GetNextVal(), 2);  // below the minimum a cycled sequence wraps to the maximum
  down.Cycled = false;
  // The wrap left LastValue at 2. Putting it back at the minimum makes the next step give -3,
  // which is refused, and the one after it -4.
  down.LastValue = -2;
  EXPECT_EQ(NativeErrorOf([&] { down.GetNextVal(); }), 30009);
  EXPECT_EQ(NativeErrorOf([&] { down.GetNextVal(); }), 30009);
  TVDBSequenceDef still;
  still.Increment = 0;
  still.LastValue = 5;
  EXPECT_EQ(still.GetNextVal(), 5);
  EXPECT_EQ(still.GetNextVal(), 5);
}

TEST(SequenceTest, AStepPastSixtyFourBitsRaisesOverflowAndKeepsTheValue) {
  TVDBSequenceDef s;
  // With the bound at the limit of the type no value can lie above it, so the addition itself has
  // to fail, even though Cycled is still true.
  s.MaxValue = INT64_MAX;
  s.LastValue = INT64_MAX - 1;
  EXPECT_EQ(s.GetNextVal(), INT64_MAX);
  EXPECT_THROW(s.GetNextVal(), platform::EIntOverflow);
  EXPECT_EQ(s.LastValue, INT64_MAX);
}

TEST(SequenceTest, StreamFormAssignAndCollection) {
  TVDBSequenceDefs defs;
  TVDBSequenceDef* s = defs.AddCreated();
  s->SetName(u"T$ID");
  s->SetObjectID(30);
  s->MinValue = -5;
  s->LastValue = 7;
  const Bytes b = SavedBytes(*s);
  // A 4-byte length and 8 bytes for the four UTF-16 units of the name, a 4-byte id, 1 byte of
  // type, four 64-bit values and 1 byte for Cycled.
  ASSERT_EQ(b.size(), 4u + 8 + 4 + 1 + 8 * 4 + 1);
  EXPECT_EQ(b[16], bftUnsignedInt32);
  EXPECT_EQ(b.back(), 1);  // a Boolean field: true is 1
  TVDBSequenceDef back;
  ASSERT_EQ(LoadBytes(back, b), 0);
  EXPECT_EQ(SavedBytes(back), b);
  TVDBSequenceDef copy;
  copy.Assign(*s);
  EXPECT_EQ(SavedBytes(copy), b);
  EXPECT_EQ(defs.GetSequenceDefByName(u"t$id"), s);
  EXPECT_EQ(defs.GetSequenceDefByName(u"none"), nullptr);
  // The collection's own form is its count alone.
  EXPECT_EQ(SavedBytes(defs), (Bytes{1, 0, 0, 0}));
}

}  // namespace
}  // namespace vdb
