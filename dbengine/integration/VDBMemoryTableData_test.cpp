/*
 * Drives an in-memory table through inserts, deletes, BLOB release and saving to and loading from
 * streams, and checks record ids, error codes and the number of live BLOB values. Each test starts
 * from a fixture that owns a database, a session, an open table and a cursor. Rows move from the
 * cursor's record buffer into the table, are read back as a map keyed by record id, and are
 * compared before and after a save and load. The BLOB value table is shared by the tables, so
 * counts are taken relative to a baseline. Cursors go before the tables they were opened on.
 */
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {
namespace {

constexpr int32_t kId = 0;
constexpr int32_t kName = 1;
constexpr int32_t kData = 2;

// Named after the process too: test programs of several build trees may run at once.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "memtable_" + std::to_string(::getpid()) + "_" + name;
}

// Files handed to the Python reader, removed when the test ends however it ends.
struct TRemovedAtEnd {
  std::vector<std::string> Paths;
  // Runs as well when a fatal assertion leaves the test early. The result of the removal is
  // ignored, so a path may be listed before its file has been written.
  ~TRemovedAtEnd() {
    for (const std::string& path : Paths) std::remove(path.c_str());
  }
};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed at the end of this statement, so a Python process
  // started afterwards finds the complete file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take the bytes raw, without skipping whitespace. A file that cannot be
  // opened gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the whole stream from offset 0, whatever its position. The copy stays usable when the
// stream is refilled later.
std::vector<uint8_t> Bytes(TVDBMemoryStream& s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return {b, b + s.GetSize()};
}

void Load(TVDBMemoryStream& s, const std::vector<uint8_t>& bytes) {
  // Dropping the old contents first keeps a shorter variant from being followed by the tail of a
  // longer one. The final rewind matters because a table is loaded from the stream's current
  // position.
  s.SetSize(0);
  if (!bytes.empty()) WriteBufferToStream(bytes.data(), static_cast<int32_t>(bytes.size()), s, 1);
  s.SetPosition(0);
}

// A memory table T (ID integer, NAME string, DATA zlib BLOB) with a cursor of session 1.
class MemoryTableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    session.ConnectTo(&db);
    // The baseline is taken before the fixture's table exists, so TearDown can tell whether each
    // value created during the test has been released.
    valuesBefore = TVDBBLOBValueTable::Count();
    table = Make(u"T");
    cursor = OpenCursor(table.get());
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 20);
    TVDBFieldDef* data = AddTestField(fields, u"DATA", aftBlob);
    data->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    data->SetBLOBCompressionMode(6);
    // Smaller than many of the values inserted, such as those of 70 and 100 bytes, so these are
    // longer than one block.
    data->SetBLOBBlockSize(64);
    table->CreateTable(cursor.get(), &fields, nullptr, nullptr);
    cursor->Open();
  }
  void TearDown() override {
    // Cursors were opened on raw table pointers and must go first. The count is compared only
    // after both tables are destroyed, so it also covers the values that destroying a table has to
    // release, and it runs while the memory manager still exists.
    cursors.clear();
    cursor.reset();
    table.reset();
    loaded.reset();
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
    DoneEngineMemoryManager();
  }
  std::unique_ptr<TVDBMemoryTableData> Make(const String& name) {
    auto t = std::make_unique<TVDBMemoryTableData>(&db, 4);
    t->SetTableName(name);
    return t;
  }
  std::unique_ptr<TVDBTestCursor> OpenCursor(TVDBTableData* t) { return std::make_unique<TVDBTestCursor>(t, &session); }
  // Fills the cursor's record buffer and stores it with Post, so the BLOB has to be written into
  // the buffer before that. An empty blob leaves DATA unwritten, and Rows reads it back as an
  // empty string. In a fresh table the records get ids 0, 1, 2 and so on in the order of
  // insertion, which the tests rely on.
  void Insert(TVDBTestCursor& c, int id, const std::string& blob) {
    c.NewRecord();
    c.SetInt(kId, id);
    c.SetText(kName, u"row " + platform::Utf8ToUtf16(std::to_string(id)));
    if (!blob.empty()) {
      std::unique_ptr<TVDBStream> s(c.Table()->InternalCreateBlobStream(&c, true, kData, bomWrite));
      s->WriteBuffer(blob.data(), static_cast<int32_t>(blob.size()));
      s->SetModified(true);
      c.Table()->WriteBLOBFieldToRecordBuffer(&c, kData, s.get());
    }
    c.Post();
  }
  void Delete(TVDBTestCursor& c, int32_t id) {
    // DeleteRecord takes its target from the cursor's position. A failed assertion ends only this
    // helper; the calling test goes on.
    c.CurrentRecordID = {id, 0};
    ASSERT_TRUE(c.Table()->DeleteRecord(&c));
  }
  // id -> (ID field, BLOB) of every live record, read through the record manager and BLOB streams.
  std::map<int32_t, std::pair<int32_t, std::string>> Rows(TVDBMemoryTableData& t, TVDBTestCursor& c) {
    std::map<int32_t, std::pair<int32_t, std::string>> rows;
    TVDBMemoryRecordManager& m = *t.MemoryRecords();
    // The copy below needs a record buffer to write into, and a cursor that has not read or
    // created a record has none.
    if (c.Record() == nullptr) c.NewRecord();
    // Ids keep their gaps after deletions, so the walk covers first to last id rather than
    // counting records. The count check keeps an empty table from being walked at all.
    for (int32_t id = m.GetFirstRecordID(); m.GetRecordCount() > 0 && id <= m.GetLastRecordID(); ++id) {
      const uint8_t* stored = m.GetRecordAddress(id);
      // The id of a deleted record has no address.
      if (stored == nullptr) continue;
      // The BLOB stream is opened through the cursor, so the stored record has to be in its buffer
      // first. Whatever the cursor's buffer held before is overwritten.
      std::memcpy(c.Record(), stored, static_cast<size_t>(m.GetRecordBufferSize()));
      const auto& idField = *t.GetFieldManager()->GetFieldDefs().GetDef(kId);
      int32_t value = 0;
      std::memcpy(&value, stored + idField.GetMemoryOffset(), 4);
      std::unique_ptr<TVDBStream> s(t.InternalCreateBlobStream(&c, false, kData, bomRead));
      std::string blob(static_cast<size_t>(s->GetSize()), '\0');
      if (!blob.empty()) s->ReadBuffer(blob.data(), static_cast<int32_t>(blob.size()));
      // Keyed by record id, so comparing two maps also shows whether ids and gaps were preserved,
      // not just the values.
      rows[id] = {value, blob};
    }
    return rows;
  }
  // Loads from the stream's current position into a new table. When loading raises an error, the
  // table and its cursor remain set, so callers clear cursors and then loaded before the next
  // call; otherwise the old cursors would outlive their table.
  void LoadInto(TVDBMemoryStream& s) {
    loaded = Make(u"");
    cursors.push_back(OpenCursor(loaded.get()));
    loaded->LoadTableFromStream(cursors.back().get(), s);
    cursors.back()->Open();
  }

  // Declared ahead of the tables and cursors, which are given the addresses of both, so database
  // and session are destroyed after them.
  TVDBDatabaseData db;
  TVDBLocalSession session;
  std::unique_ptr<TVDBMemoryTableData> table;
  std::unique_ptr<TVDBTestCursor> cursor;
  std::unique_ptr<TVDBMemoryTableData> loaded;
  std::vector<std::unique_ptr<TVDBTestCursor>> cursors;
  int32_t valuesBefore = 0;
};

TEST_F(MemoryTableFixture, RecordNumbersFollowLiveRecords) {
  for (int i = 0; i < 3; ++i) Insert(*cursor, 10 + i, "");
  Delete(*cursor, 0);
  table->InternalSetRecNo(cursor.get(), 1);
  EXPECT_EQ(cursor->CurrentRecordID.PageNo, 1);  // record number 1 is id 1
  EXPECT_EQ(table->InternalGetRecNo(cursor.get()), 1);
  table->InternalSetRecNo(cursor.get(), 2);
  EXPECT_EQ(cursor->CurrentRecordID.PageNo, 2);
  table->InternalSetRecNo(cursor.get(), 5);  // no such record: the cursor stays
  EXPECT_EQ(cursor->CurrentRecordID.PageNo, 2);
  // Only the page number decides the order: 1 and 9 in the second part make no difference.
  EXPECT_EQ(table->CompareRecordID({3, 1}, {3, 9}), 0);
  EXPECT_EQ(table->CompareRecordID({4, 0}, {3, 0}), 1);
}

// Emptying a table releases every BLOB value its records hold (several per record, across the
// batches values are released in, with and without the wipe encryption asks for) and no value of
// another table. A handle the value table does not know stops the release with 10118: the values
// before it are gone and their fields null, the rest are kept and go once the handle is mended.
TEST_F(MemoryTableFixture, DeleteAllRecordsReleasesEveryValueOfTheTableOnly) {
  // One value per record, 50 to 59 bytes long. These ten must survive each emptying of the other
  // table.
  for (int i = 0; i < 10; ++i) Insert(*cursor, i, std::string(50 + i, 'k'));
  const auto otherRows = Rows(*table, *cursor);
  // The flag is global, so its value is put back after the loop for the tests that follow.
  const bool cryptoWas = CryptoInUse.load();
  for (const bool crypto : {false, true}) {
    CryptoInUse = crypto;
    auto two = Make(u"W");
    auto c = OpenCursor(two.get());
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    for (const char16_t* name : {u"A", u"B"}) {
      TVDBFieldDef* blob = AddTestField(fields, name, aftBlob);
      blob->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaNone);
      blob->SetBLOBBlockSize(64);
    }
    two->CreateTable(c.get(), &fields, nullptr, nullptr);
    c->Open();
    int values = 0;
    for (int i = 0; i < 45; ++i) {
      c->NewRecord();
      c->SetInt(0, i);
      for (const int32_t field : {1, 2}) {
        // A is absent in every fourth record and B in every fifth, so some records hold two
        // values, some one, and 0, 20 and 40 none. Over 45 records that makes 33 + 36 = 69 values.
        if (i % (field == 1 ? 4 : 5) == 0) continue;
        std::unique_ptr<TVDBStream> s(two->InternalCreateBlobStream(c.get(), true, field, bomWrite));
        // The modulo binds before the addition, so lengths run from 1 to 300: record 9 gives 333 %
        // 300 + 1 = 34 bytes.
        const std::string bytes(static_cast<size_t>(1 + i * 37 % 300), static_cast<char>('a' + field));
        s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        s->SetModified(true);
        two->WriteBLOBFieldToRecordBuffer(c.get(), field, s.get());
        ++values;
      }
      c->Post();
    }
    Delete(*c, 7);  // A and B
    Delete(*c, 8);  // B only
    // 69 - 3 leaves 66 values for DeleteAllRecords to release.
    values -= 3;
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore + 10 + values);
    const int64_t freesBefore = EngineMemoryManager->FreeMemCallCount();
    two->DeleteAllRecords(c->GetSession()->GetSessionID());
    // Exactly one free per value, with and without the wipe; any additional free through the
    // engine's manager during the call would break this equality.
    EXPECT_EQ(EngineMemoryManager->FreeMemCallCount() - freesBefore, values);
    EXPECT_EQ(two->MemoryRecords()->GetRecordCount(), 0);
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore + 10) << crypto;
    EXPECT_EQ(Rows(*table, *cursor), otherRows) << crypto;
  }
  CryptoInUse = cryptoWas;

  TVDBMemoryRecordManager& records = *table->MemoryRecords();
  const TVDBFieldDef& data = *table->GetFieldManager()->GetFieldDefs().GetDef(kData);
  // Points at the BLOB handle inside the stored record itself, not a copy. It can be used again
  // below because the release that stops at record 6 leaves that record in place.
  uint8_t* damaged = records.GetStoredRecord(6) + data.GetMemoryOffset();
  const uint32_t handle = platform::GetLE32(damaged);
  void* block = nullptr;
  int64_t size = 0;
  // The replacement handle must really be unknown, or the release would hit a live value instead
  // of stopping.
  ASSERT_FALSE(TVDBBLOBValueTable::Find(0xFFFFFFF0u, block, size));
  platform::PutLE32(damaged, 0xFFFFFFF0u);
  const int64_t freesBefore = EngineMemoryManager->FreeMemCallCount();
  EXPECT_EQ(NativeErrorOf([&] { table->DeleteAllRecords(1); }), 10118);
  // Records 0 to 5 were released before the bad handle was met, one free each.
  EXPECT_EQ(EngineMemoryManager->FreeMemCallCount() - freesBefore, 6);
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore + 4);  // ids 6 to 9 keep theirs
  EXPECT_TRUE(IsNullBitSet(records.GetRecordAddress(5), kData));
  EXPECT_FALSE(IsNullBitSet(records.GetRecordAddress(6), kData));
  platform::PutLE32(damaged, handle);
  // Works as a resumed release: the fields of records 0 to 5 are null by now and must not be
  // released twice, so only the remaining four values go.
  table->DeleteAllRecords(1);
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
}

TEST_F(MemoryTableFixture, StreamsRoundTripIdsRecordsAndBLOBs) {
  // Records 0, 3, 6 and 9 have no BLOB; the others grow by 30 bytes per record, from 70 for record
  // 1.
  for (int i = 0; i < 12; ++i) Insert(*cursor, 100 + i, i % 3 == 0 ? "" : std::string(40 + 30 * i, static_cast<char>('a' + i)));
  // Removes the first, the last and two neighbouring records in the middle, leaving 1, 2, 3, 4, 7,
  // 8, 9 and 10: the eight records expected after loading, with gaps the stream has to preserve.
  for (int32_t id : {0, 5, 6, 11}) Delete(*cursor, id);
  table->SetComment(u"kept");
  const auto before = Rows(*table, *cursor);
  for (auto algorithm : {TVDBCompressionAlgorithm::acaNone, TVDBCompressionAlgorithm::acaZLIB,
                         TVDBCompressionAlgorithm::acaBZIP, TVDBCompressionAlgorithm::acaPPM}) {
    TVDBMemoryStream s;
    WriteBufferToStream("xyz", 3, s, 1);  // the table stream need not start at 0
    // The refused save must also leave the stream untouched, since the next save is expected to
    // begin at offset 3.
    EXPECT_EQ(NativeErrorOf([&] { table->SaveTableToStream(s, algorithm, 0, 4096, false); }), 10153);  // open
    table->SaveTableToStream(s, algorithm, 0, 4096, true);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    s.SetPosition(3);
    EXPECT_EQ(GetTableNameFromStream(s), u"T");
    // Reading the name is only a peek: the position comes back, so the same stream can be loaded
    // right away.
    EXPECT_EQ(s.GetPosition(), 3);
    LoadInto(s);
    EXPECT_EQ(s.GetPosition(), s.GetSize());
    EXPECT_EQ(loaded->GetTableName(), u"T");
    EXPECT_EQ(loaded->GetComment(), u"kept");
    EXPECT_EQ(loaded->GetLoadedRecordCount(), 8);
    EXPECT_EQ(Rows(*loaded, *cursors.back()), before) << static_cast<int>(algorithm);
    cursors.clear();
    loaded.reset();
  }
}

TEST_F(MemoryTableFixture, IndependentReaderInflatesTheDataPart) {
  for (int i = 0; i < 5; ++i) Insert(*cursor, i, std::string(100, static_cast<char>('k' + i)));
  Delete(*cursor, 2);
  TVDBMemoryStream packed, plain;
  table->SaveTableToStream(packed, TVDBCompressionAlgorithm::acaZLIB, 6, 0, true);
  table->SaveTableToStream(plain, TVDBCompressionAlgorithm::acaNone, 0, 4096, true);
  const TRemovedAtEnd removed{{TempPath("packed"), TempPath("plain")}};
  WriteFile(TempPath("packed"), Bytes(packed));
  WriteFile(TempPath("plain"), Bytes(plain));
  // The script path is relative, so the test has to run in the directory that holds testdata. The
  // final 4 is the number of live records, five inserted less one deleted.
  const std::string cmd = "python3 testdata/memtable_stream.py check " + TempPath("packed") + " " + TempPath("plain") + " 4";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(MemoryTableFixture, VersionRules) {
  Insert(*cursor, 7, "seven");
  table->SetComment(u"dropped in 4.0");
  TVDBMemoryStream s;
  table->SaveTableToStream(s, TVDBCompressionAlgorithm::acaNone, 0, 0, true);
  const TRemovedAtEnd removed{{TempPath("v6"), TempPath("variant")}};
  // Each case derives its variant from this unchanged file, so no case sees the edits of another.
  WriteFile(TempPath("v6"), Bytes(s));
  struct Case {
    const char* command;
    int32_t code;
  };
  const Case cases[] = {{"cut4", 0},           {"version @ 1.0", 10443}, {"version @ 7.0", 10162},
                        {"version @ 1.005", 10454}, {"version @ 1.015", 10455}, {"version @ 6.0001", 0}};
  for (const Case& c : cases) {
    std::string command = c.command;
    const std::string out = TempPath("variant");
    std::string args;
    if (command == "cut4") {
      args = "cut4 " + TempPath("v6") + " " + out;
    } else {
      // Skips the ten characters of "version @ ", so "version @ 1.005" passes 1.005 to the script.
      // The @ only stands in for the two paths and is not passed on.
      args = "version " + TempPath("v6") + " " + out + " " + command.substr(10);
    }
    ASSERT_EQ(std::system(("python3 testdata/memtable_stream.py " + args).c_str()), 0);
    Load(s, ReadFile(out));
    EXPECT_EQ(NativeErrorOf([&] { LoadInto(s); }), c.code) << c.command;
    if (c.code == 0) {
      EXPECT_EQ(loaded->GetTableName(), u"T");
      EXPECT_EQ(Rows(*loaded, *cursors.back()).begin()->second, (std::pair<int32_t, std::string>{7, "seven"}));
      if (command == "cut4") {
        EXPECT_EQ(loaded->GetComment(), u"");
      }
    }
    // Needed after refused loads too, because LoadInto has set up the table and cursor before the
    // error is raised.
    cursors.clear();
    loaded.reset();
  }
}

// The indexes of a loaded table are built on pages of the loading cursor's session: a cursor without
// a session is refused (its pages would never be applied nor freed), one of a session loads.
TEST_F(MemoryTableFixture, IndexedTableLoadsForACursorOfASessionOnly) {
  // Done before CreateTable is given an index definition.
  InstallBTreeIndexFactory();
  auto indexed = Make(u"I");
  auto c = OpenCursor(indexed.get());
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"BY_ID", {u"ID"}, false);
  indexed->CreateTable(c.get(), &fields, &indexes, nullptr);
  c->Open();
  // Inserted out of key order, so the order of the index differs from that of the records.
  for (int32_t id : {3, 1, 2}) {
    c->NewRecord();
    c->SetInt(0, id);
    c->Post();
  }
  TVDBMemoryStream s;
  indexed->SaveTableToStream(s, TVDBCompressionAlgorithm::acaNone, 0, 0, true);
  c.reset();
  s.SetPosition(0);
  TVDBCursor sessionless;
  TVDBMemoryTableData refused(&db, 4);
  EXPECT_EQ(NativeErrorOf([&] { refused.LoadTableFromStream(&sessionless, s); }), 11801);
  // The refused load may have moved the position, so the next one starts from the beginning again.
  s.SetPosition(0);
  LoadInto(s);
  EXPECT_EQ(loaded->GetIndexManager()->GetIndexDefs().GetCount(), 1);
  EXPECT_EQ(loaded->MemoryRecords()->GetRecordCount(), 3);
}

TEST_F(MemoryTableFixture, DamagedStreamsRaiseReadCodes) {
  for (int i = 0; i < 4; ++i) Insert(*cursor, i, std::string(70, 'q'));
  TVDBMemoryStream s;
  table->SaveTableToStream(s, TVDBCompressionAlgorithm::acaNone, 0, 0, true);
  const std::vector<uint8_t> good = Bytes(s);
  // Returns an altered copy and leaves the good bytes alone. The patch overwrites in place, so its
  // offset plus its length must stay within the stream.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  auto le64 = [](int64_t v) {
    std::vector<uint8_t> b(8);
    platform::PutLE64(b.data(), static_cast<uint64_t>(v));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // Each entry changes one thing in a valid stream of four records; a record count of 5, for
  // example, asks for one more than was saved. A code of 0 here does not mean success but that any
  // error is accepted.
  const std::vector<Case> cases = {
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 30), 10160},
      {"signature", patched(0, {0x41, 0x43, 0x53, 0x36}), 10161},
      {"record count beyond 32 bits", patched(12, le64(int64_t{1} << 33)), 10160},
      {"negative record count", patched(12, le64(-1)), 10160},
      {"record count above the flags", patched(12, le64(5)), 10453},
      {"unknown algorithm", patched(40, {9}), 10160},
      {"compressed size past the end", [&] {
         // Three header values change together: the algorithm byte at 40, the 32-bit compressed
         // size at 36 and the 64-bit value at 20. The ranges do not overlap, so the order of the
         // copies is irrelevant.
         auto b = patched(40, {1});
         std::vector<uint8_t> big(4);
         platform::PutLE32(big.data(), 0x7FFFFFF0);
         std::copy(big.begin(), big.end(), b.begin() + 36);
         auto u = le64(1000);
         std::copy(u.begin(), u.end(), b.begin() + 20);
         return b;
       }(), 10160},
      {"truncated records", std::vector<uint8_t>(good.begin(), good.end() - 200), 0},
  };
  for (const Case& c : cases) {
    Load(s, c.bytes);
    const int32_t code = NativeErrorOf([&] { LoadInto(s); });
    if (c.code != 0) {
      EXPECT_EQ(code, c.code) << c.what;
    } else {
      // Which error appears first in a shortened stream is left open; the load just must not
      // succeed.
      EXPECT_NE(code, 0) << c.what;
    }
    cursors.clear();
    loaded.reset();
  }
}

}  // namespace
}  // namespace vdb
