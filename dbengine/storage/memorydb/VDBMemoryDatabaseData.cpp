/*
 * Keeps the tables and views of the in-memory database and moves its tables and stored functions
 * to and from a stream. Tables live in the inherited table list and views in FViewDefs, but both
 * share one set of names, so creation and lookup search both. Names are compared by their hash.
 * The public methods take FThreadSync and then call the private search helpers, which take no lock
 * themselves. Saving and loading single tables is left to the hooks in LocalEngineHooks, which
 * must be set beforehand.
 */
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"

#include "dbengine/core/VDBConst.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
constexpr int32_t kMsgTableExists = 64183;
constexpr int32_t kMsgViewReferenced = 63986;
}  // namespace

TVDBMemoryDatabaseData::TVDBMemoryDatabaseData() : FViewDefs(std::make_unique<TVDBViewDefs>()) {
  SetDatabaseName("MEMORY");
  SetDatabaseNameUnicode(u"MEMORY");
  FInMemory = true;
  FTemporary = false;
  FLockParams.RetryCount = 1000;
  FLockParams.Delay = 1;
  SetStoredFunctionsManager(new TVDBStoredFunctionManager(this));
}

TVDBMemoryDatabaseData::~TVDBMemoryDatabaseData() { FreeAllTableData(); }

void TVDBMemoryDatabaseData::ConnectSession(TVDBBaseSession* session) {
  TVDBDatabaseData::ConnectSession(session);
  // The lock is taken after the inherited call and covers the counter. FLastSessionID starts at
  // -1, so the first session gets 0.
  TVDBLockGuard guard(FThreadSync, true);
  session->SetSessionID(++FLastSessionID);
}

TVDBTableData* TVDBMemoryDatabaseData::CreateTableData(TVDBCursor* cursor) {
  auto table = std::make_unique<TVDBMemoryTableData>(this, kDefaultAllocRecordsBy);
  table->SetTableName(cursor->GetTableName());
  // The unique_ptr gives the table up to the table list; the caller gets a plain pointer that it
  // must not free.
  TVDBMemoryTableData* result = table.release();
  AddTableData(result);
  return result;
}

// The caller must hold the lock. The list may contain null entries, which are skipped.
bool TVDBMemoryDatabaseData::InternalTableExists(uint32_t crc) const {
  for (TVDBTableData* tableData : FTableDataList)
    if (tableData != nullptr && tableData->GetTableNameCRC() == crc) return true;
  return false;
}

int32_t TVDBMemoryDatabaseData::FindViewPosition(const String& name) const {
  const uint32_t crc = HashNameWide(name, true);
  for (int32_t i = 0; i < FViewDefs->GetCount(); ++i)
    if (FViewDefs->GetDef(i)->GetNameCRC() == crc) return i;
  return -1;
}

bool TVDBMemoryDatabaseData::TableExists(TVDBBaseSession*, const String& tableName) {
  if (tableName.empty()) return false;
  TVDBLockGuard guard(FThreadSync, false);
  return InternalTableExists(HashNameWide(tableName, true)) || FindViewPosition(tableName) >= 0;
}

void TVDBMemoryDatabaseData::InternalGetTablesList(TVDBBaseSession* session, TVDBWideStringList& list) {
  TVDBDatabaseData::InternalGetTablesList(session, list);
  // The views follow the inherited names. SaveDatabaseToStream depends on the inherited method
  // giving table names alone.
  for (int32_t i = 0; i < FViewDefs->GetCount(); ++i) list.Add(FViewDefs->GetDef(i)->GetName());
}

void TVDBMemoryDatabaseData::CreateView(TVDBBaseSession*, const String& viewName, TVDBViewDef* viewDef) {
  TVDBLockGuard guard(FThreadSync, true);
  // Check and insertion happen under one lock, so two sessions cannot both find the name free and
  // create it.
  if (InternalTableExists(HashNameWide(viewName, true)) || FindViewPosition(viewName) >= 0)
    RaiseVDBError(12623, kMsgTableExists, {viewName});
  TVDBViewDef* added = FViewDefs->AddCreated();
  added->Assign(*viewDef);
  added->SetComment(viewDef->GetComment());  // Assign leaves the comment out
  added->SetName(viewName);
}

void TVDBMemoryDatabaseData::DropView(TVDBBaseSession*, const String& viewName, bool cascade) {
  TVDBLockGuard guard(FThreadSync, true);
  const int32_t position = FindViewPosition(viewName);
  if (position < 0 && !InternalTableExists(HashNameWide(viewName, true)))
    throw EVDBException(12624, u"Error - table or view '%s' does not exist", {viewName});
  // The name may also be that of a table. Then only the views that use it are dropped and the
  // table itself stays.
  if (FViewDefs->FindChildren(viewName)) {
    if (!cascade) RaiseVDBError(12625, kMsgViewReferenced, {viewName});
    FViewDefs->DeleteChildren(viewName);
  }
  // The position is searched again because deleting the dependent views can have shifted the
  // entries, or removed this one.
  const int32_t again = FindViewPosition(viewName);
  if (again >= 0) FViewDefs->Delete(again);
}

TVDBViewDef* TVDBMemoryDatabaseData::FindView(TVDBBaseSession*, const String& viewName) {
  TVDBLockGuard guard(FThreadSync, false);
  const int32_t position = FindViewPosition(viewName);
  if (position < 0) return nullptr;
  // The copy is made under the lock, so the caller can go on using it after another session drops
  // the view. The comment is set separately, as in CreateView.
  auto* copy = new TVDBViewDef();
  copy->Assign(*FViewDefs->GetDef(position));
  copy->SetComment(FViewDefs->GetDef(position)->GetComment());
  return copy;
}

bool TVDBMemoryDatabaseData::CheckDeleteTableOrView(const String& name, bool cascade) {
  TVDBLockGuard guard(FThreadSync, true);
  // Unlike DropView, an unknown name is no error here. False tells the caller that no view of that
  // name was dropped, so a table of that name is still there to delete.
  if (FViewDefs->FindChildren(name)) {
    if (!cascade) RaiseVDBError(12626, kMsgViewReferenced, {name});
    FViewDefs->DeleteChildren(name);
  }
  const int32_t position = FindViewPosition(name);
  if (position < 0) return false;
  FViewDefs->Delete(position);
  return true;
}

void TVDBMemoryDatabaseData::SaveDatabaseToStream(TVDBBaseSession* session, TStream& stream,
                                                  TVDBCompressionAlgorithm compressionAlgorithm,
                                                  uint8_t compressionMode, int32_t blockSize) {
  TVDBLockGuard guard(FThreadSync, true);
  // Only table objects have a stream; a count that also counted the views would not match the
  // streams that follow it.
  TVDBWideStringList names;
  // The qualified call bypasses the override above, which would add the views.
  TVDBDatabaseData::InternalGetTablesList(session, names);
  WriteU32(stream, static_cast<uint32_t>(names.GetCount()), 11759);
  const auto& save = LocalEngineHooks().SaveTableToStream;
  if (!save) RaiseAbstractError();
  for (int32_t i = 0; i < names.GetCount(); ++i)
    save(session, this, names.GetStrings(i), stream, compressionAlgorithm, compressionMode, blockSize);
  // The functions come last because loading has no count or mark for them and goes by the bytes
  // that remain.
  GetStoredFunctionsManager()->Save(stream);
}

void TVDBMemoryDatabaseData::LoadDatabaseFromStream(TVDBBaseSession* session, TStream& stream) {
  TVDBLockGuard guard(FThreadSync, true);
  const uint32_t count = ReadU32(stream, 11760);
  // Compares the count with what the stream can hold, at one table header each, before a damaged
  // count can drive the loop.
  CheckStreamCount(stream, count, MemoryTableHeaderSize, 11760);
  const auto& load = LocalEngineHooks().LoadTableFromStream;
  if (!load) RaiseAbstractError();
  for (uint32_t i = 0; i < count; ++i) load(session, this, stream);
  // A stream that ends after its tables is accepted, and the stored functions are then left as
  // they were.
  if (stream.GetPosition() < stream.GetSize()) GetStoredFunctionsManager()->Load(stream, false);
}

}  // namespace vdb
