// TVDBRecordFinder: one search of TVDBTableData::FindRecord for one cursor. It collects the search's
// conditions (a key condition, a search expression, the cursor's filter expressions and its range),
// moves the comparisons that an index can answer out of the expressions into key conditions, merges
// the key conditions of each index, chooses the index range to scan (or none) and walks either the
// table in the cursor's order or the chosen range in one of three ways:
//
// - in the cursor's own order when the range is on the cursor's index;
// - in physical order (cursor without index): the whole range, keeping the match nearest to the
//   cursor's record by record id (or every match, sorted by id, into a record bitmap);
// - in the order of another index of the cursor: the whole range, nearness measured by positions in
//   the cursor's index.
//
// A record passes when it meets every condition the scan does not already enforce (key conditions
// through the index's comparison, expressions through their result; an empty expression holds), a
// NULL test for the first column of an index that a three-valued comparison was taken out for (such
// a comparison never holds for NULL, while the index orders NULL before every value), and then the
// cursor's filter callback. Records are read into a scratch buffer from the table's record-buffer
// cache; the dataset's cursor points at that buffer while the callback runs.
//
// The extracted comparisons go back to their expressions when the search ends, also when it raises;
// every expression condition is left bound to the cursor's current record buffer.
//
// Runs under the table object's locks (none of its own); one finder per search, one thread.
// Errors: EVDBException 10382 (start condition out of range), 10388 (key condition without index or
// key buffer), 20058 / 20059 (index of a condition not found while choosing the range), 11330
// (inconsistent order while sorting by index positions), 10386 / 10387 / 10415 (the cursor's record
// cannot be placed in its index), 11331 / 10432 (a matching record cannot be placed in the cursor's
// index), 11635 / 11636 (filter callback without dataset or dataset cursor).
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"

namespace vdb {

class TVDBTableData;
class TVDBCursor;
class TVDBExpression;
class TVDBIndex;
class TVDBRecordBitmap;

class TVDBRecordFinder {
 public:
  TVDBRecordFinder(TVDBTableData& table, TVDBCursor* cursor, bool restart, bool goForward,
                   TVDBRecordBitmap* recordBitmap, bool stopAtFirstFoundRecord);
  // Gives back extracted comparisons that are still out (errors then are dropped).
  ~TVDBRecordFinder();
  TVDBRecordFinder(const TVDBRecordFinder&) = delete;
  TVDBRecordFinder& operator=(const TVDBRecordFinder&) = delete;

  // Every step below in order; the answer of FindRecord.
  bool Find(TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition, TVDBRecordID* resultRecordID);

  // ---- The steps ----
  // The key condition, the search expression, the filter and SQL filter expressions, the range start
  // and end (as key conditions on the cursor's index). A key field count outside 1 .. the index's
  // columns means every column.
  void CollectScanConditions(TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition);
  // Moves index-usable comparisons out of the expressions into key conditions.
  void ExtractConditions();
  // Merges the key conditions; false when the conditions can never all hold.
  bool OptimizeConditions();
  // Start and End: positions in the condition array of the range's bounds (-1: none).
  void ChooseScanBounds(int32_t& start, int32_t& end);
  // Walks as the bounds say; true when a record was found (never with a bitmap).
  bool ScanRecords(int32_t start, int32_t end, TVDBRecordID* resultRecordID);
  // Gives the extracted comparisons back to their expressions.
  void ReturnConditions();

  TVDBScanSearchConditionArray& GetConditions() { return FConditions; }

 private:
  // The open index of a condition's index id; missingCode when the table has no such index.
  TVDBIndex* IndexOf(int32_t indexID, int32_t missingCode);
  bool IsUniqueKeyIndex(int32_t indexID);
  bool FindEqualityCondition(int32_t& start);
  bool ChooseCheapestIndexRange(int32_t& start, int32_t& end);
  bool FindFirstIndexCondition(int32_t& start);

  // Which conditions the scan between start and end enforces by itself.
  void MarkEnforcedBounds(int32_t start, int32_t end);
  bool HasResidualConditions() const;
  bool IsRecordMatchingConditions(void* recordBuffer);
  bool IsKeyConditionMet(int32_t position, const void* recordBuffer);
  bool PassesFilterCallback(void* recordBuffer);
  void BindExpressions(void* buffer);

  // Reads a record by id into the buffer (record manager, grmCurrent); its result.
  TVDBGetRecordResult ReadRecord(const TVDBRecordID& recordID, void* buffer);
  bool ScanTable(TVDBRecordID* resultRecordID);
  bool ScanIndexInCursorOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID);
  bool ScanIndexInPhysicalOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID);
  bool ScanIndexInOtherIndexOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID);
  // Calls visit(record id) for each entry of the range of the start condition's index, in order.
  template <typename Visit>
  void WalkIndexRange(int32_t start, int32_t end, void* buffer, Visit&& visit);

  TVDBTableData& FTable;
  TVDBCursor* FCursor;  // not owned
  int32_t FSessionID;
  bool FRestart;
  bool FGoForward;
  TVDBRecordBitmap* FRecordBitmap;  // not owned
  bool FStopAtFirstFoundRecord;

  bool FNothingToFind = false;

  TVDBScanSearchConditionArray FConditions;
  // The expressions of the search, bound to the scan's buffer while it runs.
  std::vector<TVDBExpression*> FExpressions;
  TVDBList FExtracted;  // TVDBExtractedConditionInfo records while comparisons are out
  bool FConditionsOut = false;
  bool FFinished = false;
  // Per condition after optimising: its index (nullptr for expressions) and whether the scan
  // enforces it.
  std::vector<TVDBIndex*> FIndexes;
  std::vector<bool> FEnforced;
  // Index ids whose first column must not be NULL (a three-valued comparison was taken out for it),
  // and the field numbers of those columns.
  std::vector<int32_t> FNotNullIndexes;
  std::vector<int32_t> FNotNullFields;
  int32_t FBufferSize = 0;
};

}  // namespace vdb
