/*
 * Implements a table whose records live in a TVDBTemporaryRecordManager, whose BLOBs live in one
 * append-only temporary stream, and whose index pages live in a temporary page manager behind a
 * cache. An insert stores the record first and then hands the cursor with its new id to the
 * indexes. A record holds only the offset of its BLOB entry, so records and BLOB stream must be
 * saved, loaded and emptied together. The table destroys itself when its last cursor closes,
 * except while that cursor is creating it. Page size has to be settled before the first index page
 * exists.
 */
#include "dbengine/storage/tempdb/VDBTemporaryTableData.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/btree/VDBBTreeIndex.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/storage/records/VDBStorageTableBuild.h"
#include "dbengine/storage/tempdb/VDBTemporaryDatabaseData.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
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
#include "platform/Text.h"

namespace vdb {

namespace {

constexpr int32_t kMsgNoFields = 64169;
constexpr int32_t kMsgNotSupported = 64264;
constexpr int32_t kMsgNoForeignKeys = 64319;
constexpr int32_t kMsgSetPosition = 64151;
// An entry header holds the block count (4 bytes), the uncompressed size (8) and the compressed
// size (8); the compressed bytes follow it.
constexpr int32_t kEntryHeaderSize = 20;

// Copies count bytes from source's position to dest's; a short read or write raises nativeError.
void CopyStreamBytes(TStream& source, TStream& dest, int64_t count, int32_t nativeError) {
  // The buffer is at most 64 KB however long the copy is. A count of 0 gives an empty buffer and
  // the loop does not run.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(count, 65536)));
  for (int64_t done = 0; done < count;) {
    const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(chunk.size())));
    ReadBufferFromStream(chunk.data(), n, source, nativeError);
    WriteBufferToStream(chunk.data(), n, dest, nativeError);
    done += n;
  }
}

}  // namespace

TVDBTemporaryTableData::TVDBTemporaryTableData(TVDBDatabaseData* databaseData, int32_t recordsPerPage,
                                               int32_t allocRecordsBy)
    : TVDBTableData(databaseData), FRecordsPerPage(recordsPerPage), FAllocRecordsBy(allocRecordsBy),
      FPageManager(std::make_unique<TVDBTemporaryPageManager>()) {
  FTemporary = true;
  FInMemory = false;
  // The cache keeps a plain pointer to the page manager, so it is made after it and has to be
  // replaced whenever the page manager is.
  FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
}

TVDBTemporaryTableData::~TVDBTemporaryTableData() {
  // The index manager goes while the cache still exists, and the cache goes before FPageManager,
  // which is a member and is destroyed only after this body ends.
  if (FCache != nullptr) FCache->ClearSharedCache();
  FIndexManager.reset();
  FRecordManager.reset();
  FCache.reset();
}

TVDBPageManager* TVDBTemporaryTableData::GetPageManager() { return FPageManager.get(); }

void TVDBTemporaryTableData::CreateRecordManager() {
  FRecordManager.reset();
  // The record size comes from the field layout, so the fields must be in place before this runs.
  // Existing records are lost.
  FRecordManager = std::make_unique<TVDBTemporaryRecordManager>(GetMemoryRecordSize(), FRecordsPerPage, FAllocRecordsBy);
}

void TVDBTemporaryTableData::CreateTable(TVDBCursor* cursor, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                         TVDBConstraintDefs* constraintDefs) {
  if (fieldDefs == nullptr || fieldDefs->GetCount() < 1) RaiseVDBError(10132, kMsgNoFields);
  // Foreign keys are refused before anything is built, so the table is still unchanged when 11426
  // is raised.
  if (constraintDefs != nullptr)
    for (int32_t i = 0; i < constraintDefs->GetCount(); ++i)
      if (constraintDefs->GetDef(i)->GetConstraintType() == ctFK) RaiseVDBError(11426, kMsgNoForeignKeys);
  // While this is set, CloseTable does not delete the table when the creating cursor closes; both
  // ways out of this method clear it again.
  FCreatingCursor = cursor;
  try {
    SetTableName(cursor->GetTableName());
    BuildTableManagers(*this, *fieldDefs, indexDefs, constraintDefs);
    // This must come before the indexes are created, as the page size can no longer change once a
    // page exists.
    FitPagesToIndexKeys(FFieldManager->GetFieldDefs(), &FIndexManager->GetIndexDefs());
    if (FIndexManager->GetIndexDefs().GetCount() > 0) {
      FIndexManager->CreateAllIndexes(cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : 0);
      ApplyChanges(FTableState.TableState, dbstNone, 0);
    }
    InitCursorRecordLayout(cursor);
    FBLOBFile.reset();
    // Without BLOB fields the pointer stays null, and the BLOB methods answer that with 10140 or
    // 10144.
    if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TVDBTemporaryStream>();
    FCreationDate = platform::Now();
  } catch (...) {
    FCreatingCursor = nullptr;
    throw;
  }
  FCreatingCursor = nullptr;
}

void TVDBTemporaryTableData::FitPagesToIndexKeys(const TVDBFieldDefs& fieldDefs, const TVDBIndexDefs* indexDefs) {
  // A temporary table (a sorted query result among them) takes pages large enough for two entries
  // of its widest index key, up to the largest page there is; past that the index refuses the key.
  int32_t pageSize = TemporaryDatabasePageSize;
  for (int32_t i = 0; indexDefs != nullptr && i < indexDefs->GetCount(); ++i)
    pageSize = std::max(pageSize, BTreePageSizeForIndex(*indexDefs->GetIndexDef(i), fieldDefs));
  // Rounds up to a whole multiple of the basic page size and then applies the upper limit. If the
  // basic size were 4096, a need of 5000 would give (5000 + 4095) / 4096 = 2 units, or 8192.
  pageSize = std::min((pageSize + TemporaryDatabasePageSize - 1) / TemporaryDatabasePageSize * TemporaryDatabasePageSize,
                      LargestTemporaryPageSize);
  // Existing pages have the old size, so a page manager that already holds some is kept as it is.
  if (pageSize == FPageManager->GetPageSize() || FPageManager->GetPageCount() > 0) return;
  // The cache is dropped first because it points to the page manager that the next line destroys.
  FCache.reset();
  FPageManager = std::make_unique<TVDBTemporaryPageManager>(-1, pageSize);
  FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
}

void TVDBTemporaryTableData::RemoveAllRecords() {
  // The manager may be null when a table is deleted or emptied before its record manager was made.
  if (FRecordManager != nullptr) FRecordManager->Empty(-1);
}

void TVDBTemporaryTableData::DeleteTable(TVDBBaseSession* session, bool cascade, bool designMode) {
  TVDBTableData::DeleteTable(session, cascade, designMode);
  if (FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0) {
    // A session is required only when there are indexes to drop; a table without indexes can be
    // deleted with none.
    if (session == nullptr) RaiseVDBError(11886, kMsgTblNilPointer);
    FIndexManager->DropAllIndexes(session->GetSessionID());
  }
  RemoveAllRecords();
  FBLOBFile.reset();
  ApplyChanges(FTableState.TableState, dbstNone, 0);
  // In design mode a table that still has cursors loses its contents, but the object stays for
  // them.
  if (designMode && !FCursorList.empty()) return;
  // The object is gone after this, so neither this method nor its callers may touch the table
  // again. It must therefore have been allocated with new.
  delete this;
}

void TVDBTemporaryTableData::EmptyTable(TVDBCursor* cursor, bool) {
  // The indexes are emptied but their definitions stay, so the table can take new records at once.
  // Session id 0 stands in when there is no cursor or session.
  if (FIndexManager != nullptr)
    FIndexManager->EmptyAllIndexes(cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID()
                                                                                       : 0);
  RemoveAllRecords();
  // The old entries go with the old file; the table's BLOB fields stay usable with a new one.
  FBLOBFile.reset();
  if (FBLOBFieldsPresent) FBLOBFile = std::make_unique<TVDBTemporaryStream>();
  IncTableState(TVDBLastTableOperation::ltoEmpty);
  ApplyChanges(FTableState.TableState, dbstNone, 0);
}

void TVDBTemporaryTableData::OpenTable(TVDBCursor* cursor) {
  // The table takes over the name the cursor asks for, before the base class opens it.
  SetTableName(cursor->GetTableName());
  TVDBTableData::OpenTable(cursor);
}

void TVDBTemporaryTableData::CloseTable(TVDBCursor* cursor) {
  TVDBTableData::CloseTable(cursor);
  // Closing the last cursor deletes this object, so a caller must not use the table after
  // CloseTable unless it knows that another cursor is open or that this cursor is creating the
  // table.
  if (FCursorList.empty() && cursor != FCreatingCursor) DeleteTable(cursor->GetSession(), true, false);
}

bool TVDBTemporaryTableData::InsertRecord(TVDBCursor*& cursor) {
  if (FRecordManager == nullptr) RaiseVDBError(10134, kMsgTblNilPointer);
  // The record to store is the cursor's current buffer, which must hold a whole record, because
  // the record manager copies its full record size from it.
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (record == nullptr) RaiseVDBError(10135, kMsgTblNilPointer);
  const int32_t sessionID = cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : 0;
  TVDBRecordID id{0, 0};
  if (!FRecordManager->AddRecord(record, id, sessionID)) return false;
  // The index manager receives only the cursor, so the new id has to be in it before the index
  // entries are made.
  cursor->CurrentRecordID = id;
  if (FIndexManager != nullptr && FIndexManager->GetIndexDefs().GetCount() > 0) {
    FIndexManager->InsertRecord(cursor);
    ApplyChanges(FTableState.TableState, dbstNone, 0);
  }
  IncTableState(TVDBLastTableOperation::ltoInsert);
  return true;
}

// Records here can only be added or all removed together, so deleting a selection raises 11301.
void TVDBTemporaryTableData::DeleteVisibleRecords(TVDBCursor*) { RaiseVDBError(11301, kMsgNotSupported); }

int32_t TVDBTemporaryTableData::CompareRecordID(const TVDBRecordID& recordID1, const TVDBRecordID& recordID2) {
  // Comparing whole numbers keeps insertion order. PageItemNo is the upper part, so PageNo 5 with
  // PageItemNo 1 comes after PageNo 7 with PageItemNo 0.
  const int64_t a = TVDBTemporaryRecordManager::RecordNumberOf(recordID1);
  const int64_t b = TVDBTemporaryRecordManager::RecordNumberOf(recordID2);
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

int64_t TVDBTemporaryTableData::GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) {
  // Record numbers run without gaps from 0, so they serve directly as bitmap positions;
  // GetRecordIDByBitmapRecNo is the inverse.
  return TVDBTemporaryRecordManager::RecordNumberOf(recordID);
}

TVDBRecordID TVDBTemporaryTableData::GetRecordIDByBitmapRecNo(int64_t recNo) {
  return TVDBTemporaryRecordManager::RecordIDOf(recNo);
}

void TVDBTemporaryTableData::InternalSetRecNo(TVDBCursor* cursor, int64_t recNo) {
  if (FRecordManager == nullptr) RaiseVDBError(10136, kMsgTblNilPointer);
  // Callers count from 1 while ids count from 0: 5 gives record 4, and 1, 0 or a negative number
  // gives the first record. There is no upper check here.
  cursor->CurrentRecordID = TVDBTemporaryRecordManager::RecordIDOf(recNo < 2 ? 0 : recNo - 1);
}

int64_t TVDBTemporaryTableData::InternalGetRecNo(TVDBCursor* cursor) {
  if (FRecordManager == nullptr) RaiseVDBError(10137, kMsgTblNilPointer);
  // Reverses InternalSetRecNo: the id of record 4 gives 5.
  return TVDBTemporaryRecordManager::RecordNumberOf(cursor->CurrentRecordID) + 1;
}

TVDBStream* TVDBTemporaryTableData::InternalCreateBlobStream(TVDBCursor* cursor, bool toInsert, int32_t fieldNo,
                                                             TVDBBLOBOpenMode openMode) {
  if (FBLOBFile == nullptr) RaiseVDBError(10140, kMsgTblNilPointer);
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  TVDBBLOBDescriptor descriptor;
  descriptor.BlockSize = field.GetBLOBBlockSize();
  // Each BLOB is handed out as a stream of its own, so its data starts at 0 there and not at the
  // entry's offset in the BLOB file.
  descriptor.StartPosition = 0;
  descriptor.CompressionAlgorithm = field.GetBLOBCompressionAlgorithm();
  descriptor.CompressionMode = field.GetBLOBCompressionMode();
  const auto* record = static_cast<const uint8_t*>(cursor->GetCurrentRecordBuffer());
  std::unique_ptr<TVDBBLOBFieldStream> stream;
  // Stored data is loaded only for an existing, non-null value that is not opened just for
  // writing; every other case starts with an empty stream.
  if (!toInsert && openMode != bomWrite && record != nullptr && !IsNullBitSet(record, fieldNo)) {
    const auto offset = static_cast<int64_t>(platform::GetLE64(record + field.GetMemoryOffset()));
    const int64_t fileSize = FBLOBFile->GetSize();
    // A whole header must fit behind the offset. In a file of 100 bytes the last valid offset is
    // 80, and in a file shorter than 20 bytes no offset passes.
    if (offset < 0 || offset > fileSize - kEntryHeaderSize)
      RaiseVDBError(10141, kMsgSetPosition, {offset, FBLOBFile->GetPosition(), fileSize});
    FBLOBFile->SetPosition(offset);
    uint8_t entry[kEntryHeaderSize];
    ReadBufferFromStream(entry, kEntryHeaderSize, *FBLOBFile, 10142);
    descriptor.NumBlocks = static_cast<int32_t>(platform::GetLE32(entry));
    descriptor.UncompressedSize = static_cast<int64_t>(platform::GetLE64(entry + 4));
    const auto compressedSize = static_cast<int64_t>(platform::GetLE64(entry + 12));
    // The position is now just behind the header, so the difference is what the file can still
    // supply. The check comes before the copy allocates its buffer.
    if (compressedSize < 0 || compressedSize > fileSize - FBLOBFile->GetPosition())
      throw EVDBException(10142, GetVDBMessage(kMsgTblStreamRead), {FBLOBFile->GetPosition(), fileSize, compressedSize, 0});
    // The caller works on a copy, so its changes do not reach the BLOB file until
    // WriteBLOBFieldToRecordBuffer appends them. It also leaves the shared file position free for
    // other BLOBs.
    std::unique_ptr<TStream> data = NewBLOBChainStream(openMode);
    CopyStreamBytes(*FBLOBFile, *data, compressedSize, 10142);
    // Copying leaves the position at the end, and the field stream must start reading at the
    // beginning.
    data->SetPosition(0);
    stream = std::make_unique<TVDBBLOBFieldStream>(std::move(data), descriptor, false);
  } else {
    descriptor.NumBlocks = 0;
    descriptor.UncompressedSize = 0;
    stream = std::make_unique<TVDBBLOBFieldStream>(std::make_unique<TVDBTemporaryStream>(), descriptor, true);
  }
  // A hook takes ownership of the stream and its result is returned instead; without one, the
  // caller owns the released pointer.
  if (LocalBLOBStreamHook) return LocalBLOBStreamHook(std::move(stream), fieldNo, openMode, cursor);
  return stream.release();
}

void TVDBTemporaryTableData::WriteBLOBFieldToRecordBuffer(TVDBCursor* cursor, int32_t fieldNo, TVDBStream* blobStream) {
  if (FBLOBFile == nullptr) RaiseVDBError(10144, kMsgTblNilPointer);
  // An unmodified stream leaves the record as it is, still pointing to its old entry.
  if (blobStream == nullptr || !blobStream->GetModified()) return;
  TVDBBLOBFieldStream* stream = dynamic_cast<TVDBBLOBFieldStream*>(blobStream);
  // The caller may pass a wrapper instead of the field stream itself; in that case the wrapped
  // stream is used.
  if (stream == nullptr)
    if (auto* owner = dynamic_cast<TVDBBLOBFieldStreamOwner*>(blobStream)) stream = owner->GetBLOBFieldStream();
  auto* record = static_cast<uint8_t*>(cursor->GetCurrentRecordBuffer());
  if (stream == nullptr || record == nullptr) RaiseVDBError(10144, kMsgTblNilPointer);
  // An empty BLOB is stored as null and takes no entry in the file.
  if (stream->GetSize() == 0) {
    SetNullBit(record, fieldNo, true);
    return;
  }
  const TVDBFieldDef& field = BLOBFieldDef(fieldNo);
  TStream& compressed = stream->GetCompressedStream();
  const int64_t compressedSize = compressed.GetSize();
  // A new value is always appended, and an older entry of the same field keeps its place. If the
  // file has 100 bytes and the compressed data 30, the offset is 100 and the file grows to 150.
  const int64_t offset = FBLOBFile->Seek(0, soEnd);
  if (offset < 0) RaiseVDBError(10422, kMsgSetPosition, {offset, FBLOBFile->GetPosition(), FBLOBFile->GetSize()});
  uint8_t entry[kEntryHeaderSize];
  platform::PutLE32(entry, static_cast<uint32_t>(stream->GetNumBlocks()));
  platform::PutLE64(entry + 4, static_cast<uint64_t>(stream->GetSize()));
  platform::PutLE64(entry + 12, static_cast<uint64_t>(compressedSize));
  WriteBufferToStream(entry, kEntryHeaderSize, *FBLOBFile, 10145);
  // The position of the caller's stream is remembered and put back, so writing the field does not
  // disturb later reads from it.
  const int64_t keep = compressed.GetPosition();
  compressed.SetPosition(0);
  CopyStreamBytes(compressed, *FBLOBFile, compressedSize, 10145);
  compressed.SetPosition(keep);
  // The offset enters the record only after the entry is complete. If a write raises, the record
  // still has its earlier offset and null bit.
  platform::PutLE64(record + field.GetMemoryOffset(), static_cast<uint64_t>(offset));
  SetNullBit(record, fieldNo, false);
}

void TVDBTemporaryTableData::SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm, uint8_t, int32_t, bool) {
  // LoadTableFromStream reads the parts in this same order, so both methods must change together.
  // Fields come first because the record size depends on them.
  FFieldManager->SaveToStream(stream);
  FIndexManager->SaveToStream(stream);
  FRecordManager->SaveToStream(stream);
  // The length is written even when it is 0, so the loader can always expect these 8 bytes.
  const int64_t blobSize = FBLOBFile != nullptr ? FBLOBFile->GetSize() : 0;
  uint8_t size[8];
  platform::PutLE64(size, static_cast<uint64_t>(blobSize));
  WriteBufferToStream(size, 8, stream, 11194);
  if (blobSize > 0) {
    FBLOBFile->SetPosition(0);
    // The file is copied byte for byte, entries no longer in use included, so the offsets inside
    // the saved records stay valid.
    CopyStreamBytes(*FBLOBFile, stream, blobSize, 11194);
  }
}

void TVDBTemporaryTableData::LoadTableFromStream(TVDBCursor* cursor, TStream& stream) {
  String name;
  // In a temporary database the name is chosen under the write lock that InternalNewTableName
  // requires; any other database gets a generated name with the same prefix.
  if (auto* temp = dynamic_cast<TVDBTemporaryDatabaseData*>(FDatabaseData)) {
    temp->Lock(true);
    name = temp->InternalNewTableName();
    temp->Unlock();
  } else {
    name = platform::Win1252ToUtf16(GenerateUniqueName("TEMPORARY_TABLE_"));
  }
  SetTableName(name);
  if (cursor != nullptr) cursor->SetTableName(name);
  FRecordManager.reset();
  FBLOBFile.reset();
  FFieldManager = std::make_unique<TVDBBaseFieldManager>(this, FSequenceManager.get());
  FFieldManager->LoadFromStream(stream);
  FBLOBFieldsPresent = CheckLoadedFields(FFieldManager->GetFieldDefs(), 10132, 11333);
  // The saved form has no constraints, so the loaded table starts with a new constraint manager.
  FConstraintManager = std::make_unique<TVDBBaseConstraintManager>(this);
  FIndexManager = std::make_unique<TVDBBaseIndexManager>(this);
  FIndexManager->LoadFromStream(stream);
  // The fields are loaded by now, which gives the record size that the record manager compares
  // with the one in the stream.
  CreateRecordManager();
  FRecordManager->LoadFromStream(stream);
  uint8_t size[8];
  ReadBufferFromStream(size, 8, stream, 11195);
  const auto blobSize = static_cast<int64_t>(platform::GetLE64(size));
  // The length is checked against the bytes left before anything is copied or skipped.
  if (blobSize < 0 || blobSize > stream.GetSize() - stream.GetPosition())
    throw EVDBException(11195, GetVDBMessage(kMsgTblStreamRead), {stream.GetPosition(), stream.GetSize(), blobSize, 0});
  if (FBLOBFieldsPresent) {
    FBLOBFile = std::make_unique<TVDBTemporaryStream>();
    CopyStreamBytes(stream, *FBLOBFile, blobSize, 11195);
  } else {
    // Without BLOB fields the bytes are skipped, so the stream still ends up just behind the
    // table.
    stream.Seek(blobSize, soCurrent);
  }
  // The index pages are not part of the stream: the indexes are built again from the records.
  FCache.reset();
  // The new page manager has no pages yet, which is what lets FitPagesToIndexKeys below choose
  // another page size.
  FPageManager = std::make_unique<TVDBTemporaryPageManager>();
  FCache = std::make_unique<TVDBTableCache>(FPageManager.get(), nullptr);
  if (FFieldManager != nullptr && FIndexManager != nullptr)
    FitPagesToIndexKeys(FFieldManager->GetFieldDefs(), &FIndexManager->GetIndexDefs());
  // This comes last because it needs the loaded records, the index definitions and a page manager
  // with the final page size.
  RebuildIndexesFromRecords(*this, cursor, cursor != nullptr && cursor->GetSession() != nullptr
                                               ? cursor->GetSession()->GetSessionID()
                                               : 0);
}

void TVDBTemporaryTableData::AddIndex(TVDBIndexDef* indexDef, TVDBCursor* cursor) {
  // The base class adds the index first; ApplyChanges then follows, as it does after the index
  // changes in CreateTable and InsertRecord.
  TVDBTableData::AddIndex(indexDef, cursor);
  ApplyChanges(FTableState.TableState, dbstNone, 0);
}

}  // namespace vdb
