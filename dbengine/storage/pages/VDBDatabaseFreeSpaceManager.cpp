/*
 * Hands out and takes back the numbered pages of a database file, keeping one bit per page in PFS
 * pages and one bit per extent in GAM pages (extent has pages in use) and SGAM pages (extent is
 * full). GetPage, FreePage, the multi-page calls and Reconcile run as a Transaction: lock, change
 * the bitmaps through the page cache, commit, unlock, with a rollback when anything raises.
 * AllocatePage reuses free pages before AppendPage lengthens the file, and DeallocatePage lets
 * ShrinkFile cut a free tail. All of them share FHeader, whose counts must agree with the bitmaps,
 * and the FHeld slots, which must be empty when a Transaction starts.
 */
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBCommitJournalScope.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {

namespace {

// Message numbers. RaiseVDBError takes a separate code for the place that failed, so one message
// appears with several codes: kMsgInvalidBitNo goes with 50026, 11827, 50006, 50007 and 11829.
constexpr int32_t kMsgInvalidBitNo = 63853;
constexpr int32_t kMsgTooSmallExtent = 63854;
constexpr int32_t kMsgGetPageFailed = 64092;
constexpr int32_t kMsgPageNotFree = 64093;
constexpr int32_t kMsgSystemPage = 64192;
constexpr int32_t kMsgAlreadyDeleted = 64193;
constexpr int32_t kMsgInvalidPageNo = 64223;
constexpr int32_t kMsgLocking = 64234;
constexpr int32_t kMsgUnlocking = 64235;

// Indexed by Kind in LoadBitmapPage, so the order must follow the values of that enum.
constexpr const char16_t* kKindNames[3] = {u"PFS", u"GAM", u"SGAM"};

}  // namespace

TVDBDatabaseFreeSpaceManager::TVDBDatabaseFreeSpaceManager(TVDBDiskPageManager* pageManager,
                                                           const TVDBLockParams& lockParams)
    : LPageManager(pageManager), FLockParams(lockParams) {
  // One bit stands for one page, so a PFS page covers as many pages as it has bits. A GAM page has
  // as many bits but each stands for an extent: with 32 bits and extents of 4 pages it covers 128
  // pages. The product is taken in 64 bits so that it cannot overflow an int32_t. The header is
  // read here, so it must be filled in before this object is made.
  PagePerPFSPage = BitmapBitsPerPage(pageManager->GetPageDataSize());
  ExtentPageCount = pageManager->GetDBHeader().ExtentPageCount;
  PagePerExt = static_cast<int64_t>(PagePerPFSPage) * ExtentPageCount;
}

TVDBDatabaseFreeSpaceManager::~TVDBDatabaseFreeSpaceManager() { ReleasePages(); }

// PFS pages sit at each multiple of PagePerPFSPage; a GAM and an SGAM page follow the PFS page
// that opens an interval of PagePerExt pages. With 32 and 128, the bitmap pages are 0, 1, 2, 32,
// 64, 96, 128, 129, 130 and so on. A negative number answers false, so callers need their own
// range check.
bool TVDBDatabaseFreeSpaceManager::IsBitmapPage(int32_t pageNo) const {
  if (pageNo < 0 || PagePerPFSPage <= 0 || PagePerExt <= 0) return false;
  if (pageNo % PagePerPFSPage == 0) return true;
  const int64_t r = pageNo % PagePerExt;
  return r == 1 || r == 2;
}

// Rounds up: with 32 bits a page, 32 pages need one PFS page and 33 need two. AppendPage relies on
// an exactly filled range not counting the next one yet.
int32_t TVDBDatabaseFreeSpaceManager::PFSCount() const {
  return (FHeader.TotalPageCount - 1) / PagePerPFSPage + 1;
}

int32_t TVDBDatabaseFreeSpaceManager::GAMCount() const {
  return static_cast<int32_t>((FHeader.TotalPageCount - 1) / PagePerExt + 1);
}

// ---- Held bitmap pages ----------------------------------------------------------------------------

uint8_t* TVDBDatabaseFreeSpaceManager::LoadBitmapPage(int32_t pageNo, Kind kind, bool readPage, bool updatePage) {
  Held& held = FHeld[kind];
  // A held page is reused only if it is already marked changed or the caller will just read. A
  // page held for reading and now wanted for writing is released and fetched again with updatePage
  // set.
  if (held.Page != nullptr && held.Page->GetPageNo() == pageNo && (held.Changed || !updatePage)) {
    return held.Page->GetPageData();
  }
  // There is one slot per kind, so this ends the life of data pointers got earlier for the same
  // kind. The slot also stays empty if the fetch below fails.
  ReleasePage(kind);
  TVDBPage* page = LPageManager->GetPage(SessionID, pageNo, dbstFreeSpaceManager, FHeader.State, readPage,
                                         updatePage, false);
  if (page == nullptr || page->GetPageBuffer() == nullptr) {
    if (page != nullptr) LPageManager->PutPage(page);
    RaiseVDBError(11809, kMsgGetPageFailed, {pageNo, kKindNames[kind], u""});
  }
  held.Page = page;
  held.Changed = updatePage;
  uint8_t* data = page->GetPageData();
  // A page that is not read is a new one: all bits start clear, meaning free or not full.
  if (!readPage) std::memset(data, 0, static_cast<size_t>(page->GetPageDataSize()));
  return data;
}

// Marks the held page as changed at the first write, so pages that were only looked at stay out of
// the commit. The slot must hold a page. Callers must go on with the pointer returned here, since
// it is fetched again after UpdatePage.
uint8_t* TVDBDatabaseFreeSpaceManager::Change(Kind kind) {
  Held& held = FHeld[kind];
  if (!held.Changed) {
    LPageManager->UpdatePage(SessionID, held.Page, dbstFreeSpaceManager, FHeader.State, false);
    held.Changed = true;
  }
  return held.Page->GetPageData();
}

void TVDBDatabaseFreeSpaceManager::ReleasePage(Kind kind) noexcept {
  Held& held = FHeld[kind];
  if (held.Page == nullptr) return;
  TVDBPage* page = held.Page;
  // The slot is emptied before PutPage, so a raise there cannot lead to the same page being put
  // back twice.
  held = Held{};
  try {
    LPageManager->PutPage(page);
  } catch (...) {
    // PutPage only frees memory; a failure there leaves nothing to undo.
  }
}

void TVDBDatabaseFreeSpaceManager::ReleasePages() noexcept {
  ReleasePage(kPFS);
  ReleasePage(kGAM);
  ReleasePage(kSGAM);
}

// ---- Transactions ---------------------------------------------------------------------------------

template <typename Work>
void TVDBDatabaseFreeSpaceManager::Transaction(const Codes& codes, Work work) {
  // A failed lock raises at once, before anything is held or changed, so there is nothing to
  // unlock or roll back.
  if (!LPageManager->LockFSM(true)) RaiseVDBError(codes.Lock, kMsgLocking, {LPageManager->GetDatabaseFileName()});
  std::exception_ptr failure;
  try {
    // A page still held here means that an earlier operation did not release it. These raises lie
    // outside the inner try, so they skip Rollback but still reach UnlockFSM.
    if (FHeld[kPFS].Page != nullptr) RaiseVDBError(codes.PFS, kMsgPageNotFree);
    if (FHeld[kGAM].Page != nullptr) RaiseVDBError(codes.GAM, kMsgPageNotFree);
    if (FHeld[kSGAM].Page != nullptr) RaiseVDBError(codes.SGAM, kMsgPageNotFree);
    // Copied under the lock; Rollback puts it back, which undoes changes to the counts and to
    // State together.
    const TVDBFSMHeader before = FHeader;
    try {
      work();
      ReleasePages();
      Commit(before);
    } catch (...) {
      Rollback(before);
      throw;
    }
  } catch (...) {
    // The exception is stored rather than passed on, so that UnlockFSM runs on the failing path
    // too. The first error wins: one from unlocking is reported only when the work itself
    // succeeded.
    failure = std::current_exception();
  }
  bool unlocked = false;
  try {
    unlocked = LPageManager->UnlockFSM();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
  if (!unlocked) RaiseVDBError(codes.Unlock, kMsgUnlocking, {LPageManager->GetDatabaseFileName()});
}

void TVDBDatabaseFreeSpaceManager::Commit(const TVDBFSMHeader& before) {
  // The images on disk of the bitmap pages about to be overwritten, so that a failed write can be
  // undone: otherwise a page being freed could be handed out while its owner keeps it.
  FFormerImages.clear();
  const int32_t pageSize = LPageManager->GetPageSize();
  TVDBCache* cache = LPageManager->GetCache();
  if (cache->GetActiveSessionID() == SessionID && cache->UpdatedPages() != nullptr) {
    const int64_t fileSize = LPageManager->GetFileSize();
    TVDBSortedPageArray* updated = cache->UpdatedPages();
    for (int32_t i = 0; i < updated->GetCount(); ++i) {
      const int32_t pageNo = updated->GetKey(i);
      // Pages at or past the former page count are new, and pages not wholly inside the file have
      // nothing on disk to read, so neither gets a former image.
      if (pageNo < 0 || pageNo >= before.TotalPageCount) continue;
      if (LPageManager->GetPageOffset(pageNo) + pageSize > fileSize) continue;
      std::vector<uint8_t> image(static_cast<size_t>(pageSize));
      LPageManager->ReadPageData(image.data(), pageNo, true, pageSize, 0);
      FFormerImages.emplace_back(pageNo, std::move(image));
    }
  }
  // Set only after all images are read: if a read above raises, nothing has been written yet and
  // Rollback must not write either.
  FCommitStarted = true;
  ++FHeader.State;
  {
    // The bitmap pages and the header as one journaled commit (joining this thread's running one):
    // a crash between their writes leaves neither.
    TVDBCommitJournalScope journal(LPageManager, false);
    // If this or the header write raises, the scope's destructor plays the journal back while the
    // stack unwinds, hence before Rollback calls CancelChanges. That is the order the scope
    // requires.
    LPageManager->ApplyChanges(FHeader.State, dbstNone, 0);
    LPageManager->WriteFSMHeader();
    journal.Commit();
  }
  FCommitStarted = false;
  FFormerImages.clear();
}

void TVDBDatabaseFreeSpaceManager::Rollback(const TVDBFSMHeader& before) noexcept {
  ReleasePages();
  // Restored ahead of the later steps, so that the header write below follows the return to the
  // former counts and State.
  FHeader = before;
  try {
    LPageManager->CancelChanges();
  } catch (...) {
    // The page numbers it gives back belong to the failed work; nothing else depends on them.
  }
  if (FCommitStarted) {
    // Bitmap pages the cache wrote go back to their former images; the cache's copies carry the
    // state of the failed commit and are read again on their next use.
    for (auto& [pageNo, image] : FFormerImages) {
      // Each write has its own try, so one failing page does not keep the others from being
      // restored, and nothing escapes this noexcept method to hide the original error.
      try {
        LPageManager->WritePageData(image.data(), pageNo, true, static_cast<int32_t>(image.size()), 0);
      } catch (...) {
      }
    }
    try {
      LPageManager->WriteFSMHeader();
    } catch (...) {
    }
  }
  FCommitStarted = false;
  FFormerImages.clear();
}

// ---- Public operations ----------------------------------------------------------------------------

void TVDBDatabaseFreeSpaceManager::CreateFreeSpaceManager() {
  // The first extent of an interval holds three bitmap pages, and AppendPage lays down a fourth
  // page together with them, so an extent needs at least 4 pages.
  if (ExtentPageCount < 4) RaiseVDBError(50028, kMsgTooSmallExtent);
  // A new store starts with 3 pages, numbers 0 to 2, all of them bitmap pages. This runs without
  // Transaction, so it takes no lock, uses no journal and leaves State as set here.
  FHeader = TVDBFSMHeader{3, 0, 0};
  try {
    uint8_t* gam = LoadBitmapPage(1, kGAM, false, true);
    LoadBitmapPage(2, kSGAM, false, true);
    uint8_t* pfs = LoadBitmapPage(0, kPFS, false, true);
    SetBitmapBit(pfs, 0, true);
    SetBitmapBit(pfs, 1, true);
    SetBitmapBit(pfs, 2, true);
    // Extent 0 has pages in use, so its GAM bit is set. Its SGAM bit stays clear because 3 pages
    // cannot fill an extent of 4 or more.
    SetBitmapBit(gam, 0, true);
    LPageManager->SetFileSizeFromFSM();
    ReleasePages();
    LPageManager->ApplyChanges(FHeader.State, dbstNone, 0);
    LPageManager->WriteFSMHeader();
  } catch (...) {
    ReleasePages();
    try {
      LPageManager->CancelChanges();
    } catch (...) {
    }
    throw;
  }
}

int32_t TVDBDatabaseFreeSpaceManager::GetPage() {
  int32_t result = -1;
  Transaction({11808, 11813, 11814, 11815, 11707}, [&] { result = AllocatePage(); });
  return result;
}

void TVDBDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
  Transaction({11708, 11819, 11820, 11821, 11709}, [&] { DeallocatePage(pageNo); });
}

void TVDBDatabaseFreeSpaceManager::GetPages(TVDBPageArray& pages, int32_t count, bool consecutiveOrder) {
  TakePages({11839, 11836, 11837, 11838, 11840}, pages, count, consecutiveOrder);
}

void TVDBDatabaseFreeSpaceManager::GetPagesAsOne(TVDBPageArray& pages, int32_t count) {
  TakePages({11808, 11813, 11814, 11815, 11707}, pages, count, false);
}

// Takes all pages in one transaction: either count numbers are added or the array returns to its
// old length. With consecutiveOrder each page comes from the end of the file even when free ones
// exist. The numbers rise but can skip bitmap pages: with 32 pages per PFS page, 31 is followed by
// 33. A count of zero still commits and raises State.
void TVDBDatabaseFreeSpaceManager::TakePages(const Codes& codes, TVDBPageArray& pages, int32_t count,
                                             bool consecutiveOrder) {
  const int32_t oldCount = pages.GetCount();
  try {
    Transaction(codes, [&] {
      for (int32_t i = 0; i < count; ++i) pages.Insert(consecutiveOrder ? AppendPage() : AllocatePage(), false);
      ReleasePages();
    });
  } catch (...) {
    // The rollback has given these numbers back, so the caller must not keep them.
    pages.SetSize(oldCount);
    throw;
  }
}

// Frees the last numPagesFromEnd entries, or all of them when that number is zero, negative or at
// least the count. With 10 entries and 3 from the end, first is 7 and entries 9, 8 and 7 are
// freed. The array itself is left as it is. One bad entry, such as a page listed twice, raises and
// undoes the whole call.
void TVDBDatabaseFreeSpaceManager::FreePages(TVDBPageArray& pages, int32_t numPagesFromEnd) {
  const int32_t count = pages.GetCount();
  if (count == 0) return;
  Transaction({11844, 11841, 11842, 11843, 11845}, [&] {
    const int32_t first = (numPagesFromEnd <= 0 || numPagesFromEnd >= count) ? 0 : count - numPagesFromEnd;
    for (int32_t i = count - 1; i >= first; --i) DeallocatePage(pages.GetItem(i));
    ReleasePages();
  });
}

int32_t TVDBDatabaseFreeSpaceManager::Reconcile(const std::vector<uint8_t>& used) {
  int32_t freed = 0;
  // Uses the same error codes as FreePages, so a lock or held-page error does not tell which of
  // the two ran.
  Transaction({11844, 11841, 11842, 11843, 11845}, [&] { freed = ReconcileMap(used); });
  return freed;
}

// ---- Allocation -----------------------------------------------------------------------------------

bool TVDBDatabaseFreeSpaceManager::ExtentFull(const uint8_t* pfs, int32_t pfsPage, int32_t firstPage) const {
  const int32_t s = firstPage - pfsPage;
  // An extent that crosses its PFS page (an extent size that does not divide the page's bits).
  if (s < 0 || s + ExtentPageCount > PagePerPFSPage)
    RaiseVDBError(50026, kMsgInvalidBitNo, {s, LPageManager->GetPageDataSize()});
  for (int32_t b = s; b < s + ExtentPageCount; ++b) {
    if (!GetBitmapBit(pfs, b)) return false;
  }
  return true;
}

// Adds a page at the end of the file and returns its number. Bitmap pages that fall due there are
// laid down first, so the total can grow by 1, 2 or 4 and the result need not be the old total.
int32_t TVDBDatabaseFreeSpaceManager::AppendPage() {
  const int32_t n = FHeader.TotalPageCount;
  // The total grows by at most 4 here, so this keeps it within int32_t.
  if (n > INT32_MAX - 4) RaiseVDBError(10707, kMsgInvalidPageNo, {n, FHeader.TotalPageCount});
  const uint16_t e = ExtentPageCount;
  // True when the last interval is exactly full. With 128 pages per interval and a total of 128,
  // pages 128 to 130 become PFS, GAM and SGAM, page 131 is returned and the total becomes 132.
  // This test must precede the PFS one, which also holds at an interval's start.
  if (static_cast<int64_t>(n) == static_cast<int64_t>(GAMCount()) * PagePerExt) {
    // A new GAM interval: its three bitmap pages and the page after them.
    ReleasePages();
    uint8_t* pfs = LoadBitmapPage(n, kPFS, false, true);
    uint8_t* gam = LoadBitmapPage(n + 1, kGAM, false, true);
    uint8_t* sgam = LoadBitmapPage(n + 2, kSGAM, false, true);
    for (int32_t b = 0; b < 4; ++b) SetBitmapBit(pfs, b, true);
    SetBitmapBit(gam, 0, true);
    // Four pages already fill an extent of 4; a larger one still has room.
    if (e == 4) SetBitmapBit(sgam, 0, true);
    FHeader.TotalPageCount += 4;
    return n + 3;
  }
  // With 32 pages per PFS page and a total of 32, page 32 becomes the PFS page, page 33 is
  // returned and the total becomes 34. Two pages cannot fill an extent of 4 or more, so the SGAM
  // bit is left alone.
  if (n == PFSCount() * PagePerPFSPage) {
    // A new PFS range inside the interval.
    ReleasePages();
    uint8_t* pfs = LoadBitmapPage(n, kPFS, false, true);
    const TVDBBitmapPosition g = GetGAMPosition(n, PagePerPFSPage, e);
    uint8_t* gam = LoadBitmapPage(g.PageNo, kGAM, true, true);
    SetBitmapBit(pfs, 0, true);
    SetBitmapBit(pfs, 1, true);
    SetBitmapBit(gam, g.BitNo, true);
    FHeader.TotalPageCount += 2;
    return n + 1;
  }
  const TVDBBitmapPosition p = GetPFSPosition(n, PagePerPFSPage);
  uint8_t* pfs = LoadBitmapPage(p.PageNo, kPFS, true, true);
  SetBitmapBit(pfs, p.BitNo, true);
  const TVDBBitmapPosition g = GetGAMPosition(n, PagePerPFSPage, e);
  // The append that opens an extent marks it as having pages in use.
  if (n % e == 0) SetBitmapBit(LoadBitmapPage(g.PageNo, kGAM, true, true), g.BitNo, true);
  // The extent is full only when every one of its pages is in use: a consecutive allocation may
  // append while earlier pages of the extent are still free. An extent that crosses its PFS page
  // (an extent size that does not divide the page's bits) is marked full as it is laid down; an
  // allocation or release that reaches into it is refused.
  if (n % e == e - 1 && (n - (e - 1) < p.PageNo || ExtentFull(pfs, p.PageNo, n - (e - 1)))) {
    SetBitmapBit(LoadBitmapPage(g.PageNo + 1, kSGAM, true, true), g.BitNo, true);
  }
  FHeader.TotalPageCount += 1;
  return n;
}

// Marks a free page inside the file as used and brings its extent's GAM and SGAM bits into line.
// The page must lie below TotalPageCount and its PFS bit must be clear, as both callers check.
int32_t TVDBDatabaseFreeSpaceManager::TakePage(int32_t pageNo) {
  const TVDBBitmapPosition p = GetPFSPosition(pageNo, PagePerPFSPage);
  const TVDBBitmapPosition g = GetGAMPosition(pageNo, PagePerPFSPage, ExtentPageCount);
  const int32_t first = pageNo - pageNo % ExtentPageCount;
  const int32_t s = first - p.PageNo;
  if (s < 0 || s + ExtentPageCount - 1 >= PagePerPFSPage) RaiseVDBError(50026, kMsgInvalidBitNo, {s, LPageManager->GetPageDataSize()});
  uint8_t* pfs = LoadBitmapPage(p.PageNo, kPFS, true, false);
  // Counted before the page's own bit is set, so used + 1 is the new number. With extents of 8 and
  // 7 pages in use, used + 1 is 8 and the SGAM bit is set.
  int32_t used = 0;
  for (int32_t b = s; b < s + ExtentPageCount; ++b) used += GetBitmapBit(pfs, b) ? 1 : 0;
  pfs = Change(kPFS);
  SetBitmapBit(pfs, p.BitNo, true);
  uint8_t* gam = LoadBitmapPage(g.PageNo, kGAM, true, false);
  if (used == 0 && !GetBitmapBit(gam, g.BitNo)) SetBitmapBit(Change(kGAM), g.BitNo, true);
  uint8_t* sgam = LoadBitmapPage(g.PageNo + 1, kSGAM, true, false);
  const bool full = used + 1 >= ExtentPageCount;
  if (GetBitmapBit(sgam, g.BitNo) != full) SetBitmapBit(Change(kSGAM), g.BitNo, full);
  // Held at zero, so a recorded count that is too low does not turn negative.
  FHeader.FreePageCount = std::max(0, FHeader.FreePageCount - 1);
  ReleasePages();
  return pageNo;
}

// Looks for the first free page in extents not marked full, interval by interval; if that fails it
// scans the PFS bits, and only then appends.
int32_t TVDBDatabaseFreeSpaceManager::AllocatePage() {
  if (FHeader.FreePageCount <= 0) return AppendPage();
  const int32_t total = FHeader.TotalPageCount;
  const int32_t gamCount = GAMCount();
  const uint16_t e = ExtentPageCount;
  for (int32_t g = 0; g < gamCount; ++g) {
    const int32_t start = static_cast<int32_t>(g * PagePerExt);
    uint8_t* sgam = LoadBitmapPage(start + 2, kSGAM, true, false);
    LoadBitmapPage(start + 1, kGAM, true, false);
    // The extents of an interval stop at bit B - 1, also when TotalPageCount ends the interval.
    const int32_t last = g == gamCount - 1 ? std::min((total - start) / e, PagePerPFSPage - 1) : PagePerPFSPage - 1;
    for (int32_t ext = 0; ext <= last; ++ext) {
      if (GetBitmapBit(sgam, ext)) continue;
      const int32_t first = start + ext * e;
      // Pages past the end of the file also have clear bits, so the search must stop at the total.
      // With extents of 4 and a total of 34, extent 8 starts at page 32 and its first clear bit
      // gives page 34, which the later check against total turns down.
      if (first >= total) break;
      const TVDBBitmapPosition p = GetPFSPosition(first, PagePerPFSPage);
      const int32_t s = p.BitNo;
      if (s + e - 1 >= PagePerPFSPage) RaiseVDBError(11827, kMsgInvalidBitNo, {s + e - 1, LPageManager->GetPageDataSize()});
      const uint8_t* pfs = LoadBitmapPage(p.PageNo, kPFS, true, false);
      int32_t candidate = -1;
      for (int32_t b = s; b < s + e; ++b) {
        if (!GetBitmapBit(pfs, b)) {
          candidate = p.PageNo + b;
          break;
        }
      }
      if (candidate < 0) {
        // The extent is full although its bit says otherwise: set the bit and look further.
        SetBitmapBit(Change(kSGAM), ext, true);
        sgam = FHeld[kSGAM].Page->GetPageData();
        continue;
      }
      if (candidate >= total) break;
      return TakePage(candidate);
    }
    ReleasePages();
  }
  // The SGAM bits found no page although some are recorded free: the PFS bits decide.
  const int32_t found = ScanForFreePage();
  if (found >= 0) return TakePage(found);
  // The scan has shown that no page is free, so the count is corrected; later allocations then
  // append without searching again.
  FHeader.FreePageCount = 0;
  return AppendPage();
}

int32_t TVDBDatabaseFreeSpaceManager::ScanForFreePage() {
  const int32_t total = FHeader.TotalPageCount;
  for (int32_t p = 0; p < total; p += PagePerPFSPage) {
    const uint8_t* pfs = LoadBitmapPage(p, kPFS, true, false);
    // The last PFS page may cover more pages than exist: with 32 bits and a total of 40, only 8
    // bits of the second one count.
    const int32_t bits = std::min(PagePerPFSPage, total - p);
    for (int32_t b = 0; b < bits; ++b) {
      if (!GetBitmapBit(pfs, b) && !IsBitmapPage(p + b)) {
        ReleasePages();
        return p + b;
      }
    }
  }
  ReleasePages();
  return -1;
}

// ---- Freeing --------------------------------------------------------------------------------------

void TVDBDatabaseFreeSpaceManager::DeallocatePage(int32_t pageNo) {
  const int32_t total = FHeader.TotalPageCount;
  const int32_t b = PagePerPFSPage;
  // Bitmap pages are refused first, since freeing one would lose the map. A negative number passes
  // this test and is caught by the range check after it.
  if (IsBitmapPage(pageNo))
    RaiseVDBError(11818, kMsgSystemPage, {pageNo, total, static_cast<long long>(PagePerExt), b});
  if (pageNo < 0 || pageNo >= total) RaiseVDBError(11816, kMsgInvalidPageNo, {pageNo, total});
  const TVDBBitmapPosition p = GetPFSPosition(pageNo, b);
  uint8_t* pfs = LoadBitmapPage(p.PageNo, kPFS, true, true);
  if (!GetBitmapBit(pfs, p.BitNo)) RaiseVDBError(11817, kMsgAlreadyDeleted, {pageNo});
  // The bit is cleared before the remaining checks. If one of them raises, Transaction's rollback
  // cancels the change.
  SetBitmapBit(pfs, p.BitNo, false);
  // A free page right behind this one may belong to a free run that reaches the end of the file,
  // so shrinking is tried then too. For the last bit of a PFS page the neighbour would be another
  // PFS page, which is never free.
  const bool nextFree = p.BitNo + 1 < b && !GetBitmapBit(pfs, p.BitNo + 1);
  const int32_t first = pageNo / ExtentPageCount * ExtentPageCount - p.PageNo;
  if (first < 0 || first >= b) RaiseVDBError(50006, kMsgInvalidBitNo, {first, LPageManager->GetPageDataSize()});
  if (first + ExtentPageCount - 1 >= b)
    RaiseVDBError(50007, kMsgInvalidBitNo, {first + ExtentPageCount - 1, LPageManager->GetPageDataSize()});
  int32_t used = 0;
  for (int32_t i = first; i < first + ExtentPageCount; ++i) used += GetBitmapBit(pfs, i) ? 1 : 0;
  const TVDBBitmapPosition g = GetGAMPosition(pageNo, b, ExtentPageCount);
  if (g.BitNo < 0 || g.BitNo >= b) RaiseVDBError(11829, kMsgInvalidBitNo, {g.BitNo, LPageManager->GetPageDataSize()});
  if (used == 0) SetBitmapBit(LoadBitmapPage(g.PageNo, kGAM, true, true), g.BitNo, false);
  // The extent is no longer full, whatever its bit said.
  const uint8_t* sgam = LoadBitmapPage(g.PageNo + 1, kSGAM, true, false);
  if (GetBitmapBit(sgam, g.BitNo)) SetBitmapBit(Change(kSGAM), g.BitNo, false);
  ReleasePages();
  // Counted before ShrinkFile, which takes the pages it cuts off out of this count again.
  ++FHeader.FreePageCount;
  if (pageNo == total - 1 || nextFree) ShrinkFile();
}

// Walks back from the end over free and bitmap pages to the last data page in use and cuts the
// total behind it. With 32 pages per PFS page, extents of 4, a total of 36 and pages 33 to 35
// free, it passes 35, 34, 33 and PFS page 32, stops at page 31 in use, sets the total to 32 and
// takes 3 off the free count.
void TVDBDatabaseFreeSpaceManager::ShrinkFile() {
  const int32_t total = FHeader.TotalPageCount;
  const int32_t b = PagePerPFSPage;
  int32_t p = total - 1;
  if (p < 0 || p % b == 0) return;
  int32_t freeCount = 0;
  bool stopped = false;
  std::vector<int32_t> passedPFS;
  // Pages 0 to 2 are never cut off, so the total stays at 3 or more, as in a new store.
  while (p > 2 && !stopped) {
    const int32_t pfsPage = p - p % b;
    const uint8_t* pfs = LoadBitmapPage(pfsPage, kPFS, true, false);
    for (; p >= pfsPage && p > 2; --p) {
      if (!GetBitmapBit(pfs, p - pfsPage)) {
        ++freeCount;
      } else if (IsBitmapPage(p)) {
        // A PFS page that opens an interval is left out, because the GAM page holding its extent's
        // bit is cut off with it.
        if (p % b == 0 && p % PagePerExt != 0) passedPFS.push_back(p);
      } else {
        stopped = true;
        break;
      }
    }
    ReleasePage(kPFS);
  }
  const int32_t newTotal = p + 1;
  if (newTotal >= total) return;
  FHeader.TotalPageCount = newTotal;
  // Bitmap pages were never part of FreePageCount, so only the free pages passed are taken off.
  if (FHeader.FreePageCount - freeCount >= 0) FHeader.FreePageCount -= freeCount;
  // A PFS page cut off inside an interval leaves its extent's GAM bit: clear it.
  for (int32_t q : passedPFS) {
    const TVDBBitmapPosition g = GetGAMPosition(q, b, ExtentPageCount);
    // The GAM page itself has been cut off, so there is no bit left to clear.
    if (g.PageNo >= newTotal) continue;
    uint8_t* gam = LoadBitmapPage(g.PageNo, kGAM, true, false);
    if (GetBitmapBit(gam, g.BitNo)) SetBitmapBit(Change(kGAM), g.BitNo, false);
  }
  ReleasePages();
}

}  // namespace vdb
