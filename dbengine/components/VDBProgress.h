// The operation kinds and progress events of the table and database maintenance operations. A
// handler gets the percentage done (0 to 100; batch moves report the fraction 0 to 1) and may set
// abort, which starts false, to stop the operation.
#pragma once

#include <cstdint>
#include <functional>

namespace vdb {

class TComponent;
class TVDBDatabase;

enum TVDBTableOperation : uint8_t {
  tbopImport, tbopExport, tbopCopy, tbopRestructure, tbopRepair, tbopBatchAppend, tbopBatchUpdate,
  tbopBatchAppendUpdate, tbopBatchCopy, tbopBatchDelete
};
using TVDBTableProgress =
    std::function<void(TComponent* sender, double progress, TVDBTableOperation operation, bool& abort)>;

enum TVDBDatabaseOperation : uint8_t {
  dbopCompact, dbopRepair, dbopCopy, dbopChangeDatabaseSettings, dbopBackup, dbopRestore
};
using TVDBDatabaseProgress =
    std::function<void(TVDBDatabase* sender, double progress, TVDBDatabaseOperation operation, bool& abort)>;

}  // namespace vdb
