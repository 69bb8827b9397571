/*
 * Runs a table whose records, BLOB values and index pages all live in memory. The managers come
 * either from definitions in CreateTable or from a stream in LoadTableFromStream, and the record
 * manager is made last in both because it needs the record size. Inserts, updates and deletes go
 * through checks first, then the record manager and index manager, and raise the table state only
 * on success. A stored record owns its BLOB values, so code that removes records must also release
 * those values.
 */
#include "dbengine/storage/VDBMemoryTableData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/VDBCache.h"
#include "dbengine/storage/VDBMemoryTableStream.h"
#include "dbengine/storage/VDBPageManager.h"
#include "dbengine/storage/VDBStorageTableBuild.h"
#include "dbengine/table/VDBBaseSession.h"
#include "dbengine/table/VDBConstraintManager.h"
#include "dbengine/table/VDBCursor.h"
#include "dbengine/table/VDBDatabaseData.h"
#include "dbengine/table/VDBFieldManager.h"
#include "dbengine/table/VDBIndexManager.h"
#include "dbengine/table/VDBMetaObjectDef.h"
#include "dbengine/table/VDBSequenceDef.h"
#include "dbengine/table/VDBSequenceManager.h"
#include "platform/Bytes.h"
#include "platform/System.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNoFields = 64169;
}  // namespace

TVDBMemoryTableData::TVDBMemoryTableData(TVDBDatabaseData* databaseData, int32_t allocRecordsBy)
    : TVDBAdvancedTableData(databaseData), FAllocRecordsBy(allocRecordsBy),
      FPageManager(std::make_unique<TVDBMemoryPageManager>()) {
  // The cache gets a raw pointer to the page store, which the initializer list has already made;
  // the null second argument means that there is no parent cache.
  FInMemory = true;
  FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
}

TVDBMemoryTableData::~TVDBMemoryTableData() {
  // An exception leaving a destructor would end the program, so a failure to release records is
  // swallowed. In a destructor the virtual call reaches this class's own DeleteAllRecords.
  try {
    DeleteAllRecords(-1);
  } catch (...) {
  }
  // The index objects and the cache go before the page store they use.
  FIndexManager.reset();
  // Both are inherited members, which C++ would destroy only after FPageManager, a member of this
  // class; hence the explicit resets.
  FCache.reset();
}

TVDBPageManager* TVDBMemoryTableData::GetPageManager() { return FPageManager.get(); }

// Null until CreateRecordManager has run. The unchecked cast relies on that method being the one
// that fills FRecordManager.
TVDBMemoryRecordManager* TVDBMemoryTableData::MemoryRecords() const {
  return static_cast<TVDBMemoryRecordManager*>(FRecordManager.get());
}

void TVDBMemoryTableData::CreateRecordManager() {
  // The old manager goes before the new one is made, so both never hold memory together. Field
  // definitions must be in place by now, since the record size depends on them.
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
  BuildTableManagers(*this, *fieldDefs, indexDefs, constraintDefs);
  InitCursorRecordLayout(cursor);
  // Foreign keys are checked after the build, unlike the other definitions, because the check
  // reads them from the finished constraint manager.
  if (constraintDefs != nullptr && constraintDefs->GetForeignKeysExists())
    CheckForeignKeyDefs(cursor, GetConstraintManager()->GetConstraintDefs());
  FCreationDate = platform::Now();
}

void TVDBMemoryTableData::DeleteAllRecords(int32_t sessionID) {
  TVDBMemoryRecordManager* records = MemoryRecords();
  if (records == nullptr) return;
  // BLOB values lie outside the record buffers, so emptying the record manager alone would leak
  // them. Tables without BLOB fields skip the walk over the records.
  if (FBLOBFieldsPresent && records->GetRecordCount() > 0) {
    std::vector<uint8_t> copy(static_cast<size_t>(records->GetRecordBufferSize()));
    // Ids can have gaps; an id without a record gives a null address and is passed over.
    for (int32_t id = records->GetFirstRecordID(); id <= records->GetLastRecordID(); ++id)
      if (const uint8_t* stored = records->GetRecordAddress(id)) {
        // The clearing works on a copy because the stored bytes are reached through a const
        // pointer. Until Empty runs, the stored records still refer to released values and must
        // not be read.
        std::memcpy(copy.data(), stored, copy.size());
        ClearBLOBFieldsInRecordBuffer(copy.data());
      }
  }
  records->Empty(sessionID);
}

void TVDBMemoryTableData::EmptyTable(TVDBCursor* cursor, bool) {
  // Without a cursor or a session the work is done under session id -1.
  DeleteAllRecords(cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1);
  IncTableState(TVDBLastTableOperation::ltoEmpty);
  // The state is raised first so that the new number is the one applied.
  ApplyChanges(FTableState.TableState, dbstNone, 0);
}

void TVDBMemoryTableData::WriteDataPart(TStream& stream) {
  // LoadTableFromStream must read the parts in this same order: sequences, fields, constraints,
  // indexes, records. The start position is handed to the record writer, as the loader hands its
  // own to the record reader.
  const int64_t dataStart = stream.GetPosition();
  SaveSequencesToStream(stream);
  FFieldManager->SaveToStream(stream);
  FConstraintManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  WriteRecordsToStream(stream, *this, *MemoryRecords(), dataStart);
}

void TVDBMemoryTableData::SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                            uint8_t compressionMode, int32_t blockSize, bool) {
  Lock(true);
  try {
    const int64_t start = stream.GetPosition();
    TVDBMemoryTableHeader header;
    header.RecordCount = MemoryRecords() != nullptr ? MemoryRecords()->GetRecordCount() : 0;
    header.BlockSize = blockSize;
    header.CompressionAlgorithm = compressionAlgorithm;
    // Mode 0 is stored as 1, and the same adjusted value goes to the compressor.
    header.CompressionMode = compressionMode == 0 ? 1 : compressionMode;
    header.TableName = FTableName;
    header.CreationDate = FCreationDate;
    header.TableState = FTableState;
    header.Comment = FComment;
    // Saved so that a load can lift the counter of the receiving database to at least this value.
    header.ObjectIdCounter = FDatabaseData->GetObjectIdSequence()->LastValue;
    // This first header reserves the space; the sizes of a compressed data part are known only
    // later. The header is written again over the same bytes, so nothing that affects its length
    // may change in between, and the stream must be able to seek back.
    WriteMemoryTableHeader(stream, header);
    if (compressionAlgorithm == TVDBCompressionAlgorithm::acaNone) {
      WriteDataPart(stream);
    } else {
      TVDBMemoryStream plain;
      WriteDataPart(plain);
      platform::Bytes packed;
      // The order of the tests matters: the plain size must fit 32 bits before it is narrowed for
      // the compressor, and the packed size exists only after compression.
      if (plain.GetSize() > std::numeric_limits<int32_t>::max() ||
          !CompressBuffer(compressionAlgorithm, header.CompressionMode, plain.GetBuffer(),
                          static_cast<int32_t>(plain.GetSize()), packed) ||
          packed.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw EVDBException(10156, GetVDBMessage(kMsgTblStreamWrite), {stream.GetPosition(), stream.GetSize(), plain.GetSize(), 0});
      // BlockSize now means the packed byte count instead of the caller's value. If 5000 plain
      // bytes pack into 1200, the header says 5000 and 1200, and the loader reads exactly 1200
      // bytes and expects 5000 back.
      header.UncompressedSize = plain.GetSize();
      header.BlockSize = static_cast<int32_t>(packed.size());
      WriteBufferToStream(packed.data(), header.BlockSize, stream, 10156);
    }
    const int64_t end = stream.GetPosition();
    SetStreamPosition(stream, 10155, start);
    WriteMemoryTableHeader(stream, header);
    // Leaves the stream behind the table, so that a caller can write more after it.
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
    // The old records go while the old field definitions still describe where their BLOB values
    // are. This also happens before the header is read, so an unreadable stream leaves the table
    // empty.
    DeleteAllRecords(-1);
    const TVDBMemoryTableHeader header = ReadMemoryTableHeader(stream);
    TVDBMemoryStream unpacked;
    TStream* data = &stream;
    if (header.CompressionAlgorithm != TVDBCompressionAlgorithm::acaNone) {
      std::vector<uint8_t> packed(static_cast<size_t>(header.BlockSize));
      ReadBufferFromStream(packed.data(), header.BlockSize, stream, 10160);
      platform::Bytes plain;
      // The size goes in as the expected length and comes back as the real one. A header value too
      // large for 32 bits fails as well, because the narrowed number no longer equals it.
      int32_t size = static_cast<int32_t>(header.UncompressedSize);
      if (!DecompressBuffer(header.CompressionAlgorithm, packed.data(), header.BlockSize, size, plain) ||
          size != header.UncompressedSize)
        throw EVDBException(10160, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), header.BlockSize, 0});
      WriteBufferToStream(plain.data(), size, unpacked, 10160);
      // Writing left the position at the end, so the buffer is rewound before the parts are read
      // from it.
      unpacked.SetPosition(0);
      data = &unpacked;
    }
    const int64_t dataStart = data->GetPosition();
    CreateSequenceManager();
    LoadSequencesFromStream(*data);
    FFieldManager = std::make_unique<TVDBBaseFieldManager>(this, FSequenceManager.get());
    FFieldManager->LoadFromStream(*data);
    // Recalculates the field offsets as well, so it has to run before the record manager and the
    // records, which depend on the record layout.
    FBLOBFieldsPresent = CheckLoadedFields(FFieldManager->GetFieldDefs(), 11989, 10421);
    FConstraintManager = std::make_unique<TVDBBaseConstraintManager>(this);
    FConstraintManager->LoadFromStream(*data);
    FIndexManager = std::make_unique<TVDBBaseIndexManager>(this);
    FIndexManager->LoadFromStream(*data);
    CreateRecordManager();
    FLoadedRecordCount = static_cast<int32_t>(header.RecordCount);
    ReadRecordsFromStream(*data, *this, *MemoryRecords(), FLoadedRecordCount, dataStart);
    // For streams below version 5.0 the table keeps the creation date, state and comment it
    // already has.
    if (header.Version >= 5.0) {
      FCreationDate = header.CreationDate;
      FTableState = header.TableState;
      FComment = header.Comment;
    }
    TVDBSequenceDef* counter = FDatabaseData->GetObjectIdSequence();
    // The counter only moves up, so ids already given out are not used again: with 40 here and 55
    // in the stream it becomes 55, with 70 here it stays 70.
    if (header.ObjectIdCounter > counter->LastValue) counter->LastValue = header.ObjectIdCounter;
    // The names change only after every part has been read, so a failed load keeps the old ones.
    SetTableName(header.TableName);
    cursor->SetTableName(header.TableName);
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

bool TVDBMemoryTableData::InsertRecord(TVDBCursor*& cursor) {
  TVDBBaseSession* session = cursor->GetSession();
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  // Autoinc values are filled in before the check so that the constraints see the record as it
  // will be stored.
  FFieldManager->ApplyAutoIncValuesToRecordBuffer(session, record);
  CheckConstraints(cursor, session->GetSessionID(), record, nullptr, true, cursor->CurrentRecordID, false);
  // From here the record's BLOB values belong to the stored record.
  SetBLOBValuesModified(false, cursor);
  TVDBRecordID id{0, 0};
  if (!FRecordManager->AddRecord(record, id, session->GetSessionID())) {
    // The record was not stored, so the cursor takes its BLOB values back.
    SetBLOBValuesModified(true, cursor);
    return false;
  }
  // The index manager is given just the cursor, so the new id must be in it before the entries are
  // made.
  cursor->CurrentRecordID = id;
  FIndexManager->InsertRecord(cursor);
  IncTableState(TVDBLastTableOperation::ltoInsert);
  return true;
}

bool TVDBMemoryTableData::UpdateRecord(TVDBCursor* cursor) {
  const int32_t sessionID = cursor->GetSession()->GetSessionID();
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  CheckConstraints(cursor, sessionID, record, static_cast<const uint8_t*>(cursor->GetEditRecordBuffer()), false,
                   cursor->CurrentRecordID, false);
  // Asks whether foreign keys permit the change before anything is touched; the actions themselves
  // follow once the record and indexes are updated.
  CheckForeignKeyActions(cursor, true);
  if (!FRecordManager->UpdateRecord(record, cursor->CurrentRecordID, sessionID)) return false;
  FIndexManager->UpdateRecord(cursor);
  ExecuteForeignKeyActions(cursor, true);
  IncTableState(TVDBLastTableOperation::ltoUpdate);
  return true;
}

bool TVDBMemoryTableData::DeleteRecord(TVDBCursor* cursor) {
  TVDBMemoryRecordManager* records = MemoryRecords();
  const uint8_t* stored = records->GetRecordAddress(cursor->CurrentRecordID.PageNo);
  if (stored == nullptr) return false;
  // Taken now because the stored bytes are no longer available after the deletion, while the BLOB
  // references and the key are still needed.
  std::vector<uint8_t> copy(stored, stored + records->GetRecordBufferSize());
  // A refusal by a foreign key comes before any record, index entry or BLOB value changes.
  CheckForeignKeyActions(cursor, false);
  FIndexManager->DeleteRecord(cursor);
  TVDBRecordID id = cursor->CurrentRecordID;
  if (!records->DeleteRecord(id, cursor->GetSession()->GetSessionID())) return false;
  if (GetConstraintManager()->GetConstraintDefs().GetForeignKeysActionsDeleteExists()) {
    // The actions read the deleted record's key from the cursor.
    std::vector<uint8_t> key(copy);
    // The cursor's buffer may be larger than a stored record, so the tail is padded with zeros: 40
    // stored bytes and a 56-byte buffer give 16 zero bytes. A second copy keeps the BLOB
    // references in the first one intact.
    key.resize(std::max(key.size(), static_cast<size_t>(cursor->GetRecordBufferSize())));
    void* saved = cursor->GetCurrentRecordBuffer();
    cursor->SetCurrentRecordBuffer(key.data());
    try {
      ExecuteForeignKeyActions(cursor, false);
    } catch (...) {
      // key is a local buffer, so the cursor must get its own back before it goes out of scope.
      // The record is already deleted at this point, so its BLOB values are released on this path
      // too.
      cursor->SetCurrentRecordBuffer(saved);
      ClearBLOBFieldsInRecordBuffer(copy.data());
      throw;
    }
    cursor->SetCurrentRecordBuffer(saved);
  }
  // The values go only once the record is gone.
  ClearBLOBFieldsInRecordBuffer(copy.data());
  IncTableState(TVDBLastTableOperation::ltoDelete);
  return true;
}

int32_t TVDBMemoryTableData::CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) {
  // Memory record ids carry the record number in PageNo, so the other half of the id plays no part
  // in the order.
  if (recordID1.PageNo == recordID2.PageNo) return 0;
  return recordID1.PageNo > recordID2.PageNo ? 1 : -1;
}

void TVDBMemoryTableData::InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) {
  if (FRecordManager == nullptr) RaiseVDBError(10074, kMsgTblNilPointer);
  // Record numbers start at 1 and the manager counts from 0, so RecNo 3 asks for position 2; -1
  // means no such record.
  const int32_t id = MemoryRecords()->GetRecordIDByRecNo(recNo - 1);
  if (id != -1) cursor->CurrentRecordID = TVDBRecordID{id, 0};
}

int64_t TVDBMemoryTableData::InternalGetRecNo(TVDBCursor* cursor) {
  if (FRecordManager == nullptr) RaiseVDBError(10033, kMsgTblNilPointer);
  return MemoryRecords()->GetRecNoByRecordID(cursor->CurrentRecordID.PageNo);
}

}  // namespace vdb
