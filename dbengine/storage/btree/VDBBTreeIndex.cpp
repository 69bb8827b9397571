/*
 * Keeps a table index as a B-tree of database pages, whose leaf entries pair a key made from a
 * record with that record's id. Changes and searches go from the root page down through the page
 * objects; a TVDBKeyPath notes the entry taken on each level, and record steps and scans move
 * along it. Three pieces of state save descents: the kept key paths, the leaf remembered by a
 * uniqueness check, and the search info of a running scan. The first two hold only while
 * KeyPathStamp, and for the leaf also FChangeCount, is unchanged. An index must be created or
 * opened before use, since that sets up FKeyRef.
 */
#include "dbengine/storage/btree/VDBBTreeIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/finding/VDBRecordBitmap.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message numbers for RaiseVDBError. The native code passed before them tells the raising places
// apart: kMsgInvalidPosition comes with 20069 from MoveNext and MovePrior, but with 20068 from
// GetReferenceByPath.
constexpr int32_t kMsgUnknownDataType = 63928;
constexpr int32_t kMsgInvalidGetRecordMode = 63962;
constexpr int32_t kMsgEmptyIndex = 63965;
constexpr int32_t kMsgRecNoTooLarge = 63966;
constexpr int32_t kMsgInvalidPageNumber = 63976;
constexpr int32_t kMsgInvalidParams = 63977;
constexpr int32_t kMsgInvalidPosition = 63978;
constexpr int32_t kMsgEntryNotFound = 63979;
constexpr int32_t kMsgPointerIsNil = 63987;
constexpr int32_t kMsgNilPointerOccured = 64160;
constexpr int32_t kMsgInvalidLeafLink = 63953;
constexpr int32_t kMsgPrimaryKeyDuplicate = 63924;
constexpr int32_t kMsgUniqueDuplicate = 63925;

// A leaf reference: the record id as stored, PageNo (i32) then PageItemNo (u16).
struct Reference {
  // The bytes are written one field at a time, so neither the padding of TVDBRecordID nor the
  // machine's byte order reaches the page. Page 258, item 3 becomes 02 01 00 00 03 00.
  explicit Reference(const TVDBRecordID& id) {
    platform::PutLE32(Bytes, static_cast<uint32_t>(id.PageNo));
    platform::PutLE16(Bytes + 4, id.PageItemNo);
  }
  uint8_t Bytes[6];
};

// Work without a cursor, or with a cursor that has no session, runs under session -1.
int32_t SessionOf(TVDBCursor* cursor) {
  return cursor != nullptr && cursor->GetSession() != nullptr ? cursor->GetSession()->GetSessionID() : -1;
}

// Without a bitmap, or with an inactive one, every record counts as visible; the record number
// methods then count plain entries.
bool Visible(TVDBRecordBitmap* recordBitmap, const TVDBRecordID& id) {
  return recordBitmap == nullptr || !recordBitmap->GetActive() || recordBitmap->IsRecordVisible(id);
}

}  // namespace

namespace {

// Two leaf entries (key and record reference each) and the node header.
int32_t PageSizeForKeySize(int64_t keySize) {
  // A 20-byte key needs 2 * (20 + 6) = 52 bytes besides the header. The sum is made in 64 bits and
  // capped, so a huge key gives the largest int32_t, not a wrapped small number that would pass
  // the page size check.
  return static_cast<int32_t>(
      std::min<int64_t>(2 * (keySize + static_cast<int64_t>(sizeof(Reference::Bytes))) + BTreeNodeHeaderSize,
                        std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Needs no index object, so a page size can be worked out from the definitions alone. It uses the
// same formula as the check in SetUpKeyRef, and the two must stay in step.
int32_t BTreePageSizeForIndex(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields) {
  return PageSizeForKeySize(TVDBBTreeKeyRef::KeySizeOf(indexDef, fields));
}

TVDBBTreeIndex::TVDBBTreeIndex(TVDBBaseIndexManager* indexManager) : TVDBIndex(indexManager) {}

TVDBBTreeIndex::~TVDBBTreeIndex() = default;

// ---- Set-up ----------------------------------------------------------------------------------------

void TVDBBTreeIndex::SetUpKeyRef(const TVDBIndexDef& indexDef) {
  // The key layout comes first, because the size check below asks FKeyRef for its key size.
  // Without a cache the page size is taken as 0 and the check is skipped.
  FKeyRef.Assign(indexDef, LTableData);
  FKeyRef.SetReferenceSize(sizeof(Reference::Bytes));
  TVDBCache* cache = LTableData->GetCache();
  const int32_t pageSize = cache != nullptr ? cache->GetPageManager()->GetPageSize() : 0;
  // A page must hold two leaf entries, or it can neither split nor take the entry that overflows it.
  if (pageSize > 0 && PageSizeForKeySize(FKeyRef.GetKeySize()) > pageSize)
    RaiseVDBError(20035, kMsgInvalidParams);
}

// -1 stands for "no tree": searches then find nothing, DeleteKey raises, and InsertKey makes a
// root first.
int32_t TVDBBTreeIndex::GetRootPageNo() const { return FIndexDef != nullptr ? FIndexDef->GetRootPageNo() : -1; }

void TVDBBTreeIndex::SetRootPageNo(int32_t pageNo) { FIndexDef->SetRootPageNo(pageNo); }

bool TVDBBTreeIndex::IsUniqueIndex() const { return FIndexDef->GetUnique() || FIndexDef->GetPrimary(); }

// The root number is stored last, once the page is set up. Until then GetRootPageNo still gives
// the old value, so a failure on the way leaves no reference to a half-made root.
void TVDBBTreeIndex::CreateRootPage(int32_t sessionID) {
  ++FChangeCount;
  TVDBBTreePageHandle root = AddBTreePage(sessionID);
  root->InitAsRoot();
  root->MarkUpdated();
  SetRootPageNo(root->GetPageNo());
}

// The kept paths are shared between sessions, hence the lock.
void TVDBBTreeIndex::ClearIndexCache(int32_t sessionID) {
  TVDBLockGuard guard(FThreadSync, true);
  FKeyPathCache.Clear(sessionID);
}

// Builds the index over the rows the table already holds: an empty root first, then one InsertKey
// for each stored record in the order the table reads them.
void TVDBBTreeIndex::CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef) {
  TVDBIndex::CreateIndex(cursor, indexDef);
  ++FChangeCount;
  SetUpKeyRef(*FIndexDef);
  // A field type without an order cannot be a key part. This is raised before the root page is
  // added, so no page has to be given back.
  const int32_t unordered = FKeyRef.FindUnorderedPart();
  if (unordered >= 0)
    RaiseVDBError(30047, kMsgUnknownDataType,
                  {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(FKeyRef.Parts[static_cast<size_t>(unordered)].FieldType))});
  const int32_t sessionID = SessionOf(cursor);
  CreateRootPage(sessionID);
  TVDBBaseRecordManager* records = LTableData->GetRecordManager();
  if (records == nullptr) return;
  // At least one byte, so that data() points at real storage even if the record size is 0.
  std::vector<uint8_t> record(static_cast<size_t>(std::max(records->GetRecordBufferSize(), 1)));
  TVDBNavigationInfo info;
  info.SessionID = sessionID;
  info.GetRecordMode = grmNext;
  // The read starts before the first record; the loop clears this flag after the first row, and
  // from then on each read steps on from info.RecordID.
  info.FirstPosition = true;
  info.RecordBuffer = record.data();
  const bool unique = IsUniqueIndex();
  for (;;) {
    LTableData->ReadStoredRecord(info);
    if (info.GetRecordResult != grrOK) break;
    // A unique index is not built over rows that already share a key: the pages built so far are
    // freed and the key violation is raised, as for a record that would add the duplicate.
    if (unique && !CanInsertRecord(sessionID, record.data())) {
      // The pages are freed before raising, as the exception leaves no later chance here. The
      // definition outlives the drop, so its name can still be put in the message.
      DropIndex(sessionID, false);
      if (FIndexDef->GetPrimary()) RaiseVDBError(30319, kMsgPrimaryKeyDuplicate, {FIndexDef->GetName()});
      RaiseVDBError(30320, kMsgUniqueDuplicate, {FIndexDef->GetName()});
    }
    // For a unique index the check just above has usually remembered the leaf, so this insert can
    // go there without a second descent.
    InsertKey(sessionID, record.data(), info.RecordID);
    info.FirstPosition = info.LastPosition = false;
    info.GetRecordMode = grmNext;
  }
}

// Sets up an empty index on a page the caller has already taken. No record is read here; the rows
// have to be entered by later inserts.
void TVDBBTreeIndex::CreateIndex(int32_t sessionID, int32_t pageNo, const TVDBIndexDef& indexDef) {
  TVDBIndex::CreateIndex(sessionID, pageNo, indexDef);
  ++FChangeCount;
  SetUpKeyRef(*FIndexDef);
  const int32_t unordered = FKeyRef.FindUnorderedPart();
  if (unordered >= 0)
    RaiseVDBError(30047, kMsgUnknownDataType,
                  {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(FKeyRef.Parts[static_cast<size_t>(unordered)].FieldType))});
  // The layout check is turned off because the page need not hold a B-tree node yet; InitAsRoot
  // below gives it that form.
  TVDBBTreePageHandle root = GetBTreePage(sessionID, pageNo, false);
  root->MarkUpdated();
  root->InitAsRoot();
  SetRootPageNo(pageNo);
}

// With emptyOnly the root page stays and is made an empty root again, so the page number in the
// definition remains valid. Otherwise the whole tree is freed and the number becomes -1. An index
// without a root is left as it is.
void TVDBBTreeIndex::DropIndex(int32_t sessionID, bool emptyOnly) {
  ++FChangeCount;
  const int32_t rootPageNo = GetRootPageNo();
  if (rootPageNo < 0) return;
  TVDBBTreeWalk walk(GetPageWalkLimit());
  TVDBKeyPath path;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, rootPageNo);
  if (emptyOnly) {
    root->FreeAllPages(sessionID, rootPageNo, path, walk);
    root->MarkUpdated();
    root->InitAsRoot();
  } else {
    root->FreeAllPages(sessionID, -1, path, walk);
    SetRootPageNo(-1);
  }
  // Kept paths name pages that have just been freed or emptied, and a step along one of them would
  // read the wrong page.
  ClearIndexCache(-1);
}

// Reads no tree page; it prepares the key layout so that the root number in the definition can be
// used. It still raises if two entries of this key size do not fit a page.
void TVDBBTreeIndex::OpenIndex(const TVDBIndexDef& indexDef) {
  TVDBIndex::OpenIndex(indexDef);
  ++FChangeCount;
  SetUpKeyRef(*FIndexDef);
}

// ---- Pages -----------------------------------------------------------------------------------------

TVDBBTreePageHandle TVDBBTreeIndex::AddBTreePage(int32_t sessionID) {
  // Until the wrapper exists nobody owns the cache page, so a failing constructor must hand it
  // back here, or it would stay taken.
  TVDBPage* page = LTableData->AddPage(sessionID, dbstIndex, LTableData->GetTableState().TableState, false);
  try {
    return TVDBBTreePageHandle(new TVDBBTreePage(this, page, sessionID));
  } catch (...) {
    LTableData->PutPage(page);
    throw;
  }
}

TVDBBTreePageHandle TVDBBTreeIndex::GetBTreePage(int32_t sessionID, int32_t pageNo, bool check) {
  // Stops a missing child or neighbour number, such as -1, before it reaches the cache.
  if (pageNo < 0) RaiseVDBError(20072, kMsgInvalidPageNumber);
  TVDBPage* page = LTableData->GetPage(sessionID, pageNo, dbstIndex, LTableData->GetTableState().TableState, true, false,
                                       false);
  TVDBBTreePageHandle handle;
  try {
    handle.reset(new TVDBBTreePage(this, page, sessionID));
  } catch (...) {
    LTableData->PutPage(page);
    throw;
  }
  // The check stands outside the try block: the handle already owns the page, and the catch above
  // would give it back a second time.
  if (check) handle->CheckLayout();
  return handle;
}

// Ends the life of a page wrapper. It must not raise, since it may run while another exception
// unwinds; the wrapper is deleted whether or not the cache accepts the page.
void TVDBBTreeIndex::PutBTreePage(TVDBBTreePage* page) noexcept {
  try {
    LTableData->PutPage(page->GetPage());
  } catch (...) {
    // The cache keeps the page; it is dropped with the session's changes.
  }
  delete page;
}

void TVDBBTreeIndex::RemoveBTreePage(int32_t sessionID, int32_t pageNo) {
  LTableData->RemovePage(sessionID, pageNo, dbstIndex, LTableData->GetTableState().TableState);
}

void TVDBBTreeIndex::UpdateBTreePage(TVDBBTreePage& page) {
  LTableData->UpdatePage(page.GetSessionID(), page.GetPage(), dbstIndex, LTableData->GetTableState().TableState, false);
}

// A sound walk meets a page at most once, so it cannot need more steps than the database has
// pages. With 40 pages the limit is 41; a longer walk means that the links form a loop.
int64_t TVDBBTreeIndex::GetPageWalkLimit() {
  TVDBCache* cache = LTableData->GetCache();
  const int64_t pages = cache != nullptr ? cache->GetPageManager()->GetPageCount() : 0;
  return pages + 1;
}

// ---- Entries ---------------------------------------------------------------------------------------

void TVDBBTreeIndex::InsertKey(int32_t sessionID, const void* recordBuffer, const TVDBRecordID& recordID) {
  // An index whose pages were dropped gets a new root on its next insert.
  if (GetRootPageNo() < 0) CreateRootPage(sessionID);
  TVDBBTreeKeyBuffer key(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(recordBuffer, key.Get());
  const Reference reference(recordID);
  // This must come before the change count is raised: the remembered leaf is valid only for the
  // count it was stored with. Raising the count afterwards outdates it for any later insert.
  const bool placed = InsertAtCheckedLeaf(sessionID, key.Get(), reference.Bytes);
  ++FChangeCount;
  if (placed) return;
  // The usual way: descend from the root, which also copes with a full leaf. The root number is
  // read here, after CreateRootPage may have set it.
  TVDBKeyPath path;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  root->InsertLeafEntry(sessionID, key.Get(), reference.Bytes, path);
}

bool TVDBBTreeIndex::InsertAtCheckedLeaf(int32_t sessionID, const uint8_t* key, const void* reference) {
  int32_t leafPageNo = -1, position = -1;
  {
    TVDBLockGuard guard(FThreadSync, true);
    // The kept leaf serves one insert at most.
    const bool usable = FCheckedLeaf.SessionID == sessionID && FCheckedLeaf.ChangeCount == FChangeCount &&
                        FCheckedLeaf.Stamp == KeyPathStamp() &&
                        std::equal(FCheckedLeaf.Key.begin(), FCheckedLeaf.Key.end(), key);
    // Given up before the result is looked at, so a leaf that did not fit this insert is not tried
    // for the next one either.
    FCheckedLeaf.SessionID = -1;
    if (!usable) return false;
    leafPageNo = FCheckedLeaf.LeafPageNo;
    position = FCheckedLeaf.Position;
  }
  // The leaf is read again and tested afresh. A full leaf has to be split, which also concerns its
  // parents, and no path to them was kept; the insert then goes through the root.
  TVDBBTreePageHandle leaf = GetBTreePage(sessionID, leafPageNo);
  if (!leaf->GetIsLeaf() || !leaf->GetLeafController().HasRoomForEntry() || !LeafFencesKeyAt(*leaf, key, position))
    return false;
  leaf->MarkUpdated();
  // Adds one entry between its fenced neighbours, so no other page has to change.
  leaf->GetLeafController().InsertEntry(key, reference, position);
  return true;
}

void TVDBBTreeIndex::DeleteKey(int32_t sessionID, const void* recordBuffer, const TVDBRecordID& recordID) {
  // Raised before anything can fail, so even a delete that ends in an exception outdates the
  // remembered leaf.
  ++FChangeCount;
  if (GetRootPageNo() < 0) RaiseVDBError(20027, kMsgEntryNotFound);
  TVDBBTreeKeyBuffer key(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(recordBuffer, key.Get());
  // The record id goes along with the key because a non-unique index may hold the same key for
  // several records; it picks the entry of this one.
  const Reference reference(recordID);
  TVDBKeyPath path;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  // A record without an entry means that table and index disagree, which is raised rather than
  // passed over.
  if (!root->DeleteLeafEntry(sessionID, key.Get(), reference.Bytes, path)) RaiseVDBError(20027, kMsgEntryNotFound);
}

void TVDBBTreeIndex::InsertRecord(TVDBCursor* cursor) {
  InsertKey(SessionOf(cursor), cursor->GetCurrentRecordBuffer(), cursor->CurrentRecordID);
}

void TVDBBTreeIndex::DeleteRecord(TVDBCursor* cursor) {
  DeleteKey(SessionOf(cursor), cursor->GetCurrentRecordBuffer(), cursor->CurrentRecordID);
}

void TVDBBTreeIndex::UpdateRecord(TVDBCursor* cursor) {
  // During an update the edit buffer holds the record as it was and the current buffer holds the
  // new values.
  const void* oldRecord = cursor->GetEditRecordBuffer();
  const void* newRecord = cursor->GetCurrentRecordBuffer();
  // The record id stays the same in an update, so with equal keys the existing entry is still
  // right and no page is touched.
  if (CompareRecordBuffersByIndex(oldRecord, newRecord, 0) == 0) return;
  // The old entry goes first, while its key can still be made from the old buffer. The delete also
  // raises the change count, so a leaf remembered by CanUpdateRecord is not used and the insert
  // descends from the root.
  DeleteKey(SessionOf(cursor), oldRecord, cursor->CurrentRecordID);
  InsertKey(SessionOf(cursor), newRecord, cursor->CurrentRecordID);
}

void TVDBBTreeIndex::CheckIntegrity(int32_t sessionID) { CheckIntegrityAndListPages(sessionID); }

// One walk does both jobs: the check raises on a damaged tree, and the pages it visited are the
// list returned. An index without a root gives an empty list.
std::vector<int32_t> TVDBBTreeIndex::CheckIntegrityAndListPages(int32_t sessionID) {
  if (GetRootPageNo() < 0) return {};
  TVDBBTreeWalk walk(GetPageWalkLimit());
  TVDBKeyPath path;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  root->CheckIntegrity(sessionID, path, walk);
  return std::vector<int32_t>(walk.Visited.begin(), walk.Visited.end());
}

// Compares by made-up keys rather than by field values, so the result follows the index's own
// order. A count of 0 or less means all parts; on a three-part index a count of 2 leaves the third
// part out.
int32_t TVDBBTreeIndex::CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2, int32_t indexFieldCount) {
  TVDBBTreeKeyBuffer key1(FKeyRef), key2(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(buffer1, key1.Get());
  FKeyRef.MakeKeyFromRecordBuffer(buffer2, key2.Get());
  return FKeyRef.CompareKeys(key1.Get(), key2.Get(), indexFieldCount <= 0 ? FKeyRef.GetPartCount() : indexFieldCount);
}

bool TVDBBTreeIndex::CanInsertRecord(int32_t sessionID, const void* recordBuffer) {
  // A non-unique index takes any key, and without a root there is no entry to collide with.
  if (GetRootPageNo() < 0 || !IsUniqueIndex()) return true;
  TVDBBTreeKeyBuffer key(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(recordBuffer, key.Get());
  int32_t leafPageNo = -1, position = -1;
  bool decided = false, duplicate = false;
  // One descent usually settles the question. It stays undecided when the key falls at the edge of
  // a leaf that has a neighbour on that side, and then the full search for an equal key answers.
  FindInsertLeaf(sessionID, key.Get(), leafPageNo, position, decided, duplicate);
  if (!decided) {
    TVDBKeyPath path;
    return !FindConditionPath(sessionID, true, key.Get(), scEqual, FKeyRef.GetPartCount(), path);
  }
  if (!duplicate) {
    // The insert that follows the check enters the key on this leaf.
    const uint8_t* bytes = key.Get();
    // The stamp and the change count are stored with the leaf, so that InsertAtCheckedLeaf can
    // tell whether anything moved between check and insert.
    TVDBLockGuard guard(FThreadSync, true);
    FCheckedLeaf.SessionID = sessionID;
    FCheckedLeaf.LeafPageNo = leafPageNo;
    FCheckedLeaf.Position = position;
    FCheckedLeaf.Stamp = KeyPathStamp();
    FCheckedLeaf.ChangeCount = FChangeCount;
    FCheckedLeaf.Key.assign(bytes, bytes + FKeyRef.GetKeySize());
  }
  return !duplicate;
}

void TVDBBTreeIndex::FindInsertLeaf(int32_t sessionID, const uint8_t* key, int32_t& leafPageNo, int32_t& position,
                                    bool& decided, bool& duplicate) {
  // Every early return below leaves decided false, which sends the caller to the full search;
  // leafPageNo and position are then not to be used.
  decided = duplicate = false;
  int32_t pageNo = GetRootPageNo();
  // A longer way than a path may have is a damaged tree: the full search reports it.
  for (int32_t level = 0; level < TVDBKeyPath::MaxLevels && pageNo >= 0; ++level) {
    TVDBBTreePageHandle page = GetBTreePage(sessionID, pageNo);
    if (page->GetIsLeaf()) {
      leafPageNo = pageNo;
      decided = LeafFencesKey(*page, key, position, duplicate);
      return;
    }
    const int32_t n = page->GetEntryCount();
    // A node without entries has no child to follow.
    if (n == 0) return;
    // The child an insert descends to (TVDBBTreeNodeController::InsertLeafEntry).
    TVDBKeyPathPosition type;
    // The search begins at entry 1, so entry 0 takes all smaller keys and the result never falls
    // below 0. If the search stops before entry 2, the key is lower than that entry's key and
    // belongs under child 1.
    int32_t entry = page->GetNodeController().FindKeyPosition(key, 1, bfmAny, type);
    if (type == kppBeforeKey) --entry;
    const int32_t child = page->GetChildPageNo(entry);
    // A node that names itself as its child would otherwise be read again until the level limit.
    if (child == pageNo) return;
    pageNo = child;
  }
}

bool TVDBBTreeIndex::LeafFencesKey(TVDBBTreePage& leaf, const uint8_t* key, int32_t& position, bool& duplicate) const {
  // The leaf chain holds every entry in key order: an equal key on the leaf is a duplicate, and a
  // key with a smaller entry before it and a greater one after it on the leaf (or the chain's end
  // on that side) has no equal anywhere.
  TVDBKeyPathPosition type;
  const int32_t n = leaf.GetEntryCount();
  // The position is the place where the key would be entered: on a leaf with 10, 20 and 30, the
  // key 25 gets position 2.
  position = leaf.GetLeafController().FindKeyPosition(key, 0, bfmAny, type, FKeyRef.GetPartCount());
  duplicate = type == kppOnKey;
  if (duplicate) return true;
  // In that example 20 and 30 fence the key, so it is decided. The key 5 would get position 0, and
  // if a left leaf exists an equal key might stand at its end, so the answer stays open.
  return (position > 0 || leaf.GetLeftPageNo() < 0) && (position < n || leaf.GetRightPageNo() < 0);
}

// Tests a remembered position with at most two comparisons instead of a search. Both are strict:
// an equal neighbour refuses the place, just as a position beyond the present entry count does.
bool TVDBBTreeIndex::LeafFencesKeyAt(TVDBBTreePage& leaf, const uint8_t* key, int32_t position) const {
  const int32_t n = leaf.GetEntryCount();
  if (position < 0 || position > n) return false;
  const TVDBBTreeLeafController& controller = leaf.GetLeafController();
  const int32_t parts = FKeyRef.GetPartCount();
  return (position > 0 ? controller.CompareKeyAt(key, position - 1, parts) > 0 : leaf.GetLeftPageNo() < 0) &&
         (position < n ? controller.CompareKeyAt(key, position, parts) < 0 : leaf.GetRightPageNo() < 0);
}

bool TVDBBTreeIndex::CanUpdateRecord(int32_t sessionID, const void* oldRecordBuffer, const void* newRecordBuffer) {
  // An unchanged key would meet the record's own entry and be taken for a duplicate, so it is
  // accepted before the check.
  if (CompareRecordBuffersByIndex(oldRecordBuffer, newRecordBuffer, 0) == 0) return true;
  return CanInsertRecord(sessionID, newRecordBuffer);
}

// ---- Paths -----------------------------------------------------------------------------------------

void* TVDBBTreeIndex::CreateIndexPosition() { return new TVDBKeyPath(); }

void TVDBBTreeIndex::FreeIndexPosition(void*& position) {
  delete static_cast<TVDBKeyPath*>(position);
  position = nullptr;
}

bool TVDBBTreeIndex::FindRecordPath(int32_t sessionID, const TVDBRecordID& recordID, const void* recordBuffer,
                                    TVDBKeyPath& keyPath) {
  // Cleared before the root test, so a caller that reuses a path does not see the old place when
  // there is no tree.
  keyPath.Clear();
  if (GetRootPageNo() < 0) return false;
  TVDBBTreeKeyBuffer key(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(recordBuffer, key.Get());
  const Reference reference(recordID);
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  return root->FindEntry(sessionID, key.Get(), reference.Bytes, keyPath);
}

bool TVDBBTreeIndex::GetIndexPosition(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer,
                                      void* position) {
  if (position == nullptr) RaiseVDBError(10384, kMsgNilPointerOccured);
  return FindRecordPath(sessionID, recordID, recordBuffer, *static_cast<TVDBKeyPath*>(position));
}

// Orders two places in the tree, not two keys, so entries with equal keys still compare as before
// or after each other. Both positions must come from the same state of the tree.
int32_t TVDBBTreeIndex::CompareRecordPositionsInIndex(void* position1, void* position2) {
  if (position1 == nullptr) RaiseVDBError(10384, kMsgNilPointerOccured);
  if (position2 == nullptr) RaiseVDBError(10385, kMsgNilPointerOccured);
  return static_cast<TVDBKeyPath*>(position1)->Compare(*static_cast<TVDBKeyPath*>(position2));
}

bool TVDBBTreeIndex::FindConditionPath(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                                       int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) {
  keyPath.Clear();
  if (GetRootPageNo() < 0) return false;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  return root->FindByCondition(sessionID, first, key, condition, fieldCount, keyPath, found);
}

bool TVDBBTreeIndex::FindConditionPath(int32_t sessionID, bool first, const TVDBScanSearchCondition& condition,
                                       TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) {
  const int32_t parts = FKeyRef.GetPartCount();
  // A count of 0 or less, or above the number of parts, means the whole key. On a three-part index
  // 5 becomes 3, while 2 searches by the first two parts.
  const int32_t fieldCount = condition.KeyFieldCount <= 0 || condition.KeyFieldCount > parts ? parts : condition.KeyFieldCount;
  if (condition.KeyRecordBuffer == nullptr)
    return FindConditionPath(sessionID, first, nullptr, condition.Condition, fieldCount, keyPath, found);
  TVDBBTreeKeyBuffer key(FKeyRef);
  FKeyRef.MakeKeyFromRecordBuffer(condition.KeyRecordBuffer, key.Get());
  return FindConditionPath(sessionID, first, key.Get(), condition.Condition, fieldCount, keyPath, found);
}

bool TVDBBTreeIndex::GetFirstPath(int32_t sessionID, TVDBKeyPath& keyPath) {
  keyPath.Clear();
  if (GetRootPageNo() < 0) return false;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  return root->GetFirstPosition(sessionID, keyPath);
}

bool TVDBBTreeIndex::GetLastPath(int32_t sessionID, TVDBKeyPath& keyPath) {
  keyPath.Clear();
  if (GetRootPageNo() < 0) return false;
  TVDBBTreePageHandle root = GetBTreePage(sessionID, GetRootPageNo());
  return root->GetLastPosition(sessionID, keyPath);
}

void TVDBBTreeIndex::CheckSibling(int32_t sessionID, const TVDBKeyPathItem& parent, int32_t siblingPageNo,
                                  int32_t nativeCode) {
  // A neighbour is reached by the sideways link, while the parent names it as a child. The two
  // must agree, or the path would mix pages from different branches. The native code tells the
  // direction: 20034 right, 20033 left.
  TVDBBTreePageHandle page = GetBTreePage(sessionID, parent.PageNo);
  if (page->GetIsLeaf() || parent.EntryNo < 0 || parent.EntryNo >= page->GetEntryCount() ||
      page->GetChildPageNo(parent.EntryNo) != siblingPageNo)
    RaiseVDBError(nativeCode, kMsgInvalidLeafLink, {parent.PageNo, parent.EntryNo});
}

bool TVDBBTreeIndex::MoveNext(int32_t sessionID, TVDBKeyPath& keyPath) {
  if (keyPath.Count == 0) RaiseVDBError(20069, kMsgInvalidPosition);
  // Looks for the deepest level that still has an entry to the right. With root entry 0 of 2 and
  // leaf entry 4 of 5 the leaf is used up, so the root moves to entry 1 and the leaf below is
  // replaced.
  int32_t level = keyPath.Count - 1;
  while (level >= 0 && keyPath.Items[level].EntryNo >= keyPath.Items[level].EntryCount - 1) --level;
  // At the last entry of the index the path is left unchanged, which PositionSearch relies on.
  if (level < 0) return false;
  ++keyPath.Items[level].EntryNo;
  for (int32_t below = level + 1; below < keyPath.Count; ++below) {
    TVDBKeyPathItem& item = keyPath.Items[below];
    // The inner block gives the page back before the parent and the neighbour are read, so this
    // loop holds one page at a time.
    int32_t right;
    {
      TVDBBTreePageHandle page = GetBTreePage(sessionID, item.PageNo);
      right = page->GetRightPageNo();
    }
    if (right < 0) RaiseVDBError(20070, kMsgInvalidPageNumber);
    // Levels are refilled from the top down, so the parent item already shows its new entry when
    // the link is checked against it.
    CheckSibling(sessionID, keyPath.Items[below - 1], right, 20034);
    TVDBBTreePageHandle next = GetBTreePage(sessionID, right);
    item = {right, 0, next->GetEntryCount()};
  }
  return true;
}

bool TVDBBTreeIndex::MovePrior(int32_t sessionID, TVDBKeyPath& keyPath) {
  if (keyPath.Count == 0) RaiseVDBError(20069, kMsgInvalidPosition);
  // The mirror of MoveNext: it finds the deepest level with an entry to the left, then takes the
  // left neighbour on each level below it.
  int32_t level = keyPath.Count - 1;
  while (level >= 0 && keyPath.Items[level].EntryNo <= 0) --level;
  if (level < 0) return false;
  --keyPath.Items[level].EntryNo;
  for (int32_t below = level + 1; below < keyPath.Count; ++below) {
    TVDBKeyPathItem& item = keyPath.Items[below];
    int32_t left;
    {
      TVDBBTreePageHandle page = GetBTreePage(sessionID, item.PageNo);
      left = page->GetLeftPageNo();
    }
    if (left < 0) RaiseVDBError(20071, kMsgInvalidPageNumber);
    CheckSibling(sessionID, keyPath.Items[below - 1], left, 20033);
    TVDBBTreePageHandle prior = GetBTreePage(sessionID, left);
    // Coming from the right, the step lands on the last entry of the left page.
    item = {left, prior->GetEntryCount() - 1, prior->GetEntryCount()};
  }
  return true;
}

TVDBRecordID TVDBBTreeIndex::GetReferenceByPath(int32_t sessionID, const TVDBKeyPath& keyPath) {
  if (keyPath.Count == 0) RaiseVDBError(20068, kMsgInvalidPosition);
  const TVDBKeyPathItem& item = keyPath.Items[keyPath.Count - 1];
  // The path may be older than the page, so its leaf and entry number are tested before the record
  // id is read.
  TVDBBTreePageHandle leaf = GetBTreePage(sessionID, item.PageNo);
  if (!leaf->GetIsLeaf() || item.EntryNo < 0 || item.EntryNo >= leaf->GetEntryCount())
    RaiseVDBError(20068, kMsgInvalidPosition);
  return leaf->GetRecordID(item.EntryNo);
}

// ---- Navigation ------------------------------------------------------------------------------------

void TVDBBTreeIndex::GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo) {
  TVDBNavigationInfo& info = navigationInfo;
  if (info.GetRecordMode == grmCurrent) RaiseVDBError(20053, kMsgInvalidGetRecordMode);
  if (GetRootPageNo() < 0) {
    info.GetRecordResult = grrEOF;
    return;
  }
  const bool next = info.GetRecordMode == grmNext;
  // Taken before any page is read and stored with the path at the end. If the state moves in
  // between, the path carries the old stamp and is not used again.
  const uint64_t stamp = KeyPathStamp();
  std::unique_ptr<TVDBKeyPath> path;
  {
    TVDBLockGuard guard(FThreadSync, true);
    path = FKeyPathCache.GetKeyPath(sessionID, info.RecordID, info.FirstPosition || info.LastPosition, stamp);
  }
  bool moved = false;
  if (info.FirstPosition) {
    // Before the first record only a step forward lands on a record.
    moved = next && GetFirstPath(sessionID, *path);
  } else if (info.LastPosition) {
    moved = !next && GetLastPath(sessionID, *path);
  } else {
    // An empty path means that none was kept for this record. It is then searched by key and
    // record id, for which RecordBuffer must still hold the record's values.
    if (path->Count == 0 && !FindRecordPath(sessionID, info.RecordID, info.RecordBuffer, *path)) {
      info.GetRecordResult = grrError;
      return;
    }
    moved = next ? MoveNext(sessionID, *path) : MovePrior(sessionID, *path);
  }
  if (!moved) {
    // Running off an end sets the matching position flag, so a following step the other way starts
    // from that end: after grrEOF a step back lands on the last record.
    info.GetRecordResult = next ? grrEOF : grrBOF;
    info.LastPosition = next;
    info.FirstPosition = !next;
    return;
  }
  const TVDBRecordID recordID = GetReferenceByPath(sessionID, *path);
  // The record is read through a copy, so the caller's read mode is kept. The buffer pointer is
  // copied too, and the values land in the caller's buffer.
  TVDBNavigationInfo read = info;
  read.GetRecordMode = grmCurrent;
  read.RecordID = recordID;
  read.FirstPosition = read.LastPosition = false;
  LTableData->ReadStoredRecord(read);
  // The new id is passed on even if the read itself did not succeed, so the position matches the
  // path stored below.
  info.RecordID = recordID;
  info.FirstPosition = info.LastPosition = false;
  info.GetRecordResult = read.GetRecordResult;
  TVDBLockGuard guard(FThreadSync, true);
  // The next step from this record finds its path here and saves the descent.
  FKeyPathCache.SetKeyPath(sessionID, recordID, *path, stamp);
}

uint64_t TVDBBTreeIndex::KeyPathStamp() const {
  // The table's state moves with every commit that reached it (also another process's, once the
  // table has read its state again); the cache's reset version with every apply, cancel, rollback
  // and drop of shared pages.
  const uint64_t state = LTableData->GetTableState().TableState;
  const TVDBTableCache* cache = LTableData->GetCache();
  // The table state fills the upper half and the reset version is mixed into the lower: state 3
  // and version 5 give 0x300000005. A change of either gives another stamp and so outdates kept
  // paths and the remembered leaf.
  return (state << 32) ^ (cache != nullptr ? cache->GetResetVersion() : 0);
}

// ---- Record numbers --------------------------------------------------------------------------------

int64_t TVDBBTreeIndex::CountEntries(const TVDBBTreePage& leaf, int32_t upTo, TVDBRecordBitmap* recordBitmap) {
  // upTo is included in the count; -1, as passed for a leaf without entries, counts nothing.
  int64_t count = 0;
  for (int32_t i = 0; i <= upTo; ++i)
    if (Visible(recordBitmap, leaf.GetRecordID(i))) ++count;
  return count;
}

int64_t TVDBBTreeIndex::GetRecNoByRecordID(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer,
                                           TVDBRecordBitmap* recordBitmap) {
  TVDBKeyPath path;
  // A record without an entry has no number, shown by -1.
  if (!FindRecordPath(sessionID, recordID, recordBuffer, path)) return -1;
  const TVDBKeyPathItem& item = path.Items[path.Count - 1];
  TVDBBTreeWalk walk(GetPageWalkLimit());
  int64_t recNo;
  int32_t left;
  {
    TVDBBTreePageHandle leaf = GetBTreePage(sessionID, item.PageNo);
    walk.Visit(item.PageNo, item.EntryNo);
    // Numbers start at 1, as the entry itself is counted. For entry 2 of a leaf with leaves of 4
    // and 5 entries to its left, all visible, the result is 3 + 4 + 5 = 12.
    recNo = CountEntries(*leaf, item.EntryNo, recordBitmap);
    left = leaf->GetLeftPageNo();
  }
  // Goes left to the start of the chain, so the cost grows with the number of leaves before the
  // record.
  while (left >= 0) {
    walk.Visit(left, 0);
    TVDBBTreePageHandle leaf = GetBTreePage(sessionID, left);
    recNo += CountEntries(*leaf, leaf->GetEntryCount() - 1, recordBitmap);
    left = leaf->GetLeftPageNo();
  }
  return recNo;
}

TVDBRecordID TVDBBTreeIndex::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TVDBRecordBitmap* recordBitmap) {
  TVDBKeyPath path;
  // Tested before the number, so an empty index is reported as empty whatever number was asked
  // for.
  if (!GetFirstPath(sessionID, path)) RaiseVDBError(20074, kMsgEmptyIndex);
  if (recNo < 1) RaiseVDBError(20075, kMsgRecNoTooLarge);
  TVDBBTreeWalk walk(GetPageWalkLimit());
  int64_t counted = 0;
  int32_t pageNo = path.Items[path.Count - 1].PageNo;
  while (pageNo >= 0) {
    walk.Visit(pageNo, 0);
    TVDBBTreePageHandle leaf = GetBTreePage(sessionID, pageNo);
    for (int32_t i = 0; i < leaf->GetEntryCount(); ++i) {
      const TVDBRecordID id = leaf->GetRecordID(i);
      // The order of the two tests matters: a hidden entry must not raise the counter. With the
      // second entry hidden, number 3 is the fourth entry.
      if (Visible(recordBitmap, id) && ++counted == recNo) return id;
    }
    pageNo = leaf->GetRightPageNo();
  }
  // The chain ended before enough visible entries were met.
  RaiseVDBError(20075, kMsgRecNoTooLarge);
}

// ---- Scans -----------------------------------------------------------------------------------------

void TVDBBTreeSearchInfo::Reset() {
  // A pooled info still carries its last scan. If Started stayed set, FindRecord would refuse the
  // restart of the next scan, and a left-over HasEnd would cut it off at the old end.
  Forward = Started = HasEnd = false;
  for (TVDBKeyPath* path : {&EndPath, &CurrentPath}) {
    path->Clear();
    path->PositionType = kppUnknown;
    path->IndexState = 0;
  }
}

namespace {

// Every index scan (each point look-up too) makes and frees a search info: the freed ones of a
// thread are handed out again. Once the thread's pool is gone (objects freed while the thread
// ends), infos are made and freed plainly.
thread_local bool gSearchInfoPoolGone = false;
// The flag beside the pool has no destructor, so it can still be read after the pool itself has
// been destroyed.
struct SearchInfoPool {
  static constexpr size_t Capacity = 16;
  SearchInfoPool() { Free.reserve(Capacity); }
  ~SearchInfoPool() {
    // Set before the infos are deleted, so that from here on no call uses the list.
    gSearchInfoPoolGone = true;
    for (TVDBBTreeSearchInfo* info : Free) delete info;
  }
  std::vector<TVDBBTreeSearchInfo*> Free;
};
thread_local SearchInfoPool gSearchInfoPool;

}  // namespace

void* TVDBBTreeIndex::CreateSearchInfo() {
  if (gSearchInfoPoolGone || gSearchInfoPool.Free.empty()) return new TVDBBTreeSearchInfo();
  TVDBBTreeSearchInfo* info = gSearchInfoPool.Free.back();
  gSearchInfoPool.Free.pop_back();
  // Done when an info is handed out, not when it comes back, so the infos in the pool still hold
  // old values.
  info->Reset();
  return info;
}

void TVDBBTreeIndex::FreeSearchInfo(void* searchInfo) {
  auto* info = static_cast<TVDBBTreeSearchInfo*>(searchInfo);
  // The pool's room is reserved: keeping one more never allocates.
  if (info != nullptr && !gSearchInfoPoolGone && gSearchInfoPool.Free.size() < SearchInfoPool::Capacity)
    gSearchInfoPool.Free.push_back(info);
  else
    delete info;
}

bool TVDBBTreeIndex::PositionSearch(int32_t sessionID, bool restart, bool goForward,
                                    TVDBScanSearchCondition* startCondition, const void* recordBuffer,
                                    const TVDBRecordID& recordID, TVDBBTreeSearchInfo& info, bool& skipStep,
                                    TVDBBTreeFoundEntry& found) {
  TVDBKeyPath& current = info.CurrentPath;
  // The three outcomes are an entry to return as it stands (restart), an entry to step on from, or
  // false when there is nothing to scan.
  current.Clear();
  if (startCondition == nullptr) {
    // Without a condition a restart takes the first or last entry of the index. A scan that goes
    // on from a record takes that record's own entry, and FindRecord then makes the step.
    if (restart) return goForward ? GetFirstPath(sessionID, current) : GetLastPath(sessionID, current);
    return FindRecordPath(sessionID, recordID, recordBuffer, current);
  }
  // Only a restart stays on the entry found; otherwise the path moves on below.
  if (!FindConditionPath(sessionID, goForward, *startCondition, current, restart ? &found : nullptr)) return false;
  if (restart) return true;
  TVDBKeyPath recordPath;
  if (!FindRecordPath(sessionID, recordID, recordBuffer, recordPath)) return false;
  // Forward, with the range starting at entry 10 and the record at entry 4, the path goes back to
  // 9 and the step lands on 10. With the record at entry 12 the path is set to 12 and the step
  // gives 13.
  const int32_t order = recordPath.Compare(current);
  if (goForward ? order < 0 : order > 0) {
    // The record lies before the range: one entry back, so that the step lands on its start.
    const bool moved = goForward ? MovePrior(sessionID, current) : MoveNext(sessionID, current);
    // The range begins at the very end of the index, so there is no entry to go back to; the path
    // already stands on the entry wanted and must not move on.
    if (!moved) skipStep = true;
  } else {
    current.Assign(recordPath);
  }
  return true;
}

bool TVDBBTreeIndex::PrepareSearchEnd(int32_t sessionID, bool goForward, TVDBScanSearchCondition* startCondition,
                                      TVDBScanSearchCondition* endCondition, const TVDBBTreeFoundEntry& found,
                                      TVDBBTreeSearchInfo& info) {
  // The caller makes sure that startCondition is set, so one of the two is there. A single
  // condition bounds both ends of the scan.
  const TVDBScanSearchCondition& bound = endCondition != nullptr ? *endCondition : *startCondition;
  TVDBKeyPath& end = info.EndPath;
  if (endCondition == nullptr && found.Found && found.RunEnd >= 0 && info.CurrentPath.Count > 0) {
    // The start's own condition bounds the scan and its matches end on the start's leaf: the end
    // is there, on the same path.
    end.Assign(info.CurrentPath);
    // Only the entry number differs from the start's path, so no second descent is needed. A point
    // look-up with one match ends where it starts.
    end.Items[end.Count - 1].EntryNo = found.RunEnd;
    info.HasEnd = true;
    return true;
  }
  // The end is searched from the other side: a forward scan needs the last entry that meets the
  // bound. If no entry meets it, the scan is empty.
  if (!FindConditionPath(sessionID, !goForward, bound, end)) return false;
  info.HasEnd = true;
  return true;
}

bool TVDBBTreeIndex::FindRecord(int32_t sessionID, bool restart, bool goForward, TVDBScanSearchCondition* startCondition,
                                TVDBScanSearchCondition* endCondition, void* recordBuffer, TVDBRecordID& recordID,
                                void* searchInfo) {
  if (searchInfo == nullptr) RaiseVDBError(20077, kMsgPointerIsNil);
  TVDBBTreeSearchInfo& info = *static_cast<TVDBBTreeSearchInfo*>(searchInfo);
  // A search info serves one scan; a restart needs a fresh one, as the old end path would still
  // apply.
  if (restart && info.Started) RaiseVDBError(20078, kMsgInvalidParams);
  if (GetRootPageNo() < 0) return false;
  bool skipStep = false;
  TVDBBTreeFoundEntry found;
  // Once the scan is started, CurrentPath holds the last entry returned and no new search is made.
  if (restart || !info.Started) {
    if (!PositionSearch(sessionID, restart, goForward, startCondition, recordBuffer, recordID, info, skipStep, found))
      return false;
  }
  // The end is fixed once, on the first call. Without a start condition HasEnd stays false and the
  // scan runs to the end of the index.
  if (!info.Started && startCondition != nullptr) {
    if (!PrepareSearchEnd(sessionID, goForward, startCondition, endCondition, found, info)) return false;
  }
  // A restart returns the entry it stands on; the other calls first leave the entry of the last
  // record.
  if (!restart && !skipStep) {
    const bool moved = goForward ? MoveNext(sessionID, info.CurrentPath) : MovePrior(sessionID, info.CurrentPath);
    if (!moved) return false;
  }
  if (info.HasEnd) {
    // The end is compared by place in the tree, without reading keys, and the end entry itself
    // still belongs to the scan.
    const int32_t order = info.CurrentPath.Compare(info.EndPath);
    if (goForward ? order > 0 : order < 0) return false;
  }
  // A restart stands on the entry it found; its leaf gave the record id already.
  recordID = restart && found.Found ? found.RecordID : GetReferenceByPath(sessionID, info.CurrentPath);
  // Set only after an entry was found, so a first call that returned false leaves the info free
  // for a restart.
  if (!info.Started) {
    info.Forward = goForward;
    info.Started = true;
  }
  return true;
}

// Sorts a condition by the side it bounds: -1 for a lower bound, 1 for an upper bound, 0 for the
// rest. The first condition alone decides.
int32_t TVDBBTreeIndex::CompareConditions(TVDBScanSearchCondition* condition1, TVDBScanSearchCondition*) {
  if (condition1 == nullptr) return 0;
  switch (condition1->Condition) {
    case scGreater: case scGreaterEqual: return -1;
    case scLower: case scLowerEqual: return 1;
    default: return 0;
  }
}

int64_t TVDBBTreeIndex::GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount,
                                                  TVDBScanSearchCondition* rangeCondition1,
                                                  TVDBScanSearchCondition* rangeCondition2) {
  if (GetRootPageNo() < 0 || rangeCondition1 == nullptr) return 0;
  // A single condition is its own end: its first and last matching entries then enclose the range.
  if (rangeCondition2 == nullptr) rangeCondition2 = rangeCondition1;
  TVDBScanSearchCondition* start = rangeCondition1;
  TVDBScanSearchCondition* end = rangeCondition2;
  // If the first condition is an upper bound, the two are exchanged, so that start is searched
  // from the left and end from the right.
  if (CompareConditions(rangeCondition1, rangeCondition2) > 0) std::swap(start, end);
  TVDBKeyPath startPath, endPath;
  if (!FindConditionPath(sessionID, true, *start, startPath)) return 0;
  if (!FindConditionPath(sessionID, false, *end, endPath)) return 0;
  // Both values are used as fractions of the index: 0.25 and 0.75 with 1000 records give 500. They
  // come from the paths alone, so no leaf in between is read.
  const double share = endPath.GetApproxRecNoInPercents() - startPath.GetApproxRecNoInPercents();
  const double estimate = std::round(share * static_cast<double>(tableRecordCount));
  // Written as a negated test so that a NaN gives 0 as well, like ends that lie in the wrong
  // order.
  if (!(estimate > 0)) return 0;
  // The cap keeps the estimate within the table's size and also within the range of the cast
  // below.
  if (estimate >= static_cast<double>(tableRecordCount)) return tableRecordCount;
  return static_cast<int64_t>(estimate);
}

// ---- Factory ---------------------------------------------------------------------------------------

void InstallBTreeIndexFactory() {
  // Sets a global hook, so it has to run before the first index is made through
  // IndexObjectFactory; a later call replaces whatever was installed.
  IndexObjectFactory = [](TVDBBaseIndexManager* indexManager) -> std::unique_ptr<TVDBIndex> {
    return std::make_unique<TVDBBTreeIndex>(indexManager);
  };
}

}  // namespace vdb
