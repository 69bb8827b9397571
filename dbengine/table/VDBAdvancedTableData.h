// TVDBAdvancedTableData: the table object with table and record locks and per-session transactions.
// Declared here with what the database object calls of it: removing every lock of a session.
#pragma once

#include <cstdint>

#include "dbengine/table/VDBTableData.h"

namespace vdb {

class TVDBAdvancedTableData : public TVDBTableData {
 public:
  using TVDBTableData::TVDBTableData;
  // Releases every table and record lock the session holds on this table.
  virtual void RemoveAllLocks(int32_t sessionID);

  // The session whose transaction writes the table; -1 for none.
  int32_t GetTransactionSessionID() const { return FTransactionSessionID; }

 protected:
  int32_t FTransactionSessionID = -1;
};

}  // namespace vdb
