/*
 * Records the route from the root of a B-tree down to one entry, and keeps the last route of each
 * session so that navigation can go on from it. Callers work on copies and hand the result back
 * through SetKeyPath, which needs the item that an earlier GetKeyPath of the same session made; a
 * Clear in between removes that item.
 */
#include "dbengine/storage/btree/VDBBTreeKeyPath.h"

#include <algorithm>

#include "dbengine/core/VDBExcept.h"

namespace vdb {

namespace {
constexpr int32_t kMsgInvalidKeyPath = 63961;
constexpr int32_t kMsgKeyPathItemNo = 64080;
constexpr int32_t kMsgKeyPathNotFound = 64105;
}  // namespace

void TVDBKeyPath::AddItem(int32_t pageNo, int32_t entryNo, int32_t entryCount) {
  // DecLevel has no lower bound, so ItemNo can be negative here; the last slot that can be written
  // is 31.
  if (ItemNo < 0 || ItemNo >= MaxLevels) RaiseVDBError(11660, kMsgKeyPathItemNo, {ItemNo, pageNo, entryNo, entryCount});
  Items[ItemNo] = {pageNo, entryNo, entryCount};
  ++ItemNo;
  ++Count;
}

void TVDBKeyPath::DeleteLastItem() {
  if (Count > 0) --Count;
  if (ItemNo > 0) --ItemNo;
}

void TVDBKeyPath::Assign(const TVDBKeyPath& other) {
  const int32_t count = std::clamp(other.Count, 0, MaxLevels);
  std::copy(other.Items, other.Items + count, Items);
  Count = other.Count;
  ItemNo = other.ItemNo;
  PositionType = other.PositionType;
  IndexState = other.IndexState;
}

bool TVDBKeyPath::PageExists(int32_t pageNo) const {
  for (int32_t i = 0; i < Count; ++i)
    if (Items[i].PageNo == pageNo) return true;
  return false;
}

int32_t TVDBKeyPath::Compare(const TVDBKeyPath& other) const {
  if (Count != other.Count) RaiseVDBError(20051, kMsgInvalidKeyPath);
  for (int32_t i = 0; i < Count; ++i) {
    // Equal entries so far must lead to the same page, so the page is tested before the entry. For
    // (page 7, entry 2) against (page 7, entry 3) the answer is -1, and the levels below, on
    // different pages, are not looked at.
    if (Items[i].PageNo != other.Items[i].PageNo) RaiseVDBError(20052, kMsgInvalidKeyPath);
    if (Items[i].EntryNo != other.Items[i].EntryNo) return Items[i].EntryNo < other.Items[i].EntryNo ? -1 : 1;
  }
  return 0;
}

double TVDBKeyPath::GetApproxRecNoInPercents() const {
  double result = 0;
  double scale = 1;
  for (int32_t i = 0; i < Count; ++i) {
    // A count of 0 is taken as 1 to avoid dividing by zero. Entry 1 of 4, then entry 5 of 10,
    // gives 1/4 + 5/40 = 0.375.
    const int32_t count = std::max(Items[i].EntryCount, 1);
    scale *= count;
    result += Items[i].EntryNo / scale;
  }
  return result;
}

TVDBKeyPathCache::Item* TVDBKeyPathCache::Find(int32_t sessionID) {
  for (Item& item : FItems)
    if (item.SessionID == sessionID) return &item;
  return nullptr;
}

std::unique_ptr<TVDBKeyPath> TVDBKeyPathCache::GetKeyPath(int32_t sessionID, const TVDBRecordID& recordID, bool clear,
                                                          uint64_t stamp) {
  Item* item = Find(sessionID);
  if (item != nullptr && !clear && item->Stamp == stamp && item->RecordID.PageNo == recordID.PageNo &&
      item->RecordID.PageItemNo == recordID.PageItemNo)
    return std::make_unique<TVDBKeyPath>(*item->KeyPath);
  if (item == nullptr) {
    FItems.push_back({sessionID, recordID, std::make_unique<TVDBKeyPath>(), stamp});
    item = &FItems.back();
  }
  // An item that existed before keeps its old record and stamp until SetKeyPath, so asking again
  // for that record yields a copy of this emptied path.
  item->KeyPath->Clear();
  return std::make_unique<TVDBKeyPath>();
}

void TVDBKeyPathCache::SetKeyPath(int32_t sessionID, const TVDBRecordID& recordID, const TVDBKeyPath& keyPath,
                                  uint64_t stamp) {
  Item* item = Find(sessionID);
  if (item == nullptr)
    RaiseVDBError(11630, kMsgKeyPathNotFound,
                  {sessionID, recordID.PageNo, static_cast<int32_t>(recordID.PageItemNo), GetCount()});
  item->RecordID = recordID;
  item->Stamp = stamp;
  item->KeyPath->Assign(keyPath);
}

void TVDBKeyPathCache::Clear(int32_t sessionID) {
  if (sessionID == -1) {
    FItems.clear();
    return;
  }
  FItems.erase(std::remove_if(FItems.begin(), FItems.end(), [sessionID](const Item& i) { return i.SessionID == sessionID; }),
               FItems.end());
}

}  // namespace vdb
