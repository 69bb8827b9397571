/*
 * Folds the key conditions of one index into fewer conditions that accept the same records, or
 * finds that they exclude one another. OptimizeScanConditions groups the conditions by index id
 * and offers each to MergeScanConditions, which compares the two keys over the shorter column
 * count and looks the pair up in GetMergeOutcome, a table without side effects. Merging works on
 * copies, and the caller's array is replaced at the very end, so a return on a contradiction
 * leaves it as it was.
 */
#include "dbengine/table/finding/VDBScanConditions.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace vdb {

namespace {

using O = TVDBMergeOutcome;

// An equality against a range on a longer key at c = 0: x = 5 and (x, y) < (5, 3) both hold for
// (5, 0), so neither says it all and they do not contradict.
bool EqualityShorterThanRange(int32_t equalityCount, int32_t rangeCount) { return equalityCount < rangeCount; }

}  // namespace

// c < 0 means that kept's key is the smaller one. Kept x < 5 with added x = 3 compares 5 with 3,
// so c = 1 and the answer is New, because x = 3 already implies x < 5. At c = 0 the keys agree
// over the shorter count alone, which is why many cells then look at the counts.
TVDBMergeOutcome GetMergeOutcome(TVDBSearchCondition kept, TVDBSearchCondition added, int32_t c, int32_t keptCount,
                                 int32_t addedCount) {
  const int32_t mn = std::min(keptCount, addedCount);
  const int32_t mx = std::max(keptCount, addedCount);
  switch (kept) {
    case scEqual:
      switch (added) {
        case scEqual: return c != 0 ? O::Empty : O::Hi;
        case scLower:
          if (c == 0 && EqualityShorterThanRange(keptCount, addedCount)) return O::Both;
          return c >= 0 ? O::Empty : O::Kept;
        case scGreater:
          if (c == 0 && EqualityShorterThanRange(keptCount, addedCount)) return O::Both;
          return c <= 0 ? O::Empty : O::Kept;
        // At c = 0 the equality covers the bound when its key is at least as long: (x, y) = (5, 3)
        // implies x <= 5. The other way round both stay, since x = 5 accepts (5, 4) while (x, y)
        // <= (5, 3) does not.
        case scLowerEqual:
          if (c > 0) return O::Empty;
          return c < 0 || keptCount == mx ? O::Kept : O::Both;
        case scGreaterEqual:
          if (c < 0) return O::Empty;
          return c > 0 || keptCount == mx ? O::Kept : O::Both;
        default: return O::Both;
      }
    case scLower:
      switch (added) {
        case scEqual:
          if (c == 0 && EqualityShorterThanRange(addedCount, keptCount)) return O::Both;
          return c <= 0 ? O::Empty : O::New;
        // Of two strict bounds with equal leading columns the shorter is tighter: x < 5 rejects
        // (5, 0), which (x, y) < (5, 3) accepts.
        case scLower: return c < 0 ? O::Kept : c == 0 ? O::Lo : O::New;
        case scGreater: return c <= 0 ? O::Empty : O::Both;
        case scLowerEqual: return c <= 0 ? O::Kept : O::New;
        // x < 5 contradicts (x, y) >= (5, 3), but (x, y) < (5, 3) and x >= 5 share (5, 0), so at c
        // = 0 the shorter key must be the strict one.
        case scGreaterEqual: return c < 0 || (c == 0 && keptCount == mn) ? O::Empty : O::Both;
        default: return O::Both;
      }
    case scGreater:
      switch (added) {
        case scEqual:
          if (c == 0 && EqualityShorterThanRange(addedCount, keptCount)) return O::Both;
          return c >= 0 ? O::Empty : O::New;
        case scLower: return c >= 0 ? O::Empty : O::Both;
        case scGreater: return c > 0 ? O::Kept : c == 0 ? O::Lo : O::New;
        case scLowerEqual: return c > 0 || (c == 0 && keptCount == mn) ? O::Empty : O::Both;
        case scGreaterEqual: return c >= 0 ? O::Kept : O::New;
        default: return O::Both;
      }
    case scLowerEqual:
      switch (added) {
        case scEqual:
          if (c < 0) return O::Empty;
          return c > 0 || addedCount == mx ? O::New : O::Both;
        case scLower: return c < 0 ? O::Kept : c > 0 ? O::New : O::Both;
        case scGreater: return c < 0 || (c == 0 && addedCount == mn) ? O::Empty : O::Both;
        // Of two inclusive bounds the longer is tighter: (x, y) <= (5, 3) rejects (5, 4), which x
        // <= 5 accepts.
        case scLowerEqual: return c < 0 ? O::Kept : c == 0 ? O::Hi : O::New;
        // Equal needs the same column count: x >= 5 with (x, y) <= (5, 3) still accepts (5, 0) to
        // (5, 3), which is no single key.
        case scGreaterEqual: return c < 0 ? O::Empty : c == 0 && mn == mx ? O::Equal : O::Both;
        default: return O::Both;
      }
    case scGreaterEqual:
      switch (added) {
        case scEqual:
          if (c > 0) return O::Empty;
          return c < 0 || addedCount == mx ? O::New : O::Both;
        case scLower: return c > 0 || (c == 0 && addedCount == mn) ? O::Empty : O::Both;
        case scGreater: return c > 0 ? O::Kept : O::New;
        case scLowerEqual: return c > 0 ? O::Empty : c == 0 && mn == mx ? O::Equal : O::Both;
        case scGreaterEqual: return c > 0 ? O::Kept : c == 0 ? O::Hi : O::New;
        default: return O::Both;
      }
    default: return O::Both;
  }
}

bool MergeScanConditions(TVDBScanSearchCondition& kept, const TVDBScanSearchCondition& added,
                         const TVDBKeyCompare& compare, bool& empty) {
  if (kept.Condition == scNone || added.Condition == scNone || kept.KeyRecordBuffer == nullptr ||
      added.KeyRecordBuffer == nullptr)
    return false;
  const int32_t mn = std::min(kept.KeyFieldCount, added.KeyFieldCount);
  const int32_t c = compare(kept.KeyRecordBuffer, added.KeyRecordBuffer, mn);
  // Takes over the address of added's key, not its bytes, so that buffer must live as long as
  // kept. IndexID is not copied: both conditions must be on the same index.
  auto takeAdded = [&] {
    kept.KeyRecordBuffer = added.KeyRecordBuffer;
    kept.KeyFieldCount = added.KeyFieldCount;
    kept.Condition = added.Condition;
  };
  switch (GetMergeOutcome(kept.Condition, added.Condition, c, kept.KeyFieldCount, added.KeyFieldCount)) {
    case O::Both: return false;
    case O::Empty: empty = true; return false;
    case O::Kept: return true;
    case O::New: takeAdded(); return true;
    case O::Lo:
      if (added.KeyFieldCount < kept.KeyFieldCount) takeAdded();
      return true;
    case O::Hi:
      if (added.KeyFieldCount > kept.KeyFieldCount) takeAdded();
      return true;
    // The two keys agree over the compared columns, so either serves and what changes is the
    // condition.
    case O::Equal:
      if (added.KeyFieldCount > kept.KeyFieldCount) takeAdded();
      kept.Condition = scEqual;
      return true;
  }
  return false;
}

void OptimizeScanConditions(TVDBScanSearchConditionArray& conditions, const TVDBIndexKeyCompare& compare,
                            const std::function<bool(TVDBExpressionServices*)>& isIncompatible, bool& empty) {
  empty = false;
  // One condition (a key look-up) has nothing to merge with or to drop: it stays as it is.
  if (conditions.Items.size() <= 1) {
    for (const auto& item : conditions.Items)
      if (item->Expression != nullptr && isIncompatible && isIncompatible(item->Expression)) empty = true;
    return;
  }
  std::vector<const TVDBScanSearchCondition*> expressions;
  std::vector<int32_t> indexes;  // distinct index ids of the key conditions, by first appearance
  for (const auto& item : conditions.Items) {
    if (item->Expression != nullptr) {
      expressions.push_back(item.get());
      if (isIncompatible && isIncompatible(item->Expression)) empty = true;
    } else if (std::find(indexes.begin(), indexes.end(), item->IndexID) == indexes.end()) {
      indexes.push_back(item->IndexID);
    }
  }
  if (empty) return;
  std::vector<TVDBScanSearchCondition> kept;
  for (int32_t indexID : indexes) {
    // Start of this index's part of kept; conditions of earlier indexes lie before it and are
    // ordered by other columns, so they must not be merged with these.
    const size_t first = kept.size();
    const TVDBKeyCompare byIndex = [&compare, indexID](const void* a, const void* b, int32_t n) {
      return compare(indexID, a, b, n);
    };
    // A condition is offered to the kept ones in turn until one absorbs it. With x > 1, x < 9, x >
    // 4 the first two both stay, then x > 4 replaces x > 1.
    for (const auto& item : conditions.Items) {
      if (item->Expression != nullptr || item->IndexID != indexID) continue;
      bool merged = false;
      for (size_t k = first; k < kept.size() && !merged && !empty; ++k)
        merged = MergeScanConditions(kept[k], *item, byIndex, empty);
      if (empty) return;
      if (!merged) kept.push_back(*item);
    }
  }
  // Duplicates: same index, condition, key field count and equal keys over that count.
  for (size_t i = 0; i < kept.size(); ++i)
    for (size_t j = kept.size(); j-- > i + 1;) {
      // A merge may rewrite a kept condition into the same one as a later entry, and the loop
      // above does not compare those two again. Position j runs down from the end, so erasing it
      // does not shift entries still to be visited.
      const TVDBScanSearchCondition& a = kept[i];
      const TVDBScanSearchCondition& b = kept[j];
      if (a.IndexID == b.IndexID && a.Condition != scNone && a.Condition == b.Condition &&
          a.KeyFieldCount == b.KeyFieldCount && a.KeyRecordBuffer != nullptr && b.KeyRecordBuffer != nullptr &&
          compare(a.IndexID, a.KeyRecordBuffer, b.KeyRecordBuffer, a.KeyFieldCount) == 0)
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(j));
    }
  // The new list is complete before the assignment, because the expression pointers refer to items
  // of the old list, which the assignment destroys.
  std::vector<std::unique_ptr<TVDBScanSearchCondition>> result;
  for (const auto& k : kept) result.push_back(std::make_unique<TVDBScanSearchCondition>(k));
  for (const auto* e : expressions) result.push_back(std::make_unique<TVDBScanSearchCondition>(*e));
  conditions.Items = std::move(result);
}

}  // namespace vdb
