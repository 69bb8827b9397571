// TVDBDataSet: the engine's dataset component, a TDataSet over one engine cursor (TVDBCursor; in the
// process the local cursor). It finds its session and database component by name, has the cursor
// made (CreateHandle of the table or query component) and opens it; its record buffers are the
// cursor's (stored values, the calculated-field area, then the 7-byte bookmark: record id and flag);
// it moves field values between the cursor's record form and the dataset library's native form,
// opens BLOB fields as streams (TVDBBlobStream), hands filters and searches to the cursor and posts
// changes through it, raising the database component's record events around them.
//
// Files: VDBDataSet.cpp (opening and closing, buffers, bookmarks, navigation, editing),
// VDBDataSetFields.cpp (field values, BLOBs, filters, searching and the operations of the SQL layer).
//
// Ownership: the dataset owns its cursor unless it was handed in (the external cursor), its record
// and key buffers (from the cursor) and its definition collections. While any of its database flags
// is set it holds one use of its database component (the session's DoOpenDatabase / CloseDatabase)
// and is registered in the component's dataset list. Every dataset is in the global dataset list
// (VDBMain.h) from construction to destruction.
//
// Errors: misuse raises platform::EDatabaseError through DatabaseError (the dataset's name in front);
// a missing cursor or buffer raises EVDBException "Nil pointer occured" with the code of the
// operation; the cursor's change errors come back as database errors with the cursor's text. One
// thread at a time (another thread may use the dataset while this one waits).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/components/VDBAdvFieldDefs.h"
#include "dbengine/components/VDBForeignKeyDefs.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/IndexDefs.h"
#include "dbengine/dataset/Params.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;

class TVDBCursor;
struct TVDBCursorDefinitions;
class TVDBBaseSession;
class TVDBConstraintDefs;
class TVDBDatabase;
class TVDBExpression;
class TVDBFieldDefs;
class TVDBQuery;
class TVDBIndexDefs;
class TVDBSession;
class TVDBStream;

// The key buffers of a dataset, by kind.
enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };
constexpr int32_t kKeyBufferCount = 6;

// The flags of FDBFlags the components set.
constexpr int32_t dbfOpened = 0;
constexpr int32_t dbfTable = 3;
constexpr int32_t dbfIndexList = 5;
constexpr int32_t dbfProvider = 10;

using TUpdateRecordEvent = std::function<void(TDataSet* dataSet, TUpdateKind updateKind, TUpdateAction& action)>;

// The largest page size that holds whole records of a disk record size (21 bytes of page header):
// the largest multiple of the size not above 65514, or the size itself when none fits, plus 21.
int32_t OptimalPageSizeForRecordSize(int32_t diskRecordSize);

class TVDBDataSet : public TDataSet, public TVDBDataSetLink {
 public:
  explicit TVDBDataSet(TComponent* owner);
  ~TVDBDataSet() override;

  // ---- Properties ----
  const AnsiString& GetSessionName() const { return FSessionName; }
  void SetSessionName(const AnsiString& value);
  const AnsiString& GetDatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const AnsiString& value);
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value);
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetStoreDefs() const { return FStoreDefs; }
  void SetStoreDefs(bool value) { FStoreDefs = value; }
  bool GetTemporary() const { return FTemporary; }
  // Reading gives the engine version text; writing only stores.
  // The engine's version text ("6.00 ").
  AnsiString GetCurrentVersion() const;
  void SetCurrentVersion(const AnsiString& value) { FCurrentVersion = value; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value);
  bool GetRepair() const { return FRepair; }
  void SetRepair(bool value) { FRepair = value; }
  TUpdateRecordEvent OnUpdateRecord;

  TVDBDatabase* GetDatabase() const { return FDatabase; }
  // The attached database's session, else the session named SessionName, else "Default".
  TVDBSession* GetDBSession() const;
  TVDBCursor* GetHandle() override { return FHandle; }
  int32_t GetKeySize() const { return FKeySize; }
  bool GetIsTable() const { return FIsTable; }
  TVDBDataSet* GetLogComponent() const { return FLogComponent; }
  void SetLogComponent(TVDBDataSet* value) { FLogComponent = value; }
  TIndexDefs& GetIndexDefs() { return *FIndexDefs; }
  TVDBAdvFieldDefs& GetAdvFieldDefs() { return *FAdvFieldDefs; }
  TVDBIndexDefs& GetAdvIndexDefs() { return *FAdvIndexDefs; }
  TVDBForeignKeyDefs& GetForeignKeyDefs() { return *FForeignKeyDefs; }
  TIndexDefs& GetRestructureIndexDefs() { return *FRestructureIndexDefs; }
  TVDBAdvFieldDefs& GetRestructureFieldDefs() { return *FRestructureFieldDefs; }
  TVDBForeignKeyDefs& GetRestructureForeignKeyDefs() { return *FRestructureForeignKeyDefs; }
  // While set, closing keeps the definitions read at the last opening, and an opening on a table
  // object that still has the definitions they were read from (its definition stamp) takes them
  // again without reading and converting them anew. For a dataset that opens a table as it is:
  // a table component with the flag hands no definitions of its own to its cursor.
  bool GetKeepDefinitions() const { return FKeepDefinitions; }
  void SetKeepDefinitions(bool value);
  bool GetValuesChangedByEventHandler() const { return FValuesChangedByEventHandler; }
  void SetValuesChangedByEventHandler(bool value) { FValuesChangedByEventHandler = value; }
  int32_t GetIndexFieldCount() const { return FIndexFieldCount; }

  // ---- Opening and the database ----
  // The database component of DatabaseName in the session of SessionName, opened (nullptr when it
  // cannot be had; an unknown session raises 20002).
  TVDBDatabase* OpenDatabase();
  void CloseDatabase(TVDBDatabase* database);
  // The engine session of the attached database (nullptr without one).
  TVDBBaseSession* GetBaseSession() const;
  // Closes the dataset's side and forgets the cursor without freeing it.
  void ResetHandle();
  TVDBRecordID GetCurrentRecordID();  // 11352
  // Stores a new DatabaseName without any check.
  void ChangeCurrentDatabaseName(const AnsiString& value) { FDatabaseName = value; }
  virtual void Disconnect() { Close(); }
  virtual void SetDBFlag(int32_t flag, bool value);
  bool GetDBFlag(int32_t flag) const { return (FDBFlags & (1u << flag)) != 0; }

  // ---- Definitions ----
  void GetTableDefinitions(TVDBCursor* cursor);
  void UpdateIndexDefinitions(TVDBCursor* cursor) override;
  void ClearDefinitions();
  void AssignDefinitions(TVDBDataSet& source);
  // Assign, then each source definition's case-insensitive and descending fields (when not empty).
  static void IndexDefsAssign(const TIndexDefs& source, TIndexDefs& dest);

  // ---- The record events of the database component ----
  bool IsBeforeInsertRecordAssigned() const;
  bool IsAfterInsertRecordAssigned() const;
  bool IsBeforeUpdateRecordAssigned() const;
  bool IsAfterUpdateRecordAssigned() const;
  bool IsBeforeDeleteRecordAssigned() const;
  bool IsAfterDeleteRecordAssigned() const;
  bool IsBeforeExecuteSQLAssigned() const;
  bool IsAfterExecuteSQLAssigned() const;

  // ---- TDataSet ----
  void SetActive(bool value) override;
  int32_t GetRecordCount() override;  // 10056; a count past 2^31-1 raises platform::ERangeError
  int32_t GetRecNo() override;        // 10043
  void SetRecNo(int32_t value) override;  // 10042, 11622
  bool BookmarkValid(const TBookmark& bookmark) override;
  int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) override;
  bool GetCurrentRecord(TRecordBuffer buffer) override;
  bool GetIsIndexField(TField* field) override;
  // The cursor's fill of a buffer calls this (TVDBDataSetLink).
  void ClearAndGetCalcFields(void* recordBuffer) override;

  // ---- Field values (VDBDataSetFields.cpp) ----
  bool GetFieldData(TField* field, void* buffer) override;  // 10050, 60733
  void SetFieldData(TField* field, const void* buffer) override;  // 10007, 20019, 10051
  void DataConvert(TField* field, const void* source, void* dest, bool toNative) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode) override;  // 10107
  void CloseBlob(TField* field) override;  // 10108
  // The engine stream of the field of the current record (10108, 10111); the cursor owns it.
  TVDBStream* OpenBLOBCursorStream(TField* field, TBlobStreamMode mode);
  // The value of the field of the current record written to out at its position, as a read BLOB
  // stream gives it, but in one pass: a stored value goes from the table's pages to out in pieces of
  // a few MB, never held whole (10108). out must not write to this table. Answers the bytes written.
  int64_t SaveBlobToStream(TField* field, platform::TStream& out);
  // A 0-based field number; BLOBs are read through a BLOB stream (10315 / 10316).
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool directAccess, bool copyFlag);
  void SetFieldValue(const TVDBVariant& value, int32_t fieldNo, bool directAccess);
  bool IsWideMemoField(TField* field);  // 11233, 11234
  String GetWideMemoField(TField* field);
  void SetWideMemoField(TField* field, const String& value);

  // ---- Filters and searching (VDBDataSetFields.cpp) ----
  void SetFilterText(const String& value) override;
  void SetFiltered(bool value) override;  // 10267
  void SetFilterOptions(TFilterOptions value) override;
  void SetOnFilterRecord(const TFilterRecordEvent& value) override;  // 10275
  void SetFilterData(const String& text, TFilterOptions options);  // 10266
  void ActivateFilters() override;  // 10269
  void DeactivateFilters();         // 10270
  bool InternalFilterRecord(TRecordBuffer buffer);
  bool Locate(const String& keyFields, const TOleVariant& keyValues, TLocateOptions options) override;
  // The record buffer of the state (browse: the active one, nullptr when empty; edit and insert:
  // the active one; key entry: the key buffer; calculation: the calculation buffer; filter: the
  // filter buffer); nullptr without a cursor.
  TRecordBuffer GetActiveRecBuf();
  bool LocateRecord(const String& keyFields, const TOleVariant& keyValues, TLocateOptions options);  // 10271
  TOleVariant Lookup(const String& keyFields, const TOleVariant& keyValues, const String& resultFields) override;
  void GotoCurrent(TVDBDataSet& source);

  // ---- Provider support (VDBProvider.cpp) ----
  // Runs sql through a new query on this dataset's database, names written after "@" (or between
  // two "@") taken as bracketed names; params go to the query's parameters by position. The number
  // of rows affected; the query goes to resultSet when one is given. Flag 10 keeps the database
  // attached for the call.
  int32_t PSExecuteStatement(const String& sql, const TParams* params, std::unique_ptr<TVDBQuery>* resultSet = nullptr);
  String PSGetQuoteChar() const { return u" @ "; }
  // Commit (without flushing) or Rollback of the attached database; the provider flag goes in any case.
  void PSEndTransaction(bool commit);
  bool PSInTransaction();
  bool PSIsSQLBased() const { return true; }
  bool PSIsSQLSupported() const { return true; }
  // Sets the provider flag and starts a transaction of the attached database.
  void PSStartTransaction();
  // OnUpdateRecord's verdict (uaApplied), false when it is not assigned.
  bool PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta);
  // A dataset keeps no provider state of its own to reset.
  virtual void PSReset() {}

  // ---- For the SQL layer and the relational operators (VDBDataSetFields.cpp) ----
  // The cursor takes the expression (10300).
  void SetSQLFilter(TVDBExpression* filterExpression);
  void ApplyProjection(TVDBWideStringList& fieldNames, TVDBWideStringList& aliases);  // 10320
  void DeleteVisibleRecords();  // 11304..11306
  void UpdateVisibleRecords(TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values);  // 11463..11465
  int32_t GetDiskRecordSize();   // 11627, 11628, 11629
  int32_t GetOptimalPageSize();  // 11623, 11624, 11626
  void LockTable(bool writeMode);
  void UnlockTable(bool writeMode);

 protected:
  // The cursor to open (nullptr here; the table and query components make theirs).
  virtual TVDBCursor* CreateHandle() { return nullptr; }
  virtual void DestroyHandle();
  // Runs at the end of InternalOpen.
  virtual void PrepareCursor() {}
  // Whether the engine database of the attached component still exists when the last flag goes (a
  // query whose own statement dropped it answers false).
  virtual bool EngineDatabaseStillExists() { return true; }

  // ---- TDataSet ----
  void OpenCursor(bool infoQuery) override;
  void CloseCursor() override;
  TRecordBuffer AllocRecordBuffer() override;  // 10052
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void GetBookmarkData(TRecordBuffer buffer, void* data) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) override;  // 10041, 10026
  int32_t GetRecordSize() override;  // 10055
  void InternalAddRecord(TRecordBuffer buffer, bool append) override;
  void InternalClose() override;
  void InternalDelete() override;
  void InternalFirst() override;  // 10044
  void InternalLast() override;   // 10045
  void InternalGotoBookmark(const void* bookmark) override;
  void InternalInitFieldDefs() override;
  void InternalInitRecord(TRecordBuffer buffer) override;  // 10054
  void InternalOpen() override;
  void InternalPost() override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  // Whether buffer holds a record being inserted, whose bookmark names no stored record yet.
  bool NamesUnstoredRecord(TRecordBuffer buffer);
  bool IsCursorOpen() const override { return FHandle != nullptr; }
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalCancel() override;
  void InternalRefresh() override;
  void ClearCalcFields(TRecordBuffer buffer) override;  // 10039
  bool DoGetCanModify() override { return !FReadOnly; }
  bool FindRecord(bool restart, bool goForward) override;  // 10268
  void InitRecord(TRecordBuffer buffer) override;

  // With KeepDefinitions: hands the definition copies of the last cursor on to a new one (before it
  // opens).
  void GiveKeptCursorDefinitions(TVDBCursor* cursor);
  // The index map of the cursor's current index (10325).
  void GetIndexInfo();
  // Key buffer header: modified byte, exclusive byte, 32-bit field count.
  uint8_t* KeyBuffer(TKeyIndex index) const { return FKeyBuffers[index]; }
  static bool KeyModified(const uint8_t* key, int32_t keyOffset) { return key[keyOffset] != 0; }
  void SetCurrentKeyBuffer(uint8_t* buffer) { FKeyBuffer = buffer; }
  uint8_t* GetCurrentKeyBuffer() const { return FKeyBuffer; }
  void InitKeyBuffer(uint8_t* buffer);
  const std::vector<uint16_t>& GetIndexFieldMap() const { return FIndexFieldMap; }
  void ResetIndexMap();
  void SetTemporaryFlag(bool value) { FTemporary = value; }
  void SetIsTableFlag(bool value) { FIsTable = value; }
  TVDBCursor* GetExternalHandle() const { return FExternalHandle; }
  void SetExternalHandle(TVDBCursor* value) { FExternalHandle = value; }
  void SetHandle(TVDBCursor* value) { FHandle = value; }
  uint16_t GetDBFlags() const { return FDBFlags; }
  void SetIsProjectionSetFlag(bool value) { FIsProjectionSet = value; }
  TVDBFieldDefs& VDBFieldDefs() { return *FVDBFieldDefs; }
  TVDBConstraintDefs& VDBConstraintDefs() { return *FVDBConstraintDefs; }
  bool GetDeleteRecordFlag() const { return FDeleteRecordFlag; }
  void SetDeleteRecordFlag(bool value) { FDeleteRecordFlag = value; }
  // A database error (EDatabaseError) with this dataset's name in front.
  [[noreturn]] void Error(const String& message) const;

 private:
  // Reads every field of the current record into values (copied when asked).
  void CaptureFieldValues(TVDBArrayOfTVDBVariant& values, bool copy);
  void ClearCapturedValues();
  String EventTableName() const;
  // The base of InternalPost and InternalAddRecord once the buffer is the cursor's current one.
  void PostThroughCursor(bool isInsert, bool addRecord);
  void RebindDatabaseSession();
  void FreeKeyBuffers();
  TVDBStream* OpenBLOB(TField* field, TBlobStreamMode mode);

  AnsiString FCurrentVersion;
  TVDBCursor* FHandle = nullptr;  // owned unless it is FExternalHandle
  AnsiString FSessionName;
  TRecordBuffer FFilterBuffer = nullptr;
  int32_t FIndexFieldCount = 0;
  std::vector<uint16_t> FIndexFieldMap;
  int32_t FKeySize = 0;
  uint16_t FDBFlags = 0;
  TVDBDatabase* FDatabase = nullptr;  // one use held while a flag is set
  AnsiString FDatabaseName;
  bool FInMemory = false;
  bool FTemporary = false;
  bool FReadOnly = false;
  bool FStoreDefs = false;
  uint8_t* FEditRecordBuffer = nullptr;
  std::unique_ptr<TVDBConstraintDefs> FVDBConstraintDefs;
  TVDBCursor* FExternalHandle = nullptr;  // not owned
  bool FInsertOrEditComplete = false;
  bool FIsTable = false;
  bool FIsProjectionSet = false;
  TVDBDataSet* FLogComponent = nullptr;
  TVDBArrayOfTVDBVariant FOldFieldValues;
  TVDBArrayOfTVDBVariant FNewFieldValues;
  bool FValuesChangedByEventHandler = false;
  bool FRepair = false;
  bool FCaseInsensitive = false;
  std::unique_ptr<TIndexDefs> FIndexDefs;
  std::unique_ptr<TVDBFieldDefs> FVDBFieldDefs;
  std::unique_ptr<TVDBIndexDefs> FAdvIndexDefs;
  std::unique_ptr<TVDBAdvFieldDefs> FAdvFieldDefs;
  std::unique_ptr<TVDBForeignKeyDefs> FForeignKeyDefs;
  std::unique_ptr<TIndexDefs> FRestructureIndexDefs;
  std::unique_ptr<TVDBAdvFieldDefs> FRestructureFieldDefs;
  std::unique_ptr<TVDBForeignKeyDefs> FRestructureForeignKeyDefs;
  std::array<uint8_t*, kKeyBufferCount> FKeyBuffers{};
  uint8_t* FKeyBuffer = nullptr;
  bool FDeleteRecordFlag = false;
  bool FKeepDefinitions = false;
  // The definition stamp of the table object the definitions were read from (0: none kept).
  uint64_t FKeptDefinitionStamp = 0;
  // The last cursor's definition copies, for the next cursor.
  std::unique_ptr<TVDBCursorDefinitions> FKeptCursorDefinitions;
};

}  // namespace vdb
