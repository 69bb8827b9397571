// The page cache and the cache-manager thread.
//
// A TVDBCache keeps the last committed version of pages as shared pages that any session may read,
// and the pages one session is changing as that session's updated pages, invisible to the others
// until the session applies them (ApplyChanges) or drops them (CancelChanges). Only one session
// modifies a cache at a time; another one gets 11828 instead of waiting. Shared pages carry a state
// stamp so that a stale page is re-read or dropped.
//
// Pages handed out by GetPage / AddPage are owned by the cache; callers give them back with PutPage
// and never free them. A page stays valid while its caller holds it (use count above 0): whatever
// removes a page in use (ApplyChanges replacing or dropping a shared page, CancelChanges, a savepoint
// roll-back, RemovePage) only marks it deleted and takes it out of the lists, and the PutPage that
// takes its last use frees it (see TVDBPage). Every use must therefore be put back, also after the
// reset version moved.
//
// Locks: the shared lock guards the shared pages; the active lock guards the updated, added and
// deleted pages; each page's own lock guards its buffer while it is copied or re-read. Order: the
// active lock before the shared lock; a table cache's shared lock before its parent's; the thread's
// list lock before a cache's shared lock. GetPage raises the use count of a shared page while it
// still holds the shared lock, so the sweeper can never free a page that was just found.
// A shared page that needs no re-read is found without the shared lock: such a reader counts
// itself in FHitReaders and goes on only while no thread holds the shared write lock; a writer,
// once it holds that lock, announces itself in FSharedWriters and waits until the counted readers
// are gone. Every change of the shared list is made under the write lock (SharedWriteLock).
//
// Spilling: a cache whose SpillPageLimit is above 0 (a table cache over a disk database) keeps at
// most that many of the modifying session's changed pages in memory. When a change would go past
// it, the pages not in use that were touched longest ago (in the exact order of use) move to the
// page store's spill (VDBPageSpill.h) until seven eighths of the limit are left; a spilled page
// comes back whenever the session gets, updates or removes it, ApplyChanges writes the spilled
// pages to the store with the others and CancelChanges drops them. Savepoints see a spilled page
// as the session's page.
//
// TVDBDatabaseCache belongs to a page manager; TVDBTableCache to a table object, with the database
// cache of its database as parent (none for temporary tables); its pages move to the parent when
// it is destroyed and back when the table is opened again.
//
// TVDBCacheManagerThread: one per process, made by the first cache, sweeping the shared pages of
// every cache every CacheManagerInterval ms of the engine tick (pages unused for PageCacheMaxAge
// ms, or every unused page while the engine memory manager holds PageCacheMaxSize bytes or more).
// Its std::thread starts when a sweep can first find something: at the first access of a shared
// page (or within 64 accesses of a modifying session's pages) CacheManagerInterval ms or more after
// the object was made, at the first page a cache makes while the memory manager holds
// PageCacheMaxSize bytes or more, or when CacheManagerThread() asks for it.
// A program that ends sooner never starts it (starting a thread costs more than the short program's
// engine work). It is stopped and joined by ShutdownCacheManagerThread; at program end it is only
// stopped: a sweep under way is waited for, the thread itself is not (the process ends it).
//
// Destructors never raise. Errors are EVDBException with the native codes given at each operation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageSpill.h"

namespace vdb {

class TVDBPageManager;
class TVDBTableCache;

class TVDBCache {
 public:
  // Registers the cache with the cache-manager thread (started on first use), in its table list.
  explicit TVDBCache(TVDBPageManager* pageManager);
  // Leaves the thread, frees every shared page and cancels pending changes.
  virtual ~TVDBCache();
  TVDBCache(const TVDBCache&) = delete;
  TVDBCache& operator=(const TVDBCache&) = delete;

  virtual const char16_t* ClassName() const { return u"TVDBCache"; }

  // A page of the cache's manager numbered pageNo: set up by the manager's InitPage, stamped with
  // state and state type, listed in parent; marked updated unless parent is the shared list.
  virtual TVDBPage* CreatePage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                               TVDBSortedPageArray* parent);

  // Makes sessionID the modifying session (11828 while another one is; 11801 for -1, which marks no
  // session). state becomes FState2 for dbstTableMetaData, else FState1. Every change below begins
  // with it.
  void BeginModification(int32_t sessionID, TVDBDBStateType stateType, uint32_t state);

  // The page for reading, or (updatePage) for the session's changes; with makeCopy the committed
  // version stays visible to the others. sessionID -1, or makeCopy without updatePage, raise 11801.
  // The page's use count grows by one: give it back with PutPage.
  TVDBPage* GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state, bool readPage,
                    bool updatePage, bool makeCopy);
  // One use less; a page removed while in use goes with its last PutPage. nullptr is ignored.
  void PutPage(TVDBPage* page);
  // Turns a page the caller holds into one of the session's updated pages.
  void UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state, bool makeCopy);
  // A new page for the session: a number the session removed earlier (with no page object left),
  // else a new number from the page manager. Use count 0 with doNotUse, else 1.
  TVDBPage* AddPage(int32_t sessionID, TVDBDBStateType stateType, uint32_t state, bool doNotUse);
  // Appends numPagesToAdd new page numbers to pages, each with a page of the session.
  void AddPages(TVDBPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                TVDBDBStateType stateType, uint32_t state, bool doNotUse);
  // Removes a page for the session; 11807 when the session removed it already.
  void RemovePage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state);
  // Removes the last numPagesFromEnd pages of pages (all for 0); 11846 when one of them was removed
  // already (or is named twice). pages is not changed.
  void RemovePages(TVDBPageArray& pages, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                   int32_t numPagesFromEnd);
  // Writes the session's pages to the store, releases the removed ones and re-stamps or drops the
  // shared pages (CheckPageState). Nothing when no session is active. When a write fails, the
  // pages written so far are committed and the others stay with the session.
  void ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2);
  // Drops the session's changes and gives back every page number the modification took from the
  // store (also one it added and removed again). Nothing when no session is active.
  void CancelChanges();
  void ClearAllSharedPages();

  // A commit journal took this cache in: from now on ApplyChanges keeps the numbers the applied
  // modification took from the store (its new pages and the reserve's unused numbers). They were
  // marked used before the commit began, so a played-back commit leaves them without an owner and
  // the journal gives them back (LeaveCommit). The owner of the commit serialises these calls.
  void JoinCommit() noexcept;
  // The numbers kept since JoinCommit; the cache keeps none afterwards.
  std::vector<int32_t> LeaveCommit() noexcept;

  // A savepoint of the modifying session's pages for one operation. From BeginSavepoint on, the
  // first change of each page (got for updating, updated, added or removed) keeps the bytes the
  // session had for it, or notes that the session had no page of that number yet; the page numbers
  // taken and given during it are logged. RollbackToSavepoint puts the session's pages and page
  // numbers back as they were at BeginSavepoint (numbers taken from the store go back to it, or stay
  // unused when the store cannot take them) and, like CancelChanges, takes back every use;
  // EndSavepoint keeps the changes. The cost is one copy per page changed during the savepoint.
  // Only the modifying session's thread calls these.
  void BeginSavepoint();
  void EndSavepoint() noexcept;
  void RollbackToSavepoint();
  bool InSavepoint() const { return FSavepoint != nullptr; }
  // Grows with every BeginSavepoint and RollbackToSavepoint: a page kept for updating across calls
  // must be got again, so that its first change in the savepoint is seen.
  uint64_t GetSavepointVersion() const { return FSavepointVersion.load(std::memory_order_acquire); }

  // Frees the shared pages that CanFreePage allows.
  void ClearSharedCache();
  // The same for the cache-manager thread, without waiting: while another thread holds the shared
  // list (a commit applying its pages, say) nothing is done and false is answered.
  bool TryClearSharedCache();
  // Drops the shared pages of these numbers (their stored version changed under the cache): an
  // unused one is freed, one in use is read again. Never raises.
  void DropSharedPages(const std::set<int32_t>& pageNos) noexcept;

  // The stamp rule: whether the page is still valid, giving it State1 or State2 when it is.
  bool CheckPageState(TVDBPage* page, uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) const;
  // A shared page may go when unused and idle longer than PageCacheMaxAge ms, or unused while the
  // engine memory manager holds PageCacheMaxSize bytes or more.
  static bool CanFreePage(const TVDBPage* page);

  TVDBPageManager* GetPageManager() const { return LPageManager; }
  TVDBCache* GetParentCache() const { return LParentCache; }
  int32_t GetActiveSessionID() const { return FActiveSessionID.load(); }
  uint32_t GetState1() const { return FState1; }
  uint32_t GetState2() const { return FState2; }
  // Counts and look-ups under the cache's locks, for callers that only look.
  int32_t SharedPageCount();
  bool HasSharedPage(int32_t pageNo);
  int32_t UpdatedPageCount();
  // How many of the modifying session's pages lie in the spill.
  int32_t SpilledPageCount();
  // Versions for callers that keep a page in use between calls (a record manager stepping through
  // one page's records). The updated-pages version grows whenever a page object joins the modifying
  // session's pages: a page kept for reading may be hidden by a session's copy then and is got
  // again. The reset version grows with every ApplyChanges, CancelChanges, ClearAllSharedPages and
  // ExportPagesToParent, which may have replaced or dropped any page: a kept page is put back then
  // and got again.
  uint64_t GetUpdatedPagesVersion() const { return FUpdatedPagesVersion.load(std::memory_order_acquire); }
  uint64_t GetResetVersion() const { return FResetVersion.load(std::memory_order_acquire); }
  // The arrays themselves; only for the modifying session or while no other thread uses the cache.
  TVDBSortedPageArray& SharedPages() { return FSharedPages; }
  TVDBSortedPageArray* UpdatedPages() const { return FUpdatedPages.get(); }
  TVDBPageArray* AddedPages() const { return FAddedPages.get(); }
  TVDBPageArray* DeletedPages() const { return FDeletedPages.get(); }

 protected:
  // How many changed pages may stay in memory before the others are spilled; 0 for never (the
  // base: the database cache's changes are small and read by its page manager in place).
  virtual int32_t SpillPageLimit() const { return 0; }
  // databaseCache: registered in the thread's database list, else in its table list.
  TVDBCache(TVDBPageManager* pageManager, TVDBCache* parentCache, bool databaseCache);
  // Leaves the cache-manager thread; every destructor does this first.
  void Unregister() noexcept;

  // Moves a page into this cache's shared list, replacing (and freeing) another page of that
  // number. The caller holds the shared write lock.
  void AdoptSharedPage(TVDBPage* page);

  // The shared lock for writing, with the hand-shake that keeps lock-free readers of the shared
  // list out.
  class SharedWriteLock {
   public:
    explicit SharedWriteLock(TVDBCache& cache);
    // Takes the lock only if it can be had at once; Owns() tells.
    SharedWriteLock(TVDBCache& cache, std::try_to_lock_t);
    ~SharedWriteLock();
    bool Owns() const { return FOwns; }
    SharedWriteLock(const SharedWriteLock&) = delete;
    SharedWriteLock& operator=(const SharedWriteLock&) = delete;

   private:
    void Announce();
    TVDBCache& FCache;
    bool FOwns = true;
  };

  TVDBSortedPageArray FSharedPages;
  TVDBReadWriteThreadSyncByCriticalSections FSharedSync;
  TVDBPageManager* LPageManager;
  TVDBCache* LParentCache;

 private:
  friend class TVDBTableCache;
  class ActiveLock;

  // 11804 when no modification ever created the lock.
  void ActiveLockFor(bool write);
  // A shared page that needs no re-read, counted as used, found without the shared lock; nullptr
  // when there is none or a writer is at work.
  TVDBPage* TryUseSharedPage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state, bool readPage) noexcept;
  // The shared page found by GetPage: re-read when stale, counted as used.
  void UseSharedPage(TVDBPage* page, bool readPage, TVDBDBStateType stateType, uint32_t state);
  // After a failed re-read: the page leaves the shared list and is freed unless someone uses it.
  void DropSharedPage(TVDBPage* page) noexcept;
  TVDBPage* GetPageForUpdate(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                             bool readPage, bool makeCopy);
  // Frees the shared pages keep() refuses; the caller holds the shared write lock.
  template <typename Keep>
  void FilterSharedPages(Keep keep);
  void ReloadPage(TVDBPage* page);
  static void CopyPage(TVDBPage* source, TVDBPage* dest);
  void TouchPage(TVDBPage* page);
  void TouchSessionPage(TVDBPage* page);
  uint64_t StampPage(TVDBPage* page);
  static void StartSweeperWhenDue(uint32_t now);
  void MakePageShared(TVDBPage* page);
  // A page of the session for a number it allocated or reused.
  TVDBPage* RegisterNewPage(int32_t pageNo, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                            bool doNotUse);
  // The session's page object for pageNo: freed when unused, else marked to go with its last PutPage.
  void DropUpdatedPage(int32_t pageNo);
  // Every shared page leaves the list; each is freed now or, when in use, by its last PutPage.
  void FreeSharedPages() noexcept;
  // Every page of the modifying session leaves the list, freed the same way.
  void DiscardUpdatedPages() noexcept;
  // For a page the caller took out of its list: freed now when unused, else marked deleted for its
  // last PutPage to free (nothing when it was marked already: its freeing is under way elsewhere).
  static void Discard(TVDBPage* page) noexcept;

  // The session's page of a number as it was before the savepoint changed it.
  struct TSavedPage {
    int32_t PageNo = 0;
    bool Existed = false;  // the session had a page object for the number
    std::vector<uint8_t> Bytes;
    uint32_t State = 0;
    TVDBDBStateType StateType = dbstNone;
  };
  // A change of the page-number lists during the savepoint.
  enum class TNumberChange : uint8_t { AddedFromStore, TakenFromRemoved, Removed };
  // One savepoint's saved pages and number changes. Every operation of a table opens one, so the
  // object and its page buffers are used again by the next savepoint rather than made anew.
  struct TSavepoint {
    bool SessionWasActive = false;
    // Pages[0, PageCount) hold the saved pages, one per number; the slots after them keep their
    // buffers for later use.
    std::vector<TSavedPage> Pages;
    size_t PageCount = 0;
    // Number -> slot, kept once the savepoint holds more pages than a short search suits.
    std::unordered_map<int32_t, size_t> Slots;
    std::vector<std::pair<TNumberChange, int32_t>> Numbers;
    // The slot of pageNo; a fresh one (Existed false) when the number has none yet, told by first.
    TSavedPage& Slot(int32_t pageNo, bool& first);
    // The slot of pageNo, PageCount when it has none.
    size_t Find(int32_t pageNo) const;
    bool Holds(int32_t pageNo) const { return Find(pageNo) < PageCount; }
    // Empty again, keeping a few page buffers.
    void Clear() noexcept;
  };
  // The first change of pageNo in the savepoint keeps the session's page as it is; the caller holds
  // the active write lock.
  void SavePageForSavepoint(int32_t pageNo);
  // A number for the session's next new page from the store, through the reserve where the store
  // takes numbers in batches.
  int32_t TakeNewPageNo();
  // The reserve's unused numbers, appended to pages; the reserve is empty afterwards.
  void MoveReservedPageNos(TVDBPageArray& pages);
  // The same when the caller has looked up the session's page object for pageNo (nullptr: none).
  void SavePageForSavepoint(int32_t pageNo, TVDBPage* page);
  void ForgetSavepointPages() noexcept;
  // The session's page object for pageNo, brought back from the spill when it lies there; nullptr
  // when the session has none. The caller holds the active write lock.
  TVDBPage* SessionPage(int32_t pageNo);
  // Past the limit: the unused pages touched longest ago go to the spill. Active write lock held.
  void SpillIfOverLimit();
  // ApplyChanges' writes of the spilled pages: each reaches the store, and a shared copy of its
  // number takes its bytes.
  void WriteSpilledPages(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2);
  void DropSpill() noexcept;
  void LogNumberChange(TNumberChange change, int32_t pageNo) {
    if (FSavepoint) FSavepoint->Numbers.emplace_back(change, pageNo);
  }

  void BumpUpdatedPagesVersion() { FUpdatedPagesVersion.fetch_add(1, std::memory_order_acq_rel); }
  void BumpResetVersion() { FResetVersion.fetch_add(1, std::memory_order_acq_rel); }

  std::atomic<int32_t> FActiveSessionID{-1};
  std::atomic<uint64_t> FUpdatedPagesVersion{0};
  std::atomic<uint64_t> FResetVersion{0};
  std::atomic<uint64_t> FSavepointVersion{0};
  // Counts page accesses, for the spill's choice of the pages used longest ago.
  std::atomic<uint64_t> FUseClock{0};
  std::unique_ptr<TSavepoint> FSavepoint;
  std::unique_ptr<TSavepoint> FSpareSavepoint;  // an ended savepoint, for the next one to use
  std::atomic<int32_t> FHitReaders{0};
  std::atomic<int32_t> FSharedWriters{0};
  std::unique_ptr<TVDBPageArray> FAddedPages;
  std::unique_ptr<TVDBPageArray> FDeletedPages;
  // Numbers the store gave in one request ahead of the session's next new pages, handed out in
  // order; what the modification leaves unused goes back to the store when it ends (applied or
  // cancelled). Each request takes twice as many as the one before, up to the store's batch
  // limit, so a modification that adds a page or two asks for no more than it uses.
  std::vector<int32_t> FReservedPageNos;
  size_t FNextReserved = 0;
  int32_t FReserveRequest = 1;
  // Between JoinCommit and LeaveCommit: the numbers applied modifications took from the store.
  bool FInCommit = false;
  std::vector<int32_t> FCommitTakenPageNos;
  std::unique_ptr<TVDBSortedPageArray> FUpdatedPages;
  // The session's pages beyond the limit (made on the first spill) and the limit, read when a
  // modification begins.
  std::unique_ptr<TVDBPageSpill> FSpill;
  int32_t FSpillLimit = 0;
  std::unique_ptr<TVDBReadWriteThreadSyncByCriticalSections> FActiveSync;
  uint32_t FState1 = 0;
  uint32_t FState2 = 0;
  bool FRegistered = false;
};

class TVDBDatabaseCache : public TVDBCache {
 public:
  explicit TVDBDatabaseCache(TVDBPageManager* pageManager);
  // Table caches still attached lose their parent.
  ~TVDBDatabaseCache() override;
  const char16_t* ClassName() const override { return u"TVDBDatabaseCache"; }

  void AddChildren(TVDBTableCache* cache);
  void DeleteChildren(TVDBTableCache* cache);
  int32_t ChildCount();
  // Calls fn for every attached table cache, under the children lock.
  void ForEachChild(const std::function<void(TVDBCache&)>& fn);

 private:
  std::vector<TVDBTableCache*> FChildren;
  TVDBReadWriteThreadSyncBySingleCriticalSection FChildrenSync;
};

class TVDBTableCache : public TVDBCache {
 public:
  TVDBTableCache(TVDBPageManager* pageManager, TVDBCache* parentCache);
  // Cancels pending changes, then hands its shared pages to the parent.
  ~TVDBTableCache() override;
  const char16_t* ClassName() const override { return u"TVDBTableCache"; }

  TVDBPage* CreatePage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                       TVDBSortedPageArray* parent) override;

  // Takes over the parent's shared pages of this table (11865 for table id -1) and attaches to a
  // database-cache parent. A page this cache already holds stays; the parent keeps its copy then.
  void ImportPagesFromParent();
  // Moves every shared page to the parent, each replacing (and freeing) the parent's page of that
  // number, and detaches. Nothing without a parent or with table id -1.
  void ExportPagesToParent();

  int32_t GetTableID() const { return FTableID; }
  void SetTableID(int32_t tableID) { FTableID = tableID; }
  bool GetAddedToParentCache() const { return FAddedToParentCache; }

 protected:
  // The page store's limit (GetSpillPageLimit).
  int32_t SpillPageLimit() const override;

 private:
  friend class TVDBDatabaseCache;
  int32_t FTableID = -1;
  bool FAddedToParentCache = false;
};

// The process's sweeper of the shared pages.
class TVDBCacheManagerThread {
 public:
  // Made without its thread (Start).
  TVDBCacheManagerThread();
  // Stops and joins the thread.
  ~TVDBCacheManagerThread();
  TVDBCacheManagerThread(const TVDBCacheManagerThread&) = delete;
  TVDBCacheManagerThread& operator=(const TVDBCacheManagerThread&) = delete;

  // Database caches go to the database list, all others to the table list. Both do nothing once
  // the thread is terminating.
  void AddCache(TVDBCache* cache, bool databaseCache);
  void RemoveCache(TVDBCache* cache);
  void ClearTableCaches();
  void ClearDatabaseCaches();
  // Starts the thread once; the first sweep is due CacheManagerInterval ms after the object was
  // made. The caller serialises Start, Terminate and Abandon.
  void Start();
  // Asks the loop to end and waits for it.
  void Terminate();
  // At program end: asks the loop to end and waits only for a sweep under way; the thread is let
  // go. The object must never be destroyed afterwards (the thread may still read its members).
  void Abandon();
  bool GetTerminated() const { return FTerminated.load(); }
  // How many sweeps ran; for tests and diagnostics.
  uint64_t SweepCount() const { return FSweepCount.load(); }

 private:
  void Execute();

  std::vector<TVDBCache*> FDatabaseCacheList;
  std::vector<TVDBCache*> FTableCacheList;
  TVDBReadWriteThreadSyncByCriticalSections FDatabaseThreadSync;
  TVDBReadWriteThreadSyncByCriticalSections FTableThreadSync;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FStarted{false};
  uint32_t FMadeTick;
  std::atomic<uint64_t> FSweepCount{0};
  std::mutex FWakeMutex;
  std::condition_variable FWake;
  // Held for each sweep; a sweep starts only while the loop is not terminated.
  std::mutex FSweepMutex;
  std::thread FThread;
};

// The running thread (started if it was not yet), or nullptr before the first cache and after a
// shutdown; for tests and diagnostics (the pointer is not valid past ShutdownCacheManagerThread).
TVDBCacheManagerThread* CacheManagerThread();
// Stops and joins the thread; the next cache created starts a new one.
void ShutdownCacheManagerThread();

}  // namespace vdb
