// A database file and the commit journal beside it, both from outside bytes, opened writable and
// changed. Input: a 32-bit little-endian length n, then n bytes of the database file (fewer when the
// input ends first), then the journal's bytes (none: no journal). A session connects (a journal left
// by a dead commit is played back), then, each in a transaction of its own: a new table with an index
// and BLOB values is created and filled, every listed table gets a record and loses its first one, a
// stored function is created, replaced, renamed and dropped, and the new table goes again. That
// reaches the commit journal, the free-space bitmaps, the table lock files and the stored functions'
// page form, which the read-only targets never write. Every failure must be an engine error; the
// file opened again afterwards lists its tables, and the new table is gone.
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseTestUtil.h"
#include "dbengine/storage/file/VDBCommitJournal.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

constexpr size_t kMaxTables = 8;
// Tables whose records take more are read but not changed: a record buffer of the declared size
// would be allocated for the new record.
constexpr int32_t kMaxRecordSize = 1 << 20;
const String kNewTable = u"FUZZ_NEW";

const std::string& ScratchFile() { return vdbfuzz::ScratchFile("vdb_writabledb_fuzz", "input.db"); }

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Runs change in a transaction of the session: committed when it ends, rolled back when it fails.
template <typename Change>
bool InTransaction(TVDBDiskTestSession& session, Change change) {
  return Guard([&] {
    session.Start();
    try {
      change();
      session.CommitTx();
    } catch (...) {
      if (session.GetInTransaction()) Guard([&] { session.RollbackTx(); });
      throw;
    }
  });
}

std::vector<String> TableNames(TVDBDiskDatabaseData& db, TVDBBaseSession& session) {
  TVDBWideStringList list;
  db.GetTablesList(&session, list);
  std::vector<String> names;
  for (int32_t i = 0; i < list.GetCount() && names.size() < kMaxTables; ++i) names.push_back(list.GetStrings(i));
  return names;
}

// A new table (ID with an index, NAME, a zlib BLOB) with a few records.
void CreateNewTable(TVDBDiskDatabaseData& db, TVDBDiskTestSession& session) {
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"FUZZ_ID", {u"ID"}, false);
  TVDBDiskTableData* table = CreateDiskTestTable(db, session, kNewTable, nullptr, &indexes);
  TVDBTestCursor cursor(table, &session);
  cursor.Open();
  InTransaction(session, [&] {
    for (int32_t i = 0; i < 6; ++i) {
      cursor.NewRecord();
      cursor.SetInt(0, 100 - i);
      cursor.SetText(1, u"row");
      std::unique_ptr<TVDBStream> blob(table->InternalCreateBlobStream(&cursor, true, 2, bomWrite));
      const std::string value(static_cast<size_t>(40 * i), static_cast<char>('a' + i));
      if (!value.empty()) blob->WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
      blob->SetModified(true);
      table->WriteBLOBFieldToRecordBuffer(&cursor, 2, blob.get());
      cursor.Post();
    }
  });
}

// Deletes the table's first record and adds one with its defaults.
void ChangeTable(TVDBDiskDatabaseData& db, TVDBDiskTestSession& session, const String& name) {
  TVDBDiskTableData* table = DiskTableObject(db, name);
  TVDBTestCursor cursor(table, &session);
  cursor.Open();
  if (table->GetFieldManager()->GetFieldDefs().GetMemoryRecordBufferSize() > kMaxRecordSize) return;
  InTransaction(session, [&] {
    TVDBNavigationInfo nav;
    nav.SessionID = session.GetSessionID();
    nav.GetRecordMode = grmNext;
    nav.RecordBuffer = cursor.NewRecord();
    nav.FirstPosition = true;
    table->GetRecordManager()->GetRecordBuffer(nav);
    if (nav.GetRecordResult == grrOK) {
      cursor.FirstPosition = cursor.LastPosition = false;
      cursor.CurrentRecordID = nav.RecordID;
      struct ClearBLOBs {
        TVDBDiskTableData* t;
        uint8_t* r;
        ~ClearBLOBs() { t->ClearBLOBFieldsInRecordBuffer(r); }
      } clear{table, cursor.Record()};
      table->DeleteRecord(&cursor);
    }
  });
  InTransaction(session, [&] {
    cursor.NewRecord();
    cursor.Post();
  });
}

void ChangeStoredFunctions(TVDBDiskDatabaseData& db, TVDBDiskTestSession& session) {
  Guard([&] { db.CreateStoredFunction(&session, u"CREATE FUNCTION FuzzF(x : INTEGER) : INTEGER; BEGIN RESULT := x; END;"); });
  Guard([&] {
    db.AlterStoredFunction(&session, u"FuzzF",
                           u"CREATE FUNCTION FuzzF(x : INTEGER) : INTEGER; BEGIN RESULT := x + 1; END;");
  });
  Guard([&] { db.AlterStoredFunctionRename(&session, u"FuzzF", u"FuzzG"); });
  Guard([&] { db.DropStoredFunction(&session, u"FuzzG"); });
}

void DropNewTable(TVDBDiskDatabaseData& db, TVDBDiskTestSession& session) {
  DiskTableObject(db, kNewTable)->DeleteTable(&session, false, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  vdbfuzz::EnsureEngine();
  static const bool indexes = (InstallBTreeIndexFactory(), true);
  (void)indexes;
  const size_t databaseSize = std::min<size_t>(platform::GetLE32(data), size - 4);
  const std::string& path = ScratchFile();
  const std::string journal = TVDBCommitJournal::JournalPathFor(path);
  WriteFile(path, data + 4, databaseSize);
  std::remove(journal.c_str());
  if (4 + databaseSize < size) WriteFile(journal, data + 4 + databaseSize, size - 4 - databaseSize);
  bool created = false;
  bool dropped = false;
  {
    TVDBDiskDatabaseData db;
    TVDBDiskTestSession session(&db, path);
    if (!Guard([&] { session.Connect(); })) return 0;
    std::vector<String> names;
    Guard([&] { names = TableNames(db, session); });
    created = Guard([&] { CreateNewTable(db, session); });
    for (const String& name : names) Guard([&] { ChangeTable(db, session, name); });
    ChangeStoredFunctions(db, session);
    if (created) dropped = Guard([&] { DropNewTable(db, session); });
    Guard([&] { session.Disconnect(); });
  }
  // The file as the changes left it opens again and lists its tables; a table created and dropped
  // is not among them.
  TVDBDiskDatabaseData again;
  TVDBDiskTestSession reader(&again, path);
  if (!Guard([&] { reader.Connect(); })) return 0;
  std::vector<String> names;
  if (Guard([&] { names = TableNames(again, reader); }) && dropped)
    for (const String& name : names) Require(name != kNewTable);
  Guard([&] { reader.Disconnect(); });
  return 0;
}
