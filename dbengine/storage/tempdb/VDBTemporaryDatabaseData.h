// TVDBTemporaryDatabaseData: the "TEMP" database of the tables a query or a session needs for a
// while. Every table gets a unique name "TEMPORARY_TABLE_<number><thread id>"; all sessions share
// session id 0. Creating a table holds the database object's write lock while the name is chosen and
// the table is entered in the list, so threads creating tables at once get distinct names.
#pragma once

#include "dbengine/table/session/VDBDatabaseData.h"

namespace vdb {

class TVDBTemporaryDatabaseData : public TVDBDatabaseData {
 public:
  TVDBTemporaryDatabaseData();
  ~TVDBTemporaryDatabaseData() override;
  const char* ClassName() const override { return "TVDBTemporaryDatabaseData"; }

  TVDBTableData* CreateTableData(TVDBCursor* cursor) override;
  void ConnectSession(TVDBBaseSession* session) override;
  // A unique table name for this database; the caller holds the write lock.
  String InternalNewTableName() const;
};

}  // namespace vdb
