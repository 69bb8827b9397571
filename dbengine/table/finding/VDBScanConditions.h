// The merge of two key conditions on one index into one (or the finding that they contradict),
// as the record finder does before it chooses its scan bounds.
//
// A key condition (TVDBScanSearchCondition without expression) holds for a record when
// c = compare(record, key, KeyFieldCount) is = 0 (scEqual), < 0 (scLower), > 0 (scGreater), <= 0
// (scLowerEqual) or >= 0 (scGreaterEqual); scNone never holds. compare orders two key buffers by
// their first count index fields.
#pragma once

#include <cstdint>
#include <functional>

#include "dbengine/core/VDBContainers.h"

namespace vdb {

// Whether a record that compares c with a key condition's key meets the condition.
inline bool IsSearchConditionMet(TVDBSearchCondition condition, int32_t c) {
  switch (condition) {
    case scEqual: return c == 0;
    case scLower: return c < 0;
    case scGreater: return c > 0;
    case scLowerEqual: return c <= 0;
    case scGreaterEqual: return c >= 0;
    default: return false;
  }
}

using TVDBKeyCompare = std::function<int32_t(const void* a, const void* b, int32_t keyFieldCount)>;

// What merging New into Kept gives (c compares Kept's key with New's over the smaller count).
enum class TVDBMergeOutcome : uint8_t {
  Both,   // both conditions stay
  Empty,  // they contradict
  Kept,   // Kept alone says it all
  New,    // New alone says it all: Kept takes it
  Lo,     // the condition with the smaller key field count
  Hi,     // the condition with the larger key field count
  Equal,  // Hi, as an equality
};

TVDBMergeOutcome GetMergeOutcome(TVDBSearchCondition kept, TVDBSearchCondition added, int32_t c, int32_t keptCount,
                                 int32_t addedCount);

// Merges added into kept. True when added is no longer needed (kept now covers both); empty is set
// when the two can never both hold. Conditions without key buffer or with scNone are left alone.
bool MergeScanConditions(TVDBScanSearchCondition& kept, const TVDBScanSearchCondition& added,
                         const TVDBKeyCompare& compare, bool& empty);

// Compares two keys by the columns of an index.
using TVDBIndexKeyCompare = std::function<int32_t(int32_t indexID, const void* a, const void* b, int32_t keyFieldCount)>;

// Merges the key conditions of each index (in order of first appearance) into as few as possible,
// removes duplicates, and puts the expression conditions after the kept key conditions. empty is
// set when the conditions can never all hold (a merge found a contradiction, or isIncompatible says
// so of an expression condition); the array is then left as it was.
void OptimizeScanConditions(TVDBScanSearchConditionArray& conditions, const TVDBIndexKeyCompare& compare,
                            const std::function<bool(TVDBExpressionServices*)>& isIncompatible, bool& empty);

}  // namespace vdb
