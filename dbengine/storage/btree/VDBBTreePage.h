// B-tree index pages: the byte layout of one page and the steps that work on it.
//
// An index page uses the whole page buffer from offset 0 (no page header); little-endian:
//   0 IsRoot u8 | 1 IsLeaf u8 | 2 LeftPageNo i32 | 6 RightPageNo i32 | 10 HasKeys u8 |
//   11 HasSuffixes u8 | 12 KeyPrefixSize u16 | 14 EntryCount u16 | 16 PagePrefixSize u16 |
//   18 page prefix (PagePrefixSize bytes) | entries in ascending key order.
// A leaf entry is the key and a 6-byte record id; a node entry is the key and the child's page
// number (i32). In a node, the key of entry i >= 1 separates child i-1 (no key above it) from child
// i (no key below it); the key of entry 0 is not a separator.
//
// TVDBBTreePage wraps one cached TVDBPage for one operation of one session: it owns neither the
// page nor its buffer, and its index gives the page back when the wrapper goes (TVDBBTreePageHandle).
// Its two controllers hold the per-page steps; the leaf or the node controller answers the tree
// operations depending on IsLeaf. Pages are checked when they are read (CheckLayout), so every
// count and size read from a page is within the page before it is used.
//
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/storage/btree/VDBBTreeKeyPath.h"
#include "dbengine/storage/btree/VDBBTreeKeyRef.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "platform/Bytes.h"

namespace vdb {

class TVDBTableData;
class TVDBBTreeIndex;
class TVDBBTreePage;

constexpr int32_t BTreeNodeHeaderSize = 18;
constexpr int32_t BTreeNodeReferenceSize = 4;
constexpr int32_t BTreeSuffixPtrSize = 6;

// Which of several equal entries FindKeyPosition answers.
enum TVDBBTreeFindMode : uint8_t { bfmFirst, bfmLast, bfmAny };

// What FindByCondition learns on the leaf where it finds the entry, while it still holds that leaf:
// the entry's record id, and the other end of the run of entries satisfying the condition when that
// run ends inside the leaf (the last matching entry when searching for the first, else the first),
// so that a scan needs no second descent for its end. RunEnd is -1 when the run may go on past the
// leaf. Found stays false when no entry was found.
struct TVDBBTreeFoundEntry {
  bool Found = false;
  TVDBRecordID RecordID;
  int32_t RunEnd = -1;
};

// Bounds a walk over many pages: a page met twice, or more pages than the store has, mean a cycle
// (20032 "Index integrity violated. Circular links. PageNo=%d EntryNo=%d").
struct TVDBBTreeWalk {
  explicit TVDBBTreeWalk(int64_t limit) : Limit(limit) {}
  void Visit(int32_t pageNo, int32_t entryNo);
  int64_t Limit;
  std::unordered_set<int32_t> Visited;
};

class TVDBBTreePageController {
 public:
  TVDBBTreePageController(TVDBBTreePage* page, TVDBTableData* tableData) : FPage(page), LTableData(tableData) {}
  virtual ~TVDBBTreePageController() = default;
  TVDBBTreePageController(const TVDBBTreePageController&) = delete;
  TVDBBTreePageController& operator=(const TVDBBTreePageController&) = delete;

  // ---- Tree operations, in slot order ----
  // Enters a key and reference below this page; the path records the nodes passed.
  virtual void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) = 0;
  // Removes the entry with the reference (key nullptr: found by reference alone); false when absent.
  virtual bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) = 0;
  // Removes every page below this one, and this one unless its number is rootPageNo.
  virtual void FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) = 0;
  virtual void CheckIntegrity(int32_t sessionID, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) = 0;
  // The path of the entry with key and reference.
  virtual bool FindEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) = 0;
  virtual bool GetFirstPosition(int32_t sessionID, TVDBKeyPath& keyPath) = 0;
  virtual bool GetLastPosition(int32_t sessionID, TVDBKeyPath& keyPath) = 0;
  // The path of the first (first) or last entry whose key satisfies "entry key <condition> key",
  // comparing the first fieldCount parts (key nullptr: any entry). found (when given) is filled on
  // the leaf of the entry.
  virtual bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                               int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) = 0;
  // Copies the first / last key of the leftmost / rightmost leaf below the page; false when empty.
  virtual bool GetFirstKey(int32_t sessionID, uint8_t* key) = 0;
  virtual bool GetLastKey(int32_t sessionID, uint8_t* key) = 0;

  // ---- Steps on this page ----
  // Binary search from startNo: on a key, kppOnKey with the first, last or any equal entry; else
  // kppBeforeKey with the insertion point (possibly EntryCount); an empty page gives 0 / kppEOF.
  uint16_t FindKeyPosition(const uint8_t* key, int32_t startNo, TVDBBTreeFindMode mode, TVDBKeyPathPosition& positionType,
                           int32_t fieldCount = -1) const;
  // Makes room for one entry more than the page holds (the page then overflows until split).
  void InsertEntry(const uint8_t* key, const void* reference, int32_t position);
  // 20025 "Index error: page is empty" on an empty page.
  void DeleteEntry(int32_t position);
  int32_t CompareKeyAt(const uint8_t* key, int32_t position, int32_t fieldCount = -1) const;
  bool CompareReferenceAt(const void* reference, int32_t position) const;
  bool KeyMatch(int32_t keyPosition, const uint8_t* searchKey, TVDBSearchCondition searchCondition,
                int32_t fieldCount = -1) const;
  // The entry with the reference: among the keys equal to key, or among all entries without key;
  // -1 when absent.
  int32_t FindReference(const uint8_t* key, const void* reference) const;
  bool HasRoomForEntry() const;
  bool IsOverflow() const;
  bool IsUnderflow() const;
  bool CanMergeWith(const TVDBBTreePage& other) const;

  // Splits an overflowing page (SplitRoot for the root, else SplitPage).
  void Split(int32_t sessionID, TVDBKeyPath& keyPath);
  // Merges an underfull page into its left, else its right neighbour; false when neither fits.
  bool TryMerge(int32_t sessionID, TVDBKeyPath& keyPath);

  const TVDBBTreeKeyRef& GetKeyRef() const;

 protected:
  void SplitPage(int32_t sessionID, TVDBKeyPath& keyPath);
  void SplitRoot(int32_t sessionID);
  bool MergeWithPage(int32_t sessionID, int32_t neighbourPageNo, bool left, TVDBKeyPath& keyPath);
  void MergeIntoLeftPage(int32_t sessionID, TVDBBTreePage& left, TVDBKeyPath& keyPath);
  void MergeIntoRightPage(int32_t sessionID, TVDBBTreePage& right, TVDBKeyPath& keyPath);
  // The parent on the path deletes this page's entry (one level up, then back).
  void DeleteFromParent(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft);
  TVDBBTreeIndex& Index() const;

  TVDBBTreePage* FPage;
  TVDBTableData* LTableData;
};

class TVDBBTreeLeafController : public TVDBBTreePageController {
 public:
  using TVDBBTreePageController::TVDBBTreePageController;
  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) override;
  void CheckIntegrity(int32_t sessionID, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) override;
  bool FindEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  bool GetFirstPosition(int32_t sessionID, TVDBKeyPath& keyPath) override;
  bool GetLastPosition(int32_t sessionID, TVDBKeyPath& keyPath) override;
  bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                       int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) override;
  bool GetFirstKey(int32_t sessionID, uint8_t* key) override;
  bool GetLastKey(int32_t sessionID, uint8_t* key) override;

  // The position found, or -1.
  int32_t FindFirstByCondition(const uint8_t* key, TVDBSearchCondition condition, int32_t fieldCount) const;
  int32_t FindLastByCondition(const uint8_t* key, TVDBSearchCondition condition, int32_t fieldCount) const;

 private:
  // The other end of the matching run from position within this leaf, or -1 when it may go on.
  int32_t FindRunEnd(bool first, const uint8_t* key, TVDBSearchCondition condition, int32_t fieldCount,
                     int32_t position) const;
};

class TVDBBTreeNodeController : public TVDBBTreePageController {
 public:
  using TVDBBTreePageController::TVDBBTreePageController;
  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) override;
  void CheckIntegrity(int32_t sessionID, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) override;
  bool FindEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) override;
  bool GetFirstPosition(int32_t sessionID, TVDBKeyPath& keyPath) override;
  bool GetLastPosition(int32_t sessionID, TVDBKeyPath& keyPath) override;
  bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                       int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found) override;
  bool GetFirstKey(int32_t sessionID, uint8_t* key) override;
  bool GetLastKey(int32_t sessionID, uint8_t* key) override;

  // Enters a child (key and page number) after the path's entry on this level.
  void InsertNodeEntry(int32_t sessionID, const uint8_t* key, int32_t childPageNo, TVDBKeyPath& keyPath);
  // Removes the path's entry on this level after its child was merged away, repairing the
  // separators above first.
  void DeleteNodeEntry(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft);
  // The first and last child that may hold keys satisfying the condition (key nullptr: all).
  void GetChildRange(const uint8_t* key, TVDBSearchCondition condition, int32_t fieldCount, int32_t& firstChild,
                     int32_t& lastChild) const;

 private:
  // Children first..last in order (or backwards), each recorded in the path while it is tried.
  template <typename Try>
  bool SearchChildren(int32_t sessionID, int32_t firstChild, int32_t lastChild, bool forward, TVDBKeyPath& keyPath,
                      Try tryChild);
};

class TVDBBTreePage : public TVDBPageController {
 public:
  TVDBBTreePage(TVDBBTreeIndex* btreeIndex, TVDBPage* page, int32_t sessionID);

  // All header fields cleared: not root, not leaf, no neighbours, no keys, no entries.
  void Init();
  // Init, then a root leaf whose entries hold keys of the index's KeySize.
  void InitAsRoot();
  // The header (and page prefix) of source, then count of its entries from startNo.
  void CopyFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count);
  // Appends count entries of source from startNo.
  void AppendFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count);
  // Moves the entries up by count and copies count entries of source from startNo in front.
  void InsertFrom(const TVDBBTreePage& source, int32_t startNo, int32_t count);
  uint8_t* GetPKey(int32_t keyPosition) const { return GetPageBuffer() + GetEntriesOffset() + keyPosition * GetEntrySize(); }
  uint8_t* GetPReference(int32_t refPosition) const { return GetPKey(refPosition) + GetKeyPrefixSize(); }
  void UpdateKey(int32_t position, const uint8_t* key);
  // A node entry's child page number; 20072 "Index error: invalid page number" for a position
  // outside the page or a negative number.
  int32_t GetChildPageNo(int32_t position) const;
  // A leaf entry's record id.
  TVDBRecordID GetRecordID(int32_t position) const;

  // Checks that the header describes a page of this index: KeyPrefixSize = KeySize, PagePrefixSize 0
  // and HasSuffixes 0 (20040), and every entry within the page (20041), both "Index integrity
  // violated. PageNo=%d EntryNo=%d".
  void CheckLayout() const;
  // Registers the page with the session's updated pages.
  void MarkUpdated();

  // ---- Dispatched to the leaf or node controller ----
  void InsertLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) {
    Controller().InsertLeafEntry(sessionID, key, reference, keyPath);
  }
  bool DeleteLeafEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) {
    return Controller().DeleteLeafEntry(sessionID, key, reference, keyPath);
  }
  void FreeAllPages(int32_t sessionID, int32_t rootPageNo, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) {
    Controller().FreeAllPages(sessionID, rootPageNo, keyPath, walk);
  }
  void CheckIntegrity(int32_t sessionID, TVDBKeyPath& keyPath, TVDBBTreeWalk& walk) {
    Controller().CheckIntegrity(sessionID, keyPath, walk);
  }
  bool FindEntry(int32_t sessionID, const uint8_t* key, const void* reference, TVDBKeyPath& keyPath) {
    return Controller().FindEntry(sessionID, key, reference, keyPath);
  }
  bool GetFirstPosition(int32_t sessionID, TVDBKeyPath& keyPath) { return Controller().GetFirstPosition(sessionID, keyPath); }
  bool GetLastPosition(int32_t sessionID, TVDBKeyPath& keyPath) { return Controller().GetLastPosition(sessionID, keyPath); }
  bool FindByCondition(int32_t sessionID, bool first, const uint8_t* key, TVDBSearchCondition condition,
                       int32_t fieldCount, TVDBKeyPath& keyPath, TVDBBTreeFoundEntry* found = nullptr) {
    if (GetEntryCount() == 0) return false;
    return Controller().FindByCondition(sessionID, first, key, condition, fieldCount, keyPath, found);
  }
  bool GetFirstKey(int32_t sessionID, uint8_t* key) { return Controller().GetFirstKey(sessionID, key); }
  bool GetLastKey(int32_t sessionID, uint8_t* key) { return Controller().GetLastKey(sessionID, key); }
  // Node pages only: 20020 / 20024 "Internal index error" on a leaf.
  void InsertNodeEntry(int32_t sessionID, const uint8_t* key, int32_t childPageNo, TVDBKeyPath& keyPath);
  void DeleteNodeEntry(int32_t sessionID, TVDBKeyPath& keyPath, bool mergeWithLeft);

  // ---- Header fields ----
  bool GetIsRoot() const { return GetPageBuffer()[0] != 0; }
  void SetIsRoot(bool value) { GetPageBuffer()[0] = value ? 1 : 0; }
  bool GetIsLeaf() const { return GetPageBuffer()[1] != 0; }
  void SetIsLeaf(bool value) { GetPageBuffer()[1] = value ? 1 : 0; }
  int32_t GetLeftPageNo() const { return static_cast<int32_t>(platform::GetLE32(GetPageBuffer() + 2)); }
  void SetLeftPageNo(int32_t pageNo) { platform::PutLE32(GetPageBuffer() + 2, static_cast<uint32_t>(pageNo)); }
  int32_t GetRightPageNo() const { return static_cast<int32_t>(platform::GetLE32(GetPageBuffer() + 6)); }
  void SetRightPageNo(int32_t pageNo) { platform::PutLE32(GetPageBuffer() + 6, static_cast<uint32_t>(pageNo)); }
  bool GetHasKeys() const { return GetPageBuffer()[10] != 0; }
  void SetHasKeys(bool value) { GetPageBuffer()[10] = value ? 1 : 0; }
  bool GetHasSuffixes() const { return GetPageBuffer()[11] != 0; }
  void SetHasSuffixes(bool value) { GetPageBuffer()[11] = value ? 1 : 0; }
  int32_t GetKeyPrefixSize() const { return platform::GetLE16(GetPageBuffer() + 12); }
  void SetKeyPrefixSize(int32_t size) { platform::PutLE16(GetPageBuffer() + 12, static_cast<uint16_t>(size)); }
  int32_t GetEntryCount() const { return platform::GetLE16(GetPageBuffer() + 14); }
  void SetEntryCount(int32_t count) { platform::PutLE16(GetPageBuffer() + 14, static_cast<uint16_t>(count)); }
  int32_t GetPagePrefixSize() const { return platform::GetLE16(GetPageBuffer() + 16); }
  void SetPagePrefixSize(int32_t size) { platform::PutLE16(GetPageBuffer() + 16, static_cast<uint16_t>(size)); }

  int32_t GetEntriesOffset() const { return GetPagePrefixSize() + BTreeNodeHeaderSize; }
  int32_t GetReferenceSize() const { return GetIsLeaf() ? FKeyRef->GetReferenceSize() : BTreeNodeReferenceSize; }
  int32_t GetEntrySize() const {
    return GetKeyPrefixSize() + GetReferenceSize() + (GetHasSuffixes() ? BTreeSuffixPtrSize : 0);
  }

  // Wrappers come and go with every page access: their memory is kept per thread for reuse.
  static void* operator new(size_t size);
  static void operator delete(void* block) noexcept;

  const TVDBBTreeKeyRef& GetKeyRef() const { return *FKeyRef; }
  TVDBBTreeIndex* GetBTreeIndex() const { return LBTreeIndex; }
  int32_t GetSessionID() const { return FSessionID; }
  TVDBBTreePageController& Controller() {
    return GetIsLeaf() ? static_cast<TVDBBTreePageController&>(FLeafController) : FNodeController;
  }
  TVDBBTreeLeafController& GetLeafController() { return FLeafController; }
  TVDBBTreeNodeController& GetNodeController() { return FNodeController; }

 private:
  TVDBBTreeLeafController FLeafController;
  TVDBBTreeNodeController FNodeController;
  const TVDBBTreeKeyRef* FKeyRef;
  TVDBBTreeIndex* LBTreeIndex;
  int32_t FSessionID;
};

// Gives a page back to its index when the wrapper goes.
struct TVDBBTreePagePutter {
  void operator()(TVDBBTreePage* page) const noexcept;
};
using TVDBBTreePageHandle = std::unique_ptr<TVDBBTreePage, TVDBBTreePagePutter>;

}  // namespace vdb
