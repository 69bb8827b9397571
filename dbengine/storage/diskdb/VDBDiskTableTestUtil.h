// A small disk table for tests, fuzz targets and benchmarks of the disk record manager: a database
// file made by the disk page manager, a database object holding it, and a table object whose record
// manager is a TVDBDiskRecordManager over the given fields. The page-map stream stands in for the
// table's most-updated data file: Close keeps it, Open reads it back.
//
// One thread drives a TestDiskTable at a time (the record manager itself may be read from several).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/disk/VDBDiskTestUtil.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/records/VDBDiskEngine.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

class TVDBDiskTestTableData : public TVDBTableData {
 public:
  TVDBDiskTestTableData(TVDBDatabaseData* db, int32_t tableID, int32_t retryCount)
      : TVDBTableData(db), FTableID(tableID), FRetryCount(retryCount) {
    SetTableName(u"tblTest");
    if (GetCache() != nullptr) GetCache()->SetTableID(tableID);
  }
  ~TVDBDiskTestTableData() override { CancelChanges(); }
  TVDBPageManager* GetPageManager() override { return GetDatabaseData()->GetPageManager(); }
  int32_t GetTableID() override { return FTableID; }
  void CreateRecordManager() override {
    TVDBFieldDefs& defs = GetFieldManager()->GetFieldDefs();
    const TVDBFieldDef* last = defs.GetDef(defs.GetCount() - 1);
    FRecordManager = std::make_unique<TVDBDiskRecordManager>(defs.GetMemoryRecordBufferSize(),
                                                             last->GetDiskOffset() + last->GetDiskDataSize(), this,
                                                             FRetryCount);
  }
  TVDBDiskRecordManager& Records() const { return *static_cast<TVDBDiskRecordManager*>(GetRecordManager()); }

 private:
  int32_t FTableID;
  int32_t FRetryCount;
};

inline TVDBFieldDef* AddDiskTestField(TVDBFieldDefs& defs, const String& name, TVDBAdvancedFieldType type,
                                      int32_t size = 0, TVDBCompressionAlgorithm compression = TVDBCompressionAlgorithm::acaNone) {
  TVDBFieldDef* field = defs.AddCreated();
  field->SetName(name);
  field->SetFieldDefDataType(type, size);
  field->SetBLOBCompressionAlgorithm(compression);
  field->SetBLOBCompressionMode(compression == TVDBCompressionAlgorithm::acaNone ? 0 : 6);
  defs.RecalcFieldOffsets();
  return field;
}

class TestDiskTable {
 public:
  static constexpr int32_t kSession = 1;
  static constexpr int32_t kTableID = 7;

  // Creates a new database at name and opens an empty table over the fields.
  TestDiskTable(const String& name, TVDBFieldDefs& fieldDefs, platform::DbFileSystem* fs = nullptr,
                int32_t retryCount = 8, uint16_t pageSize = 4096)
      : FName(name), FFileSystem(fs), FRetryCount(retryCount) {
    InitEngineMemoryManager();
    FFieldDefs.Assign(fieldDefs);
    {
      TVDBDiskPageManager m(TVDBLockParams{}, fs);
      CreateTestDatabase(m, name, pageSize);
      m.CloseDatabase();
    }
    Open(false);
  }
  ~TestDiskTable() {
    try {
      Close(false);
    } catch (...) {
    }
    DoneEngineMemoryManager();
  }

  void Open(bool loadMap) {
    FPageManager = std::make_unique<TVDBDiskPageManager>(TVDBLockParams{}, FFileSystem);
    bool readOnly = false;
    FPageManager->OpenDatabase("", FName, readOnly, true, false);
    FDatabase = std::make_unique<TVDBDatabaseData>();
    FDatabase->SetPageManager(FPageManager.get());
    FTable = std::make_unique<TVDBDiskTestTableData>(FDatabase.get(), kTableID, FRetryCount);
    FTable->CreateFieldManager(FFieldDefs);
    FTable->CreateRecordManager();
    if (loadMap) {
      FMap.SetPosition(0);
      Records().LoadTablePFSMapFromStream(FMap);
    }
  }
  // Keeps the page map (when keepMap), drops pending changes and closes the file.
  void Close(bool keepMap) {
    if (!FTable) return;
    if (keepMap) {
      FMap.SetSize(0);
      Records().SaveTablePFSMapToStream(FMap);
    }
    FTable.reset();
    FDatabase.reset();
    FPageManager->CloseDatabase();
    FPageManager.reset();
  }
  // Keeps the page map as it is now, for a later Open(true).
  void KeepMap() {
    FMap.SetSize(0);
    Records().SaveTablePFSMapToStream(FMap);
  }
  void Reopen() {
    Close(true);
    Open(true);
  }
  void Apply() { FTable->ApplyChanges(FTable->GetTableState().TableState, dbstNone, 0); }
  // Apply as one journaled commit: a failure plays the file back and drops the changes.
  void ApplyAtomic() {
    TVDBCommitJournalScope journal(FPageManager.get(), false);
    try {
      journal.AddCache(FTable->GetCache());
      Apply();
      journal.Commit();
    } catch (...) {
      try {
        journal.Abort();
      } catch (...) {
      }
      FTable->CancelChanges();
      throw;
    }
  }

  TVDBDiskTestTableData& Table() const { return *FTable; }
  TVDBDiskRecordManager& Records() const { return FTable->Records(); }
  TVDBTablePageMapsManager& Map() const { return Records().GetTablePageMapsManager(); }
  TVDBDiskPageManager& PageManager() const { return *FPageManager; }
  TVDBFieldDefs& Fields() const { return FTable->GetFieldManager()->GetFieldDefs(); }
  TVDBMemoryStream& MapStream() { return FMap; }

  // A record buffer with every field NULL.
  std::vector<uint8_t> NewRecord() const {
    std::vector<uint8_t> r(static_cast<size_t>(Fields().GetMemoryRecordBufferSize()), 0);
    std::memset(r.data(), 255, static_cast<size_t>(GetNullBitmapSize(Fields().GetCount())));
    return r;
  }
  void SetNull(std::vector<uint8_t>& r, int32_t fieldNo) const { SetFieldDataToRecordBuffer(fieldNo, Fields(), nullptr, r.data()); }
  void SetInt(std::vector<uint8_t>& r, int32_t fieldNo, int32_t v) const { SetFieldDataToRecordBuffer(fieldNo, Fields(), &v, r.data()); }
  void SetText(std::vector<uint8_t>& r, int32_t fieldNo, const std::string& s) const {
    SetFieldDataToRecordBuffer(fieldNo, Fields(), s.c_str(), r.data());
  }
  // A new in-memory BLOB value: NumBlocks, UncompressedSize and chain bytes as given.
  void SetBLOB(std::vector<uint8_t>& r, int32_t fieldNo, const platform::Bytes& chain, int32_t numBlocks = 1) const {
    const TVDBFieldDef& f = *Fields().GetDef(fieldNo);
    const int64_t size = static_cast<int64_t>(chain.size()) + BLOBValueHeaderSize;
    auto* block = static_cast<uint8_t*>(EngineMemoryManager->GetMem(size));
    platform::PutLE32(block, static_cast<uint32_t>(numBlocks));
    platform::PutLE64(block + 4, chain.size());
    if (!chain.empty()) std::memcpy(block + BLOBValueHeaderSize, chain.data(), chain.size());
    platform::PutLE32(r.data() + f.GetMemoryOffset(), TVDBBLOBValueTable::Add(block, size));
    TVDBTableData::SetBLOBModified(true, r.data(), f);
    r[static_cast<size_t>(fieldNo >> 3)] = static_cast<uint8_t>(r[static_cast<size_t>(fieldNo >> 3)] & ~(1 << (fieldNo & 7)));
  }
  // The item id a stored BLOB field of a record buffer refers to.
  TVDBRecordID ItemOf(const std::vector<uint8_t>& r, int32_t fieldNo) const {
    const uint8_t* p = r.data() + Fields().GetDef(fieldNo)->GetMemoryOffset();
    return {static_cast<int32_t>(platform::GetLE32(p)), platform::GetLE16(p + 4)};
  }
  // Reads a BLOB item's chain bytes (and its header).
  platform::Bytes ReadBLOB(const TVDBRecordID& id, TVDBDataItemHeader* header = nullptr) const {
    platform::Bytes data;
    TVDBDataItemHeader h;
    Records().ReadDataItem(kSession, id, data, h, false);
    if (header != nullptr) *header = h;
    return data;
  }

  TVDBRecordID Add(std::vector<uint8_t>& r) const {
    TVDBRecordID id{-1, 0};
    Records().AddRecord(r.data(), id, kSession);
    return id;
  }
  // Reads the record at id through the navigation (grmCurrent on the id).
  std::vector<uint8_t> Read(const TVDBRecordID& id, TVDBGetRecordResult* result = nullptr) const {
    std::vector<uint8_t> r = NewRecord();
    TVDBNavigationInfo nav;
    nav.SessionID = kSession;
    nav.GetRecordMode = grmCurrent;
    nav.RecordID = id;
    nav.RecordBuffer = r.data();
    Records().GetRecordBuffer(nav);
    if (result != nullptr) *result = nav.GetRecordResult;
    return r;
  }
  // Every record id in physical order, forwards.
  std::vector<TVDBRecordID> Scan(bool forward = true) const {
    std::vector<TVDBRecordID> ids;
    std::vector<uint8_t> r = NewRecord();
    TVDBNavigationInfo nav;
    nav.SessionID = kSession;
    nav.GetRecordMode = forward ? grmNext : grmPrior;
    nav.RecordBuffer = r.data();
    nav.FirstPosition = forward;
    nav.LastPosition = !forward;
    for (;;) {
      Records().GetRecordBuffer(nav);
      if (nav.GetRecordResult != grrOK) break;
      ids.push_back(nav.RecordID);
    }
    return ids;
  }

 private:
  String FName;
  platform::DbFileSystem* FFileSystem;
  int32_t FRetryCount;
  TVDBFieldDefs FFieldDefs;
  TVDBMemoryStream FMap;
  std::unique_ptr<TVDBDiskPageManager> FPageManager;
  std::unique_ptr<TVDBDatabaseData> FDatabase;
  std::unique_ptr<TVDBDiskTestTableData> FTable;
};

}  // namespace vdb
