/*
 * Tests the disk record manager and its page map through TestDiskTable, checking stored bytes, map
 * entries and error codes as well as the values read back. A record added through the table lands
 * in a slot of a row page or in a chain of pages, its strings and BLOBs become items on data
 * pages, and the page map keeps a type and a 16-bit count for the pages involved. Later groups
 * damage the map, compare random operations with an in-memory model, watch pages kept between
 * reads by different sessions, and read from several threads. Changes belong to the session that
 * made them until Apply, so tests that read through other sessions apply first.
 */
#include "dbengine/storage/records/VDBDiskRecordManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/diskdb/VDBDiskTableTestUtil.h"

namespace vdb {
namespace {

using platform::Bytes;

// Returns 0 when f raises nothing, so comparing the result with a nonzero code also fails when the
// expected error is missing. Only EVDBException is turned into a code; another exception type
// passes through to the test.
int32_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

// A table of one byte field of n bytes: its disk record is 1 + n bytes.
TVDBFieldDefs& BytesFields(TVDBFieldDefs& defs, int32_t n) {
  AddDiskTestField(defs, u"B", aftBytes, n);
  return defs;
}

bool Same(const TVDBRecordID& a, const TVDBRecordID& b) { return a.PageNo == b.PageNo && a.PageItemNo == b.PageItemNo; }

// A page's bytes as the session sees them (for reading and, with update, for damaging).
struct PageView {
  // Takes the page from the table on construction and hands it back in the destructor, so one view
  // stands for one GetPage and one PutPage. Don't copy a view: both copies would put the same page
  // back. Tests open it in a narrow scope so the page is returned before the manager works on it
  // again.
  PageView(TestDiskTable& t, int32_t pageNo, TVDBDBStateType st = dbstRow, bool update = false)
      : table(t.Table()),
        page(table.GetPage(TestDiskTable::kSession, pageNo, st, table.GetTableState().TableState, true, update, update)) {}
  ~PageView() { table.PutPage(page); }
  uint8_t* Data() const { return page->GetPageData(); }
  int32_t Next() const { return GetPageNextPageNo(page); }
  uint16_t Type() const { return GetPageTypeID(page); }
  // Must stay declared before page: members are initialized in declaration order, and the
  // initializer of page calls GetPage through this reference.
  TVDBTableData& table;
  TVDBPage* page;
};

// ---- Layout ----------------------------------------------------------------------------------

TEST(DiskRecordLayout, CasesOfFourKilobytePages) {
  // D = 4096 - 21; R = D div S lowered until ceil(R / 8) + R * S fits; large above (D - 1) div 2.
  struct Case {
    // S is the disk record size including its leading byte, large says whether a record gets pages
    // of its own, R is the number of records per page and B the number of bitmap bytes in front of
    // them.
    int32_t S;
    bool large;
    int32_t R;
    int32_t B;
  };
  // For S = 8, 4075 div 8 gives 509, but 64 bitmap bytes + 4072 is 4136, too much; R drops to 501,
  // where 63 + 4008 = 4071 fits, while 502 would need 63 + 4016 = 4079. The pair 2037 and 2038
  // stands on both sides of the large-row limit: two records of 2037 bytes and one bitmap byte
  // fill the 4075 bytes exactly.
  const Case cases[] = {{100, false, 40, 5}, {2037, false, 2, 1}, {2038, true, 1, 0},
                        {9000, true, 1, 0},  {8, false, 501, 63}, {1, false, 3622, 453}};
  TestFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.S);
    TVDBFieldDefs defs;
    // One byte less than S, because the record adds a byte of its own in front of the field.
    BytesFields(defs, c.S - 1);
    TestDiskTable t(dir.Name("layout" + std::to_string(c.S)), defs);
    EXPECT_EQ(t.Records().GetPageDataSize(), 4075);
    EXPECT_EQ(t.Records().GetDiskRecordBufferSize(), c.S);
    EXPECT_EQ(t.Records().GetLargeRows(), c.large);
    EXPECT_EQ(t.Records().GetRecordsPerPage(), c.R);
    EXPECT_EQ(t.Records().GetBitmapSize(), c.B);
    // A map entry takes two bytes for the count and two bits for the type. 1811 entries use 3622
    // bytes of counts, so the types start at offset 3622, and ceil(1811 / 4) = 453 bytes of types
    // end exactly at 4075.
    EXPECT_EQ(t.Map().GetPFSItemsPerPage(), 1811);
    EXPECT_EQ(t.Map().GetPageTypeOffset(), 3622);
  }
}

// With S = 100 a page holds 40 records, so indexes 0 to 39 fill slots 0 to 39 of one page and
// index 40 must start at slot 0 of another.
TEST(DiskRecordLayout, FortyFirstRecordOpensASecondRowPage) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  std::vector<TVDBRecordID> ids;
  for (int i = 0; i < 41; ++i) {
    auto r = t.NewRecord();
    ids.push_back(t.Add(r));
  }
  for (int i = 0; i < 40; ++i) {
    // The unary plus gives the macro a plain integer value instead of a reference to the member
    // itself, and widens the 16-bit item number to int.
    EXPECT_EQ(+ids[static_cast<size_t>(i)].PageNo, +ids[0].PageNo);
    EXPECT_EQ(+ids[static_cast<size_t>(i)].PageItemNo, i);
  }
  EXPECT_NE(+ids[40].PageNo, +ids[0].PageNo);
  EXPECT_EQ(+ids[40].PageItemNo, 0);
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +ids[0].PageNo), 40);
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +ids[40].PageNo), 1);
  PageView page(t, ids[0].PageNo);
  EXPECT_EQ(page.Type(), PageTypeIDTableRows);
  // A clear bit marks a slot in use. 40 used slots therefore leave all five bitmap bytes at 0.
  for (int b = 0; b < 5; ++b) EXPECT_EQ(page.Data()[b], 0) << b;
  EXPECT_EQ(t.Records().GetRecordCount(), 41);
}

TEST(DiskRecordLayout, LargeRowsFillAChainOfPages) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 8999);  // S = 9000: ceil(9000 / 4075) = 3 pages
  TestDiskTable t(dir.Name("t"), defs);
  auto r = t.NewRecord();
  std::vector<uint8_t> value(8999);
  // The pattern repeats after 256 bytes, and 4075 is no multiple of 256, so a page's share of the
  // record read from the wrong place in the chain would not match.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
  SetFieldDataToRecordBuffer(0, t.Fields(), value.data(), r.data());
  const TVDBRecordID id = t.Add(r);
  EXPECT_EQ(+id.PageItemNo, 0);
  std::vector<int32_t> chain{id.PageNo};
  // Follows the links from the page named by the record ID until a page has -1 as its next page.
  // Each view is given back at the end of its pass.
  for (;;) {
    PageView p(t, chain.back());
    EXPECT_EQ(p.Type(), PageTypeIDTableRows);
    if (p.Next() == -1) break;
    chain.push_back(p.Next());
  }
  ASSERT_EQ(chain.size(), 3u);
  TVDBTablePageType type;
  uint16_t count;
  // Only the first page of the chain is a row start and carries the count 1; the last one is a
  // continue page with count 0. That way a large row adds one to the record total, however many
  // pages it takes.
  t.Map().GetPageTypeAndRecordCount(TestDiskTable::kSession, chain[0], type, count);
  EXPECT_EQ(type, tptRowStart);
  EXPECT_EQ(count, 1);
  t.Map().GetPageTypeAndRecordCount(TestDiskTable::kSession, chain[2], type, count);
  EXPECT_EQ(type, tptRowContinue);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(t.Read(id), r);
  TVDBRecordID copy = id;
  EXPECT_TRUE(t.Records().IsRecordExists(copy, TestDiskTable::kSession));
  // Deleting through the first page's ID has to release the row as a whole: afterwards neither a
  // record nor a row-start page is left in the map.
  t.Records().DeleteRecord(copy, TestDiskTable::kSession);
  EXPECT_EQ(t.Records().GetRecordCount(), 0);
  EXPECT_EQ(t.Map().GetFirstRowBeginPageNo(TestDiskTable::kSession), -1);
}

TEST(DiskRecordLayout, TooFewSlotsOrNoRecordRaise10522) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 10);
  TestDiskTable t(dir.Name("t"), defs);
  // A zero as the second constructor argument is refused with 10522, while a missing table is
  // reported under its own code, 11876. Both checks happen in the constructor, so no object exists
  // afterwards.
  EXPECT_EQ(ErrorOf([&] { TVDBDiskRecordManager m(10, 0, &t.Table(), 1); }), 10522);
  EXPECT_EQ(ErrorOf([&] { TVDBDiskRecordManager m(10, 10, nullptr, 1); }), 11876);
}

// ---- Page map --------------------------------------------------------------------------------

TEST(TablePageMap, EmptyTableAnswersNothing) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  auto& m = t.Map();
  const int32_t s = TestDiskTable::kSession;
  EXPECT_EQ(m.GetFirstRowBeginPageNo(s), -1);
  EXPECT_EQ(m.GetLastRowBeginPageNo(s), -1);
  EXPECT_EQ(m.GetNextRowBeginPageNo(s, 5), -1);
  EXPECT_EQ(m.GetPriorRowBeginPageNo(s, 5), -1);
  EXPECT_EQ(m.GetRecordCount(), 0);
  // The map numbers records from 0 and the record manager from 1, so the first record is asked for
  // as 0 here and as 1 through t.Records() below.
  EXPECT_EQ(+m.GetRecordIDByRecNo(s, 0).PageNo, -1);
  EXPECT_EQ(m.GetRecNoByRecordID(s, {3, 0}), -1);
  EXPECT_EQ(+t.Records().GetRecordIDByRecNo(1, s).PageNo, -1);
  for (auto mode : {grmNext, grmPrior}) {
    auto r = t.NewRecord();
    TVDBNavigationInfo nav;
    nav.SessionID = s;
    nav.GetRecordMode = mode;
    nav.RecordBuffer = r.data();
    // Asks for the first record in the given direction. With no rows, a forward read must end as
    // EOF and a backward read as BOF, without raising.
    nav.FirstPosition = true;
    t.Records().GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, mode == grmNext ? grrEOF : grrBOF);
  }
  // Page 0 has no entry while the map is empty. Reading or writing a single entry does not create
  // one; each accessor raises its own code.
  EXPECT_EQ(ErrorOf([&] { m.GetPageRecordCount(s, 0); }), 10515);
  EXPECT_EQ(ErrorOf([&] { m.SetPageType(s, 0, tptVarchar); }), 10512);
  EXPECT_EQ(ErrorOf([&] { m.SetPageRecordCount(s, 0, tptVarchar, 1); }), 10513);
}

TEST(TablePageMap, FarPageAddsTheMissingPFSPagesAtOnce) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  const int32_t s = TestDiskTable::kSession;
  // Take 4000 page numbers for something else first, so the table's first page lies far out.
  TVDBPageArray others(0, 64, 65536);
  t.Table().AddPages(others, 4000, true, s, dbstData, 0, true);
  auto r = t.NewRecord();
  const TVDBRecordID id = t.Add(r);
  // Page 3622 is the first one covered by the third PFS page (2 * 1811), so the map has to grow by
  // several PFS pages in one step.
  ASSERT_GE(+id.PageNo, 3622);
  const int32_t n = 1811;
  // Rounds up the number of pages covered. For page 4000 that is (4001 + 1810) / 1811 = 3, and
  // three PFS pages cover 5433 entries.
  EXPECT_EQ(t.Map().GetTablePFSPageCount(), (+id.PageNo + 1 + n - 1) / n);
  EXPECT_EQ(t.Map().GetPageCount(), +id.PageNo + 1);
  // The row is counted in the item of the last PFS page; the earlier ones hold no records. Its
  // number is then 0 in the map and 1 in the record manager.
  EXPECT_EQ(t.Map().GetItems().back().PageRecordCount, 1);
  EXPECT_EQ(t.Map().GetRecNoByRecordID(s, id), 0);
  EXPECT_EQ(t.Records().GetRecNoByRecordID(id, s), 1);
  // Page 1811 is entry 0 of the second PFS page.
  t.Map().SetPageRecordCount(s, 1811, tptVarchar, 0x1234);
  t.Map().SetPageType(s, 1811, tptBLOB);
  {
    // The second PFS page must show the count with its low byte first (0x34, 0x12) and the type in
    // the lowest two bits of the byte at 3622, where tptBLOB is stored as 3. Byte 2 belongs to the
    // next entry and must still be 0xFF, so writing one entry leaves its neighbour alone.
    PageView pfs(t, t.Map().GetItems()[1].PageNo, dbstTablePFS);
    EXPECT_EQ(pfs.Type(), PageTypeIDTablePFS);
    EXPECT_EQ(pfs.Data()[0], 0x34);
    EXPECT_EQ(pfs.Data()[1], 0x12);
    EXPECT_EQ(pfs.Data()[3622] & 3, 3);
    EXPECT_EQ(pfs.Data()[2], 0xFF);
  }
  // Entries of 65535 are skipped by every scan.
  TVDBRecordID copy = id;
  t.Records().DeleteRecord(copy, s);
  EXPECT_EQ(t.Map().GetFirstRowBeginPageNo(s), -1);
  EXPECT_EQ(t.Map().GetLastRowBeginPageNo(s), -1);
  EXPECT_EQ(t.Map().GetRecordCount(), 0);
}

TEST(TablePageMap, RetryCountZeroAlwaysAddsAPage) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  // The last argument, 0, means no page with room is looked for before a new one is added. The
  // three rows end up on three pages although 40 would fit on one, which gives the next and prior
  // lookups separate pages to walk over.
  TestDiskTable t(dir.Name("t"), defs, nullptr, 0);
  auto r = t.NewRecord();
  const TVDBRecordID a = t.Add(r), b = t.Add(r), c = t.Add(r);
  EXPECT_NE(+a.PageNo, +b.PageNo);
  EXPECT_NE(+b.PageNo, +c.PageNo);
  EXPECT_EQ(t.Map().GetNextRowBeginPageNo(TestDiskTable::kSession, +a.PageNo), +b.PageNo);
  EXPECT_EQ(t.Map().GetPriorRowBeginPageNo(TestDiskTable::kSession, +c.PageNo), +b.PageNo);
}

// 100 rows of 100 bytes fill two row pages and half of a third (40 + 40 + 20), all covered by one
// PFS page. The stream is therefore 16 bytes: an 8-byte head and one 8-byte item.
TEST(TablePageMap, StreamRoundTripsByteForByte) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  for (int i = 0; i < 100; ++i) {
    auto r = t.NewRecord();
    t.Add(r);
  }
  TVDBMemoryStream first;
  t.Records().SaveTablePFSMapToStream(first);
  // A transcription of the stream layout: page count, PFS page count, then PageNo and count each.
  Bytes expected(8);
  platform::PutLE32(expected.data(), static_cast<uint32_t>(t.Map().GetPageCount()));
  platform::PutLE32(expected.data() + 4, 1);
  Bytes item(8);
  platform::PutLE32(item.data(), static_cast<uint32_t>(t.Map().GetItems()[0].PageNo));
  // The count stored with a PFS page is the sum of the records on the row pages it covers, here
  // all 100.
  platform::PutLE32(item.data() + 4, 100);
  expected.insert(expected.end(), item.begin(), item.end());
  Bytes got(static_cast<size_t>(first.GetSize()));
  first.SetPosition(0);
  first.Read(got.data(), static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, expected);
  first.SetPosition(0);
  // A second map manager over the same table takes its state from the stream and writes it out
  // again; equal bytes show that loading kept the counts and the PFS page number.
  TVDBTablePageMapsManager other(&t.Table(), 8);
  other.LoadFileFromStream(first);
  TVDBMemoryStream second;
  other.SaveFileToStream(second);
  Bytes again(static_cast<size_t>(second.GetSize()));
  second.SetPosition(0);
  second.Read(again.data(), static_cast<int32_t>(again.size()));
  EXPECT_EQ(again, got);
}

// ---- Data items ------------------------------------------------------------------------------

class DataItemTest : public ::testing::Test {
 protected:
  // Fields fills defs while the arguments for t are being evaluated, so the table is built with
  // its string field already defined.
  DataItemTest() : t(dir.Name("t"), Fields(defs)) {}
  static TVDBFieldDefs& Fields(TVDBFieldDefs& d) {
    AddDiskTestField(d, u"S", aftString, 20);
    return d;
  }
  // Stores raw bytes as one item, without going through a record. Both sizes in the header are the
  // length of data, as nothing is compressed here. WriteDataItem puts the page and item number it
  // chose into id, replacing the initial -1.
  TVDBRecordID Write(const Bytes& data, bool varchar = true) {
    TVDBDataItemHeader h{-1, static_cast<int64_t>(data.size()), static_cast<int64_t>(data.size())};
    TVDBRecordID id{-1, 0};
    t.Records().WriteDataItem(TestDiskTable::kSession, h, id, varchar, data.data());
    return id;
  }
  Bytes Read(const TVDBRecordID& id, TVDBDataItemHeader* h = nullptr, bool varchar = true) {
    Bytes data;
    TVDBDataItemHeader header;
    t.Records().ReadDataItem(TestDiskTable::kSession, id, data, header, varchar);
    if (h) *h = header;
    return data;
  }
  void Delete(const TVDBRecordID& id, bool varchar = true) {
    t.Records().DeleteDataItem(TestDiskTable::kSession, id, varchar, u"S");
  }
  // dir, defs and t must stay in this order. The initializer of t uses the other two, and t is
  // destroyed before them.
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t;
};

// The stored text is 10 characters and a terminating zero, 11 bytes, behind a 20-byte header: 31
// in all. The test finds the item through the reference in the disk record and then checks the
// data page byte by byte.
TEST_F(DataItemTest, TenCharacterStringIsAnItemOf31Bytes) {
  auto r = t.NewRecord();
  t.SetText(r, 0, "abcdefghij");
  const TVDBRecordID rid = t.Add(r);
  // After Add the manager's buffer holds the record in disk form. A string field there is a
  // reference of six bytes: a 4-byte page number, then a 2-byte item number.
  const uint8_t* disk = t.Records().GetDiskRecordBuffer() + t.Fields().GetDef(0)->GetDiskOffset();
  const TVDBRecordID item{static_cast<int32_t>(platform::GetLE32(disk)), platform::GetLE16(disk + 4)};
  EXPECT_EQ(+item.PageItemNo, 0);
  PageView page(t, item.PageNo, dbstVarchar);
  EXPECT_EQ(page.Type(), PageTypeIDTableDataSmall);
  const uint8_t* d = page.Data();
  EXPECT_EQ(static_cast<int32_t>(platform::GetLE32(d)), -1);
  EXPECT_EQ(platform::GetLE64(d + 4), 11u);
  EXPECT_EQ(platform::GetLE64(d + 12), 11u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 20), 11), std::string("abcdefghij\0", 11));
  // Items grow from the start of the page and their directory from its end. The last two bytes
  // hold the item count, and an entry of four bytes (id, then size) sits before it at 4069.
  EXPECT_EQ(platform::GetLE16(d + 4073), 1);       // count
  EXPECT_EQ(platform::GetLE16(d + 4069), 0);       // id
  EXPECT_EQ(platform::GetLE16(d + 4071), 20 + 11); // size
  // For a data page the map's count is the number of free bytes, not of records: 4075 less the
  // item count (2), one directory entry (4) and the item (31) leaves 4038.
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +item.PageNo), 4075 - 2 - 4 - 31);
  EXPECT_EQ(t.Read(rid), r);
}

// With headers the items take 50, 60 and 70 bytes. Removing the second closes the gap in the page
// but leaves the ids alone, so the reference ic, with item number 2, still finds its data.
TEST_F(DataItemTest, DeletingTheMiddleOfThreeMovesTheThirdDown) {
  const Bytes a(30, 'a'), b(40, 'b'), c(50, 'c');
  const TVDBRecordID ia = Write(a), ib = Write(b), ic = Write(c);
  ASSERT_EQ(+ia.PageNo, +ib.PageNo);
  ASSERT_EQ(+ia.PageNo, +ic.PageNo);
  EXPECT_EQ(+ib.PageItemNo, 1);
  EXPECT_EQ(+ic.PageItemNo, 2);
  Delete(ib);
  EXPECT_EQ(Read(ic), c);
  EXPECT_EQ(Read(ia), a);
  {
    PageView page(t, ia.PageNo, dbstVarchar);
    EXPECT_EQ(page.Data()[50 + 20], 'c');  // right after item a (20 + 30 bytes)
    EXPECT_EQ(platform::GetLE16(page.Data() + 4073), 2);
  }
  // Two directory entries (8 bytes) and the items of 50 and 70 bytes remain, which leaves 3945
  // bytes free.
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +ia.PageNo), 4075 - 2 - 8 - 50 - 70);
  EXPECT_EQ(ErrorOf([&] { Read(ib); }), 10549);
  // A new item takes the lowest free number, 1 here, so the old reference ib now leads to
  // different data. A reference must not be used once its item is deleted.
  const TVDBRecordID id4 = Write(Bytes(5, 'd'));
  EXPECT_EQ(+id4.PageNo, +ia.PageNo);
  EXPECT_EQ(+id4.PageItemNo, 1);
  EXPECT_EQ(Read(id4), Bytes(5, 'd'));
  // Item numbers that are not on the page are errors for both operations, with separate codes:
  // 10546 for a delete and 10549 for a read.
  EXPECT_EQ(ErrorOf([&] { Delete({+ia.PageNo, 9}); }), 10546);
}

// Each write goes in its own savepoint, as the table's operations do. A savepoint rolled back
// under the manager puts back a page whose item count matches the manager's last write but not its
// items: the next item must still go after the bytes really in use.
TEST_F(DataItemTest, AWriteAfterARolledBackSavepointSeesThePageAsItIs) {
  TVDBTableCache& cache = *t.Table().GetCache();
  // Runs f between the start of a savepoint and its end or rollback. The cache is told directly,
  // so the manager gets no call that would tell it the page changed.
  auto inSavepoint = [&](const std::function<void()>& f, bool rollBack) {
    cache.BeginSavepoint();
    f();
    if (rollBack)
      cache.RollbackToSavepoint();
    else
      cache.EndSavepoint();
  };
  const Bytes a(30, 'a'), b(40, 'b'), c(50, 'c'), d(5, 'd'), e(60, 'e');
  TVDBRecordID ia, ib, ic, ie;
  inSavepoint([&] { ia = Write(a); }, false);
  inSavepoint([&] { ib = Write(b); }, false);
  inSavepoint([&] { ic = Write(c); }, false);
  // Three items before and after: the second one deleted, a shorter one written in its place.
  inSavepoint([&] {
    // Inside the savepoint the items take 50 + 70 + 25 = 145 bytes; after the rollback it is 50 +
    // 60 + 70 = 180 again, with three items both times. A write that relied on the remembered 145
    // would put e over the last 35 bytes of c.
    Delete(ib);
    EXPECT_EQ(+Write(d).PageItemNo, 1);
  }, true);
  inSavepoint([&] { ie = Write(e); }, false);
  ASSERT_EQ(+ie.PageNo, +ia.PageNo);
  EXPECT_EQ(+ie.PageItemNo, 3);
  // Every older item is read again, since an item written too low would damage a neighbour and not
  // itself.
  EXPECT_EQ(Read(ia), a);
  EXPECT_EQ(Read(ib), b);
  EXPECT_EQ(Read(ic), c);
  EXPECT_EQ(Read(ie), e);
}

TEST_F(DataItemTest, ItemsOfDMinus6BytesGoToAChain) {
  // The sizes lie around the limit. 4048 bytes with the header make 4068 and stay on a shared
  // page; 4049 make 4069 = 4075 - 6 and go to a chain, though of one page only; 3 * 4075 bytes
  // need a fourth page because of the 20-byte header.
  for (int64_t size : {int64_t{4075 - 6 - 20 - 1}, int64_t{4075 - 6 - 20}, int64_t{3 * 4075}}) {
    SCOPED_TRACE(size);
    Bytes data(static_cast<size_t>(size));
    // The period of 251 does not divide 4075, so data taken from the wrong page of the chain would
    // differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251);
    const TVDBRecordID id = Write(data, false);
    const bool chain = size + 20 >= 4075 - 6;
    std::vector<int32_t> pages{id.PageNo};
    for (;;) {
      PageView p(t, pages.back(), dbstBLOB);
      // The page type alone tells the two forms apart: a chain of a single page has no next page
      // either, just like a page of small items.
      EXPECT_EQ(p.Type(), chain ? PageTypeIDTableDataLarge : PageTypeIDTableDataSmall);
      if (p.Next() == -1) break;
      pages.push_back(p.Next());
    }
    EXPECT_EQ(static_cast<int64_t>(pages.size()), chain ? (size + 20 + 4074) / 4075 : 1);
    if (chain) {
      EXPECT_EQ(+id.PageItemNo, 0);
      // Chain pages have the count 0, which on a data page means no free bytes, so no small item
      // is placed on them. After the delete each page of the chain must carry 65535, the mark of
      // an unused entry.
      for (int32_t p : pages) EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, p), 0);
    }
    EXPECT_EQ(Read(id, nullptr, false), data);
    Delete(id, false);
    for (int32_t p : pages) EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, p), 65535);
  }
}

TEST_F(DataItemTest, DeletingTheOnlyItemFreesThePageAndARowPageThereIs10536) {
  const TVDBRecordID id = Write(Bytes(10, 'x'));
  Delete(id);
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +id.PageNo), 65535);
  // The freed number is the next page the table gets: a row page now.
  auto r = t.NewRecord();
  const TVDBRecordID row = t.Add(r);
  ASSERT_EQ(+row.PageNo, +id.PageNo);
  // The old item reference now names a page of another type. Both operations must notice this and
  // raise instead of taking row bytes for an item directory.
  EXPECT_EQ(ErrorOf([&] { Read(id); }), 10536);
  EXPECT_EQ(ErrorOf([&] { Delete(id); }), 10544);
}

// ---- Records ---------------------------------------------------------------------------------

TEST(DiskRecords, DeletingAPagesOnlyRecordFreesIt) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  auto r = t.NewRecord();
  TVDBRecordID a = t.Add(r);
  t.Records().DeleteRecord(a, TestDiskTable::kSession);
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +a.PageNo), 65535);
  EXPECT_EQ(t.Records().GetRecordCount(), 0);
  EXPECT_FALSE(t.Records().IsRecordExists(a, TestDiskTable::kSession));
  // The next insert takes the first free slot of a page with room.
  TVDBRecordID b = t.Add(r), c = t.Add(r);
  // c keeps the page in use, so its count drops to 1 and slot 0 becomes free for the next insert.
  t.Records().DeleteRecord(b, TestDiskTable::kSession);
  EXPECT_EQ(t.Map().GetPageRecordCount(TestDiskTable::kSession, +c.PageNo), 1);
  const TVDBRecordID d = t.Add(r);
  EXPECT_EQ(+d.PageNo, +c.PageNo);
  EXPECT_EQ(+d.PageItemNo, 0);
}

// 50 rows give a full page of 40 and a second page with 10, so a record number is the count of
// records on earlier pages plus the place among the used slots of its own page.
TEST(DiskRecords, RecordNumbersAndSlots) {
  TestFolder dir;
  TVDBFieldDefs defs;
  BytesFields(defs, 99);
  TestDiskTable t(dir.Name("t"), defs);
  const int32_t s = TestDiskTable::kSession;
  std::vector<TVDBRecordID> ids;
  for (int i = 0; i < 50; ++i) {
    auto r = t.NewRecord();
    ids.push_back(t.Add(r));
  }
  const TVDBRecordID slot5 = ids[45];
  ASSERT_EQ(+slot5.PageItemNo, 5);
  // 40 records on the first page, slot 5 and the numbering from 1 make 46. The approximate number
  // leaves out the position within the page and gives 40 + 1 = 41.
  EXPECT_EQ(t.Records().GetRecNoByRecordID(slot5, s), 46);
  EXPECT_EQ(t.Records().GetApproximateRecNo(slot5, s), 41);
  const TVDBRecordID back = t.Records().GetRecordIDByRecNo(46, s);
  EXPECT_EQ(+back.PageNo, +slot5.PageNo);
  EXPECT_EQ(+back.PageItemNo, 5);
  EXPECT_EQ(t.Records().GetRecNoByRecordID(ids[40], s), 41);
  // One past the last record: the answer is an ID with page -1, not an error.
  EXPECT_EQ(+t.Records().GetRecordIDByRecNo(51, s).PageNo, -1);
  // With slot 2 of the second page free, record 43 is slot 3 there.
  TVDBRecordID gone = ids[42];
  t.Records().DeleteRecord(gone, s);
  // Slots 0 and 1 are records 41 and 42, slot 2 is skipped as free, so slot 3 becomes 43. Numbers
  // of later records shift after a delete while their IDs stay the same.
  EXPECT_EQ(+t.Records().GetRecordIDByRecNo(43, s).PageItemNo, 3);
  EXPECT_EQ(t.Records().GetRecNoByRecordID(ids[43], s), 43);
  // Physical order both ways.
  auto forward = t.Scan(true), backward = t.Scan(false);
  ASSERT_EQ(forward.size(), 49u);
  std::reverse(backward.begin(), backward.end());
  ASSERT_EQ(backward.size(), forward.size());
  for (size_t i = 0; i < forward.size(); ++i) EXPECT_TRUE(Same(forward[i], backward[i]));
}

// Follows one row through updates that keep, replace and clear its BLOB. A BLOB that was not
// modified keeps its item, whereas the string is written as a new item and its old one deleted.
TEST(DiskRecords, BLOBKeepsItsItemWhenUnchangedAndStringsGetNewItems) {
  TestFolder dir;
  TVDBFieldDefs defs;
  AddDiskTestField(defs, u"S", aftString, 40);
  AddDiskTestField(defs, u"B", aftBlob);
  TestDiskTable t(dir.Name("t"), defs);
  const int32_t s = TestDiskTable::kSession;
  auto r = t.NewRecord();
  t.SetText(r, 0, "first");
  t.SetBLOB(r, 1, Bytes(300, 0x5A));
  const TVDBRecordID id = t.Add(r);
  // Add also changes the caller's buffer: the BLOB field no longer counts as modified and now
  // refers to the stored item, which ItemOf reads.
  EXPECT_FALSE(TVDBTableData::IsBLOBModified(r.data(), *t.Fields().GetDef(1)));
  const TVDBRecordID blob = t.ItemOf(r, 1);
  auto stored = t.Read(id);
  EXPECT_TRUE(Same(t.ItemOf(stored, 1), blob));
  t.SetText(stored, 0, "second");
  t.Records().UpdateRecord(stored.data(), id, s);
  EXPECT_TRUE(Same(t.ItemOf(stored, 1), blob));
  // The string's old item went and the new one holds the new value: one item on its page.
  const uint8_t* d = t.Records().GetDiskRecordBuffer() + t.Fields().GetDef(0)->GetDiskOffset();
  const TVDBRecordID str{static_cast<int32_t>(platform::GetLE32(d)), platform::GetLE16(d + 4)};
  {
    PageView page(t, str.PageNo, dbstVarchar);
    // The count of 1 shows that the old string item was removed and not left behind next to the
    // new one. The text follows the 20-byte header of the first item.
    EXPECT_EQ(platform::GetLE16(page.Data() + 4073), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(page.Data() + 20)), "second");
  }
  auto again = t.Read(id);
  char text[41] = {};
  GetFieldDataFromRecordBuffer(0, t.Fields(), text, again.data());
  EXPECT_STREQ(text, "second");
  EXPECT_TRUE(Same(t.ItemOf(again, 1), blob));
  EXPECT_EQ(t.ReadBLOB(blob), Bytes(300, 0x5A));
  // A changed BLOB gets a new item and the old one goes.
  t.SetBLOB(again, 1, Bytes(10, 1));
  t.Records().UpdateRecord(again.data(), id, s);
  const TVDBRecordID blob2 = t.ItemOf(again, 1);
  EXPECT_EQ(t.ReadBLOB(blob2), Bytes(10, 1));
  // Setting the BLOB to NULL deletes its item as well.
  t.SetNull(again, 1);
  t.Records().UpdateRecord(again.data(), id, s);
  TVDBTablePageType type;
  uint16_t count;
  // blob2 was the only BLOB left, so its page goes back to the table. Its entry may keep the old
  // type, but then the count must be 65535; a page with another type is also no BLOB page any
  // more.
  t.Map().GetPageTypeAndRecordCount(s, blob2.PageNo, type, count);
  EXPECT_TRUE(type != tptBLOB || count == 65535);
}

TEST(DiskRecords, DeletedSlotGives10525) {
  TestFolder dir;
  TVDBFieldDefs defs;
  AddDiskTestField(defs, u"S", aftString, 10);
  TestDiskTable t(dir.Name("t"), defs);
  const int32_t s = TestDiskTable::kSession;
  auto r = t.NewRecord();
  t.SetText(r, 0, "x");
  // The second row keeps the page in use. Without it, deleting the first would free the page, and
  // the ID would name an unused page instead of a free slot.
  TVDBRecordID a = t.Add(r), b = t.Add(r);
  TVDBRecordID gone = a;
  t.Records().DeleteRecord(gone, s);
  // Changing or deleting a free slot raises 10525 and reading it raises 10518, while
  // IsRecordExists answers false for the same ID without raising.
  EXPECT_EQ(ErrorOf([&] { t.Records().UpdateRecord(r.data(), a, s); }), 10525);
  EXPECT_EQ(ErrorOf([&] { TVDBRecordID x = a; t.Records().DeleteRecord(x, s); }), 10525);
  EXPECT_EQ(ErrorOf([&] { t.Read(a); }), 10518);
  EXPECT_FALSE(t.Records().IsRecordExists(a, s));
  EXPECT_TRUE(t.Records().IsRecordExists(b, s));
}

// ---- Damaged page maps ------------------------------------------------------------------------

// A page-map entry that does not fit the page it names is an error in both scan directions, never a
// scan that ends early or reads another page's bytes as a slot bitmap (the two directions would then
// name different records).
TEST(DiskRecords, ScansOverADamagedPageMapRaiseInBothDirections) {
  enum Target { kRowPage, kItemPage, kPastTheFile, kContinuePage };
  struct Case {
    const char* name;
    int32_t bytes;  // the byte field's size: 99 small rows (R = 37), 5000 large rows
    Target target;
    // Returns the count to write into the entry, given the used slots of the last row page and the
    // number of records that fit on a page.
    std::function<int32_t(int32_t used, int32_t r)> entry;  // from the page's used slots and R
    int32_t error;
  };
  const Case cases[] = {
      {"count above R", 99, kRowPage, [](int32_t, int32_t r) { return r + 1; }, 10540},
      {"count 0", 99, kRowPage, [](int32_t, int32_t) { return 0; }, 10540},
      {"count one below the bitmap", 99, kRowPage, [](int32_t used, int32_t) { return used - 1; }, 10540},
      {"count one above the bitmap", 99, kRowPage, [](int32_t used, int32_t) { return used + 1; }, 10540},
      {"a string item page as row-start", 99, kItemPage, [](int32_t, int32_t) { return 1; }, 10540},
      {"an item page with 257 records", 99, kItemPage, [](int32_t, int32_t) { return 257; }, 10540},
      {"a page past the file", 99, kPastTheFile, [](int32_t, int32_t) { return 1; }, 10248},
      {"large rows: count 2", 5000, kRowPage, [](int32_t, int32_t) { return 2; }, 10541},
      {"large rows: a string item page as row-start", 5000, kItemPage, [](int32_t, int32_t) { return 1; }, 10541},
      // A continue page is a row page too: the record read from it finds its chain short.
      {"large rows: a continue page as row-start", 5000, kContinuePage, [](int32_t, int32_t) { return 1; }, 10518},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    TVDBFieldDefs defs;
    BytesFields(defs, c.bytes);
    AddDiskTestField(defs, u"S", aftString, 10);
    TestDiskTable t(dir.Name("t"), defs);
    const int32_t s = TestDiskTable::kSession;
    std::vector<TVDBRecordID> ids;
    for (int i = 0; i < (c.bytes < 1000 ? 50 : 3); ++i) {
      auto r = t.NewRecord();
      t.SetText(r, 1, "row " + std::to_string(i));
      ids.push_back(t.Add(r));
    }
    ASSERT_EQ(t.Scan(true).size(), ids.size());
    ASSERT_EQ(t.Scan(false).size(), ids.size());
    // The last record's page: with small rows the second row page, partly used.
    int32_t page = ids.back().PageNo;
    const auto used = static_cast<int32_t>(
        std::count_if(ids.begin(), ids.end(), [&](const TVDBRecordID& id) { return id.PageNo == page; }));
    // Room for at least one more slot is needed: used + 1 is then still a possible count, and that
    // case fails because it disagrees with the bitmap, not because it is above R.
    ASSERT_LT(used, c.bytes < 1000 ? t.Records().GetRecordsPerPage() : 2);
    if (c.target == kItemPage) {
      // The string field of the record in the buffer begins with the number of its data page. That
      // is the page to be passed off as a row start.
      const uint8_t* d = t.Records().GetDiskRecordBuffer() + t.Fields().GetDef(1)->GetDiskOffset();
      page = static_cast<int32_t>(platform::GetLE32(d));
    } else if (c.target == kContinuePage) {
      // A 5000-byte field does not fit into 4075 bytes, so the row goes on in a second page. The
      // temporary view gives the first page back at the end of this statement.
      page = PageView(t, page).Next();
    } else if (c.target == kPastTheFile) {
      // A map that claims more pages than the file has, its entry past the file marked row-start.
      const int32_t filePages = t.PageManager().GetPageCount();
      page = filePages + 2;
      // The entry must lie on the first PFS page, which exists already; the loaded map could not
      // reach an entry on a PFS page that was never added.
      ASSERT_LT(page, t.Map().GetPFSItemsPerPage());
      TVDBMemoryStream map;
      t.Records().SaveTablePFSMapToStream(map);
      // The first four bytes of the saved map are its page count. Raising it to page + 1 and
      // loading the map again makes the entry for the page past the file valid to write.
      platform::PutLE32(reinterpret_cast<uint8_t*>(map.GetBuffer()), static_cast<uint32_t>(page + 1));
      map.SetPosition(0);
      t.Records().LoadTablePFSMapFromStream(map);
    }
    // The entry is cleared first (a data page's free bytes are no record count), then written.
    t.Map().SetPageRecordCount(s, page, tptVarchar, PFSEntryNotUsed);
    t.Map().SetPageType(s, page, tptRowStart);
    t.Map().SetPageRecordCount(s, page, tptRowStart,
                               static_cast<uint16_t>(c.entry(used, t.Records().GetRecordsPerPage())));
    // Both directions have to stop with the same code, so that neither gives a shorter list of
    // records as if it were complete.
    EXPECT_EQ(ErrorOf([&] { t.Scan(true); }), c.error);
    EXPECT_EQ(ErrorOf([&] { t.Scan(false); }), c.error);
  }
}

// ---- Random model ----------------------------------------------------------------------------

struct ModelRow {
  // hasInt and hasBlob are kept apart from their values because 0 and an empty BLOB are valid
  // values, different from NULL. For the two texts the empty string stands for NULL.
  bool hasInt = false;
  int32_t i = 0;
  std::string text;  // empty = NULL
  std::string zipped;
  Bytes blob;
  bool hasBlob = false;
};

class RandomModel {
 public:
  RandomModel(TestDiskTable& t, std::mt19937& rng) : t_(t), rng_(rng) {}

  // Gives 0 to maxLen characters. Half of the texts use three letters and compress well, the rest
  // draw from 90 characters (codes 33 to 122) and compress poorly. No zero byte occurs, so the
  // text can be compared as a C string.
  std::string RandomText(int maxLen) {
    const int len = static_cast<int>(rng_() % static_cast<unsigned>(maxLen + 1));
    std::string s(static_cast<size_t>(len), 'a');
    const bool repetitive = rng_() % 2 == 0;
    for (auto& c : s) c = static_cast<char>(repetitive ? 'a' + rng_() % 3 : 33 + rng_() % 90);
    return s;
  }
  ModelRow RandomRow() {
    ModelRow m;
    m.hasInt = rng_() % 4 != 0;
    m.i = static_cast<int32_t>(rng_());
    m.text = rng_() % 5 == 0 ? "" : RandomText(static_cast<int>(rng_() % 2 == 0 ? 20 : 1500));
    m.zipped = rng_() % 5 == 0 ? "" : RandomText(1500);
    m.hasBlob = rng_() % 3 != 0;
    // A quarter of the BLOBs have 4000 to 12999 bytes, which covers both large items on a shared
    // page and chains of up to four pages; the others stay below 200 bytes and share pages.
    const size_t blobSize = rng_() % 4 == 0 ? 4000 + rng_() % 9000 : rng_() % 200;
    m.blob.resize(blobSize);
    for (auto& b : m.blob) b = static_cast<uint8_t>(rng_());
    return m;
  }
  // Sets all four model fields, each to its value or to NULL, so nothing from an earlier row
  // remains in a buffer that is used again.
  void Fill(std::vector<uint8_t>& r, const ModelRow& m) {
    m.hasInt ? t_.SetInt(r, 0, m.i) : t_.SetNull(r, 0);
    !m.text.empty() ? t_.SetText(r, 1, m.text) : t_.SetNull(r, 1);
    !m.zipped.empty() ? t_.SetText(r, 2, m.zipped) : t_.SetNull(r, 2);
    m.hasBlob ? t_.SetBLOB(r, 3, m.blob) : t_.SetNull(r, 3);
  }
  // Reads the row by its ID and compares it field by field. The result of
  // GetFieldDataFromRecordBuffer tells whether the field has a value, so NULL is checked apart
  // from the contents.
  void Check(const TVDBRecordID& id, const ModelRow& m) {
    auto r = t_.Read(id);
    int32_t i = 0;
    EXPECT_EQ(GetFieldDataFromRecordBuffer(0, t_.Fields(), &i, r.data()), m.hasInt);
    if (m.hasInt) {
      EXPECT_EQ(i, m.i);
    }
    std::vector<char> text(2100, 0);
    EXPECT_EQ(GetFieldDataFromRecordBuffer(1, t_.Fields(), text.data(), r.data()), !m.text.empty());
    if (!m.text.empty()) {
      EXPECT_EQ(std::string(text.data()), m.text);
    }
    // Cleared so that characters left from field 1 can't pass for the contents of field 2.
    std::fill(text.begin(), text.end(), 0);
    EXPECT_EQ(GetFieldDataFromRecordBuffer(2, t_.Fields(), text.data(), r.data()), !m.zipped.empty());
    if (!m.zipped.empty()) {
      EXPECT_EQ(std::string(text.data()), m.zipped);
    }
    // With no target buffer the call only answers whether the BLOB is NULL; its bytes are then
    // read from the item the record refers to.
    EXPECT_EQ(GetFieldDataFromRecordBuffer(3, t_.Fields(), nullptr, r.data()), m.hasBlob);
    if (m.hasBlob) {
      EXPECT_EQ(t_.ReadBLOB(t_.ItemOf(r, 3)), m.blob);
    }
  }
  // Compares the stored rows with the model through a full scan. The sizes are compared first,
  // then each ID found must be in the model and its row must match. The manager's own record count
  // is checked too, as it is kept apart from the scan.
  void CheckAll(const std::map<std::pair<int32_t, uint16_t>, ModelRow>& model) {
    const auto ids = t_.Scan();
    ASSERT_EQ(ids.size(), model.size());
    EXPECT_EQ(t_.Records().GetRecordCount(), static_cast<int64_t>(model.size()));
    for (const auto& id : ids) {
      auto it = model.find(std::pair<int32_t, uint16_t>(+id.PageNo, +id.PageItemNo));
      ASSERT_NE(it, model.end());
      Check(id, it->second);
    }
  }

 private:
  TestDiskTable& t_;
  std::mt19937& rng_;
};

// The parameter is the size of an extra byte field. With 0 the field is left out and rows are
// small; 5000 is above the limit for sharing a page, so each row gets a chain.
class RandomRecordsTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(RandomRecordsTest, ReadBackLikeAMapBeforeAndAfterApplyAndReopen) {
  const uint32_t seed = RandomTestSeed(("random records, padding " + std::to_string(GetParam())).c_str());
  // Puts the seed into failure messages, so that a failing sequence can be run again.
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  TestFolder dir;
  TVDBFieldDefs defs;
  AddDiskTestField(defs, u"I", aftInteger);
  AddDiskTestField(defs, u"S", aftString, 2000);
  AddDiskTestField(defs, u"Z", aftString, 2000, TVDBCompressionAlgorithm::acaZLIB);
  AddDiskTestField(defs, u"B", aftBlob);
  if (GetParam() > 0) AddDiskTestField(defs, u"P", aftBytes, GetParam());  // a large row
  TestDiskTable t(dir.Name("t"), defs);
  RandomModel model(t, rng);
  std::map<std::pair<int32_t, uint16_t>, ModelRow> rows;
  // The keys again, for picking a random row in constant time.
  std::vector<std::pair<int32_t, uint16_t>> keys;
  const int steps = RandomTestScale(300) / (GetParam() > 0 ? 3 : 1);
  const int32_t s = TestDiskTable::kSession;
  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < steps; ++step) {
      // Of ten values five insert, three update and two delete, so the table tends to grow. An
      // empty model forces an insert, because the other branch picks from keys and would divide by
      // zero.
      const unsigned op = rng() % 10;
      if (op < 5 || rows.empty()) {
        ModelRow m = model.RandomRow();
        auto r = t.NewRecord();
        model.Fill(r, m);
        const TVDBRecordID id = t.Add(r);
        // The insert into the model must succeed: if not, Add gave out the ID of a row that still
        // exists.
        ASSERT_TRUE(rows.emplace(std::pair<int32_t, uint16_t>(+id.PageNo, +id.PageItemNo), m).second);
        keys.emplace_back(+id.PageNo, +id.PageItemNo);
      } else {
        const size_t pick = rng() % keys.size();
        auto it = rows.find(keys[pick]);
        ASSERT_NE(it, rows.end());
        TVDBRecordID id{it->first.first, it->first.second};
        if (op < 8) {
          ModelRow m = model.RandomRow();
          auto r = t.Read(id);
          model.Fill(r, m);
          if (rng() % 3 == 0) {  // leave the BLOB as stored
            m.hasBlob = it->second.hasBlob;
            m.blob = it->second.blob;
            // Starts again from the stored row, because the first Fill has already put a new BLOB
            // into r. The second Fill sets the BLOB to NULL while the other fields get their new
            // values.
            r = t.Read(id);
            ModelRow keep = m;
            keep.hasBlob = false;
            model.Fill(r, keep);
            if (m.hasBlob) {
              auto stored = t.Read(id);
              // Puts back the stored in-memory BLOB field, so the update sees an unmodified BLOB
              // and keeps its item. Clearing bit 3 of byte 0 takes away the NULL mark of field 3;
              // a set bit means NULL.
              std::memcpy(r.data() + t.Fields().GetDef(3)->GetMemoryOffset(),
                          stored.data() + t.Fields().GetDef(3)->GetMemoryOffset(), 8);
              r[0] = static_cast<uint8_t>(r[0] & ~(1 << 3));
            }
          }
          t.Records().UpdateRecord(r.data(), id, s);
          it->second = m;
        } else {
          t.Records().DeleteRecord(id, s);
          rows.erase(it);
          // The last key fills the gap, so removal needs no shifting. keys and rows must hold the
          // same IDs at all times, or the find above would fail.
          keys[pick] = keys.back();
          keys.pop_back();
        }
      }
    }
    // The same model is checked three times: with changes pending, after they are applied, and
    // after the table is opened again. The next round then goes on from the reopened table.
    model.CheckAll(rows);
    t.Apply();
    model.CheckAll(rows);
    t.Reopen();
    model.CheckAll(rows);
  }
  // Emptying frees every page of the table.
  t.Records().Empty(s);
  t.Apply();
  EXPECT_EQ(t.Records().GetRecordCount(), 0);
  EXPECT_TRUE(t.Scan().empty());
}

INSTANTIATE_TEST_SUITE_P(SmallAndLargeRows, RandomRecordsTest, ::testing::Values(0, 5000));

// ---- Pages kept between calls ------------------------------------------------------------------

class KeptPagesTest : public ::testing::Test {
 protected:
  // Fills the field definitions first and creates the table after that, which is why t_ is a
  // pointer and not a direct member. The rows are applied at the end so that sessions other than
  // the writer can see them.
  KeptPagesTest() {
    AddDiskTestField(defs_, u"I", aftInteger);
    AddDiskTestField(defs_, u"S", aftString, 40);
    AddDiskTestField(defs_, u"P", aftBytes, 37);
    t_ = std::make_unique<TestDiskTable>(dir_.Name("t"), defs_);
    // 120 rows of 48 bytes (84 to a page): two row pages, and their strings on one data page.
    for (int i = 0; i < 120; ++i) ids_.push_back(Add(i, "v " + std::to_string(i)));
    t_->Apply();
  }
  TVDBRecordID Add(int32_t i, const std::string& text) {
    auto r = t_->NewRecord();
    t_->SetInt(r, 0, i);
    t_->SetText(r, 1, text);
    return t_->Add(r);
  }
  void Update(const TVDBRecordID& id, const std::string& text) {
    auto r = t_->Read(id);
    t_->SetText(r, 1, text);
    t_->Records().UpdateRecord(r.data(), id, TestDiskTable::kSession);
  }
  // The string of the record as session sees it; "error <code>" when reading fails.
  std::string Text(int32_t session, const TVDBRecordID& id) {
    // Reads through a navigation record and not through the table helper, because the session must
    // be free to choose. An error becomes text, so a test can compare a value and a failure in the
    // same way.
    std::vector<uint8_t> r = t_->NewRecord();
    TVDBNavigationInfo nav;
    nav.SessionID = session;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = r.data();
    const int32_t code = ErrorOf([&] { t_->Records().GetRecordBuffer(nav); });
    if (code != 0) return "error " + std::to_string(code);
    char text[41] = {};
    GetFieldDataFromRecordBuffer(1, t_->Fields(), text, r.data());
    return text;
  }
  // Returns -1 when the page is not among the shared pages. Otherwise a count above 0 means that
  // somebody, such as the manager, still holds it.
  int32_t UseCount(int32_t pageNo) {
    TVDBPage* p = t_->Table().GetCache()->SharedPages().Find(pageNo);
    return p == nullptr ? -1 : p->GetUseCount();
  }

  TestFolder dir_;
  TVDBFieldDefs defs_;
  std::unique_ptr<TestDiskTable> t_;
  std::vector<TVDBRecordID> ids_;
};

TEST_F(KeptPagesTest, EachSessionSeesItsOwnChangesAndTheCommittedOnes) {
  const int32_t me = TestDiskTable::kSession, other = 2;
  // Rows 5 and 100 must be on different pages, or the tests could not make the manager move from
  // one row page to another.
  ASSERT_NE(+ids_[5].PageNo, +ids_[100].PageNo);
  EXPECT_EQ(Text(other, ids_[5]), "v 5");
  EXPECT_EQ(Text(me, ids_[5]), "v 5");
  // Changes pending for one session stay invisible to the other, whose pages are kept.
  Update(ids_[5], "changed");
  t_->Records().DeleteRecord(ids_[6], me);
  EXPECT_EQ(Text(me, ids_[5]), "changed");
  EXPECT_EQ(Text(other, ids_[5]), "v 5");
  EXPECT_EQ(Text(other, ids_[6]), "v 6");
  EXPECT_EQ(Text(me, ids_[6]), "error 10518");
  EXPECT_EQ(Text(other, ids_[7]), "v 7");
  // Cancelled: the committed values again for both.
  t_->Table().CancelChanges();
  EXPECT_EQ(Text(me, ids_[5]), "v 5");
  EXPECT_EQ(Text(me, ids_[6]), "v 6");
  EXPECT_EQ(Text(other, ids_[6]), "v 6");
  // Applied: every session reads the new values, also through pages it kept before.
  EXPECT_EQ(Text(other, ids_[8]), "v 8");
  Update(ids_[8], "applied");
  t_->Records().DeleteRecord(ids_[9], me);
  t_->Apply();
  EXPECT_EQ(Text(other, ids_[8]), "applied");
  EXPECT_EQ(Text(other, ids_[9]), "error 10518");
  EXPECT_EQ(Text(me, ids_[8]), "applied");
  // Items added and removed on a kept data page are found at their new places.
  for (int i = 10; i < 20; i += 2) Update(ids_[static_cast<size_t>(i)], std::string(30, static_cast<char>('a' + i % 26)));
  for (int i = 10; i < 30; ++i) {
    const std::string expected = i < 20 && i % 2 == 0 ? std::string(30, static_cast<char>('a' + i % 26)) : "v " + std::to_string(i);
    EXPECT_EQ(Text(me, ids_[static_cast<size_t>(i)]), expected) << i;
    // The longer strings are still pending, so the other session must get the old ones although
    // their places on the page have changed for the writer.
    EXPECT_EQ(Text(other, ids_[static_cast<size_t>(i)]), "v " + std::to_string(i)) << i;
  }
}

TEST_F(KeptPagesTest, APageChangedOutsideTheManagerIsReadAgain) {
  const int32_t me = TestDiskTable::kSession;
  EXPECT_EQ(Text(me, ids_[3]), "v 3");
  {
    // The session's own copy of the row page, with slot 3 marked free.
    PageView p(*t_, ids_[3].PageNo, dbstRow, true);
    // A set bit means a free slot: for slot 3 this sets 1 << 3 in byte 0. The page is changed
    // behind the manager's back, so a read that trusted an earlier look at it would still find the
    // record.
    p.Data()[ids_[3].PageItemNo >> 3] = static_cast<uint8_t>(p.Data()[ids_[3].PageItemNo >> 3] | 1 << (ids_[3].PageItemNo & 7));
  }
  EXPECT_EQ(Text(me, ids_[3]), "error 10518");
  // The bit was set in one session's copy; the shared page still has the row for session 2.
  EXPECT_EQ(Text(2, ids_[3]), "v 3");
}

TEST_F(KeptPagesTest, AKeptPageIsPutBackWhenAnotherIsRead) {
  const int32_t other = 2;
  ASSERT_NE(+ids_[0].PageNo, +ids_[100].PageNo);
  EXPECT_EQ(Text(other, ids_[0]), "v 0");
  // After the read returns, the manager still holds the row page, which shows as a use count of 1.
  // Reading a row on another page must give it back.
  EXPECT_EQ(UseCount(ids_[0].PageNo), 1);
  EXPECT_EQ(Text(other, ids_[100]), "v 100");
  EXPECT_EQ(UseCount(ids_[0].PageNo), 0);
  EXPECT_EQ(UseCount(ids_[100].PageNo), 1);
  // Another session's read takes the place of the kept page.
  EXPECT_EQ(Text(3, ids_[0]), "v 0");
  EXPECT_EQ(UseCount(ids_[100].PageNo), 0);
  // Removing the table's pages gives back every kept page first.
  t_->Records().Empty(TestDiskTable::kSession);
  t_->Apply();
  EXPECT_EQ(t_->Records().GetRecordCount(), 0);
  EXPECT_TRUE(t_->Scan().empty());
}

TEST_F(KeptPagesTest, CacheVersionsMoveWithUpdatedPagesAndWithApplyOrCancel) {
  TVDBTableCache& cache = *t_->Table().GetCache();
  // The two counters tell apart a page joining the updated pages and an Apply or CancelChanges.
  // Reading must move neither of them, and an update moves only the first.
  const uint64_t updated = cache.GetUpdatedPagesVersion(), reset = cache.GetResetVersion();
  EXPECT_EQ(Text(2, ids_[0]), "v 0");
  EXPECT_EQ(cache.GetUpdatedPagesVersion(), updated);
  Update(ids_[0], "x");
  const uint64_t afterUpdate = cache.GetUpdatedPagesVersion();
  EXPECT_GT(afterUpdate, updated);
  // The same pages again: nothing joins the updated pages.
  Update(ids_[1], "y");
  EXPECT_EQ(cache.GetUpdatedPagesVersion(), afterUpdate);
  EXPECT_EQ(cache.GetResetVersion(), reset);
  t_->Table().CancelChanges();
  EXPECT_GT(cache.GetResetVersion(), reset);
  // Taken again after the cancel, so that the last check shows Apply moving the version on its
  // own.
  const uint64_t afterCancel = cache.GetResetVersion();
  Update(ids_[0], "z");
  t_->Apply();
  EXPECT_GT(cache.GetResetVersion(), afterCancel);
}

// ---- Threads ---------------------------------------------------------------------------------

TEST(DiskRecords, SeveralThreadsReadAtOnce) {
  TestFolder dir;
  TVDBFieldDefs defs;
  AddDiskTestField(defs, u"I", aftInteger);
  AddDiskTestField(defs, u"S", aftString, 100);
  TestDiskTable t(dir.Name("t"), defs);
  std::vector<TVDBRecordID> ids;
  for (int i = 0; i < 200; ++i) {
    auto r = t.NewRecord();
    t.SetInt(r, 0, i);
    t.SetText(r, 1, "value " + std::to_string(i));
    ids.push_back(t.Add(r));
  }
  // Needed before the threads start: they read under session numbers of their own and would not
  // see rows still pending for the writing session.
  t.Apply();
  // The threads only count mismatches, in an atomic, and the test compares the count after all of
  // them are joined.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  // Thread k starts at row k and takes every third row, so threads 0 to 2 cover all 200 rows
  // between them and thread 3 reads rows that thread 0 reads too. k is captured by value because
  // the loop goes on changing it.
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round)
        for (int i = k; i < 200; i += 3) {
          // The record buffer and the navigation record are local to each read; what the threads
          // share is the table and its manager, whose kept pages they compete for.
          std::vector<uint8_t> r = t.NewRecord();
          TVDBNavigationInfo nav;
          nav.SessionID = 10 + k;
          nav.RecordID = ids[static_cast<size_t>(i)];
          nav.RecordBuffer = r.data();
          t.Records().GetRecordBuffer(nav);
          int32_t v = -1;
          char text[101] = {};
          GetFieldDataFromRecordBuffer(0, t.Fields(), &v, r.data());
          GetFieldDataFromRecordBuffer(1, t.Fields(), text, r.data());
          if (v != i || std::string(text) != "value " + std::to_string(i)) ++bad;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vdb
