// Page managers: the stores behind the page caches.
//
// TVDBPageManager hands out page numbers, gives a page its buffer, reads pages into memory and
// writes them back. Each manager owns one TVDBDatabaseCache and forwards its page operations to it,
// so every caller goes through the cache. Descendants override the virtual operations below.
//
// TVDBMemoryPageManager keeps every page in one engine memory block of its own, kept until the
// store is destroyed; pages set up by InitPage or read by InternalReadPage point at those bytes, so
// a change through one page object is at once seen through all others. Its bitmap, counters and
// buffer table are guarded by its own reader/writer lock.
//
// TVDBTemporaryPageManager keeps page numbers below its budget in a memory store of its own and
// the others in a temporary stream at (PageNo - budget) x PageSize. It has no lock of its own: the
// cache's active lock serialises the one session that changes it.
//
// Destruction never raises. Before a memory or temporary store is destroyed every page must be
// released: CheckAllPagesReleased reports a store that still holds pages (20023 / 20036).
// Loading a store from a stream checks every count and size against each other and against the
// bytes left in the stream before anything is allocated. A memory store that refuses a stream is as
// it was; the temporary store loads its memory part first. Errors are EVDBException with the native
// codes given at each operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTempStream.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageSpill.h"

namespace vdb {

class TVDBDatabaseCache;
class TVDBCache;

class TVDBPageManager {
 public:
  // Creates the manager's database cache.
  TVDBPageManager();
  virtual ~TVDBPageManager();
  TVDBPageManager(const TVDBPageManager&) = delete;
  TVDBPageManager& operator=(const TVDBPageManager&) = delete;

  virtual const char16_t* ClassName() const { return u"TVDBPageManager"; }

  virtual int32_t GetPageCount();
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);
  // A new page number; -1 in the base.
  virtual int32_t DirectAddPage();
  // Where one request for several numbers costs the store less than as many DirectAddPage calls
  // (a disk database: one locked free-space transaction), how many numbers it takes at most; 1
  // otherwise.
  virtual int32_t GetPageNumberBatchLimit() const { return 1; }
  // Appends the numbers count DirectAddPage calls in a row would give, with their checks and codes,
  // in one request. Count DirectAddPage calls in the base.
  virtual void DirectAddPages(TVDBPageArray& pages, int32_t count);
  // Gives a newly created page its buffer.
  virtual void InitPage(TVDBPage* page);
  // Count times InternalAddPage on a scratch page, inserting each number into pages.
  virtual void InternalAddPages(TVDBPageArray& pages, int32_t count, bool consecutiveOrder);
  // InternalRemovePage for the last numPagesFromEnd numbers of pages (all for 0), last first.
  virtual void InternalRemovePages(TVDBPageArray& pages, int32_t numPagesFromEnd);
  virtual void InternalAddPage(TVDBPage* page) = 0;
  virtual void InternalRemovePage(int32_t pageNo) = 0;
  virtual void InternalReadPage(TVDBPage* page) = 0;
  virtual void InternalWritePage(TVDBPage* page) = 0;
  // InternalWritePage for a page that this store's spill holds as stored (the bytes its encode step
  // made): a store that keeps such a page in its file as its spill does writes them as they are
  // instead of turning the page again. InternalWritePage in the base.
  virtual void InternalWriteStoredPage(TVDBPage* page, const uint8_t* /*stored*/) { InternalWritePage(page); }
  // Told before a run of InternalWritePage calls for these pages (a cache applying its changes), so
  // a store that journals its writes can journal them all at once. Nothing in the base.
  virtual void PrepareWritePages(const std::vector<int32_t>& /*pageNos*/) {}
  // A cache over this store is being destroyed: the store keeps no link to it.
  virtual void ForgetCache(TVDBCache* /*cache*/) noexcept {}
  // How many changed pages a table cache of this store keeps in memory for its modifying session
  // before it moves the others to a spill (VDBPageSpill.h); 0: all stay in memory (the base).
  virtual int32_t GetSpillPageLimit() const { return 0; }
  // A new, empty spill for a cache of this store; nullptr where the store has none (the base).
  virtual std::unique_ptr<TVDBPageSpill> CreatePageSpill() { return nullptr; }
  virtual bool IsSystemPage(int32_t pageNo);
  virtual void FlushFileBuffers();

  // 11868 / 11870 for a nil page, 11869 / 11871 for a page without buffer.
  void DirectReadPage(TVDBPage* page);
  void DirectWritePage(TVDBPage* page);
  void DirectRemovePage(int32_t pageNo) { InternalRemovePage(pageNo); }

  // The cache's operations (VDBCache.h).
  TVDBPage* GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy);
  void PutPage(TVDBPage* page);
  void UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state, bool makeCopy);
  void ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2);
  void CancelChanges();
  void ClearCache();

  TVDBDatabaseCache* GetCache() const { return FCache.get(); }
  bool GetDiskPageManager() const { return FDiskPageManager; }
  int32_t GetPageSize() const { return FPageSize; }
  int32_t GetPageHeaderSize() const { return FPageHeaderSize; }
  int32_t GetPageDataSize() const { return FPageDataSize; }
  bool GetExclusive() const { return FExclusive; }
  void SetExclusive(bool exclusive) { FExclusive = exclusive; }
  bool GetReadOnly() const { return FReadOnly; }

 protected:
  // Descendants free the cache first in their destructors, while their own operations still work
  // (the cache gives pending page numbers back to the store).
  void DestroyCache() noexcept;
  void SetPageSizes(int32_t pageSize, int32_t pageHeaderSize);

  std::unique_ptr<TVDBDatabaseCache> FCache;
  bool FDiskPageManager = false;
  uint16_t FPageSize = 0;
  uint16_t FPageHeaderSize = 0;
  uint16_t FPageDataSize = 0;
  int32_t FPageCount = 0;
  bool FExclusive = false;
  bool FReadOnly = false;
};

class TVDBMemoryPageManager : public TVDBPageManager {
 public:
  // Growth step of the bitmap and of the buffer table.
  static constexpr int32_t DefaultAllocateBy = 50;

  explicit TVDBMemoryPageManager(int32_t pageSize = MemoryDatabasePageSize);
  // Frees every stored buffer; pages still allocated are not reported here (CheckAllPagesReleased).
  ~TVDBMemoryPageManager() override;
  const char16_t* ClassName() const override { return u"TVDBMemoryPageManager"; }

  // Raises 20023 "Index pages are not released" while pages are still allocated.
  void CheckAllPagesReleased();

  // Stream form: FAllocatedPageCount, LastAllocatedPageNo, FAllocateBy (4 bytes each), PageSize,
  // PageHeaderSize (2 each), PageCount (4), the bitmap, FAllocatedPageCount pages of PageSize bytes.
  // Short writes 10362..10368, short reads 10369..10375. Loading also refuses (with the read code
  // of the field) counts that contradict each other or the bytes left in the stream, and a page
  // size or header size other than this store's.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  // The lowest free number, else the next after the highest handed out (growing the bitmap and the
  // buffer table by FAllocateBy). 20037 when the number found is already allocated.
  int32_t DirectAddPage() override;
  // Points the page at the stored buffer of its number (not owned). A number the table does not
  // cover gets an owned buffer instead, so that reading it reports the unallocated number.
  void InitPage(TVDBPage* page) override;
  void InternalAddPage(TVDBPage* page) override;
  // Clears the number's bit; its buffer is kept for reuse. A number not allocated changes nothing.
  void InternalRemovePage(int32_t pageNo) override;
  // 10392 for an unallocated number; otherwise the page points at the stored buffer.
  void InternalReadPage(TVDBPage* page) override;
  // 12294 nil page, 12295 corrupted header, 10393 unallocated number; an owned buffer is copied
  // into the stored one.
  void InternalWritePage(TVDBPage* page) override;

  bool IsPageAllocated(int32_t pageNo);
  int32_t GetAllocatedPageCount() const { return FAllocatedPageCount; }
  int32_t GetLastAllocatedPageNo() const { return LastAllocatedPageNo; }
  int32_t GetDataPtrCount() const { return static_cast<int32_t>(FDataPtrs.size()); }

 private:
  bool IsAllocated(int32_t pageNo) const;
  void FreeDataPtrs() noexcept;

  TVDBBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  int32_t FAllocateBy = DefaultAllocateBy;
  int32_t LastAllocatedPageNo = 0;
  std::vector<uint8_t*> FDataPtrs;
  TVDBReadWriteThreadSyncByCriticalSections FThreadSync;
};

// The largest page a temporary table takes: whole multiples of the usual size within 16 bits.
constexpr int32_t LargestTemporaryPageSize = (65535 / TemporaryDatabasePageSize) * TemporaryDatabasePageSize;

class TVDBTemporaryPageManager : public TVDBPageManager {
 public:
  // maxMemoryPageCount < 0 takes the engine-wide temporary page budget; pageSize is at most 65535.
  explicit TVDBTemporaryPageManager(int32_t maxMemoryPageCount = -1, int32_t pageSize = TemporaryDatabasePageSize);
  ~TVDBTemporaryPageManager() override;
  const char16_t* ClassName() const override { return u"TVDBTemporaryPageManager"; }

  // Raises 20036 "Index pages are not released" while pages are still allocated.
  void CheckAllPagesReleased();

  // Stream form: the memory part, the bitmap, FAllocatedPageCount, FMaxMemoryPageCount (4 each),
  // PageSize, PageHeaderSize (2 each), PageCount (4), the temporary file's size (8) and its bytes.
  // Short writes 11196..11201, short reads 11202..11207; contradicting counts and sizes are refused
  // with the read code of the field.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) override;
  int32_t DirectAddPage() override;
  void InitPage(TVDBPage* page) override;
  void InternalAddPage(TVDBPage* page) override;
  void InternalRemovePage(int32_t pageNo) override;
  // 10396 for an unallocated number.
  void InternalReadPage(TVDBPage* page) override;
  // 12292 nil page, 12293 corrupted header, 10397 unallocated number.
  void InternalWritePage(TVDBPage* page) override;

  int32_t GetMaxMemoryPageCount() const { return FMaxMemoryPageCount; }
  int32_t GetAllocatedPageCount() const { return FAllocatedPageCount; }
  TVDBTemporaryStream* GetTempPageFile() const { return FTempPageFile.get(); }
  TVDBMemoryPageManager* GetMemoryPageManager() const { return FMemoryPageManager.get(); }

 private:
  bool IsAllocated(int32_t pageNo) const;
  void CreateTempPageFile();
  // Byte offset of a page of the temporary file.
  int64_t FileOffset(int32_t pageNo) const;
  // Takes the next number above the budget.
  int32_t AddFilePageNo();
  void MarkAllocated(int32_t pageNo);

  TVDBBitsArray FAllocatedPageMap;
  int32_t FAllocatedPageCount = 0;
  std::unique_ptr<TVDBTemporaryStream> FTempPageFile;
  int32_t FMaxMemoryPageCount;
  std::unique_ptr<TVDBMemoryPageManager> FMemoryPageManager;
};

// Raises code with the message of 12295 for a page whose header is corrupted.
[[noreturn]] void RaiseCorruptedPageHeader(int32_t code, const TVDBPage& page, const TVDBPageManager& manager);

// An object's address as at least eight hexadecimal digits, as the engine's messages show it.
String AddressText(const void* address);

}  // namespace vdb
