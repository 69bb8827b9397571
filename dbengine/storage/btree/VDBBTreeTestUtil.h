// Test helpers of the B-tree index tests: a table of the in-memory test storage whose index objects
// are the B-tree index (through the index manager's factory hook) with its pages in a page store,
// and record buffers written field by field.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/btree/VDBBTree.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"

namespace vdb {

// Index objects from the storage engine's factory; index pages from the table cache.
class TBTreeTestTable : public TVDBTestTableData {
 public:
  using TVDBTestTableData::TVDBTestTableData;
  std::unique_ptr<TVDBIndex> CreateIndexObject(TVDBBaseIndexManager* indexManager) override {
    return TVDBTableData::CreateIndexObject(indexManager);
  }
  std::vector<int32_t> AllocateIndexPages(int32_t sessionID, int32_t count) override {
    return TVDBTableData::AllocateIndexPages(sessionID, count);
  }
};

// A table over a page store (a memory store unless one is given) with one session and cursor.
class BTreeTable {
 public:
  BTreeTable(TVDBFieldDefs& fields, TVDBIndexDefs& indexes, TVDBPageManager* store = nullptr) {
    InstallBTreeIndexFactory();
    if (store == nullptr) {
      FOwnStore = std::make_unique<TVDBMemoryPageManager>();
      store = FOwnStore.get();
    }
    FStore = store;
    FDatabase.SetPageManager(store);
    Table = std::make_unique<TBTreeTestTable>(&FDatabase, u"T");
    Table->CreateSequenceManager();
    Table->CreateFieldManager(fields);
    Table->CreateIndexManager(indexes);
    TVDBConstraintDefs noConstraints;
    Table->CreateConstraintManager(noConstraints);
    Table->CreateRecordManager();
    Table->GetIndexManager()->CreateAllIndexes(Session.GetSessionID());
    Cursor = std::make_unique<TVDBTestCursor>(Table.get(), &Session);
    Cursor->Open();
  }

  TVDBBTreeIndex* Index(int32_t position = 0) {
    TVDBBaseIndexManager* m = Table->GetIndexManager();
    return static_cast<TVDBBTreeIndex*>(m->OpenIndex(m->GetIndexDefs().GetIndexDef(position)->GetObjectID()));
  }
  int32_t IndexID(int32_t position = 0) { return Table->GetIndexManager()->GetIndexDefs().GetIndexDef(position)->GetObjectID(); }
  const TVDBFieldDef& Field(int32_t fieldNo) { return *Table->GetFieldManager()->GetFieldDefs().GetDef(fieldNo); }
  int32_t SessionID() { return Session.GetSessionID(); }

  // A fresh record buffer (every field NULL) to fill with PutBytes / PutInt / PutNull.
  uint8_t* NewRecord() { return Cursor->NewRecord(); }
  void PutBytes(int32_t fieldNo, const void* bytes, size_t size) {
    uint8_t* record = Cursor->Record();
    const TVDBFieldDef& f = Field(fieldNo);
    std::memset(record + f.GetMemoryOffset(), 0, static_cast<size_t>(f.GetMemoryDataSize()));
    std::memcpy(record + f.GetMemoryOffset(), bytes, std::min(size, static_cast<size_t>(f.GetMemoryDataSize())));
    SetNullBit(record, fieldNo, false);
  }
  void PutInt(int32_t fieldNo, int32_t value) {
    uint8_t b[4];
    platform::PutLE32(b, static_cast<uint32_t>(value));
    PutBytes(fieldNo, b, 4);
  }
  void PutNull(int32_t fieldNo) { SetNullBit(Cursor->Record(), fieldNo, true); }
  // Inserts the current record through the table; its record id.
  TVDBRecordID Post() {
    Cursor->Post();
    return Cursor->CurrentRecordID;
  }
  TVDBRecordID InsertInt(int32_t value) {
    NewRecord();
    PutInt(0, value);
    return Post();
  }
  void Delete(const TVDBRecordID& id) {
    NewRecord();
    Cursor->CurrentRecordID = id;
    Table->DeleteRecord(Cursor.get());
  }
  // Commits the session's page changes.
  void Apply() { Table->ApplyChanges(Table->GetTableState().TableState, dbstNone, 0); }
  TVDBPageManager* Store() { return FStore; }

 private:
  struct MemoryManager {
    MemoryManager() { InitEngineMemoryManager(); }
    ~MemoryManager() { DoneEngineMemoryManager(); }
  } FMemory;
  std::unique_ptr<TVDBMemoryPageManager> FOwnStore;
  TVDBPageManager* FStore = nullptr;
  TVDBDatabaseData FDatabase;

 public:
  // Destroyed first to last: cursor, table, session, database, store, memory manager.
  TVDBTestSession Session{1};
  std::unique_ptr<TBTreeTestTable> Table;
  std::unique_ptr<TVDBTestCursor> Cursor;
};

inline TVDBIndexDef* AddIndexDef(TVDBIndexDefs& defs, const std::vector<String>& columns,
                                 const std::vector<String>& directions, const std::vector<String>& cases,
                                 bool unique = false) {
  TVDBIndexDef* index = defs.AddCreated();
  index->SetName(u"IDX" + String(1, static_cast<char16_t>(u'0' + defs.GetCount())));
  index->AssignByNames(columns, directions, cases);
  index->SetUnique(unique);
  return index;
}

}  // namespace vdb
