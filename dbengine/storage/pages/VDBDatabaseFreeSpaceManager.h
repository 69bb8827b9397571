// TVDBDatabaseFreeSpaceManager: hands out and takes back the page numbers of a disk database.
//
// Three kinds of bitmap pages (file layout): PFS, one bit per page (set = in use); GAM, one bit per
// extent (set while the extent has a page in use); SGAM, one bit per extent (set only while every
// page of the extent is in use). A page is taken from the first extent that is not full, lowest
// GAM interval first; without a free page the database grows at its end.
//
// Every public operation is one free-space transaction: it holds the page manager's free-space lock
// (locked byte 0 plus the thread lock) in write mode, works on bitmap pages through the page cache
// under session -3, then commits the changed bitmap pages and the header. When anything fails, the
// header and every bitmap page are put back as they were, on disk and in the cache (the former
// images of the bitmap pages are kept until the header is written), so no page in use is handed out
// twice. Between operations no bitmap page is held.
//
// An SGAM bit read from a file is a hint: an extent marked full is skipped by the normal search,
// and when that search finds nothing although pages are recorded free, the PFS bits themselves are
// scanned. Errors: EVDBException with the codes given at each operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBPage.h"

namespace vdb {

class TVDBDiskPageManager;

// A copy of the free-space map: the header and one byte (0 or 1) per bit of every bitmap page that
// lies below TotalPageCount. PFS covers the pages of every such PFS page (so it reaches past
// TotalPageCount up to the end of the last PFS page); GAM and SGAM cover every extent of every
// such GAM interval.
struct TVDBFreeSpaceImage {
  TVDBFSMHeader Header;
  std::vector<uint8_t> PFS;
  std::vector<uint8_t> GAM;
  std::vector<uint8_t> SGAM;
  // Pages whose PFS bit is set below TotalPageCount.
  int32_t UsedPageCount() const;
};

class TVDBDatabaseFreeSpaceManager {
 public:
  // Bitmap pages are requested from the cache under this session id.
  static constexpr int32_t SessionID = -3;

  TVDBDatabaseFreeSpaceManager(TVDBDiskPageManager* pageManager, const TVDBLockParams& lockParams);
  ~TVDBDatabaseFreeSpaceManager();
  TVDBDatabaseFreeSpaceManager(const TVDBDatabaseFreeSpaceManager&) = delete;
  TVDBDatabaseFreeSpaceManager& operator=(const TVDBDatabaseFreeSpaceManager&) = delete;

  // Lays down pages 0 to 2 of a new database and writes the header (3, 0, 0). 50028 for an extent
  // size below 4 or one that does not divide the bits of a bitmap page.
  void CreateFreeSpaceManager();
  int32_t GetPage();                     // lock 11808, held pages 11813..11815, unlock 11707
  void FreePage(int32_t pageNo);         // lock 11708, held pages 11819..11821, unlock 11709
  // Appends count new numbers to pages; consecutive: new pages at the end of the database.
  void GetPages(TVDBPageArray& pages, int32_t count, bool consecutiveOrder);  // 11839, 11836..11838, 11840
  // Appends the numbers count GetPage calls in a row would give, taken in one transaction with
  // GetPage's codes.
  void GetPagesAsOne(TVDBPageArray& pages, int32_t count);
  // Frees the last numPagesFromEnd numbers of pages (all for 0), last first; pages is not changed.
  void FreePages(TVDBPageArray& pages, int32_t numPagesFromEnd);             // 11844, 11841..11843, 11845

  // ---- Reconciliation (VDBFreeSpaceReconcile.cpp) ----
  // The map as the file holds it, read under the free-space lock (write mode, so it also waits for
  // a running commit). 11839 / 11840 for the lock.
  TVDBFreeSpaceImage ReadImage();
  // The map that agrees with itself when exactly the pages marked in `used` (one byte per page below
  // TotalPageCount; shorter counts as 0) and the bitmap pages are in use: PFS bits beyond
  // TotalPageCount clear, a GAM bit set while its extent has a page in use, an SGAM bit set only
  // while every page of its extent exists and is in use, FreePageCount the pages not in use. The
  // pages of an extent that crosses its PFS page keep their bits and that extent counts as full
  // once it exists (as appending lays it down): such an extent is never allocated from or freed.
  TVDBFreeSpaceImage ExpectedImage(const TVDBFreeSpaceImage& current, const std::vector<uint8_t>& used) const;
  // The differences of `current` from `expected`, one line each (at most a few per kind), or "".
  static std::string CompareImages(const TVDBFreeSpaceImage& current, const TVDBFreeSpaceImage& expected);
  // One free-space transaction (joining this thread's commit, when one runs) that makes the map
  // ExpectedImage(map, used) and then cuts free pages off the end. Answers the pages it marked free.
  // Codes as FreePages (11844, 11841..11843, 11845).
  int32_t Reconcile(const std::vector<uint8_t>& used);

  TVDBFSMHeader& Header() { return FHeader; }
  const TVDBLockParams& GetLockParams() const { return FLockParams; }
  int32_t GetPagePerPFSPage() const { return PagePerPFSPage; }
  int64_t GetPagePerExt() const { return PagePerExt; }
  uint16_t GetExtentPageCount() const { return ExtentPageCount; }
  bool IsBitmapPage(int32_t pageNo) const;

 private:
  enum Kind { kPFS = 0, kGAM = 1, kSGAM = 2 };
  struct Codes {
    int32_t Lock, PFS, GAM, SGAM, Unlock;
  };
  struct Held {
    TVDBPage* Page = nullptr;
    bool Changed = false;
  };

  // The map from the file; the caller holds the free-space lock.
  TVDBFreeSpaceImage ReadImageFromFile();
  // Reconcile's work inside its transaction (VDBFreeSpaceReconcile.cpp).
  int32_t ReconcileMap(const std::vector<uint8_t>& used);
  void TakePages(const Codes& codes, TVDBPageArray& pages, int32_t count, bool consecutiveOrder);
  template <typename Work>
  void Transaction(const Codes& codes, Work work);
  void Commit(const TVDBFSMHeader& before);
  void Rollback(const TVDBFSMHeader& before) noexcept;

  // Makes pageNo the held page of its kind (new and zeroed unless read), marked changed when update.
  uint8_t* LoadBitmapPage(int32_t pageNo, Kind kind, bool readPage, bool updatePage);
  // The data area of the held page of that kind, marked changed first.
  uint8_t* Change(Kind kind);
  void ReleasePage(Kind kind) noexcept;
  void ReleasePages() noexcept;

  int32_t AppendPage();
  int32_t AllocatePage();
  // The lowest free page below TotalPageCount by the PFS bits alone, or -1.
  int32_t ScanForFreePage();
  int32_t TakePage(int32_t pageNo);
  void DeallocatePage(int32_t pageNo);
  void ShrinkFile();
  int32_t PFSCount() const;
  int32_t GAMCount() const;
  bool ExtentFull(const uint8_t* pfs, int32_t pfsPage, int32_t firstPage) const;

  TVDBDiskPageManager* LPageManager;
  TVDBLockParams FLockParams;
  TVDBFSMHeader FHeader;
  Held FHeld[3];
  int32_t PagePerPFSPage;  // B
  int64_t PagePerExt;      // B x E, pages of one GAM interval
  uint16_t ExtentPageCount;
  // Former images of the bitmap pages being committed, for a rollback after a failed write.
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> FFormerImages;
  bool FCommitStarted = false;
};

}  // namespace vdb
