// TVDBFindRecordCache: parsed Locate conditions of one table, shared by the table's cursors. An item
// holds one condition for a list of key fields with its case and partial-key options; its right
// operands are the item's own parameters, so a caller binds its key values (SetLocateParams) and
// searches without parsing again.
//
// Items are keyed by the key-field list (without regard to case) and both options, and an item is
// lent to one caller at a time: GetCacheItem hands out an item nobody holds (making a new one when
// every matching item is out) with its fields bound to the caller's cursor, and PutCacheItem takes
// it back. Two callers therefore never bind values into one condition.
//
// Thread safety: every operation holds the cache's lock; an item belongs to its borrower until it
// is put back. The table object makes the cache when the table is opened and frees it when it is
// closed; the cursors it lends items to must be of that table.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dbengine/sql/expr/VDBExpression.h"

namespace vdb {

class TVDBTableData;

struct TVDBFindRecordCacheItem {
  uint32_t KeyCRC = 0;
  bool CaseInsensitive = false;
  bool PartialKey = false;
  uint32_t UseCount = 0;
  std::unique_ptr<TVDBSQLParams> Params;  // the key values, one per key field
  std::unique_ptr<TVDBExpression> Expression;
};

class TVDBFindRecordCache {
 public:
  explicit TVDBFindRecordCache(TVDBTableData* tableData);
  ~TVDBFindRecordCache();
  TVDBFindRecordCache(const TVDBFindRecordCache&) = delete;
  TVDBFindRecordCache& operator=(const TVDBFindRecordCache&) = delete;

  // Parse errors of the key fields (unknown field 30115, no field 12390) pass through.
  TVDBFindRecordCacheItem* GetCacheItem(TVDBCursor* cursor, const String& keyFields, bool caseInsensitive,
                                        bool partialKey);
  // An item that is not the cache's own is ignored.
  void PutCacheItem(TVDBFindRecordCacheItem* item);
  // Frees every item, or only those nobody holds.
  void Clear(bool clearAll);
  int32_t GetCount();
  TVDBTableData* GetTableData() const { return FTableData; }

 private:
  TVDBTableData* FTableData;
  std::recursive_mutex FSync;
  std::vector<std::unique_ptr<TVDBFindRecordCacheItem>> FItems;
};

}  // namespace vdb
