// Memory-table, memory-database and temporary-table streams read from a memory stream. Byte 0 picks
// the reader (mod 4); the rest is its stream:
//   0 a whole memory-table stream (41 43 53 35) loaded into a memory table object through a cursor
//     of a session;
//   1 a temporary record manager's stream, record size 1 + byte 1 mod 64;
//   2 a memory record manager's stream and its records, record size 1 + byte 1 mod 64;
//   3 a memory-database stream (table streams, then stored functions) loaded through a session.
// What loaded must navigate from end to end, write, and load again to the same records.
#include <cstring>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/access/VDBLocalEngine.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryRecordManager.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/storage/tempdb/VDBTemporaryRecordManager.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

// Every record the manager gives walking forward, as bytes.
std::vector<std::vector<uint8_t>> Walk(TVDBBaseRecordManager& m) {
  std::vector<std::vector<uint8_t>> out;
  // No buffer without records: an empty table's definitions may describe records of any size.
  if (m.GetRecordCount() == 0) return out;
  std::vector<uint8_t> buffer(static_cast<size_t>(m.GetRecordBufferSize()));
  TVDBNavigationInfo info;
  info.RecordBuffer = buffer.data();
  info.FirstPosition = true;
  info.GetRecordMode = grmNext;
  for (;;) {
    m.GetRecordBuffer(info);
    if (info.GetRecordResult != grrOK) break;
    out.push_back(buffer);
    Require(out.size() <= static_cast<size_t>(m.GetRecordCount()));
  }
  Require(out.size() == static_cast<size_t>(m.GetRecordCount()));
  return out;
}

void TableStream(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBDatabaseData db;
  // A session of the database: an indexed table builds its index pages for it while loading.
  TVDBLocalSession session;
  session.ConnectTo(&db);
  TVDBCursor cursor;
  cursor.SetSession(&session);
  TVDBMemoryTableData table(&db, 8);
  if (!Guard([&] { table.LoadTableFromStream(&cursor, *in); })) return;
  const auto records = Walk(*table.GetRecordManager());
  TVDBMemoryStream saved;
  table.SaveTableToStream(saved, TVDBCompressionAlgorithm::acaNone, 0, 0, false);
  saved.SetPosition(0);
  TVDBMemoryTableData again(&db, 8);
  again.LoadTableFromStream(&cursor, saved);
  Require(saved.GetPosition() == saved.GetSize());
  Require(again.GetRecordManager()->GetRecordCount() == table.GetRecordManager()->GetRecordCount());
  if (!table.GetBLOBFieldsPresent()) Require(Walk(*again.GetRecordManager()) == records);
}

void TemporaryRecords(int32_t recordSize, const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBTemporaryRecordManager m(recordSize, 10, 1000);
  if (!Guard([&] { m.LoadFromStream(*in); })) return;
  const auto records = Walk(m);
  TVDBMemoryStream saved;
  m.SaveToStream(saved);
  saved.SetPosition(0);
  TVDBTemporaryRecordManager again(recordSize, 1, 1);
  again.LoadFromStream(saved);
  Require(Walk(again) == records);
}

void MemoryRecords(int32_t recordSize, const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBMemoryRecordManager m(nullptr, recordSize, 4);
  if (!Guard([&] { m.LoadFromStream(*in); })) return;
  const int64_t live = m.CountLiveRecords();
  std::vector<uint8_t> record(static_cast<size_t>(recordSize));
  for (int64_t n = 0; n < live; ++n) {
    if (in->Read(record.data(), recordSize) != recordSize) return;
    int64_t position = 0;
    m.AddLoadedRecord(record.data(), position);
  }
  const auto records = Walk(m);
  for (int64_t n = 0; n < m.GetRecordCount(); ++n) {
    const int32_t id = m.GetRecordIDByRecNo(n);
    Require(id >= 0 && m.GetRecNoByRecordID(id) == n + 1);
  }
  TVDBRecordID id{m.GetLastRecordID(), 0};
  if (m.GetRecordCount() > 0) Require(m.DeleteRecord(id, 0));
}

void DatabaseStream(const uint8_t* data, size_t size) {
  auto in = vdbfuzz::StreamOf(data, size);
  TVDBMemoryDatabaseData db;
  TVDBLocalSession session;
  session.ConnectTo(&db);
  if (!Guard([&] { db.LoadDatabaseFromStream(&session, *in); })) return;
  TVDBMemoryStream saved;
  db.SaveDatabaseToStream(&session, saved, TVDBCompressionAlgorithm::acaNone, 0, 0);
  saved.SetPosition(0);
  TVDBMemoryDatabaseData again;
  TVDBLocalSession other;
  other.ConnectTo(&again);
  again.LoadDatabaseFromStream(&other, saved);
  Require(saved.GetPosition() == saved.GetSize());
  Require(again.GetTableDataCount() == db.GetTableDataCount());
  Require(again.GetStoredFunctionsManager()->GetFunctionCount() == db.GetStoredFunctionsManager()->GetFunctionCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = (InstallBTreeIndexFactory(), true);  // as engine start-up does
  (void)started;
  if (size < 2) return 0;
  const int32_t recordSize = 1 + data[1] % 64;
  switch (data[0] % 4) {
    case 0:
      TableStream(data + 1, size - 1);
      break;
    case 1:
      TemporaryRecords(recordSize, data + 2, size - 2);
      break;
    case 2:
      MemoryRecords(recordSize, data + 2, size - 2);
      break;
    default:
      DatabaseStream(data + 1, size - 1);
      break;
  }
  return 0;
}
