/*
 * Keeps a whole table in memory: records in a TVDBMemoryRecordManager, index pages in a memory
 * page manager behind a cache, and BLOB values in separate blocks that records refer to by handle.
 * Opening takes an X or IS table lock for the cursor, and closing can give it back. Deleting a
 * record checks foreign keys first, then removes index entries, the record and its BLOB values in
 * that order. A save writes a header, the definitions and the records; a load reads them in the
 * same order and builds the indexes anew. BLOB values must be released while the records that hold
 * their handles still exist.
 */
#include "dbengine/storage/memorydb/VDBMemoryTableData.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/memorydb/VDBMemoryDatabaseData.h"
#include "dbengine/storage/memorydb/VDBMemoryTableStream.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/storage/records/VDBStorageTableBuild.h"
#include "dbengine/table/definitions/VDBConstraintDefs.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/definitions/VDBSequenceDef.h"
#include "dbengine/table/locking/VDBTableLockManager.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "platform/Bytes.h"
#include "platform/System.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNoFields = 64169;

const char16_t* BoolText(bool value) { return value ? u"True" : u"False"; }

// Gives -1 when there is no cursor or no session, the same id that the destructor and the load
// pass to DeleteAllRecords.
int32_t SessionIDOf(TVDBCursor* cursor) {
  return cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
}
}  // namespace

TVDBMemoryTableData::TVDBMemoryTableData(TVDBDatabaseData* databaseData, int32_t allocRecordsBy)
    : TVDBAdvancedTableData(databaseData), FAllocRecordsBy(allocRecordsBy),
      FPageManager(std::make_unique<TVDBMemoryPageManager>()) {
  FInMemory = true;
  // The cache keeps working on the page manager through a plain pointer, so the page manager is
  // made first, in the initializer list, and has to outlive the cache.
  FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
  SetLockManager(std::make_unique<TVDBTableLockManager>(this, false));
}

TVDBMemoryTableData::~TVDBMemoryTableData() {
  // The full route through a session comes first. The direct DeleteAllRecords below covers the
  // cases where that route was not available or stopped early; after a complete run it finds an
  // empty record manager and has no BLOB values left to release.
  DestroyThroughLocalSession();
  try {
    DeleteAllRecords(-1);
  } catch (...) {
  }
  // The index objects and the cache go before the page store they use.
  FIndexManager.reset();
  FCache.reset();
}

// Drops the table from within the destructor, using a session made just for this, because
// DeleteTable needs a session for its locks. Without a database, field definitions or a connect
// hook it does nothing and leaves the records to the destructor. Exceptions end here, since one
// leaving a noexcept function would terminate the program.
void TVDBMemoryTableData::DestroyThroughLocalSession() noexcept {
  const auto& connect = LocalEngineHooks().ConnectSession;
  if (FDatabaseData == nullptr || FFieldManager == nullptr || !connect) return;
  try {
    const std::unique_ptr<TVDBBaseSession> owned = connect(FDatabaseData);
    TVDBBaseSession& session = *owned;
    try {
      if (FIsTableOpened) {
        LockCursorList(true);
        // The loop runs over a copy because CloseTable works on FCursorList itself, and a list
        // that changes during the loop would invalidate its iterators.
        const std::vector<TVDBCursor*> open = FCursorList;
        for (TVDBCursor* cursor : open) {
          cursor->SetIsOpen(false);
          try {
            // The class is named so that the call is bound to this version, and a cursor that
            // fails to close does not keep the others from being closed.
            TVDBMemoryTableData::CloseTable(cursor);
          } catch (...) {
          }
          cursor->TableObjectDestroyed(this);
        }
        UnlockCursorList();
      }
      // This comes after the cursors are closed, because DeleteTable asks for the X lock and the
      // locks of open cursors could stand in its way.
      DeleteTable(&session, false, true);
    } catch (...) {
    }
    session.SetConnected(false);
  } catch (...) {
    // Nothing more can be done while the object goes; the records are released below.
  }
}

void TVDBMemoryTableData::CancelPendingChanges() {
  if (FCache != nullptr && FCache->GetActiveSessionID() != -1) FCache->ApplyChanges(FTableState.TableState, dbstNone, 0);
}

// Takes the table lock before the cursor is registered: X for an exclusive cursor, IS for a shared
// one. A lock that can't be had raises 11912 or 11913 and leaves FIsTableOpened as it was.
void TVDBMemoryTableData::OpenTable(TVDBCursor* cursor) {
  SetTableName(cursor->GetTableName());
  const int32_t id = SessionIDOf(cursor);
  const bool exclusive = cursor->GetExclusive();
  if (exclusive ? !TryToLockTableX(id) : !TryToLockTableIS(id))
    throw EVDBException(exclusive ? 11912 : 11913,
                        u"Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d",
                        {exclusive ? u"X" : u"IS", FTableName, id});
  try {
    TVDBLockGuard guard(FCursorListThreadSync, true);
    TVDBAdvancedTableData::OpenTable(cursor);
    FIsTableOpened = true;
  } catch (...) {
    // The lock was taken by this call, so a failed open gives back the same mode; otherwise the
    // session would hold a lock with no open cursor behind it.
    if (exclusive)
      TryToUnlockTableX(id);
    else
      TryToUnlockTableIS(id);
    throw;
  }
}

void TVDBMemoryTableData::CloseTable(TVDBCursor* cursor) {
  const int32_t id = SessionIDOf(cursor);
  // The cursor decides whether its lock ends with it. The mode released must match the one
  // OpenTable chose, and both methods read it from GetExclusive.
  if (cursor->ReleasesTableLockOnClose()) {
    if (cursor->GetExclusive())
      TryToUnlockTableX(id);
    else
      TryToUnlockTableIS(id);
  }
  {
    TVDBLockGuard guard(FCursorListThreadSync, true);
    TVDBAdvancedTableData::CloseTable(cursor);
    // The table counts as open until its last cursor is gone. The test runs under the cursor list
    // lock, as does the line in OpenTable that sets the flag.
    if (FCursorList.empty()) FIsTableOpened = false;
  }
  if (FCache != nullptr) FCache->ClearSharedCache();
}

// Removes the table's indexes and records under an X lock, which is released on success and on
// failure alike. When the memory database's CheckDeleteTableOrView returns true, the call ends
// before a lock is taken or anything is removed.
void TVDBMemoryTableData::DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) {
  if (auto* memory = dynamic_cast<TVDBMemoryDatabaseData*>(FDatabaseData))
    if (memory->CheckDeleteTableOrView(FTableName, cascade)) return;
  if (session == nullptr) RaiseVDBError(11885, kMsgTblNilPointer);
  const int32_t id = session->GetSessionID();
  if (!TryToLockTableX(id))
    throw EVDBException(11893, u"Error - table '%s' is not opened in exclusive mode", {FTableName});
  try {
    TVDBAdvancedTableData::DeleteTable(session, cascade, designMode);
    if (FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->DropAllIndexes(id);
    DeleteAllRecords(id);
    // Dropping the indexes changes pages in the cache, so these changes are applied before the X
    // lock is released.
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  } catch (...) {
    TryToUnlockTableX(id);
    throw;
  }
  TryToUnlockTableX(id);
}

void TVDBMemoryTableData::RenameTable(TVDBCursor* cursor, const String& newTableName) {
  // The new name is checked before the base class changes anything, so a name already in use
  // leaves the table under its old one. Without a cursor the lookup runs with a null session.
  if (FDatabaseData != nullptr && FDatabaseData->TableExists(cursor != nullptr ? cursor->GetSession() : nullptr,
                                                             newTableName))
    throw EVDBException(11491, u"Cannot rename table '%s' to '%s' - table with such name already exists",
                        {FTableName, newTableName});
  TVDBAdvancedTableData::RenameTable(cursor, newTableName);
}

TVDBPageManager* TVDBMemoryTableData::GetPageManager() { return FPageManager.get(); }

// The static_cast relies on CreateRecordManager, which puts a TVDBMemoryRecordManager into
// FRecordManager. Before that the result is null, and callers such as DeleteAllRecords test for
// it.
TVDBMemoryRecordManager* TVDBMemoryTableData::MemoryRecords() const {
  return static_cast<TVDBMemoryRecordManager*>(FRecordManager.get());
}

void TVDBMemoryTableData::CreateRecordManager() {
  // The old manager goes first, so the two record arrays are not held in memory together. If the
  // new one can't be built, FRecordManager is left null.
  FRecordManager.reset();
  FRecordManager = std::make_unique<TVDBMemoryRecordManager>(this, GetMemoryRecordSize(), FAllocRecordsBy);
}

void TVDBMemoryTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                      TVDBConstraintDefs* constraintDefs) {
  if (fieldDefs == nullptr) RaiseVDBError(12401, kMsgTblNilPointer);
  if (fieldDefs->GetCount() < 1) RaiseVDBError(11989, kMsgNoFields);
  SetTableName(cursor->GetTableName());
  // Every definition error comes before anything of the table is built.
  CheckFieldDefs(*fieldDefs);
  if (indexDefs != nullptr) CheckIndexDefs(*indexDefs);
  if (constraintDefs != nullptr) CheckConstraintDefs(*constraintDefs);
  // The constraint and index arguments may be null here, while fieldDefs was checked above and has
  // at least one field.
  BuildTableManagers(*this, *fieldDefs, indexDefs, constraintDefs);
  if (FIndexManager->GetIndexDefs().GetCount() > 0) {
    FIndexManager->CreateAllIndexes(SessionIDOf(cursor));
    // Creating the indexes writes index pages, which are applied at once; a table without indexes
    // skips both steps.
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  }
  InitCursorRecordLayout(cursor);
  // Foreign keys are checked against the table's own constraint definitions, so this has to wait
  // until the managers are built and the cursor has its record layout.
  if (constraintDefs != nullptr && constraintDefs->GetForeignKeysExists())
    CheckForeignKeyDefs(cursor, GetConstraintManager()->GetConstraintDefs());
  FCreationDate = platform::Now();
}

void TVDBMemoryTableData::DeleteAllRecords(int32_t sessionID) {
  TVDBMemoryRecordManager* records = MemoryRecords();
  if (records == nullptr) return;
  // Empty drops the record buffers, and the BLOB handles are read from them. The values therefore
  // have to be released first, or their blocks could no longer be found through the records.
  if (FBLOBFieldsPresent && records->GetRecordCount() > 0) ReleaseAllBLOBValues(*records);
  records->Empty(sessionID);
}

void TVDBMemoryTableData::ReleaseAllBLOBValues(TVDBMemoryRecordManager& records) {
  // The values lie scattered over the heap and releasing one waits on its memory: they are taken
  // out of the records in batches, each block's head and tail fetched ahead while the batch fills,
  // and then released together.
  struct TValue {
    void* Block;
    int64_t Size;
  };
  std::array<TValue, 32> batch;
  size_t count = 0;
  const auto releaseBatch = [&] {
    // A failed release doesn't stop the batch. The first exception is kept and raised once every
    // entry was tried, because the records no longer refer to these blocks and nothing would come
    // back for the rest.
    std::exception_ptr failure;
    for (size_t k = 0; k < count; ++k) {
      try {
        // Once encryption is in use, the value's bytes are overwritten with zeros before the block
        // goes back to the memory manager.
        if (CryptoInUse.load()) std::memset(batch[k].Block, 0, static_cast<size_t>(batch[k].Size));
        EngineMemoryManager->FreeAndNilMem(batch[k].Block);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    // The count is reset before the exception is raised again, so no block can be released a
    // second time.
    count = 0;
    if (failure) std::rethrow_exception(failure);
  };
  const TVDBFieldDefs& fields = FFieldManager->GetFieldDefs();
  for (int32_t id = records.GetFirstRecordID(); id <= records.GetLastRecordID(); ++id) {
    uint8_t* stored = records.GetStoredRecord(id);
    if (stored == nullptr) continue;
    for (int32_t i = 0; i < fields.GetCount(); ++i) {
      const TVDBFieldDef& field = *fields.GetDef(i);
      // A null field holds no value, so only BLOB fields with a clear null bit are looked up.
      if (!IsBLOBBaseFieldType(field.GetBaseFieldType()) || IsNullBitSet(stored, i)) continue;
      uint8_t* handleAt = stored + field.GetMemoryOffset();
      const uint32_t handle = platform::GetLE32(handleAt);
      TValue value{nullptr, 0};
      if (!TVDBBLOBValueTable::Find(handle, value.Block, value.Size)) {
        // The handle is unknown, so the load of values already taken out is released before the
        // error is raised; their records have been cleared and only the batch still knows them.
        releaseBatch();
        RaiseVDBError(10118, kMsgTblNilPointer);
      }
      TVDBBLOBValueTable::Remove(handle);
      // The record no longer refers to the value once the table has let it go.
      platform::PutLE32(handleAt, 0);
      // Clearing the handle and setting the null bit keeps the record consistent if a later one
      // raises: another run then skips this field instead of looking up a handle that is gone.
      SetNullBit(stored, i, true);
      // The engine block's 16-byte header and its tail guard, both read when it is freed.
      __builtin_prefetch(static_cast<char*>(value.Block) - 16, 1);
      __builtin_prefetch(static_cast<char*>(value.Block) + value.Size, 0);
      batch[count++] = value;
      if (count == batch.size()) releaseBatch();
    }
  }
  // Releases what is left in a batch that never filled up: 70 values go out as 32, 32 and then 6
  // here.
  releaseBatch();
}

// Outside a transaction an index change is applied at once. While a session has a transaction on
// this table, the change is left pending for the end of that transaction.
void TVDBMemoryTableData::ApplyIndexChange() {
  if (FTransactionSessionID == -1) ApplyChanges(FTableState.TableState, dbstNone, 0);
}

void TVDBMemoryTableData::AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) {
  TVDBAdvancedTableData::AddIndex(indexDef, cursor);
  ApplyIndexChange();
}

void TVDBMemoryTableData::DeleteIndex(int32_t indexID, TVDBCursor* cursor) {
  TVDBAdvancedTableData::DeleteIndex(indexID, cursor);
  ApplyIndexChange();
}

void TVDBMemoryTableData::DeleteAllIndexes(TVDBCursor* cursor) {
  TVDBAdvancedTableData::DeleteAllIndexes(cursor);
  ApplyIndexChange();
}

void TVDBMemoryTableData::EmptyTable(TVDBCursor* cursor, bool skipFKCheck) {
  // A delete action on a foreign key would have to run for each record, and emptying removes them
  // all in one go, so the table is refused unless the caller skips the check.
  if (!skipFKCheck && FConstraintManager != nullptr &&
      FConstraintManager->GetConstraintDefs().GetForeignKeysActionsDeleteExists())
    throw EVDBException(11494, u"Cannot empty table '%s' - foreign key(s) with delete action referencing this table exists",
                        {FTableName});
  TVDBAdvancedTableData::EmptyTable(cursor, skipFKCheck);
  DeleteAllRecords(SessionIDOf(cursor));
  // The state is advanced only after the records are gone, and is then passed to ApplyChanges with
  // its new value.
  IncTableState(TVDBLastTableOperation::ltoEmpty);
  ApplyChanges(FTableState.TableState, dbstNone, 0);
}

// The order of the parts is part of the format: LoadTableFromStream reads sequences, fields,
// constraints, indexes and records in the same order. dataStart is the position where the data
// begins in this stream, which is 0 when the data is first collected in a buffer for compression.
// The loading side takes its own dataStart in the same way.
void TVDBMemoryTableData::WriteDataPart(TStream& stream) {
  const int64_t dataStart = stream.GetPosition();
  SaveSequencesToStream(stream);
  FFieldManager->SaveToStream(stream);
  FConstraintManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  WriteRecordsToStream(stream, *this, *MemoryRecords(), dataStart);
}

// Writes the header twice: first to reserve its place, then again at the same position when the
// packed and unpacked sizes are known. The table stays locked throughout, so the record count in
// the header matches the records that follow.
void TVDBMemoryTableData::SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                            uint8_t compressionMode, int32_t blockSize, bool skipCheckIsTableOpened) {
  Lock(true);
  try {
    TVDBAdvancedTableData::SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize,
                                             skipCheckIsTableOpened);
    const int64_t start = stream.GetPosition();
    TVDBMemoryTableHeader header;
    header.RecordCount = MemoryRecords() != nullptr ? MemoryRecords()->GetRecordCount() : 0;
    header.BlockSize = blockSize;
    header.CompressionAlgorithm = compressionAlgorithm;
    // Mode 0 is stored and used as 1, so the header names the mode the data was really packed
    // with.
    header.CompressionMode = compressionMode == 0 ? 1 : compressionMode;
    header.TableName = FTableName;
    header.CreationDate = FCreationDate;
    header.TableState = FTableState;
    header.Comment = FComment;
    header.ObjectIdCounter = FDatabaseData->GetObjectIdSequence()->LastValue;
    WriteMemoryTableHeader(stream, header);
    if (compressionAlgorithm == TVDBCompressionAlgorithm::acaNone) {
      WriteDataPart(stream);
    } else {
      TVDBMemoryStream plain;
      WriteDataPart(plain);
      platform::Bytes packed;
      // Sizes are passed to the compressor and kept in BlockSize as 32-bit integers, so larger
      // data, plain or packed, is refused with 10156 before a cast could cut it short.
      if (plain.GetSize() > std::numeric_limits<int32_t>::max() ||
          !CompressBuffer(compressionAlgorithm, header.CompressionMode, plain.GetBuffer(),
                          static_cast<int32_t>(plain.GetSize()), packed) ||
          packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EVDBException(10156, GetVDBMessage(kMsgTblStreamWrite), {stream.GetPosition(), stream.GetSize(), plain.GetSize(), 0});
      // For compressed data BlockSize changes its meaning from the caller's block size to the
      // packed length. With 100000 plain bytes packed into 30000, the header ends up with
      // UncompressedSize 100000 and BlockSize 30000, and the load reads exactly that many bytes.
      header.UncompressedSize = plain.GetSize();
      header.BlockSize = static_cast<int32_t>(packed.size());
      WriteBufferToStream(packed.data(), header.BlockSize, stream, 10156);
    }
    const int64_t end = stream.GetPosition();
    // The data starts right behind the first header, so the second one must take up the same room.
    // Afterwards the stream is put back to its end, where a caller can go on writing.
    SetStreamPosition(stream, 10155, start);
    WriteMemoryTableHeader(stream, header);
    SetStreamPosition(stream, 10155, end);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

void TVDBMemoryTableData::LoadTableFromStream(TVDBCursor* cursor, TStream& stream) {
  if (cursor == nullptr) RaiseVDBError(11607, kMsgTblNilPointer);
  Lock(true);
  try {
    TVDBAdvancedTableData::LoadTableFromStream(cursor, stream);
    // The old records go while the old field definitions are still in place, because
    // ReleaseAllBLOBValues uses their offsets to find the handles. After FFieldManager is replaced
    // below, the offsets could belong to another layout.
    DeleteAllRecords(-1);
    const TVDBMemoryTableHeader header = ReadMemoryTableHeader(stream);
    TVDBMemoryStream unpacked;
    TStream* data = &stream;
    if (header.CompressionAlgorithm != TVDBCompressionAlgorithm::acaNone) {
      std::vector<uint8_t> packed(static_cast<size_t>(header.BlockSize));
      ReadBufferFromStream(packed.data(), header.BlockSize, stream, 10160);
      platform::Bytes plain;
      // The expected size goes in and the real one comes out; a difference means the block doesn't
      // match its header and raises 10160.
      int32_t size = static_cast<int32_t>(header.UncompressedSize);
      if (!DecompressBuffer(header.CompressionAlgorithm, packed.data(), header.BlockSize, size, plain) ||
          size != header.UncompressedSize)
        throw EVDBException(10160, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), header.BlockSize, 0});
      WriteBufferToStream(plain.data(), size, unpacked, 10160);
      unpacked.SetPosition(0);
      // From here on the code reads through data, so the rest is the same for plain and compressed
      // tables.
      data = &unpacked;
    }
    const int64_t dataStart = data->GetPosition();
    CreateSequenceManager();
    LoadSequencesFromStream(*data);
    // The field manager is given a pointer to the sequence manager, so the sequences are created
    // and loaded before it.
    FFieldManager = std::make_unique<TVDBBaseFieldManager>(this, FSequenceManager.get());
    FFieldManager->LoadFromStream(*data);
    FBLOBFieldsPresent = CheckLoadedFields(FFieldManager->GetFieldDefs(), 11989, 10421);
    CheckAutoincSequences(*this);
    FConstraintManager = std::make_unique<TVDBBaseConstraintManager>(this);
    FConstraintManager->LoadFromStream(*data);
    FIndexManager = std::make_unique<TVDBBaseIndexManager>(this);
    FIndexManager->LoadFromStream(*data);
    // The record manager is built with the size from GetMemoryRecordSize, so it has to wait until
    // the loaded fields have replaced the old ones.
    CreateRecordManager();
    FLoadedRecordCount = static_cast<int32_t>(header.RecordCount);
    ReadRecordsFromStream(*data, *this, *MemoryRecords(), FLoadedRecordCount, dataStart);
    // The index pages are not part of the stream: the indexes are built again from the records.
    FCache.reset();
    FPageManager = std::make_unique<TVDBMemoryPageManager>();
    FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
    RebuildIndexesFromRecords(*this, cursor, SessionIDOf(cursor));
    // Streams with a version below 5.0 leave the table's creation date, state and comment as they
    // are.
    if (header.Version >= 5.0) {
      FCreationDate = header.CreationDate;
      FTableState = header.TableState;
      FComment = header.Comment;
    }
    TVDBSequenceDef* counter = FDatabaseData->GetObjectIdSequence();
    // The database-wide counter is only ever raised, so ids already given out are not used again:
    // with 12 in the database, a stream with 7 changes nothing, and one with 20 moves it to 20.
    if (header.ObjectIdCounter > counter->LastValue) counter->LastValue = header.ObjectIdCounter;
    SetTableName(header.TableName);
    cursor->SetTableName(header.TableName);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

// Deletes the cursor's current record and moves the cursor to a neighbour. It locks the record,
// then the table, and works from copies of the stored record, because index entries, foreign key
// actions and BLOB release still need its content when the record itself is gone. It returns false
// if the record manager refuses the delete, and raises for other failures.
bool TVDBMemoryTableData::DeleteRecord(TVDBCursor* cursor) {
  TVDBBaseSession* session = cursor->GetSession();
  const int32_t id = session->GetSessionID();
  if (cursor->FirstPosition || cursor->LastPosition)
    throw EVDBException(cursor->FirstPosition ? 11921 : 11922,
                        cursor->FirstPosition
                            ? u"Error in table '%s', inMemory = %s - cursor is on BOF position. SessionID = %d"
                            : u"Error in table '%s', inMemory = %s - cursor is on EOF position. SessionID = %d",
                        {FTableName, BoolText(FInMemory), id});
  if (FRecordManager == nullptr) RaiseVDBError(10560, kMsgTblNilPointer);
  TVDBRecordID recordID = cursor->CurrentRecordID;
  if (!TryToLockRecordU(id, recordID))
    throw EVDBException(10562,
                        u"Error editing record - cannot lock record in '%s' mode. TableName = '%s', InMemory = %s, "
                        u"SessionID = %d, PageNo = %d, PageItemNo = %d",
                        {u"U", FTableName, BoolText(FInMemory), id, recordID.PageNo,
                         static_cast<int32_t>(recordID.PageItemNo)});
  // Releases the U lock and, once taken, the operation's table lock, also when the delete raises.
  struct TReleaseLocks {
    TVDBMemoryTableData& table;
    TVDBBaseSession* session;
    TVDBRecordID record;
    bool tableLocked = false;
    ~TReleaseLocks() {
      try {
        // The locks are released in the reverse order. The flag is set only after LockTable has
        // returned, so a failed table lock gives back just the record lock.
        if (tableLocked) table.UnlockTable(true, session, false);
        table.TryToUnlockRecordU(session->GetSessionID(), &record);
      } catch (...) {
      }
    }
  } release{*this, session, recordID};
  LockTable(true, session, 11898, false);
  release.tableLocked = true;
  TVDBMemoryRecordManager* records = MemoryRecords();
  // The record is looked up again under the locks, since another session may have deleted it
  // before they were granted.
  if (!records->IsRecordExists(recordID, id))
    throw EVDBException(11923,
                        u"Error in table '%s', inMemory = %s - record does not exist. ID = (%d, %d), SessionID = %d",
                        {FTableName, BoolText(FInMemory), recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo), id});
  const uint8_t* stored = records->GetRecordAddress(recordID.PageNo);
  std::vector<uint8_t> copy(stored, stored + records->GetRecordBufferSize());
  // Key checks, index entries and referential actions read the stored record through the cursor,
  // whatever the cursor's own buffer holds; it is given back afterwards.
  std::vector<uint8_t> keys(copy);
  // The cursor's buffer can be larger than the stored record, so the copy is extended with zeros.
  // With 40 stored bytes and a cursor buffer of 56, the last 16 are zero and reads through the
  // cursor stay inside the vector.
  keys.resize(std::max(keys.size(), static_cast<size_t>(cursor->GetRecordBufferSize())));
  void* const savedBuffer = cursor->GetCurrentRecordBuffer();
  cursor->SetCurrentRecordBuffer(keys.data());
  bool recordGone = false;
  try {
    // A refusal by a foreign key comes before any record, index entry or BLOB value changes.
    CheckForeignKeyActions(cursor, false);
    // The record the cursor moves to: the next one it sees (in its index's order, within its filter
    // and range), or the prior one when this was the last.
    TVDBRecordID neighbourID{0, 0};
    // The neighbour has to be found before the index entry is deleted, because the search starts
    // from the current record's place in that order.
    const bool neighbour = FindNeighbourRecord(cursor, neighbourID);
    if (FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0) FIndexManager->DeleteRecord(cursor);
    if (!records->DeleteRecord(recordID, id)) {
      // The index entries are already removed here, so the changes are cancelled when no
      // transaction is open; the cursor gets its own buffer back before keys goes out of scope.
      cursor->SetCurrentRecordBuffer(savedBuffer);
      CancelChangesOutsideTransaction(id);
      return false;
    }
    // From here on the record can't be kept, and the catch block uses this flag to decide whether
    // its BLOB values must go as well.
    recordGone = true;
    if (GetConstraintManager()->GetConstraintDefs().GetForeignKeysActionsDeleteExists())
      ExecuteForeignKeyActions(cursor, false);
    cursor->SetCurrentRecordBuffer(savedBuffer);
    // The values go only once the record is gone.
    ClearBLOBFieldsInRecordBuffer(copy.data());
    SaveMostUpdatedData(id);
    if (!session->GetInTransaction()) ApplyOperation(TVDBLastTableOperation::ltoDelete);
    // With no neighbour the cursor sees no record at all, so it is put before the first position
    // and CurrentRecordID keeps its old value.
    cursor->FirstPosition = !neighbour;
    cursor->LastPosition = false;
    if (neighbour) cursor->CurrentRecordID = neighbourID;
  } catch (...) {
    cursor->SetCurrentRecordBuffer(savedBuffer);
    // A record already gone takes its values with it.
    if (recordGone) ClearBLOBFieldsInRecordBuffer(copy.data());
    CancelChangesOutsideTransaction(id);
    throw;
  }
  return true;
}

// Ids are ordered by PageNo alone, since PageItemNo is 0 for each record of a memory table: 7
// against 3 gives 1, 3 against 7 gives -1.
int32_t TVDBMemoryTableData::CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) {
  if (recordID1.PageNo == recordID2.PageNo) return 0;
  return recordID1.PageNo > recordID2.PageNo ? 1 : -1;
}

void TVDBMemoryTableData::InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) {
  if (FRecordManager == nullptr) RaiseVDBError(10074, kMsgTblNilPointer);
  // Callers count from 1 and the record manager from 0. With id 0 deleted from three records,
  // recNo 1 asks for number 0 and gets id 1. A number with no record behind it gives -1 and leaves
  // the cursor where it was.
  const int32_t id = MemoryRecords()->GetRecordIDByRecNo(recNo - 1);
  if (id != -1) cursor->CurrentRecordID = TVDBRecordID{id, 0};
}

int64_t TVDBMemoryTableData::InternalGetRecNo(TVDBCursor* cursor) {
  if (FRecordManager == nullptr) RaiseVDBError(10033, kMsgTblNilPointer);
  // The result counts from 1 and is -1 if the cursor's record has been deleted, so it can be
  // handed back to InternalSetRecNo without adjusting.
  return MemoryRecords()->GetRecNoByRecordID(cursor->CurrentRecordID.PageNo);
}

}  // namespace vdb
