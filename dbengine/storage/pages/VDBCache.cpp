#include "dbengine/storage/pages/VDBCache.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <unordered_set>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/pages/VDBPageManager.h"

namespace vdb {

namespace {

constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidGetPageParams = 64090;
constexpr int32_t kMsgPageExists = 64091;
constexpr int32_t kMsgModificationStarted = 64094;
constexpr int32_t kMsgInvalidTableID = 64067;

// The process's one cache-manager thread and the lock that guards creating and ending it.
struct CacheThreadState {
  TVDBReadWriteThreadSyncBySingleCriticalSection Sync;
  std::unique_ptr<TVDBCacheManagerThread> Thread;
  // The thread let go at program end, kept (never freed) while the process ends it.
  TVDBCacheManagerThread* Abandoned = nullptr;
  bool Finalised = false;
};

// Never destroyed: caches that outlive the unit's finalisation still find it (and no thread).
CacheThreadState& ThreadState() {
  static CacheThreadState* state = new CacheThreadState;
  return *state;
}

// Whether the thread object exists without its thread, and the tick from which a page access
// starts it: read on every page access, so they live outside the state's lock.
std::atomic<bool> gSweeperPending{false};
std::atomic<uint32_t> gSweeperDueTick{0};

void StartSweeper() noexcept {
  try {
    CacheThreadState& state = ThreadState();
    TVDBLockGuard guard(state.Sync, true);
    if (state.Thread && !state.Finalised) state.Thread->Start();
    gSweeperPending.store(false);
  } catch (...) {
    // No thread could be had now: the next interval tries again.
    gSweeperDueTick.store(GetCoarseTickCount() + static_cast<uint32_t>(CacheManagerInterval));
  }
}

// Page buffers are engine memory blocks: keep the memory manager alive as long as this unit, and
// stop the thread before the program ends.
struct CacheUnit {
  CacheUnit() {
    InitEngineMemoryManager();
    ThreadState();
  }
  ~CacheUnit() {
    CacheThreadState& state = ThreadState();
    {
      TVDBLockGuard guard(state.Sync, true);
      state.Finalised = true;
      gSweeperPending.store(false);
      // The process is ending: nothing is gained by waiting for the thread to wake and return.
      if (state.Thread) {
        state.Thread->Abandon();
        state.Abandoned = state.Thread.release();
      }
    }
    DoneEngineMemoryManager();
  }
} gCacheUnit;

bool RegisterCache(TVDBCache* cache, bool databaseCache) {
  CacheThreadState& state = ThreadState();
  TVDBLockGuard guard(state.Sync, true);
  if (state.Finalised) return false;
  if (!state.Thread) {
    state.Thread = std::make_unique<TVDBCacheManagerThread>();
    gSweeperDueTick.store(GetCoarseTickCount() + static_cast<uint32_t>(CacheManagerInterval));
    gSweeperPending.store(true);
  }
  state.Thread->AddCache(cache, databaseCache);
  return true;
}

void UnregisterCache(TVDBCache* cache) {
  CacheThreadState& state = ThreadState();
  TVDBLockGuard guard(state.Sync, true);
  if (state.Thread) state.Thread->RemoveCache(cache);
}

// Holds a page's own lock for one scope.
class PageLock {
 public:
  explicit PageLock(TVDBPage* page) : FPage(page) { FPage->Lock(); }
  ~PageLock() { FPage->Unlock(); }
  PageLock(const PageLock&) = delete;
  PageLock& operator=(const PageLock&) = delete;

 private:
  TVDBPage* FPage;
};

}  // namespace

TVDBCacheManagerThread* CacheManagerThread() {
  CacheThreadState& state = ThreadState();
  TVDBLockGuard guard(state.Sync, true);
  if (state.Thread && !state.Finalised) state.Thread->Start();
  return state.Thread.get();
}

void ShutdownCacheManagerThread() {
  CacheThreadState& state = ThreadState();
  TVDBLockGuard guard(state.Sync, true);
  state.Thread.reset();
  gSweeperPending.store(false);
}

// ---- Modification lock --------------------------------------------------------------------------

class TVDBCache::ActiveLock {
 public:
  ActiveLock(TVDBCache& cache, bool write) : FCache(cache) { FCache.ActiveLockFor(write); }
  ~ActiveLock() { FCache.FActiveSync->Unlock(); }
  ActiveLock(const ActiveLock&) = delete;
  ActiveLock& operator=(const ActiveLock&) = delete;

 private:
  TVDBCache& FCache;
};

void TVDBCache::ActiveLockFor(bool write) {
  if (!FActiveSync) RaiseVDBError(11804, kMsgNilPointer);
  FActiveSync->Lock(write);
}

// ---- Shared lock for writing -----------------------------------------------------------------------

TVDBCache::SharedWriteLock::SharedWriteLock(TVDBCache& cache) : FCache(cache) {
  FCache.FSharedSync.Lock(true);
  Announce();
}

TVDBCache::SharedWriteLock::SharedWriteLock(TVDBCache& cache, std::try_to_lock_t) : FCache(cache) {
  FOwns = FCache.FSharedSync.TryLockForWrite();
  if (FOwns) Announce();
}

void TVDBCache::SharedWriteLock::Announce() {
  // Readers that saw no writer finish their few steps; later ones see this one and take the lock.
  FCache.FSharedWriters.fetch_add(1);
  while (FCache.FHitReaders.load() != 0) std::this_thread::yield();
}

TVDBCache::SharedWriteLock::~SharedWriteLock() {
  if (!FOwns) return;
  FCache.FSharedWriters.fetch_sub(1);
  FCache.FSharedSync.Unlock();
}

// ---- TVDBCache ----------------------------------------------------------------------------------

TVDBCache::TVDBCache(TVDBPageManager* pageManager) : TVDBCache(pageManager, nullptr, false) {}

TVDBCache::TVDBCache(TVDBPageManager* pageManager, TVDBCache* parentCache, bool databaseCache)
    : FSharedPages(0, 10, 1000),
      FSharedSync(false, this, "SharedSync", "TVDBCache"),
      LPageManager(pageManager),
      LParentCache(parentCache) {
  FRegistered = RegisterCache(this, databaseCache);
}

TVDBCache::~TVDBCache() {
  // Only a cache inside a running commit is known to its store (which is then alive).
  if (FInCommit && LPageManager != nullptr) LPageManager->ForgetCache(this);
  Unregister();
  try {
    CancelChanges();
  } catch (...) {
    // The store refused to take numbers back; the cache goes all the same.
  }
  FreeSharedPages();
}

void TVDBCache::Unregister() noexcept {
  if (!FRegistered) return;
  FRegistered = false;
  try {
    UnregisterCache(this);
  } catch (...) {
    // Only a lock time-out can get here.
  }
}

void TVDBCache::FreeSharedPages() noexcept {
  for (int32_t i = 0; i < FSharedPages.GetCount(); ++i)
    if (TVDBPage* page = FSharedPages.GetValue(i)) Discard(page);
  FSharedPages.SetSize(0);
}

void TVDBCache::Discard(TVDBPage* page) noexcept {
  if (page->Retire()) delete page;
}

void TVDBCache::DiscardUpdatedPages() noexcept {
  for (int32_t i = 0; i < FUpdatedPages->GetCount(); ++i)
    if (TVDBPage* page = FUpdatedPages->GetValue(i)) Discard(page);
  FUpdatedPages->SetSize(0);
}

TVDBPage* TVDBCache::CreatePage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                TVDBSortedPageArray* parent) {
  auto page = std::make_unique<TVDBPage>(LPageManager, this);
  page->SetPageNo(pageNo);
  LPageManager->InitPage(page.get());
  // Once the memory limit is reached the next sweep frees every unused page: it must run.
  if (gSweeperPending.load(std::memory_order_relaxed) && EngineMemoryManager->TotalMemAllocated() >= PageCacheMaxSize)
    StartSweeper();
  page->SetState(state);
  page->SetStateType(stateType);
  page->SetParent(parent);
  page->SetTableID(-1);
  page->SetUpdated(parent != &FSharedPages);
  return page.release();
}

void TVDBCache::BeginModification(int32_t sessionID, TVDBDBStateType stateType, uint32_t state) {
  // -1 marks "no modifying session": pages registered for it would never be applied nor freed.
  if (sessionID == -1) RaiseVDBError(11801, kMsgInvalidGetPageParams, {-1, sessionID});
  // Mostly the session modifies already: a plain read sees it without a locked instruction.
  bool begins = false;
  if (FActiveSessionID.load(std::memory_order_acquire) != sessionID) {
    int32_t active = -1;
    begins = FActiveSessionID.compare_exchange_strong(active, sessionID);
    if (!begins && active != sessionID)
      RaiseVDBError(11828, kMsgModificationStarted,
                    {sessionID, active, static_cast<int>(stateType), state, String(ClassName()), AddressText(this)});
  }
  if (!FActiveSync) {
    FAddedPages = std::make_unique<TVDBPageArray>(0, 1, 100);
    FDeletedPages = std::make_unique<TVDBPageArray>(0, 1, 100);
    FUpdatedPages = std::make_unique<TVDBSortedPageArray>(0, 10, 1000);
    FActiveSync = std::make_unique<TVDBReadWriteThreadSyncByCriticalSections>(false, this, "ActiveSync", "TVDBCache");
  }
  if (stateType == dbstTableMetaData)
    FState2 = state;
  else
    FState1 = state;
  if (begins) FSpillLimit = SpillPageLimit();
}

void TVDBCache::ReloadPage(TVDBPage* page) {
  PageLock lock(page);
  LPageManager->DirectReadPage(page);
}

void TVDBCache::CopyPage(TVDBPage* source, TVDBPage* dest) {
  PageLock lock(source);
  if (dest->GetPageBuffer() == nullptr) {
    dest->SetOwnBuffer(true);
    dest->AllocPageBuffer();
  }
  if (dest->GetPageBuffer() != source->GetPageBuffer())
    std::memcpy(dest->GetPageBuffer(), source->GetPageBuffer(),
                static_cast<size_t>(std::min(dest->GetPageSize(), source->GetPageSize())));
  dest->SetState(source->GetState());
  dest->SetStateType(source->GetStateType());
}

// Every page access stamps the page: the coarse tick is cheap there, and its few milliseconds of
// lag do not matter against ages of PageCacheMaxAge; the use stamp orders the accesses exactly for
// the spill, where thousands of them fall in one tick.
void TVDBCache::TouchPage(TVDBPage* page) {
  const uint32_t now = GetCoarseTickCount();
  page->SetLastAccessTime(now);
  StampPage(page);
  if (gSweeperPending.load(std::memory_order_relaxed)) StartSweeperWhenDue(now);
}

// A page of the modifying session is never aged by the sweeper (it ages from MakePageShared on):
// only its use stamp moves. While the sweeper waits for its start, every 64th of these accesses
// reads the clock for it.
void TVDBCache::TouchSessionPage(TVDBPage* page) {
  const uint64_t stamp = StampPage(page);
  if (gSweeperPending.load(std::memory_order_relaxed) && stamp % 64 == 0) StartSweeperWhenDue(GetCoarseTickCount());
}

uint64_t TVDBCache::StampPage(TVDBPage* page) {
  // Not a locked increment: two threads touching at once may share a stamp, which only blurs the order.
  const uint64_t stamp = FUseClock.load(std::memory_order_relaxed) + 1;
  FUseClock.store(stamp, std::memory_order_relaxed);
  page->SetUseStamp(stamp);
  return stamp;
}

void TVDBCache::StartSweeperWhenDue(uint32_t now) {
  if (static_cast<int32_t>(now - gSweeperDueTick.load(std::memory_order_relaxed)) >= 0) StartSweeper();
}

void TVDBCache::MakePageShared(TVDBPage* page) {
  page->SetUpdated(false);
  page->SetParent(&FSharedPages);
  TouchPage(page);
}

void TVDBCache::AdoptSharedPage(TVDBPage* page) {
  TVDBPage* listed;
  const int32_t pos = FSharedPages.Find(page->GetPageNo(), listed);
  if (pos < 0) {
    FSharedPages.Insert(page->GetPageNo(), page);
  } else if (listed != page) {
    FSharedPages.SetValue(pos, page);
    Discard(listed);
  }
  page->SetParent(&FSharedPages);
  page->SetCache(this);
}

template <typename Keep>
void TVDBCache::FilterSharedPages(Keep keep) {
  int32_t kept = 0;
  const int32_t count = FSharedPages.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TVDBPage* page = FSharedPages.GetValue(i);
    if (page != nullptr && keep(page)) {
      FSharedPages.SetKey(kept, FSharedPages.GetKey(i));
      FSharedPages.SetValue(kept, page);
      ++kept;
    } else if (page != nullptr) {
      Discard(page);
    }
  }
  FSharedPages.SetSize(kept);
}

TVDBPage* TVDBCache::TryUseSharedPage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                      bool readPage) noexcept {
  TVDBPage* found = nullptr;
  // Counted before looking for writers, as a writer announces itself before looking for readers:
  // one of the two always sees the other.
  FHitReaders.fetch_add(1);
  if (FSharedWriters.load() == 0) {
    TVDBPage* page = FSharedPages.Find(pageNo);
    if (page != nullptr && page->GetParent() == &FSharedPages &&
        (!readPage || (page->GetState() == state && page->GetStateType() == stateType))) {
      page->IncUseCount();
      TouchPage(page);
      found = page;
    }
  }
  FHitReaders.fetch_sub(1);
  return found;
}

void TVDBCache::UseSharedPage(TVDBPage* page, bool readPage, TVDBDBStateType stateType, uint32_t state) {
  if (page->GetParent() != &FSharedPages) page->SetParent(&FSharedPages);
  if (readPage && (page->GetState() != state || page->GetStateType() != stateType)) ReloadPage(page);
  // Counted while the shared lock is still held: the sweeper cannot take the page now.
  page->IncUseCount();
  TouchPage(page);
}

void TVDBCache::DropSharedPage(TVDBPage* page) noexcept {
  try {
    SharedWriteLock guard(*this);
    TVDBPage* listed;
    const int32_t pos = FSharedPages.Find(page->GetPageNo(), listed);
    if (pos < 0 || listed != page || page->GetUseCount() > 0) return;
    FSharedPages.DeleteByPosition(pos);
    Discard(page);
  } catch (...) {
    // The page stays listed and is re-read on the next request.
  }
}

TVDBPage* TVDBCache::GetPage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                             bool readPage, bool updatePage, bool makeCopy) {
  if (updatePage) BeginModification(sessionID, stateType, state);
  if (sessionID == -1 || (makeCopy && !updatePage))
    RaiseVDBError(11801, kMsgInvalidGetPageParams, {pageNo, sessionID});
  if (updatePage) return GetPageForUpdate(sessionID, pageNo, stateType, state, readPage, makeCopy);

  if (sessionID == FActiveSessionID.load()) {
    bool spilled = false;
    {
      ActiveLock lock(*this, false);
      if (TVDBPage* page = FUpdatedPages->Find(pageNo)) {
        page->IncUseCount();
        TouchSessionPage(page);
        return page;
      }
      spilled = FSpill && FSpill->Holds(pageNo);
    }
    if (spilled) {
      ActiveLock lock(*this, true);
      SpillIfOverLimit();
      if (TVDBPage* page = SessionPage(pageNo)) {
        page->IncUseCount();
        TouchSessionPage(page);
        return page;
      }
    }
  }

  if (TVDBPage* page = TryUseSharedPage(pageNo, stateType, state, readPage)) return page;
  TVDBPage* stale = nullptr;
  std::exception_ptr failure;
  {
    TVDBLockGuard guard(FSharedSync, false);
    if (TVDBPage* page = FSharedPages.Find(pageNo)) {
      try {
        UseSharedPage(page, readPage, stateType, state);
        return page;
      } catch (...) {
        stale = page;
        failure = std::current_exception();
      }
    }
  }
  if (stale != nullptr) {
    DropSharedPage(stale);
    std::rethrow_exception(failure);
  }

  // Read outside the lock; another thread may enter the same page meanwhile.
  std::unique_ptr<TVDBPage> fresh(CreatePage(pageNo, stateType, state, &FSharedPages));
  if (readPage) LPageManager->DirectReadPage(fresh.get());
  SharedWriteLock guard(*this);
  if (TVDBPage* listed = FSharedPages.Find(pageNo)) {
    UseSharedPage(listed, readPage, stateType, state);
    return listed;
  }
  FSharedPages.Insert(pageNo, fresh.get());
  TVDBPage* page = fresh.release();
  page->IncUseCount();
  TouchPage(page);
  return page;
}

TVDBPage* TVDBCache::GetPageForUpdate(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                      bool readPage, bool makeCopy) {
  ActiveLock activeLock(*this, true);
  SpillIfOverLimit();
  TVDBPage* page = SessionPage(pageNo);
  if (FSavepoint) SavePageForSavepoint(pageNo, page);
  if (page == nullptr) {
    SharedWriteLock sharedLock(*this);
    TVDBPage* shared;
    const int32_t sharedPos = FSharedPages.Find(pageNo, shared);
    if (shared != nullptr) {
      if (readPage && (shared->GetState() != state || shared->GetStateType() != stateType)) {
        try {
          ReloadPage(shared);
        } catch (...) {
          if (shared->GetUseCount() < 1) {
            FSharedPages.DeleteByPosition(sharedPos);
            Discard(shared);
          }
          throw;
        }
      }
      if (makeCopy) {
        // The committed version stays shared; the session works on a copy.
        std::unique_ptr<TVDBPage> copy(CreatePage(pageNo, stateType, state, FUpdatedPages.get()));
        CopyPage(shared, copy.get());
        copy->SetSessionID(sessionID);
        BumpUpdatedPagesVersion();
        FUpdatedPages->Insert(pageNo, copy.get());
        page = copy.release();
      } else {
        BumpUpdatedPagesVersion();
        FUpdatedPages->Insert(pageNo, shared);
        FSharedPages.DeleteByPosition(sharedPos);
        shared->SetParent(FUpdatedPages.get());
        shared->SetSessionID(sessionID);
        shared->SetUpdated(true);
        page = shared;
      }
    } else {
      std::unique_ptr<TVDBPage> fresh(CreatePage(pageNo, stateType, state, FUpdatedPages.get()));
      if (readPage) LPageManager->DirectReadPage(fresh.get());
      fresh->SetSessionID(sessionID);
      BumpUpdatedPagesVersion();
      FUpdatedPages->Insert(pageNo, fresh.get());
      page = fresh.release();
      if (makeCopy) {
        try {
          std::unique_ptr<TVDBPage> copy(CreatePage(pageNo, stateType, state, &FSharedPages));
          CopyPage(page, copy.get());
          FSharedPages.Insert(pageNo, copy.get());
          copy.release();
        } catch (...) {
          FUpdatedPages->Delete(pageNo, true);
          delete page;
          throw;
        }
      }
    }
  }
  page->IncUseCount();
  TouchSessionPage(page);
  return page;
}

void TVDBCache::PutPage(TVDBPage* page) {
  if (page == nullptr) return;
  // A session's page ages only once it is shared again: no clock read for it.
  if (page->GetUpdated())
    TouchSessionPage(page);
  else
    TouchPage(page);
  // Only the release that takes the last use of a page marked deleted frees it; the count and the
  // mark change together, so no removal can slip in between.
  if (!page->ReleaseUse()) return;
  // A session's page removed while in use is still listed among the session's pages.
  TVDBSortedPageArray* parent = page->GetParent();
  if (parent != nullptr && parent == FUpdatedPages.get()) {
    ActiveLock lock(*this, true);
    TVDBPage* listed;
    const int32_t pos = FUpdatedPages->Find(page->GetPageNo(), listed);
    if (pos >= 0 && listed == page) FUpdatedPages->DeleteByPosition(pos);
  }
  delete page;
}

void TVDBCache::UpdatePage(int32_t sessionID, TVDBPage* page, TVDBDBStateType stateType, uint32_t state,
                           bool makeCopy) {
  BeginModification(sessionID, stateType, state);
  ActiveLock activeLock(*this, true);
  SpillIfOverLimit();
  const int32_t pageNo = page->GetPageNo();
  TVDBPage* updated = SessionPage(pageNo);
  if (FSavepoint) SavePageForSavepoint(pageNo, updated);
  if (updated != nullptr) return;
  SharedWriteLock sharedLock(*this);
  TVDBPage* listed;
  const int32_t pos = FSharedPages.Find(pageNo, listed);
  if (makeCopy) {
    // Another page object listed for the number already holds the committed version.
    if (listed == nullptr || listed == page) {
      std::unique_ptr<TVDBPage> copy(CreatePage(pageNo, page->GetStateType(), page->GetState(), &FSharedPages));
      CopyPage(page, copy.get());
      BumpUpdatedPagesVersion();
      FUpdatedPages->Insert(pageNo, page);
      if (listed == page) {
        // Other holders of page keep using page itself; nobody uses the copy yet.
        FSharedPages.SetValue(pos, copy.release());
      } else {
        FSharedPages.Insert(pageNo, copy.get());
        copy.release();
      }
    } else {
      BumpUpdatedPagesVersion();
      FUpdatedPages->Insert(pageNo, page);
    }
  } else {
    BumpUpdatedPagesVersion();
    FUpdatedPages->Insert(pageNo, page);
    // A different page object in use stays listed until ApplyChanges replaces it.
    if (listed == page) {
      FSharedPages.DeleteByPosition(pos);
    } else if (listed != nullptr && listed->GetUseCount() < 1) {
      FSharedPages.DeleteByPosition(pos);
      Discard(listed);
    }
  }
  page->SetSessionID(sessionID);
  page->SetUpdated(true);
  page->SetParent(FUpdatedPages.get());
}

TVDBPage* TVDBCache::RegisterNewPage(int32_t pageNo, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                                     bool doNotUse) {
  if (FSpill) FSpill->Forget(pageNo);
  if (FSavepoint) SavePageForSavepoint(pageNo);
  std::unique_ptr<TVDBPage> page(CreatePage(pageNo, stateType, state, FUpdatedPages.get()));
  page->SetUseCount(doNotUse ? 0 : 1);
  page->SetSessionID(sessionID);
  page->SetUpdated(true);
  BumpUpdatedPagesVersion();
  FUpdatedPages->Insert(pageNo, page.get());
  return page.release();
}

TVDBPage* TVDBCache::AddPage(int32_t sessionID, TVDBDBStateType stateType, uint32_t state, bool doNotUse) {
  BeginModification(sessionID, stateType, state);
  ActiveLock lock(*this, true);
  SpillIfOverLimit();
  int32_t pageNo = -1;
  bool reused = false;
  for (int32_t i = FDeletedPages->GetCount() - 1; i >= 0; --i) {
    const int32_t candidate = FDeletedPages->GetItem(i);
    if (FUpdatedPages->Find(candidate) == nullptr) {
      pageNo = candidate;
      FDeletedPages->DeleteByPosition(i);
      reused = true;
      break;
    }
  }
  if (!reused) {
    pageNo = TakeNewPageNo();
    FAddedPages->Insert(pageNo, false);
  }
  LogNumberChange(reused ? TNumberChange::TakenFromRemoved : TNumberChange::AddedFromStore, pageNo);
  try {
    return RegisterNewPage(pageNo, sessionID, stateType, state, doNotUse);
  } catch (...) {
    if (reused) FDeletedPages->Insert(pageNo, true);
    throw;
  }
}

int32_t TVDBCache::TakeNewPageNo() {
  if (FNextReserved < FReservedPageNos.size()) return FReservedPageNos[FNextReserved++];
  const int32_t limit = LPageManager->GetPageNumberBatchLimit();
  if (limit <= 1) return LPageManager->DirectAddPage();
  const int32_t count = std::min(FReserveRequest, limit);
  TVDBPageArray taken(0, 1, count);
  LPageManager->DirectAddPages(taken, count);
  FReservedPageNos.clear();
  FNextReserved = 0;
  for (int32_t i = 0; i < taken.GetCount(); ++i) FReservedPageNos.push_back(taken.GetItem(i));
  FReserveRequest = std::min(limit, count * 2);
  if (FReservedPageNos.empty()) return LPageManager->DirectAddPage();
  return FReservedPageNos[FNextReserved++];
}

void TVDBCache::MoveReservedPageNos(TVDBPageArray& pages) {
  for (size_t i = FNextReserved; i < FReservedPageNos.size(); ++i) pages.Insert(FReservedPageNos[i], false);
  FReservedPageNos.clear();
  FNextReserved = 0;
  FReserveRequest = 1;
}

void TVDBCache::AddPages(TVDBPageArray& pages, int32_t numPagesToAdd, bool consecutiveOrder, int32_t sessionID,
                         TVDBDBStateType stateType, uint32_t state, bool doNotUse) {
  BeginModification(sessionID, stateType, state);
  ActiveLock lock(*this, true);
  SpillIfOverLimit();
  int32_t rest = numPagesToAdd;
  if (!consecutiveOrder && rest > 0 && FDeletedPages->GetCount() > 0) {
    const int32_t start = pages.GetCount();
    const int32_t moved = pages.MoveFrom(*FDeletedPages, rest);
    // A number whose page object is still in use goes back to the removed ones.
    for (int32_t i = start + moved - 1; i >= start; --i) {
      const int32_t pageNo = pages.GetItem(i);
      if (FUpdatedPages->Find(pageNo) != nullptr) {
        FDeletedPages->Insert(pageNo, true);
        pages.DeleteByPosition(i);
      }
    }
    for (int32_t i = start; i < pages.GetCount(); ++i) LogNumberChange(TNumberChange::TakenFromRemoved, pages.GetItem(i));
    for (int32_t i = start; i < pages.GetCount(); ++i)
      RegisterNewPage(pages.GetItem(i), sessionID, stateType, state, doNotUse);
    rest -= pages.GetCount() - start;
  }
  if (rest <= 0) return;
  const int32_t before = pages.GetCount();
  try {
    LPageManager->InternalAddPages(pages, rest, consecutiveOrder);
  } catch (...) {
    // Numbers the store handed out before it failed are still given back by CancelChanges.
    for (int32_t i = before; i < pages.GetCount(); ++i) {
      FAddedPages->Insert(pages.GetItem(i), true);
      LogNumberChange(TNumberChange::AddedFromStore, pages.GetItem(i));
    }
    throw;
  }
  for (int32_t i = before; i < pages.GetCount(); ++i) {
    FAddedPages->Insert(pages.GetItem(i), false);
    LogNumberChange(TNumberChange::AddedFromStore, pages.GetItem(i));
  }
  for (int32_t i = before; i < pages.GetCount(); ++i)
    RegisterNewPage(pages.GetItem(i), sessionID, stateType, state, doNotUse);
}

void TVDBCache::DropUpdatedPage(int32_t pageNo) {
  if (FSpill) FSpill->Forget(pageNo);
  TVDBPage* page;
  const int32_t pos = FUpdatedPages->Find(pageNo, page);
  if (pos < 0) return;
  // Marked deleted while in use: it stays listed (its number stays taken) until its last PutPage.
  if (page->Retire()) {
    FUpdatedPages->DeleteByPosition(pos);
    delete page;
  }
}

// A number the session added and then removes stays in FAddedPages, so that CancelChanges still
// gives it back to the store; ApplyChanges releases it as a removed page.
void TVDBCache::RemovePage(int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state) {
  BeginModification(sessionID, stateType, state);
  ActiveLock lock(*this, true);
  const int32_t at = FDeletedPages->Find(pageNo);
  if (at >= 0) RaiseVDBError(11807, kMsgPageExists, {pageNo, at});
  if (FSavepoint) SavePageForSavepoint(pageNo);
  DropUpdatedPage(pageNo);
  FDeletedPages->Insert(pageNo, false);
  LogNumberChange(TNumberChange::Removed, pageNo);
}

void TVDBCache::RemovePages(TVDBPageArray& pages, int32_t sessionID, TVDBDBStateType stateType, uint32_t state,
                            int32_t numPagesFromEnd) {
  const int32_t count = pages.GetCount();
  if (count == 0) return;
  BeginModification(sessionID, stateType, state);
  ActiveLock lock(*this, true);
  const int32_t first = (numPagesFromEnd <= 0 || numPagesFromEnd >= count) ? 0 : count - numPagesFromEnd;
  std::unordered_set<int32_t> removed;
  for (int32_t i = 0; i < FDeletedPages->GetCount(); ++i) removed.insert(FDeletedPages->GetItem(i));
  for (int32_t i = first; i < count; ++i) {
    const int32_t pageNo = pages.GetItem(i);
    if (!removed.insert(pageNo).second) {
      const int32_t at = FDeletedPages->Find(pageNo);
      RaiseVDBError(11846, kMsgPageExists, {pageNo, at >= 0 ? at : i});
    }
  }
  for (int32_t i = first; i < count; ++i) {
    if (FSavepoint) SavePageForSavepoint(pages.GetItem(i));
    DropUpdatedPage(pages.GetItem(i));
  }
  FDeletedPages->AppendFrom(pages, count - first);
  for (int32_t i = first; i < count; ++i) LogNumberChange(TNumberChange::Removed, pages.GetItem(i));
}

bool TVDBCache::CheckPageState(TVDBPage* page, uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) const {
  const bool second = stateType2 != dbstNone && page->GetStateType() == stateType2;
  const uint32_t target = second ? state2 : state1;
  const uint32_t atStart = second ? FState2 : FState1;
  const bool valid = page->GetUpdated() || page->GetState() == target || page->GetState() == atStart;
  if (valid) page->SetState(target);
  return valid;
}

bool TVDBCache::CanFreePage(const TVDBPage* page) {
  if (page->GetUseCount() != 0) return false;
  if (GetTickCountDiff(GetCurrentTickCount(), page->GetLastAccessTime()) > PageCacheMaxAge) return true;
  return EngineMemoryManager->TotalMemAllocated() >= PageCacheMaxSize;
}

void TVDBCache::ApplyChanges(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  if (FActiveSessionID.load() == -1) return;
  BumpResetVersion();
  ActiveLock activeLock(*this, true);
  SharedWriteLock sharedLock(*this);
  // 1. The session's pages reach the store and become the shared version; the store hears of them
  // all first (a journaled commit syncs its journal once, not per page).
  {
    std::vector<int32_t> pageNos;
    pageNos.reserve(static_cast<size_t>(FUpdatedPages->GetCount()));
    for (int32_t i = 0; i < FUpdatedPages->GetCount(); ++i) {
      const TVDBPage* page = FUpdatedPages->GetValue(i);
      if (page != nullptr && !page->GetDeleted()) pageNos.push_back(page->GetPageNo());
    }
    if (FSpill)
      for (int32_t pageNo : FSpill->PageNos()) pageNos.push_back(pageNo);
    LPageManager->PrepareWritePages(pageNos);
  }
  WriteSpilledPages(state1, stateType2, state2);
  int32_t done = 0;
  try {
    for (; done < FUpdatedPages->GetCount(); ++done) {
      TVDBPage* page = FUpdatedPages->GetValue(done);
      if (page == nullptr) continue;
      if (page->GetDeleted()) {
        // Marked while in use: its last PutPage frees it.
        FUpdatedPages->SetValue(done, nullptr);
        continue;
      }
      LPageManager->DirectWritePage(page);
      CheckPageState(page, state1, stateType2, state2);
      MakePageShared(page);
      AdoptSharedPage(page);
      FUpdatedPages->SetValue(done, nullptr);
    }
  } catch (...) {
    for (int32_t i = done - 1; i >= 0; --i) FUpdatedPages->DeleteByPosition(i);
    throw;
  }
  FUpdatedPages->SetSize(0);
  DropSpill();
  ForgetSavepointPages();
  // 2. Removed pages, and numbers taken ahead but not used, go back to the store.
  std::vector<int32_t> taken;
  if (FInCommit) {
    taken.reserve(static_cast<size_t>(FAddedPages->GetCount()) + FReservedPageNos.size());
    for (int32_t i = 0; i < FAddedPages->GetCount(); ++i) taken.push_back(FAddedPages->GetItem(i));
  }
  std::vector<int32_t> reserve(FReservedPageNos.begin() + static_cast<std::ptrdiff_t>(FNextReserved),
                               FReservedPageNos.end());
  MoveReservedPageNos(*FDeletedPages);
  if (FDeletedPages->GetCount() > 0) {
    try {
      LPageManager->InternalRemovePages(*FDeletedPages, 0);
    } catch (...) {
      // The reserve stays the modification's, for CancelChanges to give back.
      for (int32_t pageNo : reserve) FDeletedPages->Delete(pageNo);
      FReservedPageNos = std::move(reserve);
      FNextReserved = 0;
      throw;
    }
    std::unordered_set<int32_t> removed;
    for (int32_t i = 0; i < FDeletedPages->GetCount(); ++i) removed.insert(FDeletedPages->GetItem(i));
    FilterSharedPages([&](TVDBPage* page) { return removed.count(page->GetPageNo()) == 0; });
  }
  FDeletedPages->SetSize(0);
  FAddedPages->SetSize(0);
  // The numbers now have owners in the commit; if it is played back, they have none again.
  if (FInCommit) {
    FCommitTakenPageNos.insert(FCommitTakenPageNos.end(), taken.begin(), taken.end());
    FCommitTakenPageNos.insert(FCommitTakenPageNos.end(), reserve.begin(), reserve.end());
  }
  // 3. Shared pages move to the new state or go.
  FilterSharedPages([&](TVDBPage* page) {
    if (!CheckPageState(page, state1, stateType2, state2)) return false;
    page->SetUpdated(false);
    return true;
  });
  FActiveSessionID.store(-1);
}

void TVDBCache::JoinCommit() noexcept {
  FInCommit = true;
  FCommitTakenPageNos.clear();
}

std::vector<int32_t> TVDBCache::LeaveCommit() noexcept {
  FInCommit = false;
  std::vector<int32_t> taken;
  taken.swap(FCommitTakenPageNos);
  return taken;
}

void TVDBCache::CancelChanges() {
  if (FActiveSessionID.load() == -1) return;
  BumpResetVersion();
  ActiveLock activeLock(*this, true);
  SharedWriteLock sharedLock(*this);
  std::exception_ptr failure;
  try {
    MoveReservedPageNos(*FAddedPages);
    LPageManager->InternalRemovePages(*FAddedPages, 0);
  } catch (...) {
    failure = std::current_exception();
  }
  FReservedPageNos.clear();
  FNextReserved = 0;
  FReserveRequest = 1;
  FAddedPages->SetSize(0);
  FDeletedPages->SetSize(0);
  DiscardUpdatedPages();
  DropSpill();
  ForgetSavepointPages();
  FActiveSessionID.store(-1);
  if (failure) std::rethrow_exception(failure);
}

// ---- Savepoints -----------------------------------------------------------------------------------

namespace {
// Up to this many saved pages a savepoint finds a number by searching them; past it, by its map.
constexpr size_t kLinearSlots = 16;
// Page buffers an ended savepoint keeps for the next one.
constexpr size_t kKeptSlots = 64;
}  // namespace

size_t TVDBCache::TSavepoint::Find(int32_t pageNo) const {
  if (PageCount <= kLinearSlots) {
    for (size_t i = 0; i < PageCount; ++i)
      if (Pages[i].PageNo == pageNo) return i;
    return PageCount;
  }
  const auto found = Slots.find(pageNo);
  return found != Slots.end() ? found->second : PageCount;
}

TVDBCache::TSavedPage& TVDBCache::TSavepoint::Slot(int32_t pageNo, bool& first) {
  if (const size_t at = Find(pageNo); at < PageCount) {
    first = false;
    return Pages[at];
  }
  if (PageCount == Pages.size()) Pages.emplace_back();
  if (PageCount + 1 > kLinearSlots) {
    if (Slots.empty()) {  // built whole or not at all
      std::unordered_map<int32_t, size_t> all;
      for (size_t i = 0; i < PageCount; ++i) all.emplace(Pages[i].PageNo, i);
      Slots.swap(all);
    }
    Slots.emplace(pageNo, PageCount);
  }
  TSavedPage& saved = Pages[PageCount++];
  saved.PageNo = pageNo;
  saved.Existed = false;
  saved.State = 0;
  saved.StateType = dbstNone;
  first = true;
  return saved;
}

void TVDBCache::TSavepoint::Clear() noexcept {
  SessionWasActive = false;
  PageCount = 0;
  Slots.clear();
  Numbers.clear();
  if (Pages.size() > kKeptSlots) Pages.erase(Pages.begin() + kKeptSlots, Pages.end());
}

void TVDBCache::ForgetSavepointPages() noexcept {
  if (!FSavepoint) return;
  // The session's changes are gone (applied or dropped): what follows starts from no changes.
  FSavepoint->Clear();
}

void TVDBCache::BeginSavepoint() {
  std::unique_ptr<TSavepoint> savepoint = FSpareSavepoint ? std::move(FSpareSavepoint) : std::make_unique<TSavepoint>();
  savepoint->Clear();
  savepoint->SessionWasActive = FActiveSessionID.load() != -1;
  FSavepoint = std::move(savepoint);
  FSavepointVersion.fetch_add(1, std::memory_order_acq_rel);
}

void TVDBCache::EndSavepoint() noexcept {
  if (FSavepoint) FSpareSavepoint = std::move(FSavepoint);
}

void TVDBCache::SavePageForSavepoint(int32_t pageNo) {
  // A page saved already keeps its first bytes: no look-up, and no spilled page brought back.
  if (!FSavepoint->SessionWasActive || FSavepoint->Holds(pageNo)) return;
  // A spilled page comes back first: its bytes are what the roll-back restores.
  SavePageForSavepoint(pageNo, SessionPage(pageNo));
}

void TVDBCache::SavePageForSavepoint(int32_t pageNo, TVDBPage* page) {
  // Without earlier changes a roll-back drops all of them: nothing to keep.
  if (!FSavepoint->SessionWasActive) return;
  bool first = false;
  TSavedPage& saved = FSavepoint->Slot(pageNo, first);
  if (!first) return;
  if (page == nullptr || page->GetDeleted() || page->GetPageBuffer() == nullptr) return;
  // No page lock: only shared pages are ever re-read, and a session's page turns shared only in
  // ApplyChanges, under the active write lock this caller holds.
  saved.Bytes.assign(page->GetPageBuffer(), page->GetPageBuffer() + page->GetPageSize());
  saved.State = page->GetState();
  saved.StateType = page->GetStateType();
  saved.Existed = true;
}

void TVDBCache::RollbackToSavepoint() {
  std::unique_ptr<TSavepoint> savepoint = std::move(FSavepoint);
  if (!savepoint) return;
  FSavepointVersion.fetch_add(1, std::memory_order_acq_rel);
  if (!savepoint->SessionWasActive) {
    CancelChanges();
    return;
  }
  if (FActiveSessionID.load() == -1) return;
  // Pages are dropped and replaced: every use is taken back, as CancelChanges does.
  BumpResetVersion();
  BumpUpdatedPagesVersion();
  TVDBPageArray giveBack(0, 1, 100);
  {
    ActiveLock activeLock(*this, true);
    for (auto it = savepoint->Numbers.rbegin(); it != savepoint->Numbers.rend(); ++it) {
      const int32_t pageNo = it->second;
      switch (it->first) {
        case TNumberChange::AddedFromStore:
          FAddedPages->Delete(pageNo);
          giveBack.Insert(pageNo, true);
          break;
        case TNumberChange::TakenFromRemoved:
          FDeletedPages->Insert(pageNo, true);
          break;
        case TNumberChange::Removed:
          FDeletedPages->Delete(pageNo);
          break;
      }
    }
    const int32_t sessionID = FActiveSessionID.load();
    for (size_t slot = 0; slot < savepoint->PageCount; ++slot) {
      const TSavedPage& saved = savepoint->Pages[slot];
      const int32_t pageNo = saved.PageNo;
      // The saved bytes (or none) are the session's page now, not what was spilled since.
      if (FSpill) FSpill->Forget(pageNo);
      TVDBPage* page = nullptr;
      int32_t pos = FUpdatedPages->Find(pageNo, page);
      if (!saved.Existed) {
        if (pos >= 0) {
          FUpdatedPages->DeleteByPosition(pos);
            Discard(page);
        }
        continue;
      }
      // A page marked deleted comes back while in use; once its last use is gone, its last
      // PutPage frees it and a fresh page takes its place.
      if (pos >= 0 && page->GetDeleted() && !page->Revive()) {
        FUpdatedPages->DeleteByPosition(pos);
        page = nullptr;
        pos = -1;
      }
      if (pos < 0) {
        std::unique_ptr<TVDBPage> fresh(CreatePage(pageNo, saved.StateType, saved.State, FUpdatedPages.get()));
        if (fresh->GetPageBuffer() == nullptr) {
          fresh->SetOwnBuffer(true);
          fresh->AllocPageBuffer();
        }
        fresh->SetSessionID(sessionID);
        FUpdatedPages->Insert(pageNo, fresh.get());
        page = fresh.release();
      }
      std::memcpy(page->GetPageBuffer(), saved.Bytes.data(),
                  std::min(saved.Bytes.size(), static_cast<size_t>(page->GetPageSize())));
      page->SetState(saved.State);
      page->SetStateType(saved.StateType);
      page->SetUpdated(true);
    }
  }
  try {
    if (giveBack.GetCount() > 0) LPageManager->InternalRemovePages(giveBack, 0);
  } catch (...) {
    // The pages are back as they were; numbers the store could not take back only stay unused.
  }
}

void TVDBCache::ClearAllSharedPages() {
  BumpResetVersion();
  SharedWriteLock guard(*this);
  FreeSharedPages();
}

void TVDBCache::DropSharedPages(const std::set<int32_t>& pageNos) noexcept {
  if (pageNos.empty()) return;
  BumpResetVersion();
  try {
    SharedWriteLock guard(*this);
    for (int32_t pageNo : pageNos) {
      TVDBPage* page = nullptr;
      const int32_t pos = FSharedPages.Find(pageNo, page);
      if (pos < 0) continue;
      if (page != nullptr && page->GetUseCount() > 0) {
        try {
          ReloadPage(page);
        } catch (...) {
          // Its holder keeps the page; the next stale-state request reads it again.
        }
        continue;
      }
      FSharedPages.DeleteByPosition(pos);
      if (page != nullptr) Discard(page);
    }
  } catch (...) {
  }
}

void TVDBCache::ClearSharedCache() {
  SharedWriteLock guard(*this);
  FilterSharedPages([](TVDBPage* page) { return !CanFreePage(page); });
}

bool TVDBCache::TryClearSharedCache() {
  SharedWriteLock guard(*this, std::try_to_lock);
  if (!guard.Owns()) return false;
  FilterSharedPages([](TVDBPage* page) { return !CanFreePage(page); });
  return true;
}

int32_t TVDBCache::SharedPageCount() {
  TVDBLockGuard guard(FSharedSync, false);
  return FSharedPages.GetCount();
}

bool TVDBCache::HasSharedPage(int32_t pageNo) {
  TVDBLockGuard guard(FSharedSync, false);
  return FSharedPages.Find(pageNo) != nullptr;
}

int32_t TVDBCache::UpdatedPageCount() {
  if (!FActiveSync) return 0;
  ActiveLock lock(*this, false);
  return FUpdatedPages->GetCount();
}

int32_t TVDBCache::SpilledPageCount() {
  if (!FActiveSync) return 0;
  ActiveLock lock(*this, false);
  return FSpill ? static_cast<int32_t>(FSpill->Count()) : 0;
}

// ---- Spilling -------------------------------------------------------------------------------------

TVDBPage* TVDBCache::SessionPage(int32_t pageNo) {
  TVDBPage* page = FUpdatedPages->Find(pageNo);
  if (page != nullptr || !FSpill || !FSpill->Holds(pageNo)) return page;
  std::unique_ptr<TVDBPage> back(CreatePage(pageNo, dbstNone, 0, FUpdatedPages.get()));
  FSpill->Read(pageNo, back.get());
  back->SetSessionID(FActiveSessionID.load());
  TouchSessionPage(back.get());
  BumpUpdatedPagesVersion();
  FUpdatedPages->Insert(pageNo, back.get());
  FSpill->Forget(pageNo);
  return back.release();
}

void TVDBCache::SpillIfOverLimit() {
  const int32_t count = FUpdatedPages->GetCount();
  if (FSpillLimit <= 0 || count <= FSpillLimit) return;
  // Pages in use stay: their holders may change them in place.
  std::vector<TVDBPage*> chosen;
  for (int32_t i = 0; i < count; ++i) {
    TVDBPage* page = FUpdatedPages->GetValue(i);
    if (page != nullptr && !page->GetDeleted() && page->GetUseCount() == 0 && page->GetPageBuffer() != nullptr)
      chosen.push_back(page);
  }
  // Down to seven eighths of the limit, so that a spill is one write of many pages, not one per
  // change, while the pages in use often stay.
  const size_t excess = static_cast<size_t>(count - (FSpillLimit - FSpillLimit / 8));
  if (chosen.size() > excess) {
    std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(excess), chosen.end(),
                     [](const TVDBPage* a, const TVDBPage* b) { return a->GetUseStamp() < b->GetUseStamp(); });
    chosen.resize(excess);
  }
  if (chosen.empty()) return;
  if (!FSpill) FSpill = LPageManager->CreatePageSpill();
  if (!FSpill) {
    FSpillLimit = 0;
    return;
  }
  FSpill->Write(chosen);
  // The spilled pages leave the list in one pass: both are in page-number order.
  std::sort(chosen.begin(), chosen.end(),
            [](const TVDBPage* a, const TVDBPage* b) { return a->GetPageNo() < b->GetPageNo(); });
  size_t next = 0;
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    TVDBPage* page = FUpdatedPages->GetValue(i);
    if (next < chosen.size() && page == chosen[next]) {
      ++next;
      delete page;
      continue;
    }
    FUpdatedPages->SetKey(kept, FUpdatedPages->GetKey(i));
    FUpdatedPages->SetValue(kept, page);
    ++kept;
  }
  FUpdatedPages->SetSize(kept);
}

void TVDBCache::WriteSpilledPages(uint32_t state1, TVDBDBStateType stateType2, uint32_t state2) {
  if (!FSpill || FSpill->Count() == 0) return;
  std::unique_ptr<TVDBPage> scratch(CreatePage(-1, dbstNone, 0, FUpdatedPages.get()));
  // The bytes as the spill holds them: an enciphering store writes them without enciphering again.
  std::vector<uint8_t> stored(static_cast<size_t>(LPageManager->GetPageSize()));
  for (int32_t pageNo : FSpill->PageNos()) {
    scratch->SetPageNo(pageNo);
    FSpill->Read(pageNo, scratch.get(), stored.data());
    LPageManager->InternalWriteStoredPage(scratch.get(), stored.data());
    FSpill->Forget(pageNo);
    // A copy still listed as shared holds the committed bytes: it takes the new ones, as the pages
    // kept in memory replace theirs.
    if (TVDBPage* listed = FSharedPages.Find(pageNo)) {
      PageLock lock(listed);
      CopyPage(scratch.get(), listed);
      listed->SetUpdated(true);
      CheckPageState(listed, state1, stateType2, state2);
      listed->SetUpdated(false);
    }
  }
}

void TVDBCache::DropSpill() noexcept { FSpill.reset(); }

// ---- TVDBDatabaseCache --------------------------------------------------------------------------

TVDBDatabaseCache::TVDBDatabaseCache(TVDBPageManager* pageManager) : TVDBCache(pageManager, nullptr, true) {}

TVDBDatabaseCache::~TVDBDatabaseCache() {
  Unregister();
  TVDBLockGuard guard(FChildrenSync, true);
  for (TVDBTableCache* child : FChildren) {
    child->LParentCache = nullptr;
    child->FAddedToParentCache = false;
  }
  FChildren.clear();
}

void TVDBDatabaseCache::AddChildren(TVDBTableCache* cache) {
  TVDBLockGuard guard(FChildrenSync, true);
  FChildren.push_back(cache);
}

void TVDBDatabaseCache::DeleteChildren(TVDBTableCache* cache) {
  TVDBLockGuard guard(FChildrenSync, true);
  FChildren.erase(std::remove(FChildren.begin(), FChildren.end(), cache), FChildren.end());
}

void TVDBDatabaseCache::ForEachChild(const std::function<void(TVDBCache&)>& fn) {
  TVDBLockGuard guard(FChildrenSync, true);
  for (TVDBTableCache* child : FChildren) fn(*child);
}

int32_t TVDBDatabaseCache::ChildCount() {
  TVDBLockGuard guard(FChildrenSync, false);
  return static_cast<int32_t>(FChildren.size());
}

// ---- TVDBTableCache -----------------------------------------------------------------------------

TVDBTableCache::TVDBTableCache(TVDBPageManager* pageManager, TVDBCache* parentCache)
    : TVDBCache(pageManager, parentCache, false) {}

TVDBTableCache::~TVDBTableCache() {
  // Only a cache inside a running commit is known to its store (which is then alive).
  if (FInCommit && LPageManager != nullptr) LPageManager->ForgetCache(this);
  Unregister();
  try {
    CancelChanges();
  } catch (...) {
    // The store refused to take numbers back; the pages are dropped all the same.
  }
  try {
    ExportPagesToParent();
  } catch (...) {
    // Pages that did not reach the parent are freed with this cache.
  }
}

int32_t TVDBTableCache::SpillPageLimit() const {
  return LPageManager != nullptr ? LPageManager->GetSpillPageLimit() : 0;
}

TVDBPage* TVDBTableCache::CreatePage(int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                                     TVDBSortedPageArray* parent) {
  TVDBPage* page = TVDBCache::CreatePage(pageNo, stateType, state, parent);
  page->SetTableID(FTableID);
  return page;
}

void TVDBTableCache::ImportPagesFromParent() {
  if (LParentCache == nullptr) return;
  if (FTableID == -1) RaiseVDBError(11865, kMsgInvalidTableID, {FTableID});
  SharedWriteLock ownLock(*this);
  if (auto* database = dynamic_cast<TVDBDatabaseCache*>(LParentCache); database != nullptr && !FAddedToParentCache) {
    database->AddChildren(this);
    FAddedToParentCache = true;
  }
  SharedWriteLock parentLock(*LParentCache);
  TVDBSortedPageArray& theirs = LParentCache->FSharedPages;
  int32_t kept = 0;
  const int32_t count = theirs.GetCount();
  for (int32_t i = 0; i < count; ++i) {
    TVDBPage* page = theirs.GetValue(i);
    const bool move = page != nullptr && page->GetTableID() == FTableID && FSharedPages.Find(page->GetPageNo()) == nullptr;
    if (move) {
      FSharedPages.Insert(page->GetPageNo(), page);
      page->SetParent(&FSharedPages);
      page->SetCache(this);
    } else {
      theirs.SetKey(kept, theirs.GetKey(i));
      theirs.SetValue(kept, page);
      ++kept;
    }
  }
  theirs.SetSize(kept);
}

void TVDBTableCache::ExportPagesToParent() {
  if (LParentCache == nullptr || FTableID == -1) return;
  BumpResetVersion();
  if (FAddedToParentCache) {
    if (auto* database = dynamic_cast<TVDBDatabaseCache*>(LParentCache)) database->DeleteChildren(this);
    FAddedToParentCache = false;
  }
  SharedWriteLock ownLock(*this);
  SharedWriteLock parentLock(*LParentCache);
  for (int32_t i = 0; i < FSharedPages.GetCount(); ++i) {
    TVDBPage* page = FSharedPages.GetValue(i);
    if (page == nullptr) continue;
    LParentCache->AdoptSharedPage(page);
    FSharedPages.SetValue(i, nullptr);
  }
  FSharedPages.SetSize(0);
}

// ---- TVDBCacheManagerThread ---------------------------------------------------------------------

TVDBCacheManagerThread::TVDBCacheManagerThread()
    : FDatabaseThreadSync(false, this, "DatabaseSync", "TVDBCacheManagerThread"),
      FTableThreadSync(false, this, "TableSync", "TVDBCacheManagerThread"),
      FMadeTick(GetCurrentTickCount()) {}

void TVDBCacheManagerThread::Start() {
  if (FStarted.load() || FTerminated.load()) return;
  FThread = std::thread([this] { Execute(); });
  FStarted.store(true);
}

TVDBCacheManagerThread::~TVDBCacheManagerThread() { Terminate(); }

void TVDBCacheManagerThread::Terminate() {
  {
    std::lock_guard<std::mutex> guard(FWakeMutex);
    FTerminated.store(true);
  }
  FWake.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TVDBCacheManagerThread::Abandon() {
  {
    std::lock_guard<std::mutex> guard(FWakeMutex);
    FTerminated.store(true);
  }
  FWake.notify_all();
  { std::lock_guard<std::mutex> sweep(FSweepMutex); }
  if (FThread.joinable()) FThread.detach();
}

void TVDBCacheManagerThread::AddCache(TVDBCache* cache, bool databaseCache) {
  if (FTerminated.load()) return;
  TVDBReadWriteThreadSyncByCriticalSections& sync = databaseCache ? FDatabaseThreadSync : FTableThreadSync;
  TVDBLockGuard guard(sync, true);
  (databaseCache ? FDatabaseCacheList : FTableCacheList).push_back(cache);
}

void TVDBCacheManagerThread::RemoveCache(TVDBCache* cache) {
  {
    TVDBLockGuard guard(FDatabaseThreadSync, true);
    FDatabaseCacheList.erase(std::remove(FDatabaseCacheList.begin(), FDatabaseCacheList.end(), cache),
                             FDatabaseCacheList.end());
  }
  TVDBLockGuard guard(FTableThreadSync, true);
  FTableCacheList.erase(std::remove(FTableCacheList.begin(), FTableCacheList.end(), cache), FTableCacheList.end());
}

void TVDBCacheManagerThread::ClearTableCaches() {
  TVDBLockGuard guard(FTableThreadSync, false);
  for (TVDBCache* cache : FTableCacheList) {
    try {
      // A busy cache is swept next time: the sweep never waits for a commit or an insert.
      cache->TryClearSharedCache();
    } catch (...) {
      // Swept next time.
    }
  }
}

void TVDBCacheManagerThread::ClearDatabaseCaches() {
  TVDBLockGuard guard(FDatabaseThreadSync, false);
  for (TVDBCache* cache : FDatabaseCacheList) {
    try {
      // A busy cache is swept next time: the sweep never waits for a commit or an insert.
      cache->TryClearSharedCache();
    } catch (...) {
      // Swept next time.
    }
  }
}

void TVDBCacheManagerThread::Execute() {
  uint32_t last = FMadeTick;
  while (!FTerminated.load()) {
    if (GetTickCountDiff(GetCurrentTickCount(), last) > static_cast<uint32_t>(CacheManagerInterval)) {
      std::lock_guard<std::mutex> sweep(FSweepMutex);
      if (FTerminated.load()) break;
      try {
        ClearTableCaches();
        ClearDatabaseCaches();
      } catch (...) {
        // A list lock that timed out: the next round tries again.
      }
      ++FSweepCount;
      last = GetCurrentTickCount();
    }
    std::unique_lock<std::mutex> lock(FWakeMutex);
    FWake.wait_for(lock, std::chrono::milliseconds(CacheManagerPause), [this] { return FTerminated.load(); });
  }
}

}  // namespace vdb
