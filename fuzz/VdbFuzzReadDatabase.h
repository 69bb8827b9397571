// Reading a whole database file through the disk database object, for the fuzz targets that open one:
// a session (read-only; exclusive or shared) lists the tables, opens each and reads every record and
// every BLOB value, bounded per table and value so that a file claiming huge counts ends quickly.
// Every failure must be an EVDBException; anything else escapes and fails the run.
#pragma once

#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/diskdb/VDBDiskDatabaseData.h"
#include "dbengine/storage/diskdb/VDBDiskTableData.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "platform/Text.h"

namespace vdbfuzz {

using namespace vdb;

// Records and BLOB bytes read per table and value at most, so that a file claiming huge counts
// ends quickly.
constexpr size_t kMaxRecords = 20000;
constexpr int64_t kMaxBLOBBytes = 1 << 22;

class ReaderSession : public TVDBBaseSession {
 public:
  bool GetConnected() override { return GetSessionID() >= 0; }
  void SetConnected(bool) override {}
  bool GetInTransaction() override { return false; }
};

template <typename Fn>
void EngineErrorsOnly(Fn&& fn) {
  try {
    fn();
  } catch (const EVDBException&) {
  }
}

inline void ReadBLOB(TVDBDiskTableData& table, TVDBCursor& cursor, int32_t fieldNo) {
  std::unique_ptr<TVDBStream> stream(table.InternalCreateBlobStream(&cursor, false, fieldNo, bomRead));
  std::vector<uint8_t> chunk(4096);
  for (int64_t done = 0; done < kMaxBLOBBytes;) {
    const int32_t n = stream->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
    if (n <= 0) break;
    done += n;
  }
}

inline void ReadTable(TVDBDiskDatabaseData& db, ReaderSession& session, const String& name) {
  TVDBCursor cursor;
  cursor.SetTableName(name);
  cursor.SetSession(&session);
  auto* table = static_cast<TVDBDiskTableData*>(db.FindOrCreateTableData(&cursor));
  table->LockCursorList(true);
  try {
    table->OpenTable(&cursor);
  } catch (...) {
    table->UnlockCursorList();
    throw;
  }
  table->UnlockCursorList();
  struct Closer {
    TVDBDiskTableData* t;
    TVDBCursor* c;
    ~Closer() {
      try {
        t->LockCursorList(true);
        t->CloseTable(c);
        t->UnlockCursorList();
      } catch (...) {
        t->UnlockCursorList();
      }
      c->SetCurrentRecordBuffer(nullptr);
    }
  } closer{table, &cursor};
  const TVDBFieldDefs& fields = table->GetFieldManager()->GetFieldDefs();
  std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
  TVDBNavigationInfo nav;
  nav.SessionID = session.GetSessionID();
  nav.GetRecordMode = grmNext;
  nav.RecordBuffer = record.data();
  nav.FirstPosition = true;
  for (size_t n = 0; n < kMaxRecords; ++n) {
    table->GetRecordManager()->GetRecordBuffer(nav);
    if (nav.GetRecordResult != grrOK) break;
    nav.FirstPosition = false;
    cursor.SetCurrentRecordBuffer(record.data());
    for (int32_t f = 0; f < fields.GetCount(); ++f)
      if (IsBLOBBaseFieldType(fields.GetDef(f)->GetBaseFieldType()) && !IsNullBitSet(record.data(), f))
        EngineErrorsOnly([&] { ReadBLOB(*table, cursor, f); });
    table->ClearBLOBFieldsInRecordBuffer(record.data());
  }
}

// Connects a read-only session to the file at path (exclusive or shared) and reads it whole.
inline void ReadDatabase(const std::string& path, bool exclusive) {
  TVDBDiskDatabaseData db;
  ReaderSession session;
  session.SetDatabaseFileNameUnicode(platform::Utf8ToUtf16(path));
  session.SetReadOnly(true);
  session.SetExclusive(exclusive);
  EngineErrorsOnly([&] {
    db.ConnectSession(&session);
    TVDBWideStringList names;
    EngineErrorsOnly([&] { db.GetTablesList(&session, names); });
    for (int32_t i = 0; i < names.GetCount(); ++i)
      EngineErrorsOnly([&] { ReadTable(db, session, names.GetStrings(i)); });
    db.DisconnectSession(&session);
  });
}

}  // namespace vdbfuzz
