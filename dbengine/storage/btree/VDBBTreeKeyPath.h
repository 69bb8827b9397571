// Key paths of a B-tree index and the per-session cache of the last navigated path.
//
// TVDBKeyPath: a path from the root (item 0) to one entry: per level the page, the entry taken on
// it and the page's entry count when the item was recorded. ItemNo is the current level (where
// AddItem writes next); splits and merges move it with DecLevel / IncLevel. At most 32 levels.
//
// TVDBKeyPathCache: at most one item per session: the record that session's navigation last
// returned and its path. Not locked itself; its index guards it with the index's own lock.
//
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"

namespace vdb {

enum TVDBKeyPathPosition : uint8_t { kppUnknown, kppOnKey, kppBeforeKey, kppAfterKey, kppBOF, kppEOF };

struct TVDBKeyPathItem {
  int32_t PageNo = -1;
  int32_t EntryNo = 0;
  int32_t EntryCount = 0;
};

class TVDBKeyPath {
 public:
  static constexpr int32_t MaxLevels = 32;

  // Writes Items[ItemNo] and advances ItemNo and Count; at 32 levels raises 11660 "Error in index
  // system: adding item to key path with invalid ItemNo = %d. ...".
  void AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount);
  // Takes ItemNo and Count back by one (nothing on an empty path).
  void DeleteLastItem();
  void Clear() { Count = ItemNo = 0; }
  // Takes other's levels (the items past its Count are not copied: no step reads them).
  void Assign(const TVDBKeyPath& other);
  bool PageExists(int32_t pageNo) const;
  void IncLevel() { ++ItemNo; }
  void DecLevel() { --ItemNo; }
  int32_t GetCurrentPageNo() const { return Items[ItemNo].PageNo; }
  void SetCurrentPageNo(int32_t pageNo) { Items[ItemNo].PageNo = pageNo; }
  // Order of two paths into one tree: from the root, the first level whose entry numbers differ
  // decides (-1 when this one's is smaller). 20051 for paths of different length, 20052 for a
  // different page on a level before that (both "Invalid index key path").
  int32_t Compare(const TVDBKeyPath& other) const;
  // The path read as a fraction of the tree, 0 for an empty path: the sum over the levels of
  // EntryNo / (product of the entry counts from the root down to that level).
  double GetApproxRecNoInPercents() const;

  TVDBKeyPathItem Items[MaxLevels];
  int32_t Count = 0;
  int32_t ItemNo = 0;
  TVDBKeyPathPosition PositionType = kppUnknown;
  int32_t IndexState = 0;
};

class TVDBKeyPathCache {
 public:
  // A new path owned by the caller: a copy of the session's cached path when it was cached for
  // recordID at the same stamp (the caller's mark of the table's state: a path cached before the
  // table changed points at pages that may have split or gone back) and clear is false; otherwise
  // the session's item is emptied (or made) and an empty path is returned.
  std::unique_ptr<TVDBKeyPath> GetKeyPath(int32_t sessionID, const TVDBRecordID& recordID, bool clear,
                                          uint64_t stamp = 0);
  // Stores recordID, the stamp and a copy of the path in the session's item; a session without item
  // raises 11630 "Index error - cannot find the key path: ...".
  void SetKeyPath(int32_t sessionID, const TVDBRecordID& recordID, const TVDBKeyPath& keyPath, uint64_t stamp = 0);
  // Frees the session's item (every item for -1).
  void Clear(int32_t sessionID);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }

 private:
  struct Item {
    int32_t SessionID;
    TVDBRecordID RecordID;
    std::unique_ptr<TVDBKeyPath> KeyPath;
    uint64_t Stamp = 0;
  };
  Item* Find(int32_t sessionID);
  std::vector<Item> FItems;
};

}  // namespace vdb
