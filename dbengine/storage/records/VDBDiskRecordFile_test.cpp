// The disk record manager against its file: an independent Python reader, failing writes while
// changes are applied, and damaged pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/storage/diskdb/VDBDiskTableTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

using platform::Bytes;
using platform::FaultyDbFileSystem;
using platform::PosixDbFileSystem;

// Runs f and returns the NativeError of the EVDBException it raises, or 0 if it returns normally.
// An exception of another type passes through and fails the calling test.
int32_t ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

// Runs cmd through the shell and collects its standard output. The exit status is dropped and a
// failed popen gives an empty string, so a broken run shows up as output that does not match.
// Callers append 2>&1, which puts the Python error text into that output too.
std::string RunCommand(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// INTEGER I, VARCHAR(300) S compressed with zlib.
TVDBFieldDefs& IntTextFields(TVDBFieldDefs& defs) {
  // The tests address the fields by position: 0 is I, 1 is S. The same defs object is returned, so
  // the call can stand inside the constructor arguments of the table.
  AddDiskTestField(defs, u"I", aftInteger);
  AddDiskTestField(defs, u"S", aftString, 300, TVDBCompressionAlgorithm::acaZLIB);
  return defs;
}

// Gives a text that depends on i alone, so the expected value can be rebuilt at check time. 3
// gives 53 times 'd', 4 gives "row 4". The longest possible text has 249 characters and fits the
// VARCHAR(300).
std::string TextOf(int i) {
  // Repetitive texts compress; short ones stay plain.
  return i % 3 == 0 ? std::string(static_cast<size_t>(50 + i % 200), static_cast<char>('a' + i % 26))
                    : "row " + std::to_string(i);
}

TEST(DiskRecordFile, PythonReaderFindsTheRecords) {
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t(dir.Name("t"), IntTextFields(defs));
  // A multiset, because rows can look the same: 0 and 77 are multiples of both 7 and 11, so both
  // have two NULL fields and read "-|-".
  std::multiset<std::string> expected;
  std::vector<TVDBRecordID> ids;
  for (int i = 0; i < 150; ++i) {
    auto r = t.NewRecord();
    if (i % 7 != 0) t.SetInt(r, 0, i * 1000 - 5);
    if (i % 11 != 0) t.SetText(r, 1, TextOf(i));
    ids.push_back(t.Add(r));
    expected.insert((i % 7 != 0 ? std::to_string(i * 1000 - 5) : "-") + "|" + (i % 11 != 0 ? TextOf(i) : "-"));
  }
  // Some deleted, so the bitmap and counts have holes.
  for (int i = 0; i < 150; i += 13) {
    TVDBRecordID id = ids[static_cast<size_t>(i)];
    t.Records().DeleteRecord(id, TestDiskTable::kSession);
    // Erasing through find removes a single entry. Erasing by value would also drop row 77, which
    // looks like the deleted row 0 but stays in the table.
    expected.erase(expected.find((i % 7 != 0 ? std::to_string(i * 1000 - 5) : "-") + "|" + (i % 11 != 0 ? TextOf(i) : "-")));
  }
  t.Apply();
  // The reader takes the number of the first PFS page and the record size as arguments, so both
  // are fetched while the table is still open.
  const int32_t pfs = t.Map().GetItems()[0].PageNo;
  const int32_t size = t.Records().GetDiskRecordBufferSize();
  t.Close(true);
  const std::string out = RunCommand("python3 testdata/disk_records_reader.py '" + dir.Path("t") + "' " +
                                     std::to_string(pfs) + " " + std::to_string(size) + " 2>&1");
  std::multiset<std::string> got;
  size_t start = 0;
  // Takes complete lines; text after the last newline is ignored. Lines of a Python error message
  // land in the set as well and make the comparison fail.
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    got.insert(out.substr(start, end - start));
  EXPECT_EQ(got, expected) << out;
}

// Strings that zlib at level 9 packs into exactly their stored length (the terminator included).
std::vector<std::string> TextsCompressingToTheirLength(size_t wanted) {
  std::vector<std::string> found;
  // A fixed start value gives the same strings on every run. The generator wraps in unsigned
  // 32-bit arithmetic, and the letters come from the bits above 16 because the low bits of such a
  // generator repeat after few steps.
  uint32_t state = 12345;
  // One candidate is tried for each pair of length and alphabet size, 116 * 25 = 2900 at most. The
  // result may hold fewer than wanted, or none, so the caller has to check it.
  for (int n = 5; n <= 120 && found.size() < wanted; ++n) {
    for (int alphabet = 2; alphabet <= 26 && found.size() < wanted; ++alphabet) {
      std::string text;
      for (int i = 0; i < n; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>('a' + (state >> 16) % static_cast<uint32_t>(alphabet));
      }
      // The terminator is part of the stored value, so it is compressed and counted too.
      const std::string value = text + '\0';
      // packedSize goes into compress2 as the capacity and comes back as the actual size.
      // compressBound covers the worst case, so a text that grows under compression does not fail
      // for lack of room.
      uLongf packedSize = compressBound(static_cast<uLong>(value.size()));
      std::vector<Bytef> packed(packedSize);
      if (compress2(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(value.data()),
                    static_cast<uLong>(value.size()), 9) == Z_OK &&
          packedSize == value.size())
        found.push_back(text);
    }
  }
  return found;
}

// Strings of 0 to 200 characters in a zlib-compressed VARCHAR (the empty one is NULL), and short
// ones that do not shrink: every value is stored compressed,
// so the Python reader (struct and zlib) reads what we write; written again by Python (zlib level
// 9, every fourth item as earlier versions stored a value that compression did not shrink), we
// read its items back, those whose compressed size equals the value's length included.
TEST(DiskRecordFile, CompressedStringsAreReadAndWrittenAsPythonDoes) {
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t(dir.Name("t"), IntTextFields(defs));
  std::vector<std::string> texts;
  for (size_t n = 0; n <= 200; ++n) texts.push_back(std::string(n, static_cast<char>('a' + n % 26)));
  for (size_t n = 1; n <= 60; ++n) texts.push_back("v" + std::to_string(n * 7919));  // short, incompressible
  const std::vector<std::string> equal = TextsCompressingToTheirLength(8);
  // Without one such string the case where compressed and plain sizes agree would go untested, so
  // the test stops here.
  ASSERT_FALSE(equal.empty());
  texts.insert(texts.end(), equal.begin(), equal.end());
  std::multiset<std::string> expected;
  std::vector<TVDBRecordID> ids;
  for (size_t i = 0; i < texts.size(); ++i) {
    auto r = t.NewRecord();
    t.SetInt(r, 0, static_cast<int64_t>(i));
    t.SetText(r, 1, texts[i]);
    ids.push_back(t.Add(r));
    // The index in front makes every line unique, so a value attached to the wrong row is noticed
    // as well.
    expected.insert(std::to_string(i) + "|" + (texts[i].empty() ? "-" : texts[i]));  // "" is NULL
  }
  t.Apply();
  const int32_t pfs = t.Map().GetItems()[0].PageNo;
  const int32_t size = t.Records().GetDiskRecordBufferSize();
  t.Close(true);
  const std::string args = " '" + dir.Path("t") + "' " + std::to_string(pfs) + " " + std::to_string(size) + " 2>&1";
  const std::string out = RunCommand("python3 testdata/disk_records_reader.py" + args);
  std::multiset<std::string> got;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    got.insert(out.substr(start, end - start));
  EXPECT_EQ(got, expected) << out;

  // Python changes the file while the table is closed. The table is opened again below, and the
  // record ids taken before the rewrite must still lead to the same values.
  const std::string rewritten = RunCommand("python3 testdata/disk_records_reader.py --rewrite" + args);
  unsigned items = 0, plain = 0, same = 0;
  ASSERT_EQ(std::sscanf(rewritten.c_str(), "items %u plain %u equal %u", &items, &plain, &same), 3) << rewritten;
  // The single empty text is NULL and has no data item, hence one less than the number of rows.
  EXPECT_EQ(items, texts.size() - 1);
  EXPECT_GT(plain, 0u);
  EXPECT_GE(same, equal.size() / 2);  // most of them fall on compressed items
  t.Open(true);
  for (size_t i = 0; i < texts.size(); ++i) {
    auto back = t.Read(ids[i]);
    // Room for 300 characters and the terminator. It is zeroed for each row, so nothing of the
    // previous text can remain, and an untouched buffer reads as the empty string expected for the
    // NULL row.
    char text[301] = {};
    GetFieldDataFromRecordBuffer(1, t.Fields(), text, back.data());
    EXPECT_EQ(std::string(text), texts[i]) << i;
  }
}

// A write that fails while changes are applied is an error. The cache commits the pages written
// before the failure, so what the earlier apply stored is intact when the first write fails.
TEST(DiskRecordFile, FailingWritesDuringApplyAreErrorsAndKeepWhatWasApplied) {
  for (bool cut : {false, true}) {
    bool applied = false;
    // Moves the fault one write further in each round, with a fresh folder and table. Once nth is
    // beyond the last write of the apply, the apply gets through and the loop ends; the bound of
    // 100 stops a run that never gets there.
    for (int64_t nth = 1; !applied; ++nth) {
      ASSERT_LT(nth, 100);
      SCOPED_TRACE(std::to_string(cut) + " " + std::to_string(nth));
      TestFolder dir;
      // Declared before the table, which gets a pointer to it, and therefore destroyed after it.
      FaultyDbFileSystem fs(PosixDbFileSystem());
      TVDBFieldDefs defs;
      TestDiskTable t(dir.Name("t"), IntTextFields(defs), &fs);
      std::vector<TVDBRecordID> first;
      for (int i = 0; i < 60; ++i) {
        auto r = t.NewRecord();
        t.SetInt(r, 0, i);
        t.SetText(r, 1, TextOf(i));
        first.push_back(t.Add(r));
      }
      t.ApplyAtomic();
      // KeepMap follows an ApplyAtomic that returned, here and below. When the second apply throws
      // it is skipped, and the reopened table has to show the first 60 rows.
      t.KeepMap();
      for (int i = 60; i < 120; ++i) {
        auto r = t.NewRecord();
        t.SetInt(r, 0, i);
        t.SetText(r, 1, TextOf(i));
        t.Add(r);
      }
      // The second batch also updates a row of the first one, so a partly applied change would
      // show in old data and not just in the row count.
      TVDBRecordID changed = first[5];
      auto r = t.Read(changed);
      t.SetText(r, 1, "changed");
      t.Records().UpdateRecord(r.data(), changed, TestDiskTable::kSession);
      (cut ? fs.CutWriteAt : fs.FailWriteAt) = fs.WriteCount() + nth;
      // Every N until the apply gets through: the commit journal plays every failed or torn apply
      // back, so the earlier data is intact whichever write failed.
      try {
        // The fault is set nth writes after the current count, so writes made while preparing the
        // rows do not use it up. An exception skips the next two lines and leaves applied false.
        t.ApplyAtomic();
        applied = true;
        t.KeepMap();
      } catch (const EVDBException&) {
      }
      // Both faults are disarmed before closing and reopening. After an apply that got through,
      // the fault is still pending and would otherwise hit a later write.
      fs.CutWriteAt = fs.FailWriteAt = 0;
      t.Close(false);
      t.Open(true);
      const auto ids = t.Scan();
      // All or nothing: 120 rows after a complete apply, 60 after a failed one, and no number in
      // between.
      ASSERT_EQ(ids.size(), applied ? 120u : 60u);
      for (int i = 0; i < 60; ++i) {
        auto back = t.Read(first[static_cast<size_t>(i)]);
        // No row holds -1, so a value that was not filled in cannot pass for a stored one.
        int32_t v = -1;
        char text[301] = {};
        ASSERT_TRUE(GetFieldDataFromRecordBuffer(0, t.Fields(), &v, back.data()));
        GetFieldDataFromRecordBuffer(1, t.Fields(), text, back.data());
        EXPECT_EQ(v, i);
        EXPECT_EQ(std::string(text), i == 5 && applied ? std::string("changed") : TextOf(i));
      }
    }
  }
}

// ---- Damaged pages ---------------------------------------------------------------------------

// A table of INTEGER, VARCHAR(20), VARCHAR(20) zlib, and a filler making rows small or large.
struct Damage {
  const char* name;
  // Selects a 9000-byte filler instead of 10 bytes. Such a row does not fit one page and is stored
  // as a chain of pages, which the chain cases need.
  bool large;
  // Changes pages (through the session's page copies) and returns the operation to try.
  std::function<std::function<void()>(TestDiskTable&, const TVDBRecordID& row, const TVDBRecordID& item)> apply;
  // The NativeError the returned operation must raise.
  int32_t code;
};

// Holds a page from GetPage until the end of the scope, where the destructor hands it back with
// PutPage. In the cases below the operation is merely built inside the scope and runs later, when
// the changed page has already been put back.
struct Page {
  Page(TestDiskTable& t, int32_t pageNo, TVDBDBStateType st)
      : table(t.Table()),
        page(table.GetPage(TestDiskTable::kSession, pageNo, st, table.GetTableState().TableState, true, true, true)) {}
  ~Page() { table.PutPage(page); }
  uint8_t* Data() const { return page->GetPageData(); }
  // Declared before page because members are initialized in this order and the page is fetched
  // through table.
  TVDBTableData& table;
  TVDBPage* page;
};

// Finds the data item of a string field. Reading the row leaves its disk form in the manager's
// record buffer, where the field holds the item's id: 4 bytes of page number, then 2 bytes of item
// number. The record returned by Read is not needed.
TVDBRecordID ItemOfRow(TestDiskTable& t, const TVDBRecordID& row, int32_t field) {
  auto r = t.Read(row);
  (void)r;
  const uint8_t* d = t.Records().GetDiskRecordBuffer() + t.Fields().GetDef(field)->GetDiskOffset();
  return {static_cast<int32_t>(platform::GetLE32(d)), platform::GetLE16(d + 4)};
}

TEST(DiskRecordFile, DamagedPagesGiveErrors) {
  const int32_t s = TestDiskTable::kSession;
  // Builds the operation without running it. The row id is captured by value because callers pass
  // temporaries such as {1 << 20, 0}, which are gone when the operation runs.
  auto update = [s](TestDiskTable& t, const TVDBRecordID& row) {
    return [&t, row, s] {
      auto r = t.NewRecord();
      t.Records().UpdateRecord(r.data(), row, s);
    };
  };
  auto readItem = [s](TestDiskTable& t, const TVDBRecordID& item) {
    return [&t, item, s] {
      Bytes data;
      TVDBDataItemHeader h;
      t.Records().ReadDataItem(s, item, data, h, true);
    };
  };
  const Damage cases[] = {
      {"slot at R", false,
       [&](TestDiskTable& t, const TVDBRecordID& row, const TVDBRecordID&) {
         // Slots count from 0, so the number of records per page is the first slot that does not
         // exist.
         TVDBRecordID bad{row.PageNo, static_cast<uint16_t>(t.Records().GetRecordsPerPage())};
         EXPECT_FALSE(t.Records().IsRecordExists(bad, TestDiskTable::kSession));
         return update(t, bad);
       },
       10526},
      {"slot past R read", false,
       [&](TestDiskTable& t, const TVDBRecordID& row, const TVDBRecordID&) {
         return std::function<void()>([&t, row] { t.Read({row.PageNo, 60000}); });
       },
       10518},
      {"record page past the file", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID&) { return update(t, {1 << 20, 0}); }, 10248},
      {"large row chain ends early", true,
       [&](TestDiskTable& t, const TVDBRecordID& row, const TVDBRecordID&) {
         // The row's 9000 bytes need further pages, but the chain now stops after the first.
         Page p(t, row.PageNo, dbstRow);
         SetPageNextPageNo(p.page, -1);
         return update(t, row);
       },
       10524},
      {"large row chain loops", true,
       [&](TestDiskTable& t, const TVDBRecordID& row, const TVDBRecordID&) {
         // The first page is put back before the second is changed. The chain then runs first,
         // second, first and so on, and the update must end with an error instead of following it
         // forever.
         int32_t second;
         {
           Page p(t, row.PageNo, dbstRow);
           second = GetPageNextPageNo(p.page);
         }
         Page p2(t, second, dbstRow);
         SetPageNextPageNo(p2.page, row.PageNo);
         return update(t, row);
       },
       10524},
      {"large row chain leaves the file", true,
       [&](TestDiskTable& t, const TVDBRecordID& row, const TVDBRecordID&) {
         Page p(t, row.PageNo, dbstRow);
         SetPageNextPageNo(p.page, 1 << 24);
         return update(t, row);
       },
       10247},
      {"item count zero", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // The data area has 4075 bytes here: the item count is at 4073, and the last directory
         // entry before it has its ItemID at 4069 and its DataSize at 4071.
         platform::PutLE16(p.Data() + 4073, 0);
         return readItem(t, item);
       },
       10537},
      {"directory past the page", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // 2000 entries of 4 bytes would need 8000 bytes, more than the whole data area.
         platform::PutLE16(p.Data() + 4073, 2000);
         return readItem(t, item);
       },
       10537},
      {"item past the page", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // With just one more item the directory would start at 4065, while 4060 bytes and the
         // other item's header of 20 already make 4080.
         platform::PutLE16(p.Data() + 4071, 4060);
         return readItem(t, item);
       },
       10537},
      {"item smaller than its header", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // An item's size includes its 20-byte header, so 3 is impossible.
         platform::PutLE16(p.Data() + 4071, 3);
         return readItem(t, item);
       },
       10537},
      {"item page past the file", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID&) { return readItem(t, {1 << 22, 0}); }, 10248},
      {"item header size differs from its entry", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // Items are packed from the start of the page, so offset 12 is the DataSize in the header
         // of the first item. That is why item 0 is read below and not the item of the row.
         platform::PutLE64(p.Data() + 12, 1u << 30);
         return readItem(t, {item.PageNo, 0});
       },
       10538},
      {"item page became a row page", false,
       [&](TestDiskTable& t, const TVDBRecordID&, const TVDBRecordID& item) {
         Page p(t, item.PageNo, dbstVarchar);
         // The contents stay as they were; the page type alone must make the read fail.
         SetTablePageHeader(p.page, TestDiskTable::kTableID, PageTypeIDTableRows, -1);
         return readItem(t, item);
       },
       10536},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder dir;
    TVDBFieldDefs defs;
    AddDiskTestField(defs, u"I", aftInteger);
    AddDiskTestField(defs, u"S", aftString, 20);
    AddDiskTestField(defs, u"Z", aftString, 20, TVDBCompressionAlgorithm::acaZLIB);
    AddDiskTestField(defs, u"F", aftBytes, c.large ? 9000 : 10);
    TestDiskTable t(dir.Name("t"), defs);
    std::vector<TVDBRecordID> rows;
    for (int i = 0; i < 3; ++i) {
      auto r = t.NewRecord();
      t.SetInt(r, 0, i);
      t.SetText(r, 1, "text " + std::to_string(i));
      t.SetText(r, 2, std::string(15, 'z'));
      rows.push_back(t.Add(r));
    }
    t.Apply();
    const TVDBRecordID row = rows[1];
    // The id is looked up before the damage, since it takes a successful read of the row.
    const TVDBRecordID item = ItemOfRow(t, row, 1);
    auto op = c.apply(t, row, item);
    EXPECT_EQ(ErrorOf(op), c.code);
  }
}

TEST(DiskRecordFile, StringItemsLongerThanTheirFieldAreRefused) {
  // Plain and compressed items announcing more than the field holds: 10538, never an overrun.
  for (bool zipped : {false, true}) {
    SCOPED_TRACE(zipped);
    TestFolder dir;
    TVDBFieldDefs defs;
    AddDiskTestField(defs, u"S", aftString, 20,
                     zipped ? TVDBCompressionAlgorithm::acaZLIB : TVDBCompressionAlgorithm::acaNone);
    TestDiskTable t(dir.Name("t"), defs);
    // 100 characters are far above the 20 the field can hold.
    const Bytes value(100, 'q');
    Bytes stored = value;
    if (zipped) {
      ASSERT_TRUE(CompressBuffer(TVDBCompressionAlgorithm::acaZLIB, 6, value.data(), 100, stored));
    }
    // The header announces 100 bytes in both rounds, while the compressed item stores fewer. A
    // check of the stored size alone would let the compressed one through.
    TVDBDataItemHeader h{-1, 100, static_cast<int64_t>(stored.size())};
    // WriteDataItem fills in the id under which the item was stored; the row is pointed at it
    // below.
    TVDBRecordID item{-1, 0};
    t.Records().WriteDataItem(TestDiskTable::kSession, h, item, true, stored.data());
    auto r = t.NewRecord();
    t.SetText(r, 0, "short");
    const TVDBRecordID row = t.Add(r);
    {
      // Point the row's field at the long item.
      Page p(t, row.PageNo, dbstRow);
      // A row page starts with its bitmap, followed by slots of equal size, so slot n begins at
      // the bitmap size plus n times the record size.
      uint8_t* slot = p.Data() + t.Records().GetBitmapSize() + row.PageItemNo * t.Records().GetDiskRecordBufferSize();
      // The field's item id starts at offset 1 of the slot: page number in bytes 1 to 4, item
      // number in bytes 5 and 6.
      platform::PutLE32(slot + 1, static_cast<uint32_t>(item.PageNo));
      platform::PutLE16(slot + 5, item.PageItemNo);
    }
    TVDBGetRecordResult result;
    // The row read is expected to raise 10518, the same code as the read of a slot past the end in
    // the damage cases.
    EXPECT_EQ(ErrorOf([&] { t.Read(row, &result); }), 10518);
  }
}

// The search of a PFS page for a page with room gives the first fit a plain walk of the entries
// gives (a row page with fewer records than asked, any other type with at least the free bytes
// asked; unused entries never), on random entries and types, for every last index.
TEST(DiskRecordFile, PFSPageSearchGivesTheFirstFit) {
  // The seed is part of the trace, so a failing run can be repeated.
  const uint32_t seed = RandomTestSeed("PFSPageSearchGivesTheFirstFit");
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t(dir.Name("t"), IntTextFields(defs));
  TVDBTablePageMapsManager m(&t.Table(), 8);
  const int32_t items = m.GetPFSItemsPerPage();
  // The page starts with a 16-bit value per entry; from the type offset on there are 2 bits per
  // entry, four entries to a byte, rounded up.
  std::vector<uint8_t> pfs(static_cast<size_t>(m.GetPageTypeOffset() + (items + 3) / 4), 0);
  for (int round = 0; round < 200; ++round) {
    // Mostly full pages with a few that have room, as a growing table has.
    const uint32_t roomy = static_cast<uint32_t>(rng() % 4);
    for (int32_t i = 0; i < items; ++i) {
      const uint32_t pick = rng() % 100;
      // 65535 marks an unused entry. The rest are below 40 except for 0 to 3 percent that go up to
      // 3999, so a search for 40 or more free bytes often passes many entries or finds nothing.
      const uint16_t v = pick < 20 ? uint16_t{65535} : pick < 20 + roomy ? static_cast<uint16_t>(rng() % 4000)
                                                                           : static_cast<uint16_t>(rng() % 40);
      platform::PutLE16(pfs.data() + 2 * i, v);
      uint8_t& b = pfs[static_cast<size_t>(m.GetPageTypeOffset() + i / 4)];
      // Replaces the two type bits of entry i and keeps its neighbours. Entry 5 is in byte 1, bits
      // 2 and 3.
      b = static_cast<uint8_t>((b & ~(3 << ((i % 4) * 2))) | ((rng() % 4) << ((i % 4) * 2)));
    }
    const auto type = static_cast<TVDBTablePageType>(rng() % 4);
    const auto size = static_cast<uint16_t>(type == tptRowStart ? 1 + rng() % 50 : rng() % 3000);
    // The last index is included in the search, here and in the loop below.
    const int32_t last = static_cast<int32_t>(rng() % static_cast<uint32_t>(items));
    int32_t want = -1;
    for (int32_t i = 0; i <= last && want < 0; ++i) {
      const uint16_t v = platform::GetLE16(pfs.data() + 2 * i);
      const int ty = (pfs[static_cast<size_t>(m.GetPageTypeOffset() + i / 4)] >> ((i % 4) * 2)) & 3;
      if (v != 65535 && ty == type && (type == tptRowStart ? v < size : v >= size)) want = i;
    }
    uint16_t value = 0;
    int32_t index = -1;
    const bool found = m.FindPageInPFSPage(pfs.data(), last, value, index, size, type);
    ASSERT_EQ(found, want >= 0) << "round " << round;
    if (found) {
      EXPECT_EQ(index, want);
      EXPECT_EQ(value, platform::GetLE16(pfs.data() + 2 * want));
    }
  }
}

TEST(DiskRecordFile, BadPageMapStreamsAreRefused) {
  TestFolder dir;
  TVDBFieldDefs defs;
  TestDiskTable t(dir.Name("t"), IntTextFields(defs));
  auto r = t.NewRecord();
  t.Add(r);
  struct Case {
    const char* name;
    // The 32-bit words of the stream: page count, number of PFS items, then a page number and a
    // record count for each item.
    std::vector<int32_t> words;
    int32_t code;
  };
  // A real PFS page of this table, so the cases with a bad record count cannot fail because of the
  // page number.
  const int32_t pfs = t.Map().GetItems()[0].PageNo;
  const Case cases[] = {
      {"short page count", {}, 11773},
      {"negative page count", {-5, 0}, 11773},
      {"count not matching the pages", {10, 2, pfs, 0, pfs + 1, 0}, 11774},
      // A map may reach past a file that shrank after the table freed its last pages; a huge page
      // count still needs its PFS items.
      {"a huge page count", {1 << 30, 592925}, 11774},
      {"items missing", {3, 1}, 11775},
      {"PFS page beyond the file", {3, 1, 1 << 24, 0}, 11775},
      {"negative record count", {3, 1, pfs, -1}, 11775},
      {"huge record count", {3, 1, pfs, 2147483647}, 11775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVDBMemoryStream stream;
    for (int32_t w : c.words) stream.Write(&w, 4);
    // Writing leaves the position at the end; without the rewind every case would look like an
    // empty stream.
    stream.SetPosition(0);
    TVDBTablePageMapsManager m(&t.Table(), 8);
    EXPECT_EQ(ErrorOf([&] { m.LoadFileFromStream(stream); }), c.code);
    // A refused stream must leave the manager empty, with no items or page count taken over from
    // the part read before the error.
    EXPECT_EQ(m.GetTablePFSPageCount(), 0);
    EXPECT_EQ(m.GetPageCount(), 0);
  }
}

}  // namespace
}  // namespace vdb
