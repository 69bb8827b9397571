// An in-memory storage for tests and benchmarks of the table layer, standing in for the storage
// engine: records in a vector (record id = slot number, item 0), indexes as ordered multimaps of
// record-buffer copies kept by the table object (so they survive the index manager closing and
// reopening index objects), a minimal session and cursor, and a table object that inserts, updates
// and deletes through the managers as a storage class does.
//
// Not thread-safe beyond what the table object itself guards; one test uses one storage at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "dbengine/table/locking/VDBAdvancedTableData.h"
#include "dbengine/table/session/VDBBaseEngine.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

class TVDBTestSession : public TVDBBaseSession {
 public:
  explicit TVDBTestSession(int32_t sessionID, TVDBDatabaseData* databaseData = nullptr) : FDatabaseData(databaseData) {
    SetSessionID(sessionID);
  }
  bool GetConnected() override { return true; }
  void SetConnected(bool) override {}
  // The test session runs no transactions.
  bool GetInTransaction() override { return false; }
  // A new, closed TVDBTestCursor on the table of that name that the session's database object keeps
  // (the caller owns it). Without a database object: platform::EAbstractError; an unknown table:
  // 10797.
  TVDBCursor* CreateCursor(const String& tableName, bool openView) override;
  void SetDatabaseData(TVDBDatabaseData* databaseData) { FDatabaseData = databaseData; }

 private:
  TVDBDatabaseData* FDatabaseData;  // not owned
};

// A session outside any transaction.
class TVDBTestPlainSession : public TVDBTestSession {
 public:
  using TVDBTestSession::TVDBTestSession;
  bool GetInTransaction() override { return false; }
};

class TVDBTestRecordManager : public TVDBBaseRecordManager {
 public:
  void Empty(int32_t sessionID) override;
  bool AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(TVDBRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TVDBRecordID& recordID, int32_t sessionID) override;
  // Physical order over the live slots.
  void GetRecordBuffer(TVDBNavigationInfo& navigationInfo) override;
  int64_t GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID) override;

  // The stored record of a live slot, or nullptr.
  const uint8_t* Record(int32_t slot) const;
  int32_t SlotCount() const { return static_cast<int32_t>(FRecords.size()); }
  // The number of GetRecordBuffer calls so far (how many records a search read).
  int64_t ReadCount() const { return FReadCount; }

 private:
  bool Live(int32_t slot) const;
  int64_t FReadCount = 0;
  std::vector<std::vector<uint8_t>> FRecords;
  std::vector<bool> FLive;
};

// Orders record buffers by the columns of an index definition (NULL first; descending and
// case-insensitive columns as defined).
class TVDBTestKeyOrder {
 public:
  TVDBTestKeyOrder(const TVDBFieldDefs* fieldDefs, const TVDBIndexDef* indexDef);
  int32_t Compare(const uint8_t* a, const uint8_t* b, int32_t columnCount) const;
  bool operator()(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
    return Compare(a.data(), b.data(), static_cast<int32_t>(FColumns.size())) < 0;
  }
  // Whether some column of the key is NULL.
  bool HasNull(const uint8_t* record) const;

 private:
  struct Column {
    const TVDBFieldDef* Field;
    int32_t FieldNo;
    bool Descending;
    bool CaseInsensitive;
  };
  std::vector<Column> FColumns;
};

// The entries of one index: record-buffer copies in key order, and where each record id sits.
struct TVDBTestIndexEntries {
  explicit TVDBTestIndexEntries(const TVDBTestKeyOrder& order) : Entries(order) {}
  std::multimap<std::vector<uint8_t>, TVDBRecordID, TVDBTestKeyOrder> Entries;
};

class TVDBTestTableData;

class TVDBTestIndex : public TVDBIndex {
 public:
  explicit TVDBTestIndex(TVDBBaseIndexManager* indexManager);
  void ClearIndexCache(int32_t) override {}
  // Builds the entries from every stored record.
  void CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef) override;
  void CreateIndex(int32_t sessionID, int32_t pageNo, const TVDBIndexDef& indexDef) override;
  void DropIndex(int32_t sessionID, bool emptyOnly) override;
  void OpenIndex(const TVDBIndexDef& indexDef) override;
  // Key order over the entries; the record is read through the record manager.
  void GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo) override;
  int32_t CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2, int32_t indexFieldCount) override;
  bool CanInsertRecord(int32_t sessionID, const void* recordBuffer) override;
  bool CanUpdateRecord(int32_t sessionID, const void* oldRecordBuffer, const void* newRecordBuffer) override;
  void InsertRecord(TVDBCursor* cursor) override;
  void DeleteRecord(TVDBCursor* cursor) override;
  void UpdateRecord(TVDBCursor* cursor) override;

  int64_t EntryCount() const { return static_cast<int64_t>(FEntries->Entries.size()); }

 private:
  void Attach();
  void Erase(const TVDBRecordID& recordID);
  std::vector<uint8_t> KeyOf(const void* recordBuffer) const;
  TVDBTestTableData* Table() const;
  std::unique_ptr<TVDBTestKeyOrder> FOrder;
  std::shared_ptr<TVDBTestIndexEntries> FEntries;
};

class TVDBTestTableData : public TVDBTableData {
 public:
  TVDBTestTableData(TVDBDatabaseData* databaseData, const String& tableName);
  ~TVDBTestTableData() override;

  // Builds a table as the storage engine does when it creates one: sequences, fields, autoinc
  // sequences, indexes, constraints (and the constraints that mirror primary and unique indexes),
  // the record manager and every index.
  static std::unique_ptr<TVDBTestTableData> Create(TVDBDatabaseData* databaseData, const String& tableName,
                                                   TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs = nullptr,
                                                   TVDBConstraintDefs* constraintDefs = nullptr);
  // The same steps on a table object made by the caller (of a class derived from this one).
  static void Build(TVDBTestTableData& table, TVDBFieldDefs& fieldDefs, TVDBIndexDefs* indexDefs = nullptr,
                    TVDBConstraintDefs* constraintDefs = nullptr);

  void CreateRecordManager() override;
  std::unique_ptr<TVDBIndex> CreateIndexObject(TVDBBaseIndexManager* indexManager) override;
  std::vector<int32_t> AllocateIndexPages(int32_t sessionID, int32_t count) override;
  int64_t GetBitmapRecNoByRecordID(const TVDBRecordID& recordID) override { return recordID.PageNo; }
  TVDBRecordID GetRecordIDByBitmapRecNo(int64_t recNo) override { return {static_cast<int32_t>(recNo), 0}; }
  int32_t CompareRecordID(const TVDBRecordID& a, const TVDBRecordID& b) override;
  // Autoinc values, constraints, the record, the indexes, the state counter; the cursor's current
  // record buffer is the new record and CurrentRecordID receives its id.
  bool InsertRecord(TVDBCursor*& cursor) override;
  // The cursor's current record buffer holds the new values, its edit buffer the old ones.
  bool UpdateRecord(TVDBCursor* cursor) override;
  bool DeleteRecord(TVDBCursor* cursor) override;

  TVDBTestRecordManager* TestRecords() const { return static_cast<TVDBTestRecordManager*>(GetRecordManager()); }
  // The entries of an index id, made on first use; DropIndexEntries forgets them.
  std::shared_ptr<TVDBTestIndexEntries> IndexEntries(int32_t indexID, const TVDBTestKeyOrder& order);
  void DropIndexEntries(int32_t indexID) { FIndexStore.erase(indexID); }

 private:
  std::map<int32_t, std::shared_ptr<TVDBTestIndexEntries>> FIndexStore;
  int32_t FNextPage = 0;
};

// A cursor on a test table for one session: opens the table on Open and closes it on Close (or when
// destroyed), and owns its current record buffer.
class TVDBTestCursor : public TVDBCursor {
 public:
  TVDBTestCursor(TVDBTableData* tableData, TVDBBaseSession* session);
  ~TVDBTestCursor() override;
  void UpdateTableDefinitions() override;
  // Open and Close, as the table layer calls them on a cursor it opens on another table.
  void OpenTableByFieldDefs(TVDBFieldDefs*, TVDBIndexDefs*, TVDBConstraintDefs*) override { Open(); }
  void InternalInitFieldDefs() override {}
  void CloseTable() override { Close(); }
  void Open();
  void Close();
  // The current record buffer with every field NULL (defaults applied), ready for an insert.
  uint8_t* NewRecord();
  uint8_t* Record() const { return static_cast<uint8_t*>(GetCurrentRecordBuffer()); }
  // SetFieldValue by table field number on the current record.
  void Set(int32_t fieldNo, const TVDBVariant& value) { SetFieldValue(value, fieldNo, true); }
  void SetInt(int32_t fieldNo, int64_t value);
  void SetNull(int32_t fieldNo) { SetFieldDataToRecordBuffer(fieldNo, *GetFieldDefs(), nullptr, Record()); }
  void SetText(int32_t fieldNo, const String& value);
  // Inserts the current record through the table object.
  void Post();
  TVDBTableData* Table() const { return FTableData; }

 private:
  TVDBTableData* FTableData;  // not owned
  void* FRecord = nullptr;
  // The values SetInt and SetText pass on, kept from call to call as a program keeps its own.
  TVDBVariant FInt{bftSignedInt64};
  TVDBVariant FText{bftWideVarchar};
};

// Gives a transactional table a lock manager of its own (no file server) with that maximum wait.
void SetTestLockManager(TVDBAdvancedTableData& table, uint32_t maxWaitLockTime);

// Field definitions for tests: appends a field of the advanced type and size.
TVDBFieldDef* AddTestField(TVDBFieldDefs& defs, const String& name, TVDBAdvancedFieldType type, int32_t size = 0);
// An index over the named columns.
TVDBIndexDef* AddTestIndex(TVDBIndexDefs& defs, const String& name, const std::vector<String>& columns, bool unique,
                           bool primary = false);

}  // namespace vdb
