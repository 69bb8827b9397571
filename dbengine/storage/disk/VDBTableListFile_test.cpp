/*
 * Exercises the table list against real database files in a test folder: state slots being filled,
 * freed and reused, views and their dependencies, rereading after another opener's save, a
 * database built by a script, and damaged lists. Several Process objects open one file, each with
 * its own page manager and its own list in memory, so a table created through one reaches another
 * only by a Save followed by the other's Load. The fixture makes a fresh database before each
 * test, and the tests open it by name.
 */
#include "dbengine/storage/disk/VDBTableListFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

using platform::FaultyDbFileSystem;
using platform::PosixDbFileSystem;

// One process's view of a shared database: its page manager and table list.
struct Process {
  // Finds the list's first page through the system directory. The list itself is not loaded here,
  // so a test can open a damaged database and meet the error in Load.
  explicit Process(const String& name, platform::DbFileSystem* fs = nullptr) : m(TVDBLockParams{}, fs) {
    bool readOnly = false;
    m.OpenDatabase("", name, readOnly, false, false);
    TVDBSystemDirectory sd(&m);
    sd.LoadDirectory();
    tables = std::make_unique<TVDBTableListFile>(&m);
    tables->OpenFile(sd.GetFileFirstPageNo(dbftTablesList));
  }
  void Load() {
    // A failed ASSERT returns from this helper only; the calling test runs on with the list not
    // loaded.
    ASSERT_TRUE(m.LockTableList(false));
    tables->Load();
    m.UnlockTableList();
  }
  // Adds the table to the list in memory and writes its state slot; the list reaches the file only
  // with a later Save.
  TVDBTableListItem Create(const String& name, const String& comment = u"") {
    TVDBTableListItem item;
    item.TableID = tables->GetNewTableID();
    TVDBTableState state;
    // The state carries the table's own id, so a state read back from the wrong slot would show.
    state.TableState = static_cast<uint32_t>(item.TableID);
    // CreateTable puts the slot address into item, which SaveTableState needs, so this order is
    // fixed.
    tables->CreateTable(item, state, name, comment);
    tables->SaveTableState(item, state);
    return item;
  }
  // Declared before tables, so that it is destroyed after the list that points to it.
  TVDBDiskPageManager m;
  std::unique_ptr<TVDBTableListFile> tables;
};

class TableListFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TVDBDiskPageManager m(TVDBLockParams{});
    CreateTestDatabase(m, Name());
    m.CloseDatabase();
  }
  String Name() const { return dir.Name("t"); }
  TestFolder dir;
};

TEST_F(TableListFileTest, TablesAndTheirStateSlots) {
  Process p(Name());
  p.Load();
  EXPECT_EQ(p.tables->GetTableCount(), 0);
  const TVDBTableListItem first = p.Create(u"tblSetting", u"settings");
  EXPECT_EQ(first.TableNameCRC, 0xD34B867Bu);
  EXPECT_EQ(first.TableStateAddress.PageItemNo, 0);
  EXPECT_EQ(p.tables->GetHeader().StatePageCount, 1u);
  // Slots take 16 bytes, so a 4096-byte page holds 256. The first table has slot 0 and these 255
  // take slots 1 to 255, which leaves the page full and sends t257 to slot 0 of a second page.
  for (int i = 1; i < 256; ++i) {
    String name = u"t";
    name += platform::Utf8ToUtf16(std::to_string(i));
    p.Create(name);
  }
  EXPECT_EQ(p.tables->GetHeader().StatePageCount, 1u);
  const TVDBTableListItem t257 = p.Create(u"t257");
  EXPECT_EQ(p.tables->GetHeader().StatePageCount, 2u);
  EXPECT_NE(t257.TableStateAddress.PageNo, first.TableStateAddress.PageNo);
  EXPECT_EQ(t257.TableStateAddress.PageItemNo, 0);
  TVDBTableState state;
  p.tables->LoadTableState(t257, state);
  EXPECT_EQ(state.TableState, static_cast<uint32_t>(t257.TableID));
  p.tables->Save();
  // Another process reads the same list and states.
  Process q(Name());
  q.Load();
  ASSERT_EQ(q.tables->GetTableCount(), 257);
  TVDBTableListItem found;
  String comment;
  ASSERT_TRUE(q.tables->GetTableItemIfExists(HashNameWide(u"TBLSETTING", true), u"TBLSETTING", found, comment));
  EXPECT_EQ(comment, u"settings");
  EXPECT_EQ(found.TableID, first.TableID);
  // The only table of the second state page goes, and its page with it.
  const int32_t free = p.m.GetFreePageCount();
  p.tables->DeleteTable(HashNameWide(u"t257", true), u"t257");
  EXPECT_EQ(p.tables->GetHeader().StatePageCount, 1u);
  EXPECT_EQ(p.m.GetFreePageCount(), free + 1);
  EXPECT_EQ(NativeErrorOf([&] { p.tables->DeleteTable(HashNameWide(u"t257", true), u"t257"); }), 40003);
  // Names are compared without regard to case, so T1 collides with t1.
  EXPECT_EQ(NativeErrorOf([&] { p.Create(u"T1"); }), 30394);
  // A freed slot is taken again.
  p.tables->DeleteTable(HashNameWide(u"t5", true), u"t5");
  const TVDBTableListItem again = p.Create(u"again");
  // PageItemNo is a byte offset, not a slot number: t5 was the sixth table created and had slot 5,
  // at offset 80.
  EXPECT_EQ(again.TableStateAddress.PageItemNo, 5 * 16);
  p.tables->RenameTable(u"again", u"renamed");
  EXPECT_TRUE(p.tables->TableExists(u"RENAMED"));
  EXPECT_FALSE(p.tables->TableExists(u"again"));
}

TEST_F(TableListFileTest, AnotherProcessRereadsOnlyAfterASave) {
  Process writer(Name());
  // Only the reader goes through the counting file system, so the writer's reads do not disturb
  // the count.
  FaultyDbFileSystem fs(PosixDbFileSystem());
  Process reader(Name(), &fs);
  reader.Load();
  writer.Load();
  writer.Create(u"Tracks");
  const int64_t reads = fs.ReadCount();
  reader.Load();  // nothing saved: the header alone
  EXPECT_EQ(fs.ReadCount(), reads + 1);
  EXPECT_EQ(reader.tables->GetTableCount(), 0);
  writer.tables->Save();
  reader.Load();
  // The earlier Load cost one read and this one's header a second; anything above that is the list
  // being read again.
  EXPECT_GT(fs.ReadCount(), reads + 2);
  EXPECT_EQ(reader.tables->GetTableCount(), 1);
  EXPECT_EQ(reader.tables->GetState(), writer.tables->GetState());
}

TEST_F(TableListFileTest, ViewsSurviveASaveWithoutTables) {
  {
    Process p(Name());
    p.Load();
    p.Create(u"Albums");
    p.tables->CreateView(u"V1", std::make_unique<TVDBViewDef>(u"V1", u"SELECT * FROM Albums",
                                                              std::vector<String>{u"Albums"}, nullptr, false, u"c1"));
    // V2 selects from V1, which selects from Albums. This chain is what the refusals without
    // cascade below depend on.
    p.tables->CreateView(u"V2", std::make_unique<TVDBViewDef>(u"V2", u"SELECT * FROM V1", std::vector<String>{u"V1"},
                                                              nullptr, false, u""));
    EXPECT_EQ(NativeErrorOf([&] { p.Create(u"v1"); }), 30394);
    EXPECT_EQ(NativeErrorOf([&] { p.tables->DropView(u"V1", false); }), 12583);
    EXPECT_EQ(NativeErrorOf([&] { p.tables->DeleteViewsByTable(u"Albums", false); }), 12580);
    // Deleting the table itself leaves its views in place; V1 is still found after the reload
    // although Albums is gone.
    p.tables->DeleteTable(HashNameWide(u"Albums", true), u"Albums");
    EXPECT_EQ(p.tables->GetHeader().StatePageCount, 0u);
    p.tables->Save();
  }
  Process q(Name());
  q.Load();
  EXPECT_EQ(q.tables->GetTableCount(), 0);
  ASSERT_TRUE(q.tables->ViewExists(u"v1"));
  EXPECT_EQ(q.tables->GetTableComment(u"V1"), u"c1");
  // Views are listed along with tables, so the two entries are V1 and V2, in that order when
  // sorted by name.
  const auto info = q.tables->GetTablesInfo(true);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].TableState.LastTableOperation, TVDBLastTableOperation::ltoCreateView);
  q.tables->DropView(u"V1", true);
  EXPECT_FALSE(q.tables->ViewExists(u"V2"));
  q.tables->Save();
  EXPECT_EQ(q.tables->GetHandle().GetSize(), 0u);  // nothing left: an empty file
}

TEST_F(TableListFileTest, DatabaseWrittenByPython) {
  const std::string path = dir.Path("py");
  const std::string cmd = "python3 testdata/onetable_db.py '" + path + "' tblSetting 'project settings' 4711";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Process p(platform::Utf8ToUtf16(path));
  p.Load();
  ASSERT_EQ(p.tables->GetTableCount(), 1);
  TVDBTableListItem item;
  String comment;
  ASSERT_TRUE(p.tables->GetTableItemIfExists(0xD34B867Bu, u"tblsetting", item, comment));
  EXPECT_EQ(item.TableID, 4711);
  EXPECT_EQ(comment, u"project settings");
  EXPECT_EQ(item.MetaDataFilePageNo, 8);
  EXPECT_DOUBLE_EQ(item.CreationDate, 45000.25);
  TVDBTableState state;
  p.tables->LoadTableState(item, state);
  EXPECT_EQ(state.TableState, 1234u);
  EXPECT_EQ(state.TableMetaDataState, 2);
  EXPECT_DOUBLE_EQ(state.LastModificationDate, 45000.5);
  // Opens the metadata file at the page named in the item, which shows that the address leads to a
  // readable, here empty, internal file.
  TVDBInternalDBFile metadata(&p.m, VDBPageTypeIDTableMetadata, 4711, false, false, nullptr);
  metadata.OpenFile(item.MetaDataFilePageNo);
  metadata.ReadFile(-1, dbstNone, 0);
  EXPECT_EQ(metadata.GetSize(), 0u);
  // The engine adds a table to it and reads its own change back.
  p.Create(u"tblData");
  p.tables->Save();
  Process q(platform::Utf8ToUtf16(path));
  q.Load();
  EXPECT_EQ(q.tables->GetTableCount(), 2);
  // Nine pages are numbers 0 to 8, and page 8 already held the metadata, so the new table took no
  // further page.
  EXPECT_EQ(q.m.GetTotalPageCount(), 9);  // the second table's state shares page 7
}

TEST_F(TableListFileTest, BadStateAddressesAreRefused) {
  {
    Process p(Name());
    p.Load();
    p.Create(u"A");
    p.tables->Save();
  }
  const std::string path = dir.Path("t");
  const std::string good = ReadWholeFile(path);
  // The item follows the name arrays of "A" (14 bytes) and of one empty comment (12 bytes); the
  // state address is its bytes 8 to 13. The table list is page 5.
  const size_t item = 333 + 5 * 4096 + 31 + 14 + 12;
  struct Case {
    const char* what;
    int32_t page;
    uint16_t offset;
  };
  // Each case breaks one rule. Offset 4096 is a multiple of 16, so only the page bound can refuse
  // it; the last slot starts at 4080.
  const Case cases[] = {{"page beyond the database", 500, 0},
                        {"a bitmap page", 1, 0},
                        {"offset not a multiple of 16", 7, 8},
                        {"offset past the page", 7, 4096}};
  for (const auto& c : cases) {
    std::string bad = good;
    uint8_t raw[6];
    platform::PutLE32(raw, static_cast<uint32_t>(c.page));
    platform::PutLE16(raw + 4, c.offset);
    // Page 5 starts at 333 + 20480 = 20813 and the item at 20870, so the bytes replaced are 20878
    // to 20883.
    bad.replace(item + 8, 6, reinterpret_cast<const char*>(raw), 6);
    WriteWholeFile(path, bad);
    Process p(Name());
    // Locked here rather than through Process::Load, so that the unlock still runs after the
    // expected exception.
    ASSERT_TRUE(p.m.LockTableList(false));
    EXPECT_EQ(NativeErrorOf([&] { p.tables->Load(); }), 11957) << c.what;
    p.m.UnlockTableList();
    EXPECT_EQ(p.tables->GetTableCount(), 0) << c.what;
  }
  // More state pages than tables.
  std::string bad = good;
  // The header now claims five state pages for a list of one table.
  bad[310 + 8] = 5;
  WriteWholeFile(path, bad);
  Process p(Name());
  ASSERT_TRUE(p.m.LockTableList(false));
  EXPECT_EQ(NativeErrorOf([&] { p.tables->Load(); }), 11957);
  p.m.UnlockTableList();
}

}  // namespace
}  // namespace vdb
