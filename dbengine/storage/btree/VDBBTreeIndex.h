// TVDBBTreeIndex: the index object of every table (disk, memory, temporary): a B+-tree whose nodes
// are whole pages of the table's page cache (state type dbstIndex, stamped with the table's data
// counter). It inserts with splits (the root keeps its page number, the tree grows upwards), deletes
// with merges, finds the entries of a record or a condition, navigates in key order, maps record
// numbers, scans key ranges, estimates range sizes and enforces unique keys.
//
// The index holds no page between operations; every page an operation changes is registered with
// the calling session's updated pages of the table cache. It runs under the table object's locks;
// its own lock guards only the key path cache (the last navigated path of each session), which the
// index manager clears after every change. Damaged pages give an error: pages are checked when
// read, walks over many pages stop after as many steps as the store has pages, and paths end at
// 32 levels.
//
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/storage/btree/VDBBTreeKeyPath.h"
#include "dbengine/storage/btree/VDBBTreeKeyRef.h"
#include "dbengine/storage/btree/VDBBTreePage.h"
#include "dbengine/table/tabledata/VDBIndex.h"

namespace vdb {

// The smallest page size whose pages hold two leaf entries of the index's key (what an index needs
// to split its pages): the key's columns as laid out over fields, its record reference and the node
// header. 20043 for a column that names no field.
int32_t BTreePageSizeForIndex(const TVDBIndexDef& indexDef, const TVDBFieldDefs& fields);

// The state of one index scan (FindRecord), made by CreateSearchInfo.
struct TVDBBTreeSearchInfo {
  // Back to the state of a new one (the paths emptied).
  void Reset();

  bool Forward = false;
  bool Started = false;
  // The last entry of the range, when the scan has one (HasEnd).
  bool HasEnd = false;
  TVDBKeyPath EndPath;
  TVDBKeyPath CurrentPath;
};

class TVDBBTreeIndex : public TVDBIndex {
 public:
  explicit TVDBBTreeIndex(TVDBBaseIndexManager* indexManager);
  ~TVDBBTreeIndex() override;

  // ---- TVDBIndex, in slot order ----
  void ClearIndexCache(int32_t sessionID) override;
  // Builds the index: a new root page, then every record the record manager returns for the
  // cursor's session. CLOB columns are refused with 30047; a key whose two leaf entries and the
  // page header do not fit a page with 20035 "Index error: invalid params". A unique or primary
  // index over records that share a key (all-NULL keys included) is refused with the key violation
  // of an insert (30320, primary 30319), its pages freed.
  void CreateIndex(TVDBCursor* cursor, const TVDBIndexDef& indexDef) override;
  // Makes page pageNo the root of an empty index.
  void CreateIndex(int32_t sessionID, int32_t pageNo, const TVDBIndexDef& indexDef) override;
  // Removes every page (emptyOnly: all but the root, which is set up again).
  void DropIndex(int32_t sessionID, bool emptyOnly) override;
  // Sets up the key layout; 20035 for a key too large for the pages, as in CreateIndex.
  void OpenIndex(const TVDBIndexDef& indexDef) override;
  // grmCurrent raises 20053; without a root grrEOF.
  void GetRecordBuffer(int32_t sessionID, TVDBNavigationInfo& navigationInfo) override;
  void* CreateIndexPosition() override;
  void FreeIndexPosition(void*& position) override;
  bool GetIndexPosition(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer, void* position) override;
  // 10384 / 10385 "Nil pointer occured" for a nil first / second position.
  int32_t CompareRecordPositionsInIndex(void* position1, void* position2) override;
  // -1 for a record not in the index.
  int64_t GetRecNoByRecordID(int32_t sessionID, const TVDBRecordID& recordID, void* recordBuffer,
                             TVDBRecordBitmap* recordBitmap) override;
  // 20074 on an index without entries, 20075 for a number outside 1..count.
  TVDBRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo, TVDBRecordBitmap* recordBitmap) override;
  void* CreateSearchInfo() override;
  void FreeSearchInfo(void* searchInfo) override;
  // 20077 for a nil search info, 20078 for a restart of a started scan.
  bool FindRecord(int32_t sessionID, bool restart, bool goForward, TVDBScanSearchCondition* startCondition,
                  TVDBScanSearchCondition* endCondition, void* recordBuffer, TVDBRecordID& recordID,
                  void* searchInfo) override;
  int32_t CompareRecordBuffersByIndex(const void* buffer1, const void* buffer2, int32_t indexFieldCount) override;
  int32_t CompareConditions(TVDBScanSearchCondition* condition1, TVDBScanSearchCondition* condition2) override;
  int64_t GetApproxRangeRecordCount(int32_t sessionID, int64_t tableRecordCount, TVDBScanSearchCondition* rangeCondition1,
                                    TVDBScanSearchCondition* rangeCondition2) override;
  bool CanInsertRecord(int32_t sessionID, const void* recordBuffer) override;
  bool CanUpdateRecord(int32_t sessionID, const void* oldRecordBuffer, const void* newRecordBuffer) override;
  void InsertRecord(TVDBCursor* cursor) override;
  // 20027 "Index error: cannot delete entry. Entry not found" when the entry is missing.
  void DeleteRecord(TVDBCursor* cursor) override;
  void UpdateRecord(TVDBCursor* cursor) override;

  // ---- Entries by key ----
  // Enters the key of a record buffer with its record id (a new root when there is none).
  void InsertKey(int32_t sessionID, const void* recordBuffer, const TVDBRecordID& recordID);
  // Removes it; 20027 when it is missing.
  void DeleteKey(int32_t sessionID, const void* recordBuffer, const TVDBRecordID& recordID);
  // Checks the whole tree (order, links, separators, cycles); the index never runs it itself.
  void CheckIntegrity(int32_t sessionID);
  // CheckIntegrity, answering the number of every page of the tree (none without a root).
  std::vector<int32_t> CheckIntegrityAndListPages(int32_t sessionID);

  // ---- Pages (always state type dbstIndex, stamped with the table's data counter) ----
  TVDBBTreePageHandle AddBTreePage(int32_t sessionID);
  // A page of this index, checked unless check is false (TVDBBTreePage::CheckLayout); 20072
  // "Index error: invalid page number" for a negative number.
  TVDBBTreePageHandle GetBTreePage(int32_t sessionID, int32_t pageNo, bool check = true);
  void PutBTreePage(TVDBBTreePage* page) noexcept;
  void RemoveBTreePage(int32_t sessionID, int32_t pageNo);
  void UpdateBTreePage(TVDBBTreePage& page);
  // Pages of the store, the bound of walks over pages.
  int64_t GetPageWalkLimit();

  // ---- Paths ----
  bool GetFirstPath(int32_t sessionID, TVDBKeyPath& keyPath);
  bool GetLastPath(int32_t sessionID, TVDBKeyPath& keyPath);
  // One entry on in key order; false at the end. 20069 for an empty path, 20070 for a missing
  // right neighbour (MovePrior: 20071 for a missing left one); a neighbour that is not the
  // parent's next (prior) child raises 20034 (20033) "Index integrity violated. Invlaid leaf link".
  bool MoveNext(int32_t sessionID, TVDBKeyPath& keyPath);
  bool MovePrior(int32_t sessionID, TVDBKeyPath& keyPath);
  // The record id at the path's leaf entry; 20068 "Index error: invalid position" for an empty
  // path or one that does not end on a leaf entry.
  TVDBRecordID GetReferenceByPath(int32_t sessionID, const TVDBKeyPath& keyPath);

  TVDBBTreeKeyRef& GetKeyRef() { return FKeyRef; }
  int32_t GetRootPageNo() const;
  TVDBKeyPathCache& GetKeyPathCache() { return FKeyPathCache; }

 private:
  // Key layout from the definition, with the size check.
  void SetUpKeyRef(const TVDBIndexDef& indexDef);
  void SetRootPageNo(int32_t pageNo);
  // A fresh root leaf for the session; the definition takes its number.
  void CreateRootPage(int32_t sessionID);
  // The entry's path (cleared first); false without a root or when absent.
  bool FindRecordPath(int32_t sessionID, const TVDBRecordID& recordID, const void* recordBuffer, TVDBKeyPath& keyPath);
  // The first (first) or last entry satisfying the condition of a scan condition's key.
  // found (when given) learns the entry's record id and where its run of matches ends.
  bool FindConditionPath(int32_t sessionID, bool first, const TVDBScanSearchCondition& condition, TVDBKeyPath& keyPath,
                         TVDBBTreeFoundEntry* found = nullptr);
  bool FindConditionPath(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                         int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found = nullptr);
  // Walk of the leaf chain counting visible entries.
  static int64_t CountEntries(const TVDBBTreePage& leaf, int32_t upTo, TVDBRecordBitmap* recordBitmap);
  bool PositionSearch(int32_t sessionID, bool restart, bool goForward, TVDBScanSearchCondition* startCondition,
                      const void* recordBuffer, const TVDBRecordID& recordID, TVDBBTreeSearchInfo& info, bool& skipStep,
                      TVDBBTreeFoundEntry& found);
  // The scan's end path; a start found on a leaf where its run of matches ends (found) gives it
  // without a second descent.
  bool PrepareSearchEnd(int32_t sessionID, bool goForward, TVDBScanSearchCondition* startCondition,
                        TVDBScanSearchCondition* endCondition, const TVDBBTreeFoundEntry& found,
                        TVDBBTreeSearchInfo& info);
  bool IsUniqueIndex() const;
  // One descent to the leaf where key belongs (the leaf an insert takes). decided tells whether that
  // leaf alone settles if an equal key exists: the key falls strictly inside it, or at an end of
  // the leaf chain; duplicate then answers it. The leaf's number is answered in leafPageNo, the
  // key's place on it in position.
  void FindInsertLeaf(int32_t sessionID, const uint8_t* key, int32_t& leafPageNo, int32_t& position, bool& decided,
                      bool& duplicate);
  // Whether a leaf's entries fence key in (see FindInsertLeaf); position learns its place.
  bool LeafFencesKey(TVDBBTreePage& leaf, const uint8_t* key, int32_t& position, bool& duplicate) const;
  // Whether key falls strictly between the entries around position (or the chain's end on a side
  // without one): then it belongs there and has no equal anywhere. Two comparisons.
  bool LeafFencesKeyAt(TVDBBTreePage& leaf, const uint8_t* key, int32_t position) const;
  // Enters the key on the leaf the last unique check of the session found, when nothing changed
  // the index since, the key is the same and the leaf takes it without a split; false otherwise.
  bool InsertAtCheckedLeaf(int32_t sessionID, const uint8_t* key, const void* reference);
  // The page a level moves to must be the parent's child at the parent's new entry.
  void CheckSibling(int32_t sessionID, const TVDBKeyPathItem& parent, int32_t siblingPageNo, int32_t nativeCode);

  TVDBBTreeKeyRef FKeyRef;
  TVDBReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  // What a cached key path was made under: it serves only while the table has not changed.
  uint64_t KeyPathStamp() const;
  TVDBKeyPathCache FKeyPathCache;
  // Bumped by every change of the index's entries through this object.
  uint64_t FChangeCount = 0;
  // The leaf a unique check found free for a key and the key's place on it, kept for the insert
  // that follows it (guarded by FThreadSync): the insert then enters the key there instead of
  // descending again, once the entries around the place still fence the key in.
  struct TCheckedLeaf {
    int32_t SessionID = -1;
    int32_t LeafPageNo = -1;
    int32_t Position = -1;
    uint64_t Stamp = 0;
    uint64_t ChangeCount = 0;
    std::vector<uint8_t> Key;
  };
  TCheckedLeaf FCheckedLeaf;
};

// Makes the table layer create B-tree index objects (IndexObjectFactory); runs once at start-up.
void InstallBTreeIndexFactory();

}  // namespace vdb
