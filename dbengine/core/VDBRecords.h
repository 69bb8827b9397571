// Records and enumerations that the table, storage and SQL layers pass to each other through the
// engine core: the state stamp of a table with its 16-byte stored form, table information and its
// sort by name, an ORDER BY item, the request and answer of one record fetch, a session's lock
// information, the options of a database file, connection parameters, and the lock, fetch,
// BLOB-open, page-state and duplicate-removal
// enumerations.
//
// Plain data without locks: a record belongs to whoever holds it. Pointers in these records are
// links the record does not own. Enumeration values are fixed: some are stored or compared as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "platform/Types.h"

namespace vdb {

using platform::TDateTime;

// ---- Enumerations ------------------------------------------------------------------------------

// How a SELECT removes duplicate rows.
enum TVDBDistinctAlgorithm : uint8_t { adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash };

// Table locks, weakest first.
enum TVDBLockType : uint8_t {
  ltIS = 0,   // intent shared: the session has the table open
  ltS = 1,    // shared: reading
  ltIRW = 2,  // intent read-write: the session's transaction uses the table
  ltRW = 3,   // read-write: writing outside a transaction, or committing
  ltU = 4,    // update lock on one record
  ltX = 5,    // exclusive
};

enum TVDBGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };

enum TVDBGetRecordResult : uint8_t { grrOK = 0, grrBOF = 1, grrEOF = 2, grrError = 3, grrReloadCache = 4 };

enum TVDBBLOBOpenMode : uint8_t { bomWrite = 0, bomRead = 1, bomReadWrite = 2 };

// Which of a database's state counters stamps a page in the cache.
enum TVDBDBStateType : uint8_t {
  dbstNone = 0,
  dbstAll = 1,
  dbstFreeSpaceManager = 2,
  dbstData = 3,
  dbstTableMetaData = 4,
  dbstTableMostUpdatedData = 5,
  dbstTableLockFile = 6,
  dbstRow = 7,
  dbstIndex = 8,
  dbstTablePFS = 9,
  dbstVarchar = 10,
  dbstBLOB = 11,
};

// ---- Table state and table information ---------------------------------------------------------

// The state stamp of a table; compared to decide when cached data must be reloaded.
// Stored form (16 bytes, little-endian, no padding): TableState u32 at 0, TableMetaDataState u8 at 4,
// TableFailureFlags u16 at 5, LastTableOperation u8 at 7, LastModificationDate double at 8.
struct TVDBTableState {
  static constexpr size_t StoredSize = 16;
  uint32_t TableState = 0;          // change counter of the data
  uint8_t TableMetaDataState = 0;   // change counter of the definitions
  uint16_t TableFailureFlags = 0;   // bit 0: an apply of changes to storage has not finished
  TVDBLastTableOperation LastTableOperation = TVDBLastTableOperation::ltoCreateTable;  // a byte when stored
  TDateTime LastModificationDate = 0;

  void Encode(uint8_t* out) const;  // StoredSize bytes
  // Any byte is taken as the operation; values above 15 name no operation.
  static TVDBTableState Decode(const uint8_t* in);
};

struct TVDBTableInfo {
  String TableName;
  String Comment;
  TVDBTableState TableState;
  TDateTime CreationDate = 0;
};
using TVDBTableInfoArray = std::vector<TVDBTableInfo>;

// Sorts array[low..high] by TableName, ascending and without regard to case (CompareWideStrings).
// Nothing happens for an array of fewer than two items or when low >= high. Otherwise low and high
// must lie inside the array (ERangeError). An inconsistent comparison stops the sort with 12131
// "Sorting error in TVDBTableInfoArray: ..."; the items are then permuted within the range only.
void SortTableInfoArray(TVDBTableInfoArray& array, int32_t low, int32_t high);

// ---- Fetching, locking, options and connection -------------------------------------------------

// The request (SessionID, GetRecordMode, IndexID, RecordID, RecordBuffer, First/LastPosition) and
// answer (RecordID, First/LastPosition, GetRecordResult) of one record fetch.
struct TVDBNavigationInfo {
  int32_t SessionID = 0;
  TVDBGetRecordMode GetRecordMode = grmCurrent;
  int32_t IndexID = 0;
  TVDBRecordID RecordID{0, 0};
  void* RecordBuffer = nullptr;
  bool FirstPosition = false;
  bool LastPosition = false;
  TVDBGetRecordResult GetRecordResult = grrOK;
};

// The table locks one session holds or waits for.
struct TVDBSessionLockInfo {
  int32_t SessionID = 0;
  uint32_t NumLocksIS = 0;
  uint32_t NumLocksS = 0;
  uint32_t NumLocksIRW = 0;
  TVDBRecordID LockedRecordID{0, 0};  // the record of the U lock
  uint32_t WaitTime = 0;              // tick at which the current wait began
  TVDBLockType WaitLockType = ltIS;   // the lock of the current request or release
  bool IsWaiting = false;
  bool LockX = false;
  bool LockRW = false;
  bool LockU = false;
};

// The options of a database file.
struct TVDBOptions {
  uint32_t MaxSessionCount = 0;
  uint32_t PageSize = 0;
  uint16_t ExtentPageCount = 0;
  uint32_t RandomSearchRetryCount = 0;
};

// The parameters a session connects with. Its holder wipes CryptoInfo.Password before release.
struct TVDBConnectParams {
  TVDBCryptoInfo CryptoInfo;
};

// One ORDER BY item: a column by table and column name, or by its 1-based place in the select list
// (ColumnNumber; -1 when the item names a column).
struct TVDBSortSpecification {
  String TableName;
  String ColumnName;
  int32_t ColumnNumber = -1;
  bool Descending = false;
  bool CaseInsensitive = false;
};

}  // namespace vdb
