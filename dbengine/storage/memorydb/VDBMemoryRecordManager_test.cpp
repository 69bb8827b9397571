/*
 * Checks the memory record manager through its public calls, with no table object behind it.
 * Records are eight bytes that begin with a 32-bit value, so a misplaced record shows up as a
 * wrong value. Filled builds a manager with chosen holes, Scan walks it with GetRecordBuffer, and
 * RoundTrip copies it through a stream. The last test runs random operations beside a std::map
 * keyed by record id and compares the two at intervals.
 */
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"

namespace vdb {
namespace {

constexpr int32_t kSize = 8;

// The value fills the first four bytes and the rest stay zero.
std::vector<uint8_t> Rec(uint32_t v) {
  std::vector<uint8_t> r(kSize, 0);
  std::memcpy(r.data(), &v, 4);
  return r;
}

uint32_t ValueOf(const uint8_t* r) {
  uint32_t v;
  std::memcpy(&v, r, 4);
  return v;
}

// A manager holding records 0 .. n-1 (value = id), then the given ids deleted.
std::unique_ptr<TVDBMemoryRecordManager> Filled(int n, const std::vector<int>& deleted, int32_t allocBy = 4) {
  auto m = std::make_unique<TVDBMemoryRecordManager>(nullptr, kSize, allocBy);
  for (int i = 0; i < n; ++i) {
    auto r = Rec(static_cast<uint32_t>(i));
    TVDBRecordID id{};
    EXPECT_TRUE(m->AddRecord(r.data(), id, 0));
    // Ids are handed out in order from 0 in a new manager, which is what lets the value double as
    // the id.
    EXPECT_EQ(id.PageNo, i);
  }
  for (int d : deleted) {
    TVDBRecordID id{d, 0};
    EXPECT_TRUE(m->DeleteRecord(id, 0));
  }
  return m;
}

// The ids met walking the whole table; with valueIsId each record's value must be its id.
std::vector<int32_t> Scan(TVDBMemoryRecordManager& m, bool forward, bool valueIsId = true) {
  std::vector<int32_t> ids;
  std::vector<uint8_t> buf(kSize);
  TVDBNavigationInfo info;
  info.RecordBuffer = buf.data();
  // A forward walk starts before the first record and a backward walk behind the last, so the
  // first GetRecordBuffer call already returns a record. The same info goes into each call, which
  // carries the position from one to the next.
  info.FirstPosition = forward;
  info.LastPosition = !forward;
  info.GetRecordMode = forward ? grmNext : grmPrior;
  for (;;) {
    m.GetRecordBuffer(info);
    if (info.GetRecordResult != grrOK) break;
    if (valueIsId) {
      EXPECT_EQ(ValueOf(buf.data()), static_cast<uint32_t>(info.RecordID.PageNo));
    }
    ids.push_back(info.RecordID.PageNo);
  }
  // The walk has to end with the result for its own direction; without this check an error would
  // pass for a short table.
  EXPECT_EQ(info.GetRecordResult, forward ? grrEOF : grrBOF);
  return ids;
}

TEST(MemoryRecordManager, RecordNumbersAfterDeletions) {
  struct Case {
    int count;
    std::vector<int> deleted;
    int64_t recNo;       // 0-based number asked
    int32_t expectedId;  // -1: none
  };
  const Case cases[] = {
      {3, {0}, 0, 1},          // after deleting record 0 of three, record number 1 is id 1
      {3, {0}, 1, 2},
      {3, {0}, 2, -1},
      {3, {}, 2, 2},
      {20, {0, 1, 2, 9, 10}, 0, 3},  // the first live record
      {20, {0, 1, 2, 9, 10}, 6, 11},
      {20, {19}, 18, 18},
      {20, {19}, 19, -1},
  };
  for (const Case& c : cases) {
    auto m = Filled(c.count, c.deleted);
    // Both directions of the mapping are checked: with ids 0, 1, 2, 9 and 10 gone, number 6 counts
    // past ids 3 to 8 and lands on id 11, and id 11 gives back record number 7.
    EXPECT_EQ(m->GetRecordIDByRecNo(c.recNo), c.expectedId) << c.count << " " << c.recNo;
    if (c.expectedId >= 0) {
      EXPECT_EQ(m->GetRecNoByRecordID(c.expectedId), c.recNo + 1);
    }
  }
}

TEST(MemoryRecordManager, DeletedBoundsMoveAndNavigationSkipsHoles) {
  auto m = Filled(10, {0, 3, 4, 9});
  // Ids 0 and 9 were at the ends, so the bounds moved in to 1 and 8; ids 3 and 4 stay inside as
  // holes.
  EXPECT_EQ(m->GetFirstRecordID(), 1);
  EXPECT_EQ(m->GetLastRecordID(), 8);
  EXPECT_EQ(m->GetRecordCount(), 6);
  EXPECT_EQ(Scan(*m, true), (std::vector<int32_t>{1, 2, 5, 6, 7, 8}));
  EXPECT_EQ(Scan(*m, false), (std::vector<int32_t>{8, 7, 6, 5, 2, 1}));
  TVDBRecordID id{3, 0};
  EXPECT_FALSE(m->IsRecordExists(id, 0));
  EXPECT_FALSE(m->DeleteRecord(id, 0));
  auto r = Rec(77);
  EXPECT_FALSE(m->UpdateRecord(r.data(), id, 0));
  id = {9, 0};
  EXPECT_FALSE(m->IsRecordExists(id, 0));  // beyond the last id, though allocated
  // The next record goes after the last id ever used, never into a hole.
  TVDBRecordID added{};
  ASSERT_TRUE(m->AddRecord(r.data(), added, 0));
  EXPECT_EQ(added.PageNo, 9);
  // Deleting every record empties the manager; ids start again at 0.
  for (int32_t i : {1, 2, 5, 6, 7, 8, 9}) {
    TVDBRecordID d{i, 0};
    ASSERT_TRUE(m->DeleteRecord(d, 0));
  }
  EXPECT_EQ(m->GetRecordCount(), 0);
  // With no record left there are no holes to remember, so the flag is true again.
  EXPECT_TRUE(m->GetNoRecordsDeleted());
  ASSERT_TRUE(m->AddRecord(r.data(), added, 0));
  EXPECT_EQ(added.PageNo, 0);
}

TEST(MemoryRecordManager, ApproximateRecordNumberStaysInRange) {
  // 10 records at ids 0, 111, ..., 999: the number grows with the id from 1 to the count.
  auto m = Filled(1000, {});
  for (int i = 0; i < 1000; ++i)
    if (i % 111 != 0) {
      TVDBRecordID d{i, 0};
      ASSERT_TRUE(m->DeleteRecord(d, 0));
    }
  ASSERT_EQ(m->GetRecordCount(), 10);
  EXPECT_EQ(m->GetApproximateRecNo(TVDBRecordID{0, 0}, 0), 1);
  EXPECT_EQ(m->GetApproximateRecNo(TVDBRecordID{999, 0}, 0), 10);
  // 500 * 9 / 999 is about 4.5045, which rounds to 5. Id 500 itself is deleted: the estimate needs
  // only a position within the bounds.
  EXPECT_EQ(m->GetApproximateRecNo(TVDBRecordID{500, 0}, 0), 6);  // round(500 * 9 / 999) + 1
  EXPECT_EQ(m->GetApproximateRecNo(TVDBRecordID{1000, 0}, 0), -1);
  auto one = Filled(1, {});
  // With a single record the first and last id are equal, so the formula would divide by zero and
  // this case needs an answer of its own.
  EXPECT_EQ(one->GetApproximateRecNo(TVDBRecordID{0, 0}, 0), 1);
}

TEST(MemoryRecordManager, GrowthStepsAndExactGrowth) {
  for (int32_t by : {0, 1, 7}) {
    auto m = Filled(9, {}, by);
    // Nine records in steps of 7 take two steps, 14 slots; steps of 1 and exact growth both end at
    // 9.
    EXPECT_EQ(m->GetAllocatedRecordCount(), by < 1 ? 9 : (by == 7 ? 14 : 9)) << by;
  }
  EXPECT_THROW(TVDBMemoryRecordManager(nullptr, 0, 1), EVDBException);
}

// Saves the manager, loads it into a new one and passes the live records in physical order.
std::unique_ptr<TVDBMemoryRecordManager> RoundTrip(TVDBMemoryRecordManager& m) {
  TVDBMemoryStream s;
  m.SaveToStream(s);
  // GetRecordAddress gives nullptr for a hole, so only live records are written, in rising id
  // order. AddLoadedRecord fills the clear positions in the same order, and that is how each
  // record gets its old id back.
  for (int32_t id = m.GetFirstRecordID(); id <= m.GetLastRecordID(); ++id)
    if (const uint8_t* r = m.GetRecordAddress(id)) WriteBufferToStream(r, kSize, s, 1);
  s.SetPosition(0);
  auto loaded = std::make_unique<TVDBMemoryRecordManager>(nullptr, kSize, 4);
  loaded->LoadFromStream(s);
  EXPECT_EQ(loaded->CountLiveRecords(), m.GetRecordCount());
  std::vector<uint8_t> buf(kSize);
  for (int64_t i = 0; i < m.GetRecordCount(); ++i) {
    ReadBufferFromStream(buf.data(), kSize, s, 1);
    int64_t pos = -1;
    loaded->AddLoadedRecord(buf.data(), pos);
  }
  return loaded;
}

TEST(MemoryRecordManager, IdsSurviveSaveAndLoad) {
  const std::vector<std::vector<int>> deletions = {{}, {0}, {0, 1, 2, 7}, {13}, {5, 6, 8}};
  for (const auto& del : deletions) {
    auto m = Filled(14, del);
    auto loaded = RoundTrip(*m);
    EXPECT_EQ(Scan(*loaded, true), Scan(*m, true));
    EXPECT_EQ(loaded->GetFirstRecordID(), m->GetFirstRecordID());
    EXPECT_EQ(loaded->GetLastRecordID(), m->GetLastRecordID());
    EXPECT_EQ(loaded->GetNoRecordsDeleted(), m->GetNoRecordsDeleted());
    for (int64_t n = 0; n < m->GetRecordCount(); ++n)
      EXPECT_EQ(loaded->GetRecordIDByRecNo(n), m->GetRecordIDByRecNo(n));
    // RoundTrip has already loaded one record for each clear position, so one more has nowhere to
    // go.
    std::vector<uint8_t> extra(kSize, 0);
    int64_t pos = 0;
    EXPECT_THROW(loaded->AddLoadedRecord(extra.data(), pos), EVDBException);  // no clear position left
  }
}

TEST(MemoryRecordManager, BadHeadersAreRefusedWithReadCodes) {
  auto header = [](int32_t allocated, uint8_t none, int32_t first, int32_t last, std::vector<uint8_t> flags) {
    // The fixed part takes 13 bytes without padding: the count at 0, the flag at 4, the first id
    // at 5 and the last id at 9. The delete flags follow.
    std::vector<uint8_t> b(13);
    std::memcpy(b.data(), &allocated, 4);
    b[4] = none;
    std::memcpy(b.data() + 5, &first, 4);
    std::memcpy(b.data() + 9, &last, 4);
    b.insert(b.end(), flags.begin(), flags.end());
    return b;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  const Case cases[] = {
      {{1, 0, 0}, 10449},
      {header(-1, 0, 0, 0, {}), 10449},
      {header(8, 0, 3, 2, {0}), 10452},
      {header(8, 0, 0, 8, {0}), 10452},
      {header(0x7FFFFFF0, 0, 0, 5, {0, 0}), 10453},  // flags missing from the stream: nothing allocated
      {header(8, 0, 0, 3, {0x01}), 10453},           // the first id is deleted
      {header(8, 1, 0, 3, {0x02}), 10450},           // "none deleted" with a hole
  };
  for (const Case& c : cases) {
    TVDBMemoryStream s;
    WriteBufferToStream(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), s, 1);
    s.SetPosition(0);
    TVDBMemoryRecordManager m(nullptr, kSize, 4);
    try {
      m.LoadFromStream(s);
      ADD_FAILURE() << "accepted, code " << c.code;
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.code);
    }
  }
}

TEST(MemoryRecordManager, RandomOperationsMatchAModel) {
  const unsigned seed = RandomTestSeed("memory record manager");
  const int steps = 2000 * RandomTestScale();
  std::mt19937 rng(seed);
  TVDBMemoryRecordManager m(nullptr, kSize, 3);
  std::map<int32_t, uint32_t> model;
  for (int step = 0; step < steps; ++step) {
    const int op = static_cast<int>(rng() % 10);
    // Of ten draws about five add, four delete and one updates, so the table grows slowly while
    // holes build up. An empty model has nothing to delete or update and forces an add.
    if (op < 5 || model.empty()) {
      const uint32_t v = rng();
      auto r = Rec(v);
      TVDBRecordID id{};
      ASSERT_TRUE(m.AddRecord(r.data(), id, 0));
      model[id.PageNo] = v;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      TVDBRecordID id{it->first, 0};
      if (op < 9) {
        ASSERT_TRUE(m.DeleteRecord(id, 0));
        model.erase(it);
      } else {
        const uint32_t v = rng();
        auto r = Rec(v);
        ASSERT_TRUE(m.UpdateRecord(r.data(), id, 0));
        it->second = v;
      }
    }
    if (step % 97 == 0) {
      ASSERT_EQ(m.GetRecordCount(), static_cast<int64_t>(model.size()));
      // The map is sorted by id, so its entry n, counted from 0, must be the record with number n.
      int64_t n = 0;
      for (const auto& [id, v] : model) {
        ASSERT_EQ(m.GetRecordIDByRecNo(n), id) << "seed " << seed;
        ASSERT_EQ(m.GetRecNoByRecordID(id), n + 1);
        ASSERT_EQ(ValueOf(m.GetRecordAddress(id)), v);
        ++n;
      }
    }
  }
  auto loaded = RoundTrip(m);
  // The values are random here, so Scan must not compare them with the ids.
  EXPECT_EQ(Scan(*loaded, true, false), Scan(m, true, false));
}

}  // namespace
}  // namespace vdb
