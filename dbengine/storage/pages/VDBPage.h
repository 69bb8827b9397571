// Pages in memory and the arrays of page numbers.
//
// TVDBPage: one page number, one buffer of the page size and the bookkeeping the page cache needs
// (use count, state stamp, updated / deleted flags, owning list). The buffer is an engine memory
// block; it belongs to the page when OwnBuffer is true, else it points into storage a page manager
// owns (memory pages) and is never freed by the page. The use count, the updated and deleted flags
// and the last access time may be read and changed from several threads at once (atomics); every
// other field is guarded by the cache that lists the page. The page's own lock guards its buffer
// while the cache copies or re-reads it.
//
// Freeing: the use count and the deleted flag share one atomic word, so that exactly one party frees
// a page. A cache that removes a page calls Retire: when nobody uses it the cache frees it at once,
// else the page stays alive, marked deleted, and the ReleaseUse that takes its last use frees it.
// Uses are only taken while the page is found in a cache's list under that cache's locks.
//
// TVDBPageController: the base of objects that read and write the bytes of one page (not owned).
//
// TVDBPageArray: an unsorted growable array of page numbers; Insert keeps them unique.
// TVDBSortedPageArray: page numbers in ascending order, each with one TVDBPage (not owned: whoever
// removes an entry frees its page). Neither array has a lock of its own. Look-ups remember where
// recent keys were found and check that place first; several readers may look up at once.
//
// Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/storage/file/VDBFileFormat.h"

namespace vdb {

class TVDBPageManager;
class TVDBCache;
class TVDBSortedPageArray;

// DiskPageHeaderSize, the bytes of the page header of a disk page (TVDBDiskPageHeader): Signature
// 0..3, NextPageNo 4..7, ObjectID 8..11, CRC32 12..15, PageType 16..17, CRCType 18, CipherType 19,
// Reserved 20; defined with the header's codec in VDBFileFormat.h.
// The first four bytes of every sound page header.
constexpr uint8_t PageHeaderSignature[4] = {0x41, 0x43, 0x53, 0x50};

class TVDBPage {
 public:
  // Page number -1, no buffer, state type dbstData, table id -1; sizes from the page manager.
  // A nil page manager raises 11867.
  TVDBPage(TVDBPageManager* pageManager, TVDBCache* cache);
  // Frees an owned buffer; never raises.
  ~TVDBPage();
  TVDBPage(const TVDBPage&) = delete;
  TVDBPage& operator=(const TVDBPage&) = delete;

  // Fills the PageSize bytes of the buffer with zeros.
  void ClearPageBuffer();
  // A new zeroed PageSize block with a fresh page header; OwnBuffer is left to the caller. An
  // owned buffer the page had is freed first.
  void AllocPageBuffer();
  // Signature, NextPageNo -1, ObjectID -1, CRC32 0, PageType 0, CRCType 0, CipherType 0.
  void InitPageHeader();
  // Gives an owned buffer back to the engine memory manager (zero-filled first while encryption
  // is in use) and forgets it; a borrowed buffer is only forgotten.
  void FreeAndNilPageBuffer();
  // 20038 without a buffer, 20039 for a size below PageSize. An owned buffer is resized; a borrowed
  // one is replaced by an owned copy of newSize bytes. PageSize stays.
  void EnlargePageBuffer(int32_t newSize);

  void Lock() { FThreadSync.WaitAndLockForWrite(); }
  void Unlock() { FThreadSync.Unlock(); }

  // True without a buffer. An index page that is not a system page of its manager is sound
  // unseen; any other page is sound only when its first four bytes are the header signature.
  bool IsHeaderCorrupted() const;

  TVDBCache* GetCache() const { return LCache; }
  void SetCache(TVDBCache* cache) { LCache = cache; }
  TVDBPageManager* GetPageManager() const { return LPageManager; }
  TVDBSortedPageArray* GetParent() const { return LParent; }
  void SetParent(TVDBSortedPageArray* parent) { LParent = parent; }
  int32_t GetPageNo() const { return FPageNo; }
  void SetPageNo(int32_t pageNo) { FPageNo = pageNo; }
  uint8_t* GetPageBuffer() const { return FPageBuffer; }
  void SetPageBuffer(uint8_t* buffer) { FPageBuffer = buffer; }
  bool GetOwnBuffer() const { return FOwnBuffer; }
  void SetOwnBuffer(bool own) { FOwnBuffer = own; }
  // Relaxed: PutPage of a shared page may read it while the modifying session changes it.
  bool GetUpdated() const { return FUpdated.load(std::memory_order_relaxed); }
  void SetUpdated(bool updated) { FUpdated.store(updated, std::memory_order_relaxed); }
  bool GetDeleted() const { return (FUseState.load() & kDeletedBit) != 0; }
  int32_t GetUseCount() const { return static_cast<int32_t>(FUseState.load() & kUseCountMask); }
  // Only for a page nobody else can reach yet (a new page, before it is listed).
  void SetUseCount(int32_t count) { FUseState.store(static_cast<uint32_t>(count) & kUseCountMask); }
  // One more user; returns the new count.
  int32_t IncUseCount() { return static_cast<int32_t>((FUseState.fetch_add(1) & kUseCountMask) + 1); }
  // One user less (nothing when the count is 0 already). True when this took the last use of a
  // page marked deleted: the caller frees it.
  bool ReleaseUse();
  // Marks the page deleted. True when nobody uses it: the caller frees it now. False when it is in
  // use (its last ReleaseUse frees it) or was marked already (its freeing is someone else's).
  bool Retire();
  // Takes the deleted mark back from a page still in use (a savepoint brings it back). False when
  // the page is not marked, or when its last use is gone already and it is about to be freed.
  bool Revive();
  void* GetParentList() const { return FParentList; }
  void SetParentList(void* list) { FParentList = list; }
  int32_t GetSessionID() const { return FSessionID; }
  void SetSessionID(int32_t id) { FSessionID = id; }
  uint32_t GetState() const { return FState; }
  void SetState(uint32_t state) { FState = state; }
  TVDBDBStateType GetStateType() const { return FStateType; }
  void SetStateType(TVDBDBStateType t) { FStateType = t; }
  // Relaxed: the time only ages a page for the sweeper, which tolerates a stale value; an ordered
  // store would cost a fenced instruction on every page access.
  uint32_t GetLastAccessTime() const { return FLastAccessTime.load(std::memory_order_relaxed); }
  void SetLastAccessTime(uint32_t tick) { FLastAccessTime.store(tick, std::memory_order_relaxed); }
  // The owning cache's count of page accesses at this page's last access: an exact order of use
  // where the coarse tick sees many accesses at once.
  uint64_t GetUseStamp() const { return FUseStamp.load(std::memory_order_relaxed); }
  void SetUseStamp(uint64_t stamp) { FUseStamp.store(stamp, std::memory_order_relaxed); }
  int32_t GetTableID() const { return FTableID; }
  void SetTableID(int32_t id) { FTableID = id; }
  int32_t GetPageSize() const { return FPageSize; }
  int32_t GetPageHeaderSize() const { return FPageHeaderSize; }
  uint8_t* GetPageHeader() const { return FPageBuffer; }
  uint8_t* GetPageData() const { return FPageBuffer == nullptr ? nullptr : FPageBuffer + FPageHeaderSize; }
  int32_t GetPageDataSize() const { return FPageSize - FPageHeaderSize; }

 private:
  TVDBPageManager* LPageManager;
  TVDBCache* LCache;
  TVDBSortedPageArray* LParent = nullptr;
  int32_t FPageNo = -1;
  uint8_t* FPageBuffer = nullptr;
  bool FOwnBuffer = true;
  std::atomic<bool> FUpdated{false};
  static constexpr uint32_t kDeletedBit = 0x80000000u;
  static constexpr uint32_t kUseCountMask = ~kDeletedBit;
  // The use count in the low bits, the deleted flag in the top bit.
  std::atomic<uint32_t> FUseState{0};
  void* FParentList = nullptr;
  int32_t FSessionID = 0;
  uint32_t FState = 0;
  int32_t FPageHeaderSize;
  int32_t FPageSize;
  TVDBDBStateType FStateType = dbstData;
  TVDBReadWriteThreadSyncBySingleCriticalSection FThreadSync;
  std::atomic<uint32_t> FLastAccessTime;
  std::atomic<uint64_t> FUseStamp{0};
  int32_t FTableID = -1;
};

class TVDBPageController {
 public:
  explicit TVDBPageController(TVDBPage* page) : LPage(page) {}
  virtual ~TVDBPageController() = default;

  TVDBPage* GetPage() const { return LPage; }
  void SetPage(TVDBPage* page) { LPage = page; }
  int32_t GetPageNo() const { return LPage->GetPageNo(); }
  void SetPageNo(int32_t pageNo) { LPage->SetPageNo(pageNo); }
  int32_t GetPageSize() const { return LPage->GetPageSize(); }
  uint8_t* GetPageBuffer() const { return LPage->GetPageBuffer(); }
  void SetPageBuffer(uint8_t* buffer) { LPage->SetPageBuffer(buffer); }
  bool GetOwnBuffer() const { return LPage->GetOwnBuffer(); }
  void SetOwnBuffer(bool own) { LPage->SetOwnBuffer(own); }
  int32_t GetUseCount() const { return LPage->GetUseCount(); }
  void SetUseCount(int32_t count) { LPage->SetUseCount(count); }
  TVDBPageManager* GetPageManager() const { return LPage->GetPageManager(); }
  void EnlargePageBuffer(int32_t newSize) { LPage->EnlargePageBuffer(newSize); }

 protected:
  TVDBPage* LPage;
};

class TVDBPageArray {
 public:
  TVDBPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy);

  int32_t GetCount() const { return FItems.ItemCount; }
  int32_t GetAllocItemCount() const { return FItems.AllocItemCount; }
  // -1 outside 0..Count-1.
  int32_t GetItem(int32_t itemIndex) const;
  // Ignored outside 0..Count-1.
  void SetItem(int32_t itemIndex, int32_t pageNo);
  // Index of the first equal item, or -1.
  int32_t Find(int32_t value) const;
  // Appends an absent value and returns its index. A present one gives -1 with insertIfNotExist,
  // else raises 11812.
  int32_t Insert(int32_t value, bool insertIfNotExist);
  void Delete(int32_t value);
  void DeleteByPosition(int32_t pos);
  void Assign(const TVDBPageArray& v);
  // Appends the last numPagesToAdd items of v in their order (all of v for 0 or a count not below
  // v's); returns how many.
  int32_t AppendFrom(const TVDBPageArray& v, int32_t numPagesToAdd);
  // As AppendFrom, then cuts those items off v.
  int32_t MoveFrom(TVDBPageArray& v, int32_t numPagesToAdd);
  void SetSize(int32_t newSize) {
    FItems.SetSize(newSize);
    DropIndex();
  }

 private:
  // From this many items on, Find first asks a hash of the values (built on its first use, kept by
  // single-item changes, dropped by bulk ones): a transaction's list of new pages is tested for
  // each page it adds.
  static constexpr int32_t kIndexFrom = 32;
  void IndexAdd(int32_t value);
  void IndexRemove(int32_t value);
  void DropIndex() {
    FIndexed = false;
    FIndex.clear();
  }

  TVDBGrowableArray<int32_t, int32_t> FItems;
  // Value -> how many items hold it, while FIndexed.
  mutable std::unordered_map<int32_t, int32_t> FIndex;
  mutable bool FIndexed = false;
};

class TVDBSortedPageArray {
 public:
  TVDBSortedPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy);

  int32_t GetCount() const { return FKeys.ItemCount; }
  int32_t GetAllocItemCount() const { return FKeys.AllocItemCount; }
  // The index of key and its page; -1 and nullptr when absent.
  int32_t Find(int32_t key, TVDBPage*& value) const;
  TVDBPage* Find(int32_t key) const;
  // Inserts in key order. A present key raises 11802 (array of one item) or 11803.
  void Insert(int32_t key, TVDBPage* value);
  // Removes key and its value (the page is not freed). Without ignoreErrors an empty array raises
  // 11799 and a missing key 11800; with it both do nothing.
  void Delete(int32_t key, bool ignoreErrors);
  int32_t GetKey(int32_t itemIndex) const;         // -1 out of range
  TVDBPage* GetValue(int32_t itemIndex) const;     // nullptr out of range
  void SetKey(int32_t itemIndex, int32_t key);     // ignored out of range
  void SetValue(int32_t itemIndex, TVDBPage* value);
  // The index of key when present, else the index of the first greater key (or Count).
  int32_t FindPosition(int32_t key) const;
  void InsertByPosition(int32_t pos, int32_t key, TVDBPage* value);
  void DeleteByPosition(int32_t pos);
  void SetSize(int32_t newSize);

 private:
  static constexpr size_t kHintSlots = 32;
  TVDBGrowableArray<int32_t, int32_t> FKeys;
  std::vector<TVDBPage*> FValues;  // parallel to FKeys.Items
  // Where a key of each residue (key mod kHintSlots) was last found. Only a guess: a look-up uses it
  // when the key stands there still, so changes of the array need not clear it. Read and written as
  // relaxed atomics, since concurrent readers share it.
  mutable int32_t FHints[kHintSlots] = {};
};

}  // namespace vdb
