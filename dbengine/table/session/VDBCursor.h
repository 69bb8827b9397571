// TVDBCursor: one open view of one table (or view) for one session: its table and index, record
// buffers, current position, filter and range, BLOB streams and its copies of the table's definitions.
//
// The class is abstract in the engine's sense: the operations the data-access layer's cursor implements
// against the table object raise platform::EAbstractError ("Abstract Error") here. The base implements
// field and value access in record buffers, record and key buffer handling, saved positions and a few
// queries. A cursor belongs to one thread at a time.
//
// Ownership: the cursor owns its four definition collections (created empty with it) and the spare
// record buffer that the first AllocateRecordBuffer makes; every other buffer it hands out belongs to
// the caller (FreeRecordBuffer). The session, the dataset, the expressions, the record bitmap and the
// BLOB streams in its list are links, released by the layer that made them.
//
// Record buffer: the table's record part (null bitmap, then the field values from FieldValuesOffset),
// calculated fields from CalculatedFieldsOffset, and the 7-byte bookmark at BookmarkOffset: page number
// (i32), item number (u16), flag byte (3 for a record being inserted, else 0), little-endian.
// A saved position is an 8-byte engine memory block: FirstPosition, LastPosition (one byte each), then
// CurrentRecordID (page number i32, item number u16).
//
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "platform/Types.h"

namespace vdb {

class TVDBBaseSession;
class TVDBFieldDefs;
class TVDBIndexDefs;
class TVDBIndexDef;
class TVDBConstraintDefs;
class TVDBConstraintDef;
class TVDBRecordBitmap;
class TVDBTableData;
class TVDBExpression;

// Bytes of a bookmark and of a saved position.
constexpr int32_t CursorBookmarkSize = 7;
constexpr int32_t CursorSavedPositionSize = 8;
// The bookmark flag of a record being inserted.
constexpr uint8_t BookmarkFlagInserted = 3;

// Records a plain forward scan read past the cursor's current one under the same table lock. The
// table object fills it and serves the cursor's next reads from it only while nothing the reads
// depend on has changed (TVDBAdvancedTableData::GetRecordBuffer).
struct TVDBReadAhead {
  struct Entry {
    TVDBRecordID RecordID{0, 0};
    bool FirstPosition = false;
    bool LastPosition = false;
    TVDBGetRecordResult Result = grrOK;
  };
  // What the entries were read under: the table object, the session and the table's change stamp.
  const void* Table = nullptr;
  int32_t SessionID = -1;
  uint64_t ChangeCount = 0;
  uint64_t ResetVersion = 0;
  // The record the first unserved entry follows: the cursor must still be on it.
  TVDBRecordID After{0, 0};
  size_t RecordSize = 0;
  std::vector<Entry> Entries;
  std::vector<uint8_t> Records;  // RecordSize bytes per entry
  size_t Next = 0;
  // Records the next fill reads: few at first, more while a scan goes on.
  size_t Batch = 0;
  bool Pending() const { return Next < Entries.size(); }
  void Clear() {
    Entries.clear();
    Next = 0;
  }
};

class TVDBCursor {
 public:
  TVDBCursor();
  virtual ~TVDBCursor();
  TVDBCursor(const TVDBCursor&) = delete;
  TVDBCursor& operator=(const TVDBCursor&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  virtual void CreateTable(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs, TVDBConstraintDefs* constraintDefs);
  virtual void DeleteTable(bool cascade);
  virtual void EmptyTable();
  virtual void RenameTable(const String& newTableName);
  // Renames the field in the table's definitions: 30345 "Field '%s' not found" for an unknown field,
  // 30346 "Cannot rename field '%s'. Field '%s' already exists" when the new name is taken.
  virtual void RenameField(const String& fieldName, const String& newFieldName);
  virtual bool RepairTable(String& logText, TVDBBaseSession* newSession, TVDBConstraintDefs* constraintDefs);
  virtual void AddForeignKey(TVDBConstraintDef* constraintDef);
  virtual void DeleteConstraint(const String& name, bool cascade, bool partialFKDelete);
  virtual void LoadTableFromStream(TStream& stream);
  virtual void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                                 uint8_t compressionMode, int32_t blockSize, bool skipOpenTableCheck,
                                 bool doNotCloseTable);
  virtual String ExportTableToSQL(bool exportStructure, bool addDropTable, bool exportIndexes, bool addDropIndex,
                                  bool exportData, bool exportBLOBFields, bool bracketsAroundNames,
                                  bool exportForeignKeys);
  virtual void InternalInitFieldDefs();
  virtual void OpenTableByFieldDefs(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                    TVDBConstraintDefs* constraintDefs);
  virtual void UpdateTableDefinitions() {}
  virtual void CloseTable();
  // Marks every field NULL, then, in insert mode and not on a temporary table, applies the defaults.
  virtual void InternalInitRecord(void* recordBuffer, bool insertMode);
  virtual TVDBIndexDefs* GetIndexDefs();
  virtual void AddIndex(TVDBIndexDef* indexDef);
  virtual void DeleteIndex(const String& name);
  virtual void DeleteAllIndexes();
  virtual String FindIndex(TVDBWideStringList* fieldNames, TVDBWideStringList* directions,
                           TVDBWideStringList* caseSensitivities);
  virtual bool IsTemporaryTable();
  virtual bool IsMemoryTable();
  // Whether closing the cursor releases the table lock it took on opening; true unless a cursor
  // class keeps it (the local cursor's DoNotUnlockTable).
  virtual bool ReleasesTableLockOnClose() const { return true; }
  // The table object the cursor had open is being destroyed (it closed the cursor first): a cursor
  // that holds it forgets the hold without letting go through the object.
  virtual void TableObjectDestroyed(TVDBTableData* /*table*/) {}
  virtual bool IsRecordExists();
  virtual int64_t GetRecordCount();
  virtual TVDBGetRecordResult GetRecordBuffer(TVDBGetRecordMode getRecordMode);
  virtual void SetRecNo(int64_t recNo);
  virtual int64_t GetRecNo();
  // Re-applies the filters (through the dataset when one owns the cursor) and goes before the first
  // record when there is no current record buffer or the current, next and prior reads all fail.
  virtual void InternalRefresh();
  virtual void InternalInsert() {}
  virtual void InternalEdit();
  virtual void InternalCancel(bool toInsert);
  virtual void InternalPost(bool toInsert);
  virtual void InternalDelete();
  virtual void DeleteVisibleRecords();
  virtual void UpdateVisibleRecords(TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values,
                                    bool skipFKCheck);
  virtual void DisableRecordBitmap();
  virtual void ApplyProjection(TVDBWideStringList* fieldNames, TVDBWideStringList* aliases);
  virtual void ActivateFilters(const String& filterText, bool caseInsensitive, bool partialKey);
  virtual void DeactivateFilters();
  virtual bool Locate(const String& keyFields, const std::vector<TVDBVariant*>& keyValues, bool caseInsensitive,
                      bool partialKey);
  virtual bool FindKey(TVDBSearchCondition searchCondition);
  virtual void ResetRange();
  virtual void ApplyRange(void* startBuffer, void* endBuffer, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                          bool startExclusive, bool endExclusive);
  virtual void SetSQLFilter(TVDBExpression* filterExpression);
  virtual TVDBStream* InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TVDBBLOBOpenMode openMode);
  virtual void InternalCloseBLOB(int32_t fieldNo);
  // Writes the value that a read stream on the field would give to out; answers the bytes written.
  virtual int64_t InternalSaveBlobToStream(int32_t fieldNo, TStream& out);
  virtual void ClearBLOBStreams(bool writeOnly);
  virtual int64_t LastAutoincValue(int32_t fieldNo);
  virtual void SetLastAutoincValue(int64_t value, int32_t fieldNo);
  virtual TVDBTableState GetTableState();
  virtual void LockTable(bool writeMode);
  virtual void UnlockTable(bool writeMode);

  // ---- Base operations ----
  // Stores the name; IndexID becomes the object id of the index definition of that name, or -1.
  void SetIndexName(const String& name);
  // One signed 32-bit table field number per visible field, in visible order (read error 11186).
  void ReceiveFieldNoReferences(TStream& stream);
  // Reads a visible field of a record buffer; true when it is not NULL. 10005 for a field number
  // outside the visible fields.
  bool GetFieldData(int32_t fieldNo, void* destination, const void* recordBuffer);
  // Writes a visible field (nullptr makes it NULL). 10006 for a field number outside the visible fields.
  void SetFieldData(int32_t fieldNo, const void* source, void* recordBuffer);
  // Reads a field of the current record: a table field number with direct access (10317 out of range),
  // else a visible one (10737). A BLOB field is read through its stream (GetBLOBValue).
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool directAccess, bool copyData);
  // Reads a whole BLOB field of the current record; an empty BLOB gives NULL. A BLOB too large for a
  // value raises platform::ERangeError; the BLOB is closed in every case.
  void GetBLOBValue(TVDBVariant& value, int32_t tableFieldNo);
  // Writes a value into a record buffer (the current one when recordBuffer is nullptr): field numbers
  // and range errors as GetFieldValue (10318 direct, 10738 visible). NULL sets the null bit only. A
  // value for a BLOB field raises 11589 (direct) or 11591 (visible) and leaves the buffer as it was.
  // A text is cut to the field and always stored with its terminator.
  void SetFieldValue(const TVDBVariant& value, int32_t fieldNo, bool directAccess, void* recordBuffer = nullptr);
  void* AllocateRecordBuffer();
  void FreeRecordBuffer(void*& buffer);
  void* AllocateKeyRecordBuffer();
  void InternalInitKeyBuffer(void* buffer);
  void InternalFirst();
  void InternalLast();
  void* SavePosition();
  // Writes the block SavePosition gives (CursorSavedPositionSize bytes) into block.
  void SavePositionTo(uint8_t* block) const;
  void RestorePosition(const void* savedPosition);
  void FreePosition(void*& savedPosition);
  void GetCalcFieldsAndBookMarkData(bool insert);
  // The record's size on disk; 11625 "Error creating table - no fields were specified" without fields.
  int32_t GetDiskRecordSize();
  bool IsIndexApplied() const { return FIndexID != -1; }
  bool IsFilterApplied() const;
  bool IsRangeApplied() const { return FRangeStartBuffer != nullptr || FRangeEndBuffer != nullptr; }
  bool IsViewRestricted() const { return IsFilterApplied() || IsRangeApplied(); }
  void UpdateIndexDefinitions();

  // ---- Properties ----
  const String& GetIndexName() const { return FIndexName; }
  int32_t GetIndexID() const { return FIndexID; }
  void SetIndexID(int32_t value) { FIndexID = value; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  TVDBFieldDefs* GetFieldDefs() const { return FFieldDefs.get(); }
  TVDBFieldDefs* GetVisibleFieldDefs() const { return FVisibleFieldDefs.get(); }
  TVDBConstraintDefs* GetConstraintDefs() const { return FConstraintDefs.get(); }
  TVDBList& GetBLOBStreams() { return FBLOBStreams; }
  int32_t GetMemoryTableAllocBy() const { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(int32_t value) { FMemoryTableAllocBy = value; }
  bool GetSettingProjection() const { return FSettingProjection; }
  void SetSettingProjection(bool value) { FSettingProjection = value; }
  bool GetIsProjectionSet() const { return FIsProjectionSet; }
  void SetIsProjectionSet(bool value) { FIsProjectionSet = value; }
  const String& GetComment() const { return FComment; }
  void SetComment(const String& value) { FComment = value; }
  const String& GetTableName() const { return FTableName; }
  void SetTableName(const String& value) { FTableName = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool GetTemporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  TVDBBaseSession* GetSession() const { return FSession; }
  void SetSession(TVDBBaseSession* value) { FSession = value; }
  bool GetIsOpen() const { return FIsOpen; }
  void SetIsOpen(bool value) { FIsOpen = value; }
  bool GetPhysicalOrder() const { return FPhysicalOrder; }
  void SetPhysicalOrder(bool value) { FPhysicalOrder = value; }
  void* GetCurrentRecordPositionInIndex() const { return FCurrentRecordPositionInIndex; }
  void SetCurrentRecordPositionInIndex(void* value) { FCurrentRecordPositionInIndex = value; }
  void* GetTempRecordBuffer() const { return FTempRecordBuffer; }
  void* GetCurrentRecordBuffer() const { return FCurrentRecordBuffer; }
  void SetCurrentRecordBuffer(void* value) { FCurrentRecordBuffer = value; }
  void* GetEditRecordBuffer() const { return FEditRecordBuffer; }
  void SetEditRecordBuffer(void* value) { FEditRecordBuffer = value; }
  const TVDBCompression& GetBLOBCompression() const { return FBLOBCompression; }
  void SetBLOBCompression(const TVDBCompression& value) { FBLOBCompression = value; }
  TVDBRecordBitmap* GetRecordBitmap() const { return FRecordBitmap; }
  void SetRecordBitmap(TVDBRecordBitmap* value) { FRecordBitmap = value; }
  bool GetIsClientCursor() const { return FIsClientCursor; }
  void SetIsClientCursor(bool value) { FIsClientCursor = value; }
  bool GetCreateTableStarted() const { return FCreateTableStarted; }
  void SetCreateTableStarted(bool value) { FCreateTableStarted = value; }
  bool GetRandomOrder() const { return FRandomOrder; }
  void SetRandomOrder(bool value) { FRandomOrder = value; }
  bool GetSkipTableExistsCheck() const { return FSkipTableExistsCheck; }
  void SetSkipTableExistsCheck(bool value) { FSkipTableExistsCheck = value; }
  bool GetDirectSetAutoInc() const { return FDirectSetAutoInc; }
  void SetDirectSetAutoInc(bool value) { FDirectSetAutoInc = value; }
  bool GetIsView() const { return FIsView; }
  void SetIsView(bool value) { FIsView = value; }
  bool GetIsViewWithCheckOption() const { return FIsViewWithCheckOption; }
  void SetIsViewWithCheckOption(bool value) { FIsViewWithCheckOption = value; }
  const String& GetViewName() const { return FViewName; }
  void SetViewName(const String& value) { FViewName = value; }
  const String& GetViewColumns() const { return FViewColumns; }
  void SetViewColumns(const String& value) { FViewColumns = value; }
  const String& GetViewSelect() const { return FViewSelect; }
  void SetViewSelect(const String& value) { FViewSelect = value; }
  int32_t GetErrorCode() const { return FErrorCode; }
  void SetErrorCode(int32_t value) { FErrorCode = value; }
  const String& GetErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(const String& value) { FErrorMessage = value; }
  bool GetIsDesignMode() const { return FIsDesignMode; }
  void SetIsDesignMode(bool value) { FIsDesignMode = value; }
  int32_t GetRecordBufferSize() const { return FRecordBufferSize; }
  void SetRecordBufferSize(int32_t value) { FRecordBufferSize = value; }
  int32_t GetRecordSize() const { return FRecordSize; }
  void SetRecordSize(int32_t value) { FRecordSize = value; }
  int32_t GetKeyBufferSize() const { return FKeyBufferSize; }
  void SetKeyBufferSize(int32_t value) { FKeyBufferSize = value; }
  int32_t GetKeyOffset() const { return FKeyOffset; }
  void SetKeyOffset(int32_t value) { FKeyOffset = value; }
  int32_t GetKeyFieldCount() const { return FKeyFieldCount; }
  void SetKeyFieldCount(int32_t value) { FKeyFieldCount = value; }
  int32_t GetFieldValuesOffset() const { return FFieldValuesOffset; }
  void SetFieldValuesOffset(int32_t value) { FFieldValuesOffset = value; }
  int32_t GetCalculatedFieldsOffset() const { return FCalculatedFieldsOffset; }
  void SetCalculatedFieldsOffset(int32_t value) { FCalculatedFieldsOffset = value; }
  int32_t GetBookmarkOffset() const { return FBookmarkOffset; }
  void SetBookmarkOffset(int32_t value) { FBookmarkOffset = value; }
  TVDBExpression* GetFilterExpression() const { return FFilterExpression; }
  void SetFilterExpression(TVDBExpression* value) { FFilterExpression = value; }
  TVDBExpression* GetSQLFilterExpression() const { return FSQLFilterExpression; }
  void SetSQLFilterExpression(TVDBExpression* value) { FSQLFilterExpression = value; }
  void* GetKeyBuffer() const { return FKeyBuffer; }
  void SetKeyBuffer(void* value) { FKeyBuffer = value; }
  void* GetRangeStartBuffer() const { return FRangeStartBuffer; }
  void SetRangeStartBuffer(void* value) { FRangeStartBuffer = value; }
  void* GetRangeEndBuffer() const { return FRangeEndBuffer; }
  void SetRangeEndBuffer(void* value) { FRangeEndBuffer = value; }
  bool GetRangeStartExclusive() const { return FRangeStartExclusive; }
  void SetRangeStartExclusive(bool value) { FRangeStartExclusive = value; }
  bool GetRangeEndExclusive() const { return FRangeEndExclusive; }
  void SetRangeEndExclusive(bool value) { FRangeEndExclusive = value; }
  int32_t GetRangeStartKeyFieldCount() const { return FRangeStartKeyFieldCount; }
  void SetRangeStartKeyFieldCount(int32_t value) { FRangeStartKeyFieldCount = value; }
  int32_t GetRangeEndKeyFieldCount() const { return FRangeEndKeyFieldCount; }
  void SetRangeEndKeyFieldCount(int32_t value) { FRangeEndKeyFieldCount = value; }
  bool GetRepair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }
  // Public state of the current position, the dataset's filter callback and the owning dataset.
  TVDBRecordID CurrentRecordID{0, 0};
  bool FirstPosition = false;
  bool LastPosition = false;
  std::function<bool()> FilterRecord;
  TVDBDataSetLink* Dataset = nullptr;  // not owned
  // Records read ahead for this cursor's forward scan; only its table object uses it.
  TVDBReadAhead ReadAhead;

 protected:
  // The table field number a visible field shows (range error code for both checks).
  int32_t TableFieldNoOf(int32_t visibleFieldNo, int32_t rangeErrorCode) const;
  // Range-checks a field number as GetFieldValue/SetFieldValue take it; gives the table field number.
  int32_t ResolveFieldNo(int32_t fieldNo, bool directAccess, int32_t directCode, int32_t visibleCode) const;

  String FIndexName;
  int32_t FIndexID = -1;
  bool FCaseInsensitive = false;
  std::unique_ptr<TVDBFieldDefs> FFieldDefs;
  std::unique_ptr<TVDBFieldDefs> FVisibleFieldDefs;
  std::unique_ptr<TVDBIndexDefs> FIndexDefs;
  std::unique_ptr<TVDBConstraintDefs> FConstraintDefs;
  TVDBList FBLOBStreams;
  int32_t FMemoryTableAllocBy = 0;
  bool FSettingProjection = false;
  bool FIsProjectionSet = false;
  String FComment;
  String FTableName;
  bool FReadOnly = false;
  bool FExclusive = false;
  bool FInMemory = false;
  bool FTemporary = false;
  TVDBBaseSession* FSession = nullptr;
  bool FIsOpen = false;
  bool FPhysicalOrder = false;
  void* FCurrentRecordPositionInIndex = nullptr;
  void* FTempRecordBuffer = nullptr;
  void* FCurrentRecordBuffer = nullptr;
  void* FEditRecordBuffer = nullptr;
  TVDBCompression FBLOBCompression;
  TVDBRecordBitmap* FRecordBitmap = nullptr;
  bool FIsClientCursor = false;
  bool FCreateTableStarted = false;
  bool FRandomOrder = false;
  bool FSkipTableExistsCheck = false;
  bool FDirectSetAutoInc = false;
  bool FIsView = false;
  bool FIsViewWithCheckOption = false;
  String FViewName;
  String FViewColumns;
  String FViewSelect;
  int32_t FErrorCode = 0;
  String FErrorMessage;
  bool FIsDesignMode = false;
  int32_t FRecordBufferSize = 0;
  int32_t FRecordSize = 0;
  int32_t FKeyBufferSize = 0;
  int32_t FKeyOffset = 0;
  int32_t FKeyFieldCount = 0;
  int32_t FFieldValuesOffset = 0;
  int32_t FCalculatedFieldsOffset = 0;
  int32_t FBookmarkOffset = 0;
  TVDBExpression* FFilterExpression = nullptr;
  TVDBExpression* FSQLFilterExpression = nullptr;
  void* FKeyBuffer = nullptr;
  void* FRangeStartBuffer = nullptr;
  void* FRangeEndBuffer = nullptr;
  bool FRangeStartExclusive = false;
  bool FRangeEndExclusive = false;
  int32_t FRangeStartKeyFieldCount = 0;
  int32_t FRangeEndKeyFieldCount = 0;
  bool FRepair = false;
};

}  // namespace vdb
