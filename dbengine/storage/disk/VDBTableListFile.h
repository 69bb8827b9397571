// TVDBTableListFile: the catalogue of a disk database.
//
// For every table: its name, comment and 34-byte table-list item (id, creation date, first pages of
// its metadata, most-updated data and lock files, and the address of its 16-byte state record); and
// the view definitions. The list is one internal file (page type 7); the table states live outside
// it in table-state pages, one 16-byte slot per table, so that frequent state changes do not
// rewrite the list. A bitmap in memory records which slots are in use.
//
// Processes serialise on the table list lock (the caller holds the page manager's LockTableList
// around Load ... Save); the header's State counter tells a process whether another one saved a
// change, so Load rereads the list only then. Load and Save hold the object's own lock. Everything a
// load takes from the file is checked (counts against the bytes present, state addresses against
// the database and the page size) before it is used; a bad list raises and leaves the loaded
// content as it was. Errors: EVDBException with the codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/storage/disk/VDBInternalDBFile.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/table/definitions/VDBViewDefs.h"

namespace vdb {

class TVDBDiskPageManager;

class TVDBTableListFile {
 public:
  explicit TVDBTableListFile(TVDBDiskPageManager* pageManager);  // 11857 for nil
  ~TVDBTableListFile();
  TVDBTableListFile(const TVDBTableListFile&) = delete;
  TVDBTableListFile& operator=(const TVDBTableListFile&) = delete;

  int32_t CreateFile();
  void OpenFile(int32_t startPageNo);
  // Rereads the list when the header's State changed (11957 for a list that does not fit).
  void Load();
  // Writes the list (the views alone when there is no table) and advances State.
  void Save();

  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem);
  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem,
                            String& comment);
  bool GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName, TVDBTableListItem& tableItem,
                            int32_t& itemIndex);
  void UpdateTableItem(int32_t itemIndex, const TVDBTableListItem& tableItem, const String& comment);
  // 30394 for a name a table or a view has; allocates the state slot into tableItem.
  void CreateTable(TVDBTableListItem& tableItem, const TVDBTableState& tableState, const String& tableName,
                   const String& comment);
  void DeleteTable(uint32_t tableNameCRC, const String& tableName);  // 40003
  void RenameTable(const String& oldTableName, const String& newTableName);  // 40003
  void GetTablesList(TVDBWideStringList& list) const;
  TVDBTableInfoArray GetTablesInfo(bool sortByTableName);
  int32_t GetNewTableID() const;
  void LoadTableState(const TVDBTableListItem& tableItem, TVDBTableState& tableState);
  void SaveTableState(const TVDBTableListItem& tableItem, const TVDBTableState& tableState);
  String GetTableComment(const String& tableName) const;
  void SetTableComment(const String& tableName, const String& comment);  // 11964
  // Adds the view under viewName (the list owns it).
  void CreateView(const String& viewName, std::unique_ptr<TVDBViewDef> viewDef);
  std::unique_ptr<TVDBViewDef> FindView(const String& viewName) const;
  bool ViewExists(const String& viewName) const;
  void DropView(const String& viewName, bool cascade);                // 12583
  void DeleteViewsByTable(const String& tableName, bool cascade);     // 12580
  bool TableExists(const String& tableName) const;
  // The table's index; with alsoViews a view of that name hash answers its view index.
  int32_t FindTableIndex(uint32_t tableNameCRC, const String& tableName, bool alsoViews) const;

  const TVDBTLHeader& GetHeader() const { return FHeader; }
  uint32_t GetState() const { return FState; }
  bool GetNotLoaded() const { return FNotLoaded; }
  // The next Load rereads the list whatever its header's State says.
  void MarkNotLoaded() { FNotLoaded = true; }
  int32_t GetTableCount() const { return static_cast<int32_t>(FTableList.size()); }
  const TVDBTableListItem& GetItem(int32_t index) const { return FTableList.at(static_cast<size_t>(index)); }
  String GetTableName(int32_t index) const { return FNames.GetString(index); }
  const TVDBViewDefs& GetViews() const { return *FViews; }
  const TVDBPageArray& GetStatePages() const { return FStatePages; }
  TVDBInternalDBFile& GetHandle() { return *FHandle; }

 private:
  void RebuildStateMap(const std::vector<TVDBTableListItem>& items, uint32_t statePageCount);
  void AllocateTableState(TVDBTableListItem& tableItem);
  void FreeTableState(const TVDBTableListItem& tableItem);
  bool GetSlot(int32_t pageIndex, int32_t slot) const;
  void SetSlot(int32_t pageIndex, int32_t slot, bool value);

  TVDBDiskPageManager* LPageManager;
  std::unique_ptr<TVDBInternalDBFile> FHandle;
  TVDBTLHeader FHeader;
  std::vector<TVDBTableListItem> FTableList;
  TVDBObjectNameArray FNames;
  TVDBObjectNameArray FComments;
  std::unique_ptr<TVDBViewDefs> FViews;
  uint32_t FState = 0;
  bool FNotLoaded = true;
  TVDBReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  uint16_t FStatesPerPage;
  uint16_t FStateMapBytesPerPage;
  TVDBPageArray FStatePages{0, 10, 1000};
  std::vector<uint8_t> FStateMap;
};

}  // namespace vdb
