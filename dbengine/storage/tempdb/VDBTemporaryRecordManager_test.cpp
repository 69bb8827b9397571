/*
 * Checks the record manager through its public methods, using small records whose first bytes hold
 * their own number, so a wrong slot or id shows up as a wrong value. The tests cover the step to a
 * second block, the id encoding, moves at and between the edges, the stream layout, and the error
 * code for each kind of damaged stream. Stream tests patch or cut a stream that SaveToStream
 * wrote, and then load it into a fresh manager.
 */
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dbengine/core/VDBExcept.h"

namespace vdb {
namespace {

// Four bytes hold the number and the other two stay zero.
constexpr int32_t kSize = 6;

// The manager must be empty for a count above 0, because each new id is compared with a counter
// that starts at 0.
void Fill(TVDBTemporaryRecordManager& m, int count) {
  std::vector<uint8_t> r(kSize);
  for (int i = 0; i < count; ++i) {
    std::memcpy(r.data(), &i, 4);
    TVDBRecordID id{};
    ASSERT_TRUE(m.AddRecord(r.data(), id, 0));
    ASSERT_EQ(TVDBTemporaryRecordManager::RecordNumberOf(id), i);
  }
}

TEST(TemporaryRecordManager, SecondBlockStartsAtByteZero) {
  TVDBTemporaryRecordManager m(kSize, 10, 1000);
  Fill(m, 1000);
  EXPECT_EQ(m.GetBlockCount(), 1);
  // A count of 0 adds nothing. Record 1000 is added by hand below, since Fill would expect its id
  // to be 0.
  Fill(m, 0);
  std::vector<uint8_t> r(kSize, 0);
  int v = 1000;
  std::memcpy(r.data(), &v, 4);
  TVDBRecordID id{};
  ASSERT_TRUE(m.AddRecord(r.data(), id, 0));
  EXPECT_EQ(m.GetBlockCount(), 2);
  EXPECT_EQ(m.GetAllocatedRecordCount(), 2000);
  int stored = 0;
  std::memcpy(&stored, m.GetBlock(1), 4);
  EXPECT_EQ(stored, 1000);
  EXPECT_EQ(m.GetRecordAddress(1000), m.GetBlock(1));
}

TEST(TemporaryRecordManager, RecordIdsAreTheLowSixBytesOfTheNumber) {
  // The values probe the borders of the id's parts: 0x80000000 sets the sign bit of PageNo,
  // 0x123456789A reaches into PageItemNo, and the last fills all six bytes.
  const int64_t numbers[] = {0, 1, 0x7FFFFFFF, 0x80000000LL, 0x123456789ALL, 0xFFFFFFFFFFFFLL};
  for (int64_t n : numbers) {
    const TVDBRecordID id = TVDBTemporaryRecordManager::RecordIDOf(n);
    uint8_t bytes[6];
    std::memcpy(bytes, &id, 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(bytes[i], static_cast<uint8_t>(n >> (8 * i))) << n;
    EXPECT_EQ(TVDBTemporaryRecordManager::RecordNumberOf(id), n);
  }
}

TEST(TemporaryRecordManager, Navigation) {
  TVDBTemporaryRecordManager m(kSize, 0, 4);
  std::vector<uint8_t> buf(kSize);
  TVDBNavigationInfo info;
  info.RecordBuffer = buf.data();
  info.GetRecordMode = grmNext;
  info.FirstPosition = true;
  // With no records the answer is grrEOF even though the first position is requested.
  m.GetRecordBuffer(info);
  EXPECT_EQ(info.GetRecordResult, grrEOF);
  Fill(m, 9);
  struct Case {
    bool first, last;
    TVDBGetRecordMode mode;
    int64_t from;
    TVDBGetRecordResult result;
    int64_t to;
  };
  // The nine records are numbered 0 to 8. From the first position, next gives record 0 and prior
  // gives grrBOF; from the last, prior gives record 8. The field to counts only where grrOK is
  // expected.
  const Case cases[] = {
      {true, false, grmNext, 0, grrOK, 0},    {true, false, grmPrior, 0, grrBOF, 0},
      {true, false, grmCurrent, 0, grrError, 0}, {false, true, grmPrior, 0, grrOK, 8},
      {false, true, grmNext, 0, grrEOF, 0},   {false, false, grmNext, 3, grrOK, 4},
      {false, false, grmNext, 8, grrEOF, 0},  {false, false, grmPrior, 0, grrBOF, 0},
      {false, false, grmPrior, 5, grrOK, 4},  {false, false, grmCurrent, 9, grrError, 0},
      {false, false, grmCurrent, 7, grrOK, 7},
  };
  for (const Case& c : cases) {
    info.FirstPosition = c.first;
    info.LastPosition = c.last;
    info.GetRecordMode = c.mode;
    info.RecordID = TVDBTemporaryRecordManager::RecordIDOf(c.from);
    m.GetRecordBuffer(info);
    ASSERT_EQ(info.GetRecordResult, c.result) << c.from;
    if (c.result == grrOK) {
      EXPECT_EQ(TVDBTemporaryRecordManager::RecordNumberOf(info.RecordID), c.to);
      int v = 0;
      std::memcpy(&v, buf.data(), 4);
      EXPECT_EQ(v, c.to);
    }
  }
  EXPECT_EQ(m.GetApproximateRecNo(TVDBTemporaryRecordManager::RecordIDOf(8), 0), 9);
  EXPECT_EQ(m.GetApproximateRecNo(TVDBTemporaryRecordManager::RecordIDOf(9), 0), -1);
  // The manager does not override UpdateRecord, and the inherited one is expected to refuse.
  EXPECT_FALSE(m.UpdateRecord(buf.data(), info.RecordID, 0));
}

TEST(TemporaryRecordManager, StreamRoundTripAndLayout) {
  TVDBTemporaryRecordManager m(kSize, 10, 4);
  // Ten records at 4 per block make two full blocks and a rest of 2, so both ways of writing
  // blocks are used; the stream takes 24 + 60 = 84 bytes.
  Fill(m, 10);
  TVDBMemoryStream s;
  m.SaveToStream(s);
  ASSERT_EQ(s.GetSize(), 24 + 10 * kSize);
  const auto* b = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  int32_t i32;
  int64_t i64;
  std::memcpy(&i32, b, 4);
  EXPECT_EQ(i32, kSize);
  std::memcpy(&i64, b + 4, 8);
  EXPECT_EQ(i64, 10);
  std::memcpy(&i32, b + 16, 4);
  EXPECT_EQ(i32, kSize * 10);
  std::memcpy(&i32, b + 20, 4);
  EXPECT_EQ(i32, 4);
  s.SetPosition(0);
  // Built with other page and block settings than the source, to show that the stream's values
  // replace them.
  TVDBTemporaryRecordManager loaded(kSize, 1, 1000);
  loaded.LoadFromStream(s);
  EXPECT_EQ(s.GetPosition(), s.GetSize());
  ASSERT_EQ(loaded.GetRecordCount(), 10);
  EXPECT_EQ(loaded.GetAllocRecordsBy(), 4);
  for (int64_t n = 0; n < 10; ++n) EXPECT_EQ(std::memcmp(loaded.GetRecordAddress(n), m.GetRecordAddress(n), kSize), 0);
}

TEST(TemporaryRecordManager, BadStreamsAreRefused) {
  TVDBTemporaryRecordManager m(kSize, 10, 4);
  Fill(m, 5);
  TVDBMemoryStream good;
  m.SaveToStream(good);
  const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(good.GetBuffer()),
                                   reinterpret_cast<const uint8_t*>(good.GetBuffer()) + good.GetSize());
  // Returns a changed copy and leaves the good stream as it is. The low bytes of value are copied,
  // which relies on a little-endian machine.
  auto patch = [&](size_t at, int64_t value, int width) {
    std::vector<uint8_t> b = bytes;
    std::memcpy(b.data() + at, &value, static_cast<size_t>(width));
    return b;
  };
  struct Case {
    std::vector<uint8_t> stream;
    int32_t code;
  };
  // The good stream has 24 header bytes and 30 record bytes. Cutting the last byte leaves 29,
  // enough for only 4 records, so the count is refused with 11218 before a record is read. Page
  // size 7 fails because 6 x 10 is 60.
  const Case cases[] = {
      {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3), 11217},
      {patch(0, kSize + 1, 4), 11217},                 // another record layout
      {patch(4, -1, 8), 11218},
      {patch(4, 6, 8), 11218},                         // more records than bytes
      {patch(4, int64_t{1} << 40, 8), 11218},
      {patch(12, 0, 4), 11219},
      {patch(16, 7, 4), 11220},
      {patch(20, 0, 4), 11224},
      {patch(20, 0x7FFFFFFF, 4), 11224},               // a huge block for five records
      {std::vector<uint8_t>(bytes.begin(), bytes.end() - 1), 11218},
  };
  for (const Case& c : cases) {
    TVDBMemoryStream s;
    WriteBufferToStream(c.stream.data(), static_cast<int32_t>(c.stream.size()), s, 1);
    s.SetPosition(0);
    TVDBTemporaryRecordManager loaded(kSize, 10, 4);
    try {
      loaded.LoadFromStream(s);
      ADD_FAILURE() << "accepted, code " << c.code;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
      // A refused load must also leave no records behind.
      EXPECT_EQ(loaded.GetRecordCount(), 0);
    }
  }
  EXPECT_THROW(TVDBTemporaryRecordManager(0, 1, 1), EVDBException);
}

}  // namespace
}  // namespace vdb
