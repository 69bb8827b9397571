/*
 * Finds the records that satisfy a cursor's filters, range and search conditions, either the next
 * one from the cursor or all of them into a record bitmap. Find gathers the conditions, moves
 * index-usable comparisons out of the expressions, simplifies the set, picks one or two key
 * conditions as scan bounds and runs a scan. Four scans exist: a plain table walk, and index walks
 * for a cursor without an index, on the same index or on another one. They share the condition
 * list and the flags telling which conditions the bounds already guarantee. The expressions are
 * changed while a search runs, so the conditions must be put back afterwards, also when an error
 * is thrown.
 */
#include "dbengine/table/finding/VDBRecordFinder.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBQuickSort.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/sql/expr/VDBExprNodeComparison.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/finding/VDBScanConditions.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordBufferCache.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"

namespace vdb {

namespace {

constexpr int32_t kMsgPointerIsNil = 63987;
constexpr int32_t kMsgInvalidConditionNumber = 64114;
constexpr int32_t kMsgCannotFindRecordPosition = 64115;
constexpr int32_t kMsgInvalidScanCondition = 64116;
constexpr int32_t kMsgSortingError = 64277;

// A scratch record buffer: from the table's record-buffer cache when its buffers are large enough,
// else one of its own. Given back when the scan ends.
class TScratchRecordBuffer {
 public:
  // FCache is set only when the buffer came from the cache, and the destructor relies on that to
  // decide whether to give it back. A private buffer starts zeroed; nothing here clears a cached
  // one, so its content counts only after a record has been read into it.
  TScratchRecordBuffer(TVDBTableData& table, int32_t size) {
    TVDBRecordBufferCache* cache = table.GetRecordBufferCache();
    if (cache != nullptr && cache->GetBufferSize() >= size) {
      FCache = cache;
      FBuffer = cache->GetBuffer();
    } else {
      FOwn.assign(static_cast<size_t>(size), 0);
      FBuffer = FOwn.data();
    }
  }
  ~TScratchRecordBuffer() {
    if (FCache != nullptr) FCache->FreeBuffer(FBuffer);
  }
  TScratchRecordBuffer(const TScratchRecordBuffer&) = delete;
  TScratchRecordBuffer& operator=(const TScratchRecordBuffer&) = delete;
  void* Get() const { return FBuffer; }

 private:
  TVDBRecordBufferCache* FCache = nullptr;
  std::vector<uint8_t> FOwn;
  void* FBuffer = nullptr;
};

// The search state of one index scan.
class TSearchInfo {
 public:
  // The state is created and freed through the same index, so the index must stay open for as long
  // as this object lives.
  explicit TSearchInfo(TVDBIndex* index) : FIndex(index), FInfo(index->CreateSearchInfo()) {}
  ~TSearchInfo() { FIndex->FreeSearchInfo(FInfo); }
  TSearchInfo(const TSearchInfo&) = delete;
  TSearchInfo& operator=(const TSearchInfo&) = delete;
  void* Get() const { return FInfo; }

 private:
  TVDBIndex* FIndex;
  void* FInfo;
};

// Index positions made during one scan, freed when it ends.
class TIndexPositions {
 public:
  explicit TIndexPositions(TVDBIndex* index) : FIndex(index) {}
  ~TIndexPositions() {
    for (void*& p : FPositions) {
      try {
        FIndex->FreeIndexPosition(p);
      } catch (...) {
        // Freeing a position has nothing the scan could act on.
      }
    }
  }
  TIndexPositions(const TIndexPositions&) = delete;
  TIndexPositions& operator=(const TIndexPositions&) = delete;
  void* Create() {
    // The slot is added before the position is made. If growing the vector throws, no position
    // exists yet that could be lost.
    FPositions.push_back(nullptr);
    FPositions.back() = FIndex->CreateIndexPosition();
    return FPositions.back();
  }

 private:
  TVDBIndex* FIndex;
  std::vector<void*> FPositions;
};

// The dataset cursor's buffer pointed at the record under test while the filter callback runs.
class TBufferSwap {
 public:
  // The old buffer pointer is put back by the destructor, so the cursor does not keep pointing at
  // a scratch buffer even when the callback throws.
  TBufferSwap(TVDBCursor* cursor, void* buffer) : FCursor(cursor), FSaved(cursor->GetCurrentRecordBuffer()) {
    cursor->SetCurrentRecordBuffer(buffer);
  }
  ~TBufferSwap() { FCursor->SetCurrentRecordBuffer(FSaved); }
  TBufferSwap(const TBufferSwap&) = delete;
  TBufferSwap& operator=(const TBufferSwap&) = delete;

 private:
  TVDBCursor* FCursor;
  void* FSaved;
};

// An equality is neither a lower nor an upper bound here; MarkEnforcedBounds depends on that.
bool IsLowerBound(TVDBSearchCondition c) { return c == scGreater || c == scGreaterEqual; }
bool IsUpperBound(TVDBSearchCondition c) { return c == scLower || c == scLowerEqual; }

// Whether an index range of est records is too large for the threshold (the records a walk would
// visit instead): a range costs about as much per record as the walk.
bool RangeTooLarge(int64_t est, int64_t threshold) { return est > threshold; }

// The cast is unchecked: every Expression stored in a condition that reaches the finder has to be
// a TVDBExpression.
TVDBExpression* AsExpression(TVDBExpressionServices* services) { return static_cast<TVDBExpression*>(services); }

// Whether the extracted comparison is still inside its expression (its removal did not happen yet).
bool StillInExpression(const TVDBExtractedConditionInfo& info) {
  auto* expression = dynamic_cast<TVDBExpression*>(info.Expression);
  if (expression == nullptr || info.Node == nullptr) return false;
  const TVDBExprNode* root = expression->GetRootExprNode();
  const auto* node = static_cast<const TVDBExprNode*>(info.Node);
  // The comparison may be the whole expression, so the root itself is tested before its children
  // are searched.
  return root != nullptr && (root == node || root->IndexOfChild(node) >= 0);
}

}  // namespace

TVDBRecordFinder::TVDBRecordFinder(TVDBTableData& table, TVDBCursor* cursor, bool restart, bool goForward,
                                   TVDBRecordBitmap* recordBitmap, bool stopAtFirstFoundRecord)
    : FTable(table),
      FCursor(cursor),
      FSessionID(cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : 0),
      FRestart(restart),
      FGoForward(goForward),
      FRecordBitmap(recordBitmap),
      FStopAtFirstFoundRecord(stopAtFirstFoundRecord) {
  // A cursor before the first record moving forward (after the last moving back) starts at the
  // first (last) record; moving the other way there is nothing to find.
  if (!FRestart && (cursor->FirstPosition || cursor->LastPosition)) {
    // A cursor after the last record that moves back restarts from the end; the same cursor moving
    // forward makes Find return false at once.
    if ((cursor->FirstPosition && goForward) || (cursor->LastPosition && !goForward))
      FRestart = true;
    else
      FNothingToFind = true;
  }
  TVDBBaseRecordManager* records = table.GetRecordManager();
  // The size is at least 1, even without a record manager, so a scratch buffer has a real address.
  FBufferSize = std::max<int32_t>(1, records != nullptr ? records->GetRecordBufferSize() : 0);
  // The filter callback reads the record through the dataset's own cursor, whose records may be
  // larger than the table's. The buffer must be big enough for both.
  if (cursor->FilterRecord && cursor->Dataset != nullptr && cursor->Dataset->GetHandle() != nullptr)
    FBufferSize = std::max(FBufferSize, cursor->Dataset->GetHandle()->GetRecordBufferSize());
}

// Covers a Find that ended in an exception: extracted comparisons still go back into their
// expressions. After a normal Find the call does nothing.
TVDBRecordFinder::~TVDBRecordFinder() {
  try {
    ReturnConditions();
  } catch (...) {
    // Already failing: the first error is the one reported.
  }
}

// Returns true only when a single record was found and stopped the search. With a bitmap the
// matches are delivered there and the result is false. ReturnConditions works once per object, so
// a finder serves one Find.
bool TVDBRecordFinder::Find(TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition,
                            TVDBRecordID* resultRecordID) {
  if (FNothingToFind) return false;
  CollectScanConditions(searchExpression, keyCondition);
  ExtractConditions();
  bool found = false;
  // A false result means that the conditions contradict each other; the scan is skipped, but the
  // conditions are still returned below.
  if (OptimizeConditions()) {
    int32_t start = -1;
    int32_t end = -1;
    ChooseScanBounds(start, end);
    found = ScanRecords(start, end, resultRecordID);
  }
  ReturnConditions();
  return found;
}

// ---- Conditions --------------------------------------------------------------------------------

void TVDBRecordFinder::CollectScanConditions(TVDBExpression* searchExpression, TVDBScanSearchCondition* keyCondition) {
  auto addExpression = [this](TVDBExpression* expression) {
    FConditions.AddExpression(expression);
    // Remembered so that ReturnConditions can point the expression back at the cursor's buffer
    // after the scan.
    FExpressions.push_back(expression);
  };
  // The condition is taken by value because its field count may be corrected without touching the
  // caller's copy.
  auto addKey = [this](TVDBScanSearchCondition condition) {
    if (condition.Expression != nullptr) {
      FConditions.AddCondition(condition);
      FExpressions.push_back(AsExpression(condition.Expression));
      return;
    }
    // A condition without an expression must name an index and carry a key buffer, since nothing
    // else could be compared.
    if (condition.IndexID == -1 || condition.KeyRecordBuffer == nullptr)
      RaiseVDBError(10388, kMsgInvalidScanCondition, {condition.IndexID, FConditions.GetCount()});
    TVDBBaseIndexManager* indexes = FTable.GetIndexManager();
    const auto* def = indexes != nullptr
                          ? static_cast<const TVDBIndexDef*>(indexes->GetIndexDefs().GetDefByObjectId(condition.IndexID))
                          : nullptr;
    // A field count outside the index's columns means the whole key. On a three-column index 0 or
    // 5 becomes 3, while 2 stays and compares only the first two columns.
    if (def != nullptr && (condition.KeyFieldCount < 1 || condition.KeyFieldCount > def->GetColumnCount()))
      condition.KeyFieldCount = def->GetColumnCount();
    FConditions.AddCondition(condition);
  };
  if (keyCondition != nullptr) addKey(*keyCondition);
  if (searchExpression != nullptr) addExpression(searchExpression);
  if (FCursor->GetFilterExpression() != nullptr) addExpression(FCursor->GetFilterExpression());
  if (FCursor->GetSQLFilterExpression() != nullptr) addExpression(FCursor->GetSQLFilterExpression());
  // Either end of the range may be missing. When both are set they become two conditions on the
  // same index, which ChooseCheapestIndexRange can later use as a pair.
  if (FCursor->IsRangeApplied()) {
    TVDBScanSearchCondition range;
    range.IndexID = FCursor->GetIndexID();
    if (FCursor->GetRangeStartBuffer() != nullptr) {
      range.Condition = FCursor->GetRangeStartExclusive() ? scGreater : scGreaterEqual;
      range.KeyRecordBuffer = FCursor->GetRangeStartBuffer();
      range.KeyFieldCount = FCursor->GetRangeStartKeyFieldCount();
      addKey(range);
    }
    if (FCursor->GetRangeEndBuffer() != nullptr) {
      range.Condition = FCursor->GetRangeEndExclusive() ? scLower : scLowerEqual;
      range.KeyRecordBuffer = FCursor->GetRangeEndBuffer();
      range.KeyFieldCount = FCursor->GetRangeEndKeyFieldCount();
      addKey(range);
    }
  }
}

void TVDBRecordFinder::ExtractConditions() {
  TVDBBaseIndexManager* indexes = FTable.GetIndexManager();
  if (indexes == nullptr) return;
  // Set before the extraction starts, so that comparisons already cut out are put back even when
  // it fails half way.
  FConditionsOut = true;
  try {
    FConditions.ExtractConditionsFromExpressions(&indexes->GetIndexDefs(), FExtracted);
  } catch (...) {
    // Comparisons recorded but not yet cut out of their expression stay where they are.
    for (int32_t i = FExtracted.GetCount() - 1; i >= 0; --i) {
      // Walking backwards keeps the remaining positions valid when an entry is deleted.
      auto* info = static_cast<TVDBExtractedConditionInfo*>(FExtracted.GetItem(i));
      if (info == nullptr || !StillInExpression(*info)) continue;
      // This comparison never left its expression, so its entry must not reach
      // ReturnConditionsToExpressions. The key block and the entry itself are released here
      // instead.
      if (info->Block != nullptr) EngineMemoryManager->FreeAndNilMem(info->Block);
      FExtracted.Delete(i);
      delete info;
    }
    throw;
  }
  // A comparison under three-valued logic never holds for NULL; its key condition would (NULL
  // sorts first), so the index's first column is required not NULL.
  for (int32_t i = 0; i < FExtracted.GetCount(); ++i) {
    auto* info = static_cast<TVDBExtractedConditionInfo*>(FExtracted.GetItem(i));
    auto* comparison = dynamic_cast<TVDBExprNodeComparison*>(static_cast<TVDBExprNode*>(info->Node));
    if (comparison == nullptr || !comparison->GetTrueFalseNullLogic()) continue;
    for (const auto& c : FConditions.Items) {
      // The key condition made from this comparison is recognised by sharing its key block, not by
      // its values.
      if (c->Expression != nullptr || c->KeyRecordBuffer != info->Block) continue;
      // Several comparisons can use the same index; one NULL test for its first column is enough.
      if (std::find(FNotNullIndexes.begin(), FNotNullIndexes.end(), c->IndexID) != FNotNullIndexes.end()) break;
      const auto* def = static_cast<const TVDBIndexDef*>(indexes->GetIndexDefs().GetDefByObjectId(c->IndexID));
      TVDBBaseFieldManager* fields = FTable.GetFieldManager();
      if (def == nullptr || def->GetColumnCount() < 1 || fields == nullptr) break;
      const int32_t fieldNo = fields->GetFieldDefs().GetDefNumberByName(def->GetIndexColumn(0)->GetFieldName());
      if (fieldNo < 0) break;
      // The two lists grow together, so equal positions belong to the same index and field.
      FNotNullIndexes.push_back(c->IndexID);
      FNotNullFields.push_back(fieldNo);
      break;
    }
  }
}

bool TVDBRecordFinder::OptimizeConditions() {
  bool empty = false;
  // The first callback orders two key buffers by their index over the given number of columns. The
  // second reports an expression that cannot hold for any record; an empty expression is not
  // asked, since it restricts nothing.
  OptimizeScanConditions(
      FConditions,
      [this](int32_t indexID, const void* a, const void* b, int32_t count) {
        return IndexOf(indexID, 20059)->CompareRecordBuffersByIndex(a, b, count);
      },
      [](TVDBExpressionServices* services) {
        TVDBExpression* e = AsExpression(services);
        return e != nullptr && !e->IsEmpty() && e->IsIncompatible();
      },
      empty);
  return !empty;
}

void TVDBRecordFinder::ReturnConditions() {
  if (FFinished) return;
  // Set before the work, so a throw below does not make the destructor repeat a half-done return.
  FFinished = true;
  if (FConditionsOut) {
    FConditionsOut = false;
    FConditions.ReturnConditionsToExpressions(FExtracted);
  }
  // During the scan the expressions read from a scratch buffer that is gone by now. They must look
  // at the cursor's current record again before anyone evaluates them.
  for (TVDBExpression* e : FExpressions) e->AssignCursorBuffer(FCursor->GetCurrentRecordBuffer());
}

TVDBIndex* TVDBRecordFinder::IndexOf(int32_t indexID, int32_t missingCode) {
  TVDBBaseIndexManager* indexes = FTable.GetIndexManager();
  // The definition is checked before the index is opened; the caller's code tells which step met
  // the missing index.
  if (indexes == nullptr || indexes->GetIndexDefs().GetDefByObjectId(indexID) == nullptr)
    RaiseVDBError(missingCode, kMsgPointerIsNil);
  return indexes->OpenIndex(indexID);
}

// ---- Scan bounds -------------------------------------------------------------------------------

bool TVDBRecordFinder::IsUniqueKeyIndex(int32_t indexID) {
  TVDBBaseIndexManager* indexes = FTable.GetIndexManager();
  const auto* def = indexes != nullptr
                        ? static_cast<const TVDBIndexDef*>(indexes->GetIndexDefs().GetDefByObjectId(indexID))
                        : nullptr;
  if (def == nullptr) RaiseVDBError(20059, kMsgPointerIsNil);
  // Uniqueness is taken from the definition first. Failing that, an index whose first column is an
  // auto-increment field is treated as unique too.
  if (def->GetUnique() || def->GetPrimary()) return true;
  TVDBBaseFieldManager* fields = FTable.GetFieldManager();
  if (def->GetColumnCount() < 1 || fields == nullptr) return false;
  const TVDBFieldDef* field = fields->GetFieldDefs().GetFieldDefByName(def->GetIndexColumn(0)->GetFieldName());
  return field != nullptr && IsAutoIncAdvancedFieldType(field->GetAdvancedFieldType());
}

// Expects start to be -1 on entry and leaves end alone, so a hit here means a scan bounded by one
// condition. The first equality on a unique index wins, as it should match very few entries.
bool TVDBRecordFinder::FindEqualityCondition(int32_t& start) {
  int32_t equalities = 0;
  int32_t lastEquality = -1;
  int32_t keys = 0;
  int32_t lastKey = -1;
  for (int32_t i = 0; i < FConditions.GetCount(); ++i) {
    const TVDBScanSearchCondition* c = FConditions.GetItem(i);
    if (c->Expression != nullptr) continue;
    ++keys;
    lastKey = i;
    if (c->Condition != scEqual) continue;
    ++equalities;
    lastEquality = i;
    if (start < 0 && IsUniqueKeyIndex(c->IndexID)) start = i;
  }
  // Without a unique index a lone equality is taken. Two or more equalities are left for the
  // estimates in ChooseCheapestIndexRange to compare.
  if (start < 0 && equalities == 1) start = lastEquality;
  // A single key condition on the cursor's own index needs no estimate: walking that index already
  // yields the cursor's order.
  if (start < 0 && keys == 1 && FConditions.GetItem(lastKey)->IndexID == FCursor->GetIndexID()) start = lastKey;
  return start >= 0;
}

bool TVDBRecordFinder::ChooseCheapestIndexRange(int32_t& start, int32_t& end) {
  const int64_t tableCount = FTable.InternalGetRecordCount();
  // Starting from the table's size means that only a range estimated strictly smaller than the
  // whole table can be chosen.
  int64_t best = tableCount;
  const int32_t n = FConditions.GetCount();
  for (int32_t i = 0; i < n;) {
    TVDBScanSearchCondition* a = FConditions.GetItem(i);
    if (a->Expression != nullptr) {
      ++i;
      continue;
    }
    // Only direct neighbours on the same index are joined into one range, so the two bounds must
    // stand next to each other in the list.
    int32_t second = -1;
    if (i + 1 < n) {
      const TVDBScanSearchCondition* b = FConditions.GetItem(i + 1);
      if (b->Expression == nullptr && b->IndexID == a->IndexID) second = i + 1;
    }
    TVDBIndex* index = IndexOf(a->IndexID, 20058);
    const int64_t estimate =
        index->GetApproxRangeRecordCount(FSessionID, tableCount, a, second >= 0 ? FConditions.GetItem(second) : a);
    if (estimate < best) {
      best = estimate;
      start = i;
      end = second;
    }
    // Steps past both halves of a pair, so the second is not estimated again by itself.
    i = second >= 0 ? second + 1 : i + 1;
  }
  if (start < 0) return false;
  int64_t threshold = tableCount;
  // With an index applied, the threshold stays at the table's size, which the best range is
  // already below.
  if (!FCursor->IsIndexApplied()) {
    int64_t remaining = tableCount;
    if (!FRestart) {
      TVDBBaseRecordManager* records = FTable.GetRecordManager();
      remaining -= records != nullptr ? records->GetApproximateRecNo(FCursor->CurrentRecordID, FSessionID) : 0;
    }
    // A fifth of the remaining records is the limit. With 1000 records and a cursor near record
    // 400, 600 remain and the limit is 120: an estimate of 120 is accepted, 121 is not. On a
    // restart the limit is 200.
    threshold = remaining / 5;
  }
  if (RangeTooLarge(best, threshold)) {
    // Both positions are reset so that the caller's next fallback starts from a clean choice.
    start = end = -1;
    return false;
  }
  return true;
}

bool TVDBRecordFinder::FindFirstIndexCondition(int32_t& start) {
  for (int32_t i = 0; i < FConditions.GetCount(); ++i)
    if (FConditions.GetItem(i)->Expression == nullptr) {
      start = i;
      return true;
    }
  return false;
}

void TVDBRecordFinder::ChooseScanBounds(int32_t& start, int32_t& end) {
  start = end = -1;
  // The choices are tried in order and stop at the first success. The last one takes the first key
  // condition whatever its size, so start stays -1 only when every condition is an expression.
  if (!FindEqualityCondition(start) && !ChooseCheapestIndexRange(start, end)) FindFirstIndexCondition(start);
  if (start >= 0 && end >= 0) {
    TVDBScanSearchCondition* s = FConditions.GetItem(start);
    const int32_t c = IndexOf(s->IndexID, 20059)->CompareConditions(s, FConditions.GetItem(end));
    // The scan must begin at the end it meets first. Moving forward with <= 20 listed before >=
    // 10, the two are swapped so that the walk starts at 10; moving back it starts at 20.
    if (FGoForward ? c > 0 : c < 0) std::swap(start, end);
  }
}

// ---- Record tests ------------------------------------------------------------------------------

void TVDBRecordFinder::MarkEnforcedBounds(int32_t start, int32_t end) {
  // One flag per condition, at the same position. A table scan leaves all of them false, so it
  // tests every condition on each record.
  FEnforced.assign(static_cast<size_t>(FConditions.GetCount()), false);
  if (start < 0) return;
  if (end < 0) {
    // One condition's entries are one stretch of the index: the range is exactly that stretch.
    FEnforced[static_cast<size_t>(start)] = FConditions.GetItem(start)->Condition != scNone;
    return;
  }
  // The range runs from the first entry of the low side's condition to the last of the high side's.
  // That bounds the low side's condition only when it is a lower bound, and the high side's only
  // when it is an upper bound (an equality or a bound of the other direction reaches past it).
  const int32_t low = FGoForward ? start : end;
  const int32_t high = FGoForward ? end : start;
  // With >= 10 and <= 20 both conditions are marked. With >= 10 as the low side and = 15 as the
  // high side only the first is, so the equality is still tested on each record.
  FEnforced[static_cast<size_t>(low)] = IsLowerBound(FConditions.GetItem(low)->Condition);
  FEnforced[static_cast<size_t>(high)] = IsUpperBound(FConditions.GetItem(high)->Condition);
}

// Needs the flags from MarkEnforcedBounds. When it returns false, an index scan can accept ids
// without testing the records; the callback and the NULL tests live outside the condition list and
// are checked first.
bool TVDBRecordFinder::HasResidualConditions() const {
  if (FCursor->FilterRecord || !FNotNullFields.empty()) return true;
  for (int32_t i = 0; i < FConditions.GetCount(); ++i) {
    if (FEnforced[static_cast<size_t>(i)]) continue;
    const TVDBScanSearchCondition* c = FConditions.Items[static_cast<size_t>(i)].get();
    if (c->Expression == nullptr || !AsExpression(c->Expression)->IsEmpty()) return true;
  }
  return false;
}

bool TVDBRecordFinder::IsKeyConditionMet(int32_t position, const void* recordBuffer) {
  const TVDBScanSearchCondition* k = FConditions.Items[static_cast<size_t>(position)].get();
  // The opened index is kept in the slot for later records. IsRecordMatchingConditions sizes the
  // list beforehand, so call this only from there.
  TVDBIndex*& index = FIndexes[static_cast<size_t>(position)];
  if (index == nullptr) index = IndexOf(k->IndexID, 20059);
  // Only the first KeyFieldCount columns take part, so a partial key matches every record that
  // shares those columns.
  return IsSearchConditionMet(k->Condition,
                              index->CompareRecordBuffersByIndex(recordBuffer, k->KeyRecordBuffer, k->KeyFieldCount));
}

bool TVDBRecordFinder::PassesFilterCallback(void* recordBuffer) {
  if (!FCursor->FilterRecord) return true;
  if (FCursor->Dataset == nullptr) RaiseVDBError(11635, kMsgTblNilPointer);
  TVDBCursor* handle = FCursor->Dataset->GetHandle();
  if (handle == nullptr) RaiseVDBError(11636, kMsgTblNilPointer);
  // The callback sees the tested record as the dataset's current one, and only for the length of
  // this call.
  TBufferSwap swap(handle, recordBuffer);
  return FCursor->FilterRecord();
}

bool TVDBRecordFinder::IsRecordMatchingConditions(void* recordBuffer) {
  // Sized at the first record, when the condition list is final; positions match those of
  // FConditions.
  if (FIndexes.size() != FConditions.Items.size()) FIndexes.assign(FConditions.Items.size(), nullptr);
  for (int32_t i = 0; i < FConditions.GetCount(); ++i) {
    if (FEnforced[static_cast<size_t>(i)]) continue;
    const TVDBScanSearchCondition* c = FConditions.Items[static_cast<size_t>(i)].get();
    if (c->Expression != nullptr) {
      TVDBExpression* e = AsExpression(c->Expression);
      // The result is computed from the buffer set by BindExpressions, not from the argument, so
      // both must be the same buffer.
      if (!e->IsEmpty() && !e->GetResult()) return false;
    } else if (!IsKeyConditionMet(i, recordBuffer)) {
      return false;
    }
  }
  for (int32_t fieldNo : FNotNullFields)
    if (IsNullBitSet(static_cast<const uint8_t*>(recordBuffer), fieldNo)) return false;
  // The callback runs last, so it is called only for records that passed all other tests.
  return PassesFilterCallback(recordBuffer);
}

// One call per scan is enough, because each record is read into the same buffer.
void TVDBRecordFinder::BindExpressions(void* buffer) {
  for (const auto& c : FConditions.Items)
    if (c->Expression != nullptr) AsExpression(c->Expression)->AssignCursorBuffer(buffer);
}

// ---- Scans -------------------------------------------------------------------------------------

TVDBGetRecordResult TVDBRecordFinder::ReadRecord(const TVDBRecordID& recordID, void* buffer) {
  TVDBNavigationInfo read;
  read.GetRecordMode = grmCurrent;
  // Without an index the record is fetched by its id alone, so the cursor's order plays no part.
  read.IndexID = -1;
  read.RecordID = recordID;
  read.RecordBuffer = buffer;
  FTable.FetchRecord(FSessionID, read);
  return read.GetRecordResult;
}

bool TVDBRecordFinder::ScanRecords(int32_t start, int32_t end, TVDBRecordID* resultRecordID) {
  MarkEnforcedBounds(start, end);
  if (start == -1) return ScanTable(resultRecordID);
  // Guards the index scans, which use start as a position in the condition list without checking
  // it.
  if (start < 0 || start >= FConditions.GetCount())
    RaiseVDBError(10382, kMsgInvalidConditionNumber, {start, FConditions.GetCount()});
  const int32_t cursorIndexID = FCursor->GetIndexID();
  // The result must follow the cursor's order. Without a cursor index that is the record id order;
  // with the scanned index it is the walk itself; with another index each match needs its position
  // there.
  if (cursorIndexID == -1) return ScanIndexInPhysicalOrder(start, end, resultRecordID);
  if (cursorIndexID == FConditions.GetItem(start)->IndexID) return ScanIndexInCursorOrder(start, end, resultRecordID);
  return ScanIndexInOtherIndexOrder(start, end, resultRecordID);
}

bool TVDBRecordFinder::ScanTable(TVDBRecordID* resultRecordID) {
  if (FRecordBitmap != nullptr && FConditions.GetCount() == 0 && !FCursor->FilterRecord) {
    // Nothing restricts the records: a disk table's bitmap counts every record as visible.
    if (!FTable.GetInMemory() && !FTable.GetTemporary()) FRecordBitmap->SetDistinct(true);
    return false;
  }
  TScratchRecordBuffer buffer(FTable, FBufferSize);
  BindExpressions(buffer.Get());
  TVDBNavigationInfo nav;
  // nav is kept across the passes, so a fetch continues from the record the previous one left in
  // it.
  nav.GetRecordMode = FGoForward ? grmNext : grmPrior;
  nav.IndexID = FCursor->GetIndexID();
  nav.RecordID = FCursor->CurrentRecordID;
  nav.RecordBuffer = buffer.Get();
  if (FRestart) {
    nav.FirstPosition = FGoForward;
    nav.LastPosition = !FGoForward;
  }
  for (;;) {
    FTable.FetchRecord(FSessionID, nav);
    // Any result other than grrOK ends the scan, an error as well as the end of the table.
    if (nav.GetRecordResult != grrOK) return false;
    if (!IsRecordMatchingConditions(buffer.Get())) continue;
    if (FRecordBitmap != nullptr) {
      // The match is recorded and the walk goes on, so with a bitmap this scan runs to the end of
      // the table.
      FRecordBitmap->ShowRecord(nav.RecordID);
      continue;
    }
    if (resultRecordID != nullptr) *resultRecordID = nav.RecordID;
    return true;
  }
}

template <typename Visit>
void TVDBRecordFinder::WalkIndexRange(int32_t start, int32_t end, void* buffer, Visit&& visit) {
  TVDBIndex* index = IndexOf(FConditions.GetItem(start)->IndexID, 20059);
  TVDBScanSearchCondition* s = FConditions.GetItem(start);
  TVDBScanSearchCondition* e = end >= 0 ? FConditions.GetItem(end) : nullptr;
  TSearchInfo search(index);
  TVDBRecordID id = FCursor->CurrentRecordID;
  // The walk begins at the edge of the range even when the cursor stands in the middle. Visitors
  // that look for the next record must skip the ones before the cursor themselves.
  bool restart = true;
  while (index->FindRecord(FSessionID, restart, FGoForward, s, e, buffer, id, search.Get())) {
    restart = false;
    // The visitor returns false to stop and true to go on, also for a record it rejected.
    if (!visit(id)) return;
  }
}

// The index delivers entries in the cursor's own order, so the first match is already the right
// one and no candidates need comparing.
bool TVDBRecordFinder::ScanIndexInCursorOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID) {
  TVDBIndex* index = IndexOf(FConditions.GetItem(start)->IndexID, 20059);
  TVDBScanSearchCondition* s = FConditions.GetItem(start);
  TVDBScanSearchCondition* e = end >= 0 ? FConditions.GetItem(end) : nullptr;
  TScratchRecordBuffer buffer(FTable, FBufferSize);
  BindExpressions(buffer.Get());
  TVDBRecordID id = FCursor->CurrentRecordID;
  // The index continues from the cursor's record, found by its key.
  if (!FRestart && ReadRecord(id, buffer.Get()) != grrOK) return false;
  // When the bounds guarantee everything, the loop below accepts ids from the index and skips
  // reading the records.
  const bool test = HasResidualConditions();
  TSearchInfo search(index);
  bool restart = FRestart;
  while (index->FindRecord(FSessionID, restart, FGoForward, s, e, buffer.Get(), id, search.Get())) {
    restart = false;
    if (test && (ReadRecord(id, buffer.Get()) != grrOK || !IsRecordMatchingConditions(buffer.Get()))) continue;
    if (FRecordBitmap != nullptr) {
      FRecordBitmap->ShowRecord(id);
      continue;
    }
    if (resultRecordID != nullptr) *resultRecordID = id;
    return true;
  }
  return false;
}

bool TVDBRecordFinder::ScanIndexInPhysicalOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID) {
  TScratchRecordBuffer buffer(FTable, FBufferSize);
  BindExpressions(buffer.Get());
  const bool test = HasResidualConditions();
  // Index order says nothing about record id order, so the nearest match is known only after the
  // whole range. That is not needed when a bitmap collects all matches or any one match will do.
  const bool nearest = FRecordBitmap == nullptr && !FStopAtFirstFoundRecord;
  const TVDBRecordID current = FCursor->CurrentRecordID;
  bool found = false;
  TVDBRecordID best{0, 0};
  // Whether a lies beyond b in the scan direction.
  auto beyond = [this](const TVDBRecordID& a, const TVDBRecordID& b) {
    const int32_t c = FTable.CompareRecordID(a, b);
    return FGoForward ? c > 0 : c < 0;
  };
  WalkIndexRange(start, end, buffer.Get(), [&](const TVDBRecordID& id) {
    // Ids are compared before the record is read, which saves the read for hopeless ones. Moving
    // forward from {2,0} over {5,0}, {1,0}, {3,0}: {5,0} is kept, {1,0} is skipped, and {3,0}
    // replaces {5,0} if both match.
    if (nearest && ((!FRestart && !beyond(id, current)) || (found && !beyond(best, id)))) return true;
    if (test && (ReadRecord(id, buffer.Get()) != grrOK || !IsRecordMatchingConditions(buffer.Get()))) return true;
    if (FRecordBitmap != nullptr) {
      FRecordBitmap->ShowRecord(id);
      return true;
    }
    best = id;
    found = true;
    // True keeps walking in search of a nearer record; otherwise the first match ends the walk.
    return nearest;
  });
  if (FRecordBitmap != nullptr) {
    if (!FCursor->GetRandomOrder()) {
      TVDBRecordIDArray& visible = FRecordBitmap->GetVisibleRecords();
      // The ids arrived in index order and are put into record id order here. The largest is then
      // the last item, from which MaxRecordID is set; a cursor in random order keeps the order of
      // arrival.
      visible.Sort();
      if (visible.ItemCount > 0) visible.MaxRecordID = visible.Items[static_cast<size_t>(visible.ItemCount - 1)];
    }
    return false;
  }
  if (found && resultRecordID != nullptr) *resultRecordID = best;
  return found;
}

bool TVDBRecordFinder::ScanIndexInOtherIndexOrder(int32_t start, int32_t end, TVDBRecordID* resultRecordID) {
  const int32_t cursorIndexID = FCursor->GetIndexID();
  TVDBIndex* cursorIndex = IndexOf(cursorIndexID, 20059);
  TScratchRecordBuffer buffer(FTable, FBufferSize);
  TIndexPositions positions(cursorIndex);
  auto positionError = [cursorIndexID](int32_t code, const TVDBRecordID& id) {
    RaiseVDBError(code, kMsgCannotFindRecordPosition,
                  {cursorIndexID, id.PageNo, static_cast<int32_t>(id.PageItemNo)});
  };
  void* currentPosition = nullptr;
  // To tell what lies after the cursor, its record's position in the cursor's index is needed.
  // Three failures have separate codes: 10387 when the record cannot be read, 10415 when another
  // record came back, 10386 when the index has no position for it.
  if (!FRestart) {
    const TVDBRecordID id = FCursor->CurrentRecordID;
    TVDBNavigationInfo read;
    read.GetRecordMode = grmCurrent;
    read.IndexID = -1;
    read.RecordID = id;
    read.RecordBuffer = buffer.Get();
    FTable.FetchRecord(FSessionID, read);
    if (read.GetRecordResult != grrOK) positionError(10387, id);
    if (read.RecordID.PageNo != id.PageNo || read.RecordID.PageItemNo != id.PageItemNo) positionError(10415, id);
    currentPosition = positions.Create();
    if (!cursorIndex->GetIndexPosition(FSessionID, id, buffer.Get(), currentPosition)) positionError(10386, id);
  }
  BindExpressions(buffer.Get());
  const bool test = HasResidualConditions();
  struct Kept {
    void* Position;
    TVDBRecordID ID;
  };
  std::vector<Kept> kept;
  // The bitmap may already hold ids; those of this scan start at this item.
  const int32_t shownBefore = FRecordBitmap != nullptr ? FRecordBitmap->GetVisibleRecords().ItemCount : 0;
  bool found = false;
  Kept best{nullptr, {0, 0}};
  // Whether position a lies beyond b in the scan direction.
  auto beyond = [&](void* a, void* b) {
    const int32_t c = cursorIndex->CompareRecordPositionsInIndex(a, b);
    return FGoForward ? c > 0 : c < 0;
  };
  WalkIndexRange(start, end, buffer.Get(), [&](const TVDBRecordID& id) {
    // Any match will do here, so no position in the cursor's index is worked out.
    if (FStopAtFirstFoundRecord && FRecordBitmap == nullptr) {
      if (test && (ReadRecord(id, buffer.Get()) != grrOK || !IsRecordMatchingConditions(buffer.Get()))) return true;
      best.ID = id;
      found = true;
      return false;
    }
    // Read even when no condition is left to test, because GetIndexPosition below is given the
    // record's content.
    if (ReadRecord(id, buffer.Get()) != grrOK) return true;
    if (test && !IsRecordMatchingConditions(buffer.Get())) return true;
    // The position stays valid until the scan returns, so best and kept can hold plain pointers.
    // The price is one position in memory for each match.
    void* position = positions.Create();
    if (!cursorIndex->GetIndexPosition(FSessionID, id, buffer.Get(), position))
      positionError(FRecordBitmap != nullptr ? 11331 : 10432, id);
    if (FRecordBitmap != nullptr) {
      FRecordBitmap->ShowRecord(id);
      kept.push_back({position, id});
      return true;
    }
    // Strictly beyond, so the cursor's own record is not found again. After a restart there is no
    // current position and every match is a candidate.
    if (currentPosition != nullptr && !beyond(position, currentPosition)) return true;
    // On equal positions the earlier match stays.
    if (found && !beyond(best.Position, position)) return true;
    best = {position, id};
    found = true;
    return true;
  });
  if (FRecordBitmap != nullptr) {
    // Random order leaves the ids as they arrived, and fewer than two need no sorting.
    if (!FCursor->GetRandomOrder() && kept.size() > 1) {
      const auto count = static_cast<int32_t>(kept.size());
      EngineQuickSort(
          kept, 0, count - 1,
          [cursorIndex](const Kept& a, const Kept& b) {
            return cursorIndex->CompareRecordPositionsInIndex(a.Position, b.Position);
          },
          [count](int32_t hi, int32_t lo, int32_t iHi, int32_t iLo) {
            RaiseVDBError(11330, kMsgSortingError, {hi, lo, iHi, iLo, count});
          });
      TVDBRecordIDArray& visible = FRecordBitmap->GetVisibleRecords();
      // The slots this scan filled are rewritten with the same ids in sorted order. With 2 ids
      // shown before and 3 kept, items 2 to 4 change. It relies on ShowRecord having appended
      // exactly one item per kept entry.
      for (int32_t i = 0; i < count; ++i) visible.Items[static_cast<size_t>(shownBefore + i)] = kept[static_cast<size_t>(i)].ID;
      // The ids now follow the cursor's index rather than their own values, so the array must not
      // be taken as ordered by id.
      visible.Sorted = false;
    }
    return false;
  }
  if (found && resultRecordID != nullptr) *resultRecordID = best.ID;
  return found;
}

}  // namespace vdb
