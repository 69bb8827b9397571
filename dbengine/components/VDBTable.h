// TVDBTable: the dataset over one stored table (TableName). It walks the table in the order of the
// index chosen by IndexName or IndexFieldNames, finds records by index keys (SetKey ... GotoKey,
// FindKey, FindNearest), restricts itself to key ranges (SetRange, ApplyRange, CancelRange) and
// follows a master dataset through MasterSource and MasterFields (the master's fields become the
// range of the current index; a new record takes the master's values).
//
// Key entry: SetKey, EditKey, SetRangeStart, SetRangeEnd, EditRangeStart and EditRangeEnd put the
// table into dsSetKey, where field writes go into the key buffer of that kind (index fields only
// while an index is active); Post (also through CheckBrowseMode, which every key and range
// operation runs first) ends it keeping the key; Cancel ends it putting back the key as it was.
//
// Ownership: as TVDBDataSet; the master link belongs to the table. Exists and GetTableState on a
// closed table open the database for the call only and leave no database attached. Errors: missing
// cursor "Nil pointer occured" with the operation's code; misuse as database errors ("Missing
// TableName property", "No index currently active", "Field index out of range", ...). One thread at
// a time.
//
// Maintenance (VDBTableMaintenance.cpp): the operations on the table as a whole run on a closed
// table, attach the database component for their duration and work through a maintenance cursor of
// their own (exclusive, not read-only). Misuse raises database errors; engine failures pass on as
// EVDBException. ImportTable, ExportTable, RestructureTable and RepairTable report through their
// result and Log instead. RestructureTable never leaves the table's name without a complete table:
// the new table is built and filled under a generated name, then the old one is moved aside, the new
// one takes the name, the old one is deleted and the other tables' foreign keys onto the table are
// made again under their own names. In a disk database that exchange is one synced commit, so that
// after a failure or a crash at any write the file holds the old table or the new one under the
// name, and no second one; a work table whose restructure ended before the exchange is marked and
// removed by the next restructure of the table or the next writable open (RemoveDeadWorkTables).
// Elsewhere a failed step moves the old table back. A table that another cursor of this process has
// open is not restructured (False, the reason in Log).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBDatabaseParams.h"
#include "dbengine/components/VDBForeignKeyDefs.h"
#include "dbengine/components/VDBProgress.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/dataset/MasterDataLink.h"
#include "dbengine/dataset/StringList.h"

namespace vdb {

class TDataSource;
enum TVDBBatchMode : uint8_t;  // VDBBatchMove.h

class TVDBTable : public TVDBDataSet {
 public:
  explicit TVDBTable(TComponent* owner);
  ~TVDBTable() override;

  // ---- Properties ----
  const String& GetTableName() const { return FTableName; }
  void SetTableName(const String& value);
  // The index name while IndexName was set last, else empty.
  String GetIndexName() const { return FFieldsIndex ? String() : FIndexName; }
  void SetIndexName(const String& value) { SetIndex(value, false); }
  // The field list while IndexFieldNames was set last, else empty.
  String GetIndexFieldNames() const { return FFieldsIndex ? FIndexName : String(); }
  void SetIndexFieldNames(const String& value) { SetIndex(value, !value.empty()); }
  const String& GetComment() const { return FComment; }
  void SetComment(const String& value) { FComment = value; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool value) { FExclusive = value; }
  int32_t GetMemoryTableAllocBy() const { return FMemoryTableAllocBy; }
  void SetMemoryTableAllocBy(int32_t value) { FMemoryTableAllocBy = value; }
  const String& GetMasterFields() const { return FMasterLink.GetFieldNames(); }
  void SetMasterFields(const String& value) { FMasterLink.SetFieldNames(value); }
  TDataSource* GetMasterSource() const;
  // "Circular datalinks are not allowed" when the source leads back to this table.
  void SetMasterSource(TDataSource* value);
  TVDBTableProgress OnProgress;
  void DoProgress(TVDBTableOperation operation, bool& abort, double progress);

  // True while open; false for an empty TableName; else whether the database has the table.
  bool GetExists();
  // "TABLES" asked of a closed table that does not exist: the SQL layer's list of tables.
  bool IsSystemTable();
  TVDBTableState GetTableState();
  void GetTableNames(TStringList& list);
  void GetIndexNames(TStringList& list);
  void SetIndexDefs(const TIndexDefs& value) { IndexDefsAssign(value, GetIndexDefs()); }
  String FindIndex(TVDBWideStringList* fieldNames, TVDBWideStringList* directions,
                   TVDBWideStringList* caseSensitivities);  // 11382
  // The field of the i-th column of the current index.
  TField* GetIndexField(int32_t index);
  void SetIndexField(int32_t index, TField* value);
  int64_t LastAutoincValue(int32_t fieldIndex);
  int64_t LastAutoincValue(const String& fieldName);
  void SetLastAutoincValue(int64_t value, int32_t fieldIndex);
  void SetLastAutoincValue(int64_t value, const String& fieldName);

  // ---- Keys ----
  void SetKey() { SetKeyBuffer(kiLookup, true); }
  void EditKey() { SetKeyBuffer(kiLookup, false); }
  bool GotoKey();        // 10290
  void GotoNearest();    // 10291
  bool FindKey(const std::vector<TOleVariant>& keyValues);
  void FindNearest(const std::vector<TOleVariant>& keyValues);
  bool GetKeyExclusive();  // 10282
  void SetKeyExclusive(bool value);  // 10283
  int32_t GetKeyFieldCount();  // 10284
  void SetKeyFieldCount(int32_t value);  // 10285

  // ---- Ranges ----
  void SetRangeStart() { SetKeyBuffer(kiRangeStart, true); }
  void SetRangeEnd() { SetKeyBuffer(kiRangeEnd, true); }
  void EditRangeStart() { SetKeyBuffer(kiRangeStart, false); }
  void EditRangeEnd() { SetKeyBuffer(kiRangeEnd, false); }
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TOleVariant>& startValues, const std::vector<TOleVariant>& endValues);
  // Puts the range buffers into force on the cursor; false when they equal the range in force (10296).
  bool SetCursorRange();

  // ---- Maintenance (VDBTableMaintenance.cpp) ----
  // Closed table only; True: the database "TEMP_" + the calling thread's id.
  void SetTemporary(bool value);
  void CreateTable();                      // 10919
  void DeleteTable(bool cascade = false);  // 10920
  void EmptyTable();                       // 10921
  void RenameTable(const String& newTableName);  // 10922
  void RenameField(const String& fieldName, const String& newFieldName);  // 10959
  // 20046 empty name, 20047 empty fields; open and not exclusive: 11617.
  void AddIndex(const String& name, const String& fields, TIndexOptions options, const String& descFields = String(),
                const String& caseInsFields = String());
  void DeleteIndex(const String& name);  // 11618
  void DeleteAllIndexes();               // 11619
  void AddForeignKey(const TVDBForeignKeyDef& foreignKeyDef);  // 11580
  void DeleteConstraint(const String& name, bool cascade);      // 11579
  void SaveTableToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm = caNone,
                         uint8_t compressionMode = 0, int32_t blockSize = TVDBStream::kDefaultBlockSize);  // 10924
  void LoadTableFromStream(TStream& stream);  // 10923
  // Files are named by the ANSI name when given, else by the wide one. A file is written under a
  // temporary name beside its target, synced and renamed over it only when complete (the database
  // component's file system, VDBFileReplacement.h): a failure leaves the target as it was.
  void SaveTableToFile(const AnsiString& fileName, TCompressionAlgorithm compressionAlgorithm = caNone,
                       uint8_t compressionMode = 0, int32_t blockSize = TVDBStream::kDefaultBlockSize,
                       const String& fileNameUnicode = String());  // 10924
  void LoadTableFromFile(const AnsiString& fileName, const String& fileNameUnicode = String());  // 10923
  // Several tables through the database component (its operations of the same name), which this
  // closed table holds for the call; "Nil pointer occured" with the code when there is none.
  void SaveTablesToStream(TVDBWideStringList* tableList, TStream& stream,
                          TCompressionAlgorithm compressionAlgorithm = caNone, uint8_t compressionMode = 0,
                          int32_t blockSize = TVDBStream::kDefaultBlockSize);  // 11608
  void SaveTablesToFile(TVDBWideStringList* tableList, const AnsiString& fileName,
                        TCompressionAlgorithm compressionAlgorithm = caNone, uint8_t compressionMode = 0,
                        int32_t blockSize = TVDBStream::kDefaultBlockSize,
                        const String& fileNameUnicode = String());  // 11608
  void SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm = caNone,
                             uint8_t compressionMode = 0, int32_t blockSize = TVDBStream::kDefaultBlockSize);  // 11340
  void SaveAllTablesToFile(const AnsiString& fileName, TCompressionAlgorithm compressionAlgorithm = caNone,
                           uint8_t compressionMode = 0, int32_t blockSize = TVDBStream::kDefaultBlockSize,
                           const String& fileNameUnicode = String());  // 11340
  void LoadAllTablesFromStream(TStream& stream);  // 11341
  void LoadAllTablesFromFile(const AnsiString& fileName, const String& fileNameUnicode = String());  // 11341
  bool ImportTable(TDataSet& sourceTable, AnsiString& log);
  bool ImportTable(TDataSet& sourceTable);
  // createTable makes the destination's stored table from the structure it was given.
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, AnsiString& log);
  bool ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable);
  String ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                          bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                          bool useBracketsForNames, bool exportForeignKeys);
  // Rebuilds the table under RestructureFieldDefs, RestructureIndexDefs and RestructureForeignKeyDefs.
  bool RestructureTable(AnsiString& log);
  bool RestructureTable();
  // Without low-level access: a rebuild under the table's own definitions, into newDatabase when
  // given (the table's foreign keys then go into fkDefs instead of the copy). With it: the cursor's
  // repair (11166).
  bool RepairTable(AnsiString& log, bool useLowLevelTableAccess, TVDBDatabase* newDatabase = nullptr,
                   TVDBForeignKeyDefs* fkDefs = nullptr);
  bool RepairTable(bool useLowLevelTableAccess);
  // A batch move (VDBBatchMove.cpp) of source into this table in mode, with this table's
  // OnProgress; the number of records moved.
  int64_t BatchMove(TVDBDataSet* source, TVDBBatchMode mode);

  // ---- Provider support (VDBProvider.cpp) ----
  // The fields of the first unique index whose fields the dataset all has; empty when none.
  String PSGetKeyFields();
  const String& PSGetTableName() const { return FTableName; }
  // A non-empty text becomes TableName.
  void PSSetCommandText(const String& commandText);
  // A copy of the current index (IndexName or IndexFieldNames), else of the first primary, else of
  // the first unique index, each only when the dataset has all of its fields; nullptr when none.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  // The index definitions having one of the options (all of them for None).
  std::unique_ptr<TIndexDefs> PSGetIndexDefs(TIndexOptions indexTypes);
  // With parameters: opens and applies the range from the values to the values (each to the field
  // of its name, an unnamed one to the index field at its position); without: cancels the range of
  // an open table.
  void PSSetParams(const TParams& params);

  // ---- TDataSet ----
  void Post() override;
  void Cancel() override;
  void DataEvent(TDataEvent event, intptr_t info) override;
  void DefChanged(const void* sender) override;
  TDataSource* GetDataSource() const override { return GetMasterSource(); }
  void UpdateIndexDefs() override;

 protected:
  TVDBCursor* CreateHandle() override;
  void PrepareCursor() override { CheckMasterRange(); }
  void DoOnNewRecord() override;

 private:
  void SetIndex(const String& value, bool fieldsIndex);
  // The index name for IndexName / IndexFieldNames (the definitions read from cursor when given).
  String GetIndexParams(const String& indexName, bool fieldsIndex, TVDBCursor* cursor);
  void SwitchToIndex(const String& indexName);
  bool ResetCursorRange();  // 10287
  void CheckTableName();
  TVDBCursor* CreateCursorForTable(bool openView);  // 10915
  TVDBCursor* OpenTableCursor();  // 10916
  void SetKeyBuffer(TKeyIndex keyIndex, bool clear);  // 10286
  void PostKeyBuffer();  // 10288
  void SetKeyFields(TKeyIndex keyIndex, const std::vector<TOleVariant>& values);  // 10289
  void SetLinkRanges(const std::vector<TField*>& masterFields);  // 10299
  void CheckMasterRange();
  void MasterChanged();
  void MasterDisabled();
  uint8_t* KeyHeader(TKeyIndex keyIndex) const;
  int32_t KeyFieldCountOf(TKeyIndex keyIndex) const;
  void CheckKeyEntry(int32_t nilCode);
  // Runs fn with the database attached for the call when none is; nullptr database: fn not run.
  template <typename Fn>
  bool WithDatabase(Fn fn);
  // ---- Maintenance helpers (VDBTableMaintenance.cpp) ----
  // A maintenance cursor (nullCode when none can be made).
  std::unique_ptr<TVDBCursor> MaintenanceCursor(bool openView, int32_t nullCode);
  // Runs fn(cursor) with the database attached and a maintenance cursor; first, when asked, the
  // database must be writable and the table must exist (database errors).
  template <typename Fn>
  void WithMaintenanceCursor(bool openView, int32_t nullCode, Fn fn, bool writable = false, bool mustExist = false);
  void CheckDatabaseWritable();
  template <typename Fn>
  void WithIndexCursor(int32_t notExclusiveCode, Fn fn);
  // Runs fn(database) on the database component, held for the call (nilCode when there is none).
  template <typename Fn>
  void WithTransferDatabase(int32_t nilCode, Fn fn);
  bool InternalRestructure(bool repair, AnsiString& log, TVDBDatabase* newDatabase, TVDBForeignKeyDefs* fkDefs);
  // Whether a cursor other than the table's own has the stored table open in this process.
  bool OpenedByOtherCursor();

  String FTableName;
  String FComment;
  bool FExclusive = false;
  String FIndexName;
  bool FFieldsIndex = false;
  TMasterDataLink FMasterLink;
  int32_t FMemoryTableAllocBy = 1000;
};

// Deletes the work tables of restructures that ended before their exchange (of the table tableName,
// or of any table when it is null) in the connected, writable disk database: those no live
// restructure holds. Failures are ignored (the table stays for a later attempt).
void RemoveDeadWorkTables(TVDBDatabase& database, const String* tableName = nullptr);

}  // namespace vdb
