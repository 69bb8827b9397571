// TVDBLocalCursor: the engine cursor inside the process: one open view of one table for one session.
// It keeps what is private to one user of a table (position, record buffers, index, filters, range,
// projection, visible-record bitmap, open BLOB streams, the error of the last change) and hands the
// record work to the table object all cursors of the table share.
//
// Files: VDBLocalCursor.cpp (opening, layout, navigation, changes, filters, search),
// VDBLocalCursorDefinition.cpp (creating, deleting, renaming, indexes, streams, repair),
// VDBLocalBLOBStream.cpp (the BLOB stream list), VDBSQLExport.cpp (the SQL script).
//
// Record buffer: null flags, field values at the layout's memory offsets, the 6-byte record id at
// BookmarkOffset (the last field's end) and the bookmark flag byte after it (3 while inserting, else 0);
// RecordSize = RecordBufferSize = CalculatedFieldsOffset = BookmarkOffset + 7.
//
// Ownership: the cursor owns its definitions, its record bitmap, its filter expression, the SQL layer's
// filter expression handed to it, its temporary buffers and the local BLOB streams in its list; the
// session, the table and database objects and the range buffers are links. Record changes never raise:
// they leave a code in ErrorCode and a text in ErrorMessage (0, -1 insert, -2 update, -3 delete, -8 a
// view's check option, -9/-10/-11 edit/delete/cancel on a query result table). A cursor belongs to one
// thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "platform/Types.h"

namespace vdb {

class TVDBDatabaseData;
class TVDBTableData;
class TVDBRecordBitmap;
class TVDBLocalBLOBStream;

// A cursor's copies of its table's definitions (all fields, the visible ones, indexes, constraints)
// and the table object's definition stamp at the time they were copied (0: none to hand on).
struct TVDBCursorDefinitions {
  std::unique_ptr<TVDBFieldDefs> Fields;
  std::unique_ptr<TVDBFieldDefs> VisibleFields;
  std::unique_ptr<TVDBIndexDefs> Indexes;
  std::unique_ptr<TVDBConstraintDefs> Constraints;
  uint64_t Stamp = 0;
};

// The given constraints with those the primary and unique indexes bring (as the session layer
// builds them), into constraints.
void WithIndexConstraints(const TVDBIndexDefs* indexDefs, const TVDBConstraintDefs* constraintDefs,
                          TVDBConstraintDefs& constraints);

class TVDBLocalCursor : public TVDBCursor {
 public:
  // A closed cursor; the table is reached through database or, when it is nullptr, through the
  // database object of the session (a local session).
  TVDBLocalCursor();
  TVDBLocalCursor(TVDBBaseSession* session, const String& tableName, TVDBDatabaseData* database = nullptr);
  // Closes the table (errors are dropped) and frees the buffers.
  ~TVDBLocalCursor() override;

  // ---- Definition and maintenance (VDBLocalCursorDefinition.cpp) ----
  void CreateTable(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs, TVDBConstraintDefs* constraintDefs) override;
  void DeleteTable(bool cascade) override;  // 10838, 10027
  void EmptyTable() override;               // 10073
  void RenameTable(const String& newTableName) override;                         // 10839, 10151
  void RenameField(const String& fieldName, const String& newFieldName) override;  // 11165, 11166
  bool RepairTable(String& logText, TVDBBaseSession* newSession, TVDBConstraintDefs* constraintDefs) override;
  void AddForeignKey(TVDBConstraintDef* constraintDef) override;                                // 11582, 11583
  void DeleteConstraint(const String& name, bool cascade, bool partialFKDelete) override;      // 11484, 11486
  // A failure leaves a table of the stream's name as it was.
  void LoadTableFromStream(TStream& stream) override;  // 10154
  void SaveTableToStream(TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                         int32_t blockSize, bool skipOpenTableCheck, bool doNotCloseTable) override;  // 11761, 11762, 10154
  String ExportTableToSQL(bool exportStructure, bool addDropTable, bool exportIndexes, bool addDropIndex,
                          bool exportData, bool exportBLOBFields, bool bracketsAroundNames,
                          bool exportForeignKeys) override;
  void UpdateTableDefinitions() override;
  void AddIndex(TVDBIndexDef* indexDef) override;  // 20022
  void DeleteIndex(const String& name) override;   // 20021
  void DeleteAllIndexes() override;

  // ---- Opening, layout, records (VDBLocalCursor.cpp) ----
  void InternalInitFieldDefs() override;
  void OpenTableByFieldDefs(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                            TVDBConstraintDefs* constraintDefs) override;
  void CloseTable() override;
  TVDBIndexDefs* GetIndexDefs() override;
  String FindIndex(TVDBWideStringList* fieldNames, TVDBWideStringList* directions,
                   TVDBWideStringList* caseSensitivities) override;
  bool IsTemporaryTable() override;
  bool IsMemoryTable() override;
  bool ReleasesTableLockOnClose() const override { return !FDoNotUnlockTable; }
  void TableObjectDestroyed(TVDBTableData* table) override;
  bool IsRecordExists() override;
  int64_t GetRecordCount() override;
  // Reads into the current record buffer (the cursor's own when none is set); on grrOK the bookmark
  // holds the record id and the flag 0.
  TVDBGetRecordResult GetRecordBuffer(TVDBGetRecordMode getRecordMode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  void InternalEdit() override;
  void InternalCancel(bool toInsert) override;
  void InternalPost(bool toInsert) override;
  void InternalDelete() override;
  void DeleteVisibleRecords() override;
  void UpdateVisibleRecords(TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values,
                            bool skipFKCheck) override;
  void DisableRecordBitmap() override;
  void ApplyProjection(TVDBWideStringList* fieldNames, TVDBWideStringList* aliases) override;  // 10321..10323
  void ActivateFilters(const String& filterText, bool caseInsensitive, bool partialKey) override;
  void DeactivateFilters() override;
  // The first visible record whose key fields (names split at ";" or ",") equal the values, as text
  // prefixes with partialKey; found: current and read, else the position stays.
  bool Locate(const String& keyFields, const std::vector<TVDBVariant*>& keyValues, bool caseInsensitive,
              bool partialKey) override;
  // The first record of the current index whose key meets the condition against the key buffer's
  // KeyFieldCount fields; found: current (not read), else the position stays.
  bool FindKey(TVDBSearchCondition searchCondition) override;
  void ResetRange() override;
  void ApplyRange(void* startBuffer, void* endBuffer, int32_t startKeyFieldCount, int32_t endKeyFieldCount,
                  bool startExclusive, bool endExclusive) override;
  // Takes ownership of the expression (nullptr only clears the link).
  void SetSQLFilter(TVDBExpression* filterExpression) override;
  int64_t LastAutoincValue(int32_t fieldNo) override;
  void SetLastAutoincValue(int64_t value, int32_t fieldNo) override;
  TVDBTableState GetTableState() override;
  // The table lock of one operation, through the table object (11892 when refused).
  void LockTable(bool writeMode) override;
  void UnlockTable(bool writeMode) override;

  // ---- BLOB streams (VDBLocalBLOBStream.cpp) ----
  // A new stream on visible field fieldNo, kept in the cursor's list: 10110 field number, 10113 no
  // list, 10115 a second writer of the field.
  TVDBStream* InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TVDBBLOBOpenMode openMode) override;
  // Stores what the field's write streams hold into the current record buffer and drops every
  // stream of the field (10118, 10119).
  void InternalCloseBLOB(int32_t fieldNo) override;
  // The value of visible field fieldNo written to out without a stream in the list, in one pass from
  // the table's pages for a stored value (10110 field number, 10113 no table).
  int64_t InternalSaveBlobToStream(int32_t fieldNo, TStream& out) override;
  // Drops the streams (with writeOnly only the write streams) without storing anything.
  void ClearBLOBStreams(bool writeOnly) override;
  // Takes a stream out of the list without freeing it (its user-side stream is being destroyed).
  void ForgetBLOBStream(TVDBLocalBLOBStream* stream);

  // ---- Non-virtual ----
  // Opens the cursor on a table object that exists and is open (query result tables).
  void OpenTable(TVDBTableData* tableData);
  // Opens the table without definitions (OpenTableByFieldDefs with none).
  void OpenTable() { OpenTableByFieldDefs(nullptr, nullptr, nullptr); }
  void FreeSavedPosition();
  TVDBTableData* GetTableData() const { return FTableData; }
  TVDBDatabaseData* GetDatabaseData() const { return FDatabaseData; }
  // When set, closing the cursor leaves the table lock it took on opening held by its session.
  bool GetDoNotUnlockTable() const { return FDoNotUnlockTable; }
  void SetDoNotUnlockTable(bool value) { FDoNotUnlockTable = value; }
  void* GetSavedPosition() const { return FSavedPosition; }
  void SetSavedPosition(void* position, void* recordBuffer) {
    FreeSavedPosition();
    FSavedPosition = position;
    FSavedRecordBuffer = recordBuffer;
  }

  // ---- Definitions handed from one cursor to the next on the same table ----
  // Takes the open cursor's definition copies out, leaving empty ones (Stamp 0 when they are not
  // the table's as copied: a view, a projection).
  TVDBCursorDefinitions TakeDefinitions();
  // Before opening: copies (from TakeDefinitions of an earlier cursor) that the opening takes instead
  // of copying the table's definitions again when the table object's stamp is still theirs.
  void GiveDefinitions(TVDBCursorDefinitions definitions);

  // ---- Helpers of the engine's own users and tests ----
  // The cursor's own record buffer with every field NULL (defaults applied), made current.
  uint8_t* NewRecord();
  uint8_t* Record() const { return static_cast<uint8_t*>(GetCurrentRecordBuffer()); }
  // Writes a BLOB field (a table field number) of the current record through a stream.
  void SetBLOBBytes(int32_t fieldNo, const void* bytes, int32_t size);
  // Inserts the current record; false when the table refuses it.
  bool Post();

 private:
  // The session's database object (or the one given at construction); "Nil pointer occured" with the
  // code when there is none.
  TVDBDatabaseData& SessionDatabase(int32_t nativeCode);
  // Closes the table and takes the session's database object (the start of a structural change).
  TVDBDatabaseData& CloseAndTakeDatabase();
  // After a structural change: the cursor forgets the table object and lets go of its hold (with
  // mayFree, a disk table object nobody has open goes).
  void ReleaseTableObject(TVDBTableData* table, bool mayFree = true);
  // The table object of the cursor's table (made when create and there is none), held by the cursor
  // until it lets go (CloseTable, ReleaseTableObject, the next TakeTableObject). A result table of
  // the temporary database is one query's own and frees itself with its last cursor: it is found
  // or made without a hold.
  TVDBTableData* TakeTableObject(TVDBDatabaseData& database, bool create, bool* made = nullptr);
  // Frees a table object the cursor took whose table is gone (or was never made): a held one leaves
  // the database object's list and goes with the last hold.
  void DropTableObject(TVDBTableData* table);
  // Whether the table's definitions differ from the given ones (design-time re-creation).
  bool DefinitionsDiffer(TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs, TVDBConstraintDefs* constraintDefs);
  void RefreshIndexAndConstraintDefs();
  // The record layout (offsets and sizes) from the field definitions.
  void SetRecordLayout();
  // Creates the table through the table object, with the constraints its primary and unique
  // indexes bring.
  void CreateThroughTableObject(TVDBTableData* table, TVDBFieldDefs* fieldDefs, TVDBIndexDefs* indexDefs,
                                TVDBConstraintDefs* constraintDefs);
  bool IsDisk() const { return !FInMemory && !FTemporary; }
  bool OnResultTable() const;
  // Writes CurrentRecordID and the flag byte into the current buffer's bookmark.
  void WriteBookmark(uint8_t flag);
  void ReadBookmarkRecordID();
  // One repair copy (VDBLocalCursorDefinition.cpp).
  void CopyRecordForRepair(TVDBLocalCursor& target, bool& blobsCopied);

  TVDBTableData* FTableData = nullptr;        // not owned
  TVDBTableDataHold FTableHold;               // the cursor's hold on the table object it took
  TVDBDatabaseData* FDatabaseData = nullptr;  // not owned
  TVDBDatabaseData* LDatabaseData = nullptr;  // given at construction; not owned
  void* FSavedPosition = nullptr;
  void* FSavedRecordBuffer = nullptr;
  bool FDoNotCloseTableData = false;
  bool FDoNotUnlockTable = false;
  bool FHasBLOBList = false;
  std::unique_ptr<TVDBRecordBitmap> FOwnedRecordBitmap;
  void* FRecord = nullptr;  // NewRecord's buffer
  // The table object's definition stamp when the definitions were copied (0: unknown).
  uint64_t FDefinitionStamp = 0;
  TVDBCursorDefinitions FGivenDefinitions;
};

}  // namespace vdb
