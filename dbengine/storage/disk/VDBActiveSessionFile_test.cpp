/*
 * Checks session slot locking against a real database file, with rival holders played by other
 * processes or by further page managers in this one. Each test first calls Create, which writes
 * the database and records its layout, then opens the session list and calls Connect until slots
 * run out. Byte offsets computed from that layout let another process lock or probe exactly the
 * byte a slot stands for.
 */
#include "dbengine/storage/disk/VDBActiveSessionFile.h"

#include <gtest/gtest.h>

#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"

namespace vdb {
namespace {

class ActiveSessionFileTest : public ::testing::Test {
 protected:
  // A shared database with `slots` session slots, its session list open in `sessions`.
  void Open(TVDBDiskPageManager& m, TVDBActiveSessionFile& sessions, bool readOnly = false) {
    bool ro = readOnly;
    m.OpenDatabase("", dir.Name("s"), ro, false, false);
    // The directory only supplies the list's first page number, so it must be loaded before the
    // lookup and can go once OpenFile has run.
    TVDBSystemDirectory sd(&m);
    sd.LoadDirectory();
    sessions.OpenFile(sd.GetFileFirstPageNo(dbftActiveSessionsList));
  }
  void Create(uint32_t slots, uint16_t pageSize = 4096) {
    TVDBDiskPageManager m(TVDBLockParams{});
    layout = CreateTestDatabase(m, dir.Name("s"), pageSize, 8, slots);
    m.CloseDatabase();
  }
  // Valid only after Create, for 4096-byte pages and slots in the list's first page. The 31 bytes
  // ahead of slot 0 match the 256-byte page case below: 256 - 225 slots = 31.
  int64_t SlotOffset(int32_t slot) const { return 333 + static_cast<int64_t>(layout.SessionList) * 4096 + 31 + slot; }
  TestFolder dir;
  TestDatabaseLayout layout;
};

TEST_F(ActiveSessionFileTest, SlotsAreHandedOutLowestFirst) {
  Create(3);
  TVDBDiskPageManager m(TVDBLockParams{});
  TVDBActiveSessionFile sessions(&m, TVDBLockParams{});
  Open(m, sessions);
  EXPECT_FALSE(sessions.IsAnySessionConnected());
  EXPECT_EQ(sessions.Connect(), 0);
  EXPECT_EQ(sessions.Connect(), 1);
  EXPECT_EQ(sessions.Connect(), 2);
  EXPECT_EQ(NativeErrorOf([&] { sessions.Connect(); }), 10842);
  EXPECT_TRUE(sessions.IsAnySessionConnected());
  sessions.Disconnect(0);
  EXPECT_EQ(sessions.Connect(), 0);
  sessions.Disconnect(1);
  EXPECT_EQ(NativeErrorOf([&] { sessions.Disconnect(1); }), 20095);
  // Slots 0 and 2 are still held here and slot 1 was just released, so the probe gives 1 for a
  // held byte and 0 for a free one.
  EXPECT_EQ(OtherProcess("try", dir.Path("s"), SlotOffset(2)), 1);
  EXPECT_EQ(OtherProcess("try", dir.Path("s"), SlotOffset(1)), 0);
}

TEST_F(ActiveSessionFileTest, SlotHeldByAnotherProcessIsSkipped) {
  Create(3);
  TVDBDiskPageManager m(TVDBLockParams{});
  TVDBActiveSessionFile sessions(&m, TVDBLockParams{});
  Open(m, sessions);
  LockHolder holder(dir.Path("s"), SlotOffset(0));
  ASSERT_TRUE(holder.Ready());
  // This object holds no slot yet, so the answer comes from the other process's lock.
  EXPECT_TRUE(sessions.IsAnySessionConnected());
  EXPECT_EQ(sessions.Connect(), 1);
  holder.Release();  // the other process ends: its slot is free again
  EXPECT_EQ(sessions.Connect(), 0);
}

TEST_F(ActiveSessionFileTest, ReadOnlyProcessesShareSlotsAndAWriterExcludesThem) {
  Create(2);
  TVDBDiskPageManager reader1(TVDBLockParams{}), reader2(TVDBLockParams{}), writer(TVDBLockParams{});
  TVDBActiveSessionFile s1(&reader1, TVDBLockParams{}), s2(&reader2, TVDBLockParams{}), sw(&writer, TVDBLockParams{});
  Open(reader1, s1, true);
  Open(reader2, s2, true);
  EXPECT_EQ(s1.Connect(), 0);
  EXPECT_EQ(s2.Connect(), 0);  // a read lock beside a read lock
  Open(writer, sw);
  EXPECT_EQ(sw.Connect(), 1);  // slot 0 is held by the readers
  EXPECT_EQ(NativeErrorOf([&] { sw.Connect(); }), 10842);
}

TEST_F(ActiveSessionFileTest, ListsLongerThanAPage) {
  Create(300, 256);  // 235 data bytes: 225 slots in the first page
  TVDBDiskPageManager m(TVDBLockParams{});
  TVDBActiveSessionFile sessions(&m, TVDBLockParams{});
  bool ro = false;
  m.OpenDatabase("", dir.Name("s"), ro, false, false);
  TVDBSystemDirectory sd(&m);
  sd.LoadDirectory();
  sessions.OpenFile(sd.GetFileFirstPageNo(dbftActiveSessionsList));
  ASSERT_EQ(sessions.GetHandle()->GetPages().GetCount(), 2);
  // Ids 0 to 224 lie in the first page and 225 to 299 in the second, so numbering must run on
  // across the page boundary.
  for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(sessions.Connect(), i);
  EXPECT_EQ(NativeErrorOf([&] { sessions.Connect(); }), 10842);
}

}  // namespace
}  // namespace vdb
