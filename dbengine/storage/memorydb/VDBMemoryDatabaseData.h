// TVDBMemoryDatabaseData: the "MEMORY" database, made once at engine start-up. Its tables are memory
// tables (TVDBMemoryTableData); it also keeps the views of the in-memory database. Session ids count
// up from 0 and are never reused.
//
// Thread safety: the table list and the view list are used under the database object's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/table/definitions/VDBViewDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {

class TVDBMemoryDatabaseData : public TVDBDatabaseData {
 public:
  // Growth step of the record arrays of tables made for cursors that give none.
  static constexpr int32_t kDefaultAllocRecordsBy = 1000;

  TVDBMemoryDatabaseData();
  ~TVDBMemoryDatabaseData() override;
  const char* ClassName() const override { return "TVDBMemoryDatabaseData"; }

  // The inherited connection; the session's id is the last one handed out + 1.
  void ConnectSession(TVDBBaseSession* session) override;
  // A memory table named after the cursor's table, entered in the table list.
  TVDBTableData* CreateTableData(TVDBCursor* cursor) override;
  // A table object or a view of that name.
  bool TableExists(TVDBBaseSession* session, const String& tableName) override;
  // The table objects' names, then the views' names.
  void InternalGetTablesList(TVDBBaseSession* session, TVDBWideStringList& list) override;
  // 12623 "Table '%s' already exists" when a table or view has the name; the definition is copied.
  void CreateView(TVDBBaseSession* session, const String& viewName, TVDBViewDef* viewDef) override;
  // 12624 for a name that is neither table nor view; 12625 when other views use it and cascade is
  // false; with cascade those views go first.
  void DropView(TVDBBaseSession* session, const String& viewName, bool cascade) override;
  // A copy of the view (the caller owns it), nullptr when absent.
  TVDBViewDef* FindView(TVDBBaseSession* session, const String& viewName) override;
  // Before a table or view named name is deleted: views that use it are dropped with cascade, else
  // 12626; when name is itself a view it is dropped and the answer is true.
  bool CheckDeleteTableOrView(const String& name, bool cascade);
  // The number of table streams (u32, 11760 when it does not fit the stream), each table loaded by a
  // local cursor of the session, then the stored functions when bytes remain.
  void LoadDatabaseFromStream(TVDBBaseSession* session, TStream& stream) override;
  // The number of table objects (11759), each table's stream, then the stored functions. Views have
  // no place in the stream and are not written.
  void SaveDatabaseToStream(TVDBBaseSession* session, TStream& stream, TVDBCompressionAlgorithm compressionAlgorithm,
                            uint8_t compressionMode, int32_t blockSize) override;

  int32_t GetLastSessionID() const { return FLastSessionID; }
  TVDBViewDefs& GetViewDefs() { return *FViewDefs; }

 private:
  bool InternalTableExists(uint32_t crc) const;
  int32_t FindViewPosition(const String& name) const;

  int32_t FLastSessionID = -1;
  std::unique_ptr<TVDBViewDefs> FViewDefs;
};

}  // namespace vdb
