// TVDBDatabaseFreeSpaceManager: reading the whole map, the map that agrees with itself for a set of
// pages in use, and the transaction that makes the file's map so (after an unclean end).
#include <algorithm>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBDatabaseFreeSpaceManager.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"

namespace vdb {

namespace {

// Number of the message raised with 11839 and 11840, for a free-space lock that could not be taken
// or given back.
constexpr int32_t kMsgLocking = 64234;
// Differences listed per kind before the rest are only counted.
constexpr int32_t kListedDifferences = 4;

}  // namespace

// The bitmaps cover whole bitmap pages and so mostly reach past the end of the database; entries
// from TotalPageCount on are not counted. With 1000 entries and a total of 20, only pages 0 to 19
// count.
int32_t TVDBFreeSpaceImage::UsedPageCount() const {
  int32_t used = 0;
  const int32_t end = std::min<int32_t>(Header.TotalPageCount, static_cast<int32_t>(PFS.size()));
  for (int32_t p = 0; p < end; ++p) used += PFS[static_cast<size_t>(p)] != 0 ? 1 : 0;
  return used;
}

// Takes the lock for writing although it only reads: LockFSM(true) also takes the commit lock, so
// no commit of another thread or process changes the map between two bitmap pages.
TVDBFreeSpaceImage TVDBDatabaseFreeSpaceManager::ReadImage() {
  if (!LPageManager->LockFSM(true)) RaiseVDBError(11839, kMsgLocking, {LPageManager->GetDatabaseFileName()});
  TVDBFreeSpaceImage image;
  try {
    image = ReadImageFromFile();
  } catch (...) {
    // The result of this unlock is ignored, so that the read error is the one the caller sees.
    LPageManager->UnlockFSM();
    throw;
  }
  if (!LPageManager->UnlockFSM()) RaiseVDBError(11840, kMsgLocking, {LPageManager->GetDatabaseFileName()});
  return image;
}

// Bitmap pages are stored in the clear and committed at the end of every transaction: the file
// holds the map whenever the free-space lock is free.
TVDBFreeSpaceImage TVDBDatabaseFreeSpaceManager::ReadImageFromFile() {
  TVDBFreeSpaceImage image;
  // The header is the copy in memory; only the bitmaps are read from the file. The caller must
  // hold the free-space lock for the two to belong together.
  image.Header = FHeader;
  const int32_t b = PagePerPFSPage;
  const int32_t dataSize = LPageManager->GetPageDataSize();
  std::vector<uint8_t> data(static_cast<size_t>(dataSize));
  // Spreads the b bits of a bitmap page over b bytes appended to the vector. As pages are read in
  // rising order, the index in PFS is the page number and the index in GAM and SGAM the extent
  // number.
  const auto unpack = [&](std::vector<uint8_t>& bits) {
    const size_t from = bits.size();
    bits.resize(from + static_cast<size_t>(b));
    for (int32_t i = 0; i < b; ++i) bits[from + static_cast<size_t>(i)] = GetBitmapBit(data.data(), i) ? 1 : 0;
  };
  // A PFS page is the first of the b pages it describes. With b = 1000, page 2000 holds the bits
  // of pages 2000 to 2999.
  for (int32_t k = 0; k < PFSCount(); ++k) {
    LPageManager->ReadPageData(data.data(), k * b, true, dataSize, DiskPageHeaderSize);
    unpack(image.PFS);
  }
  for (int32_t g = 0; g < GAMCount(); ++g) {
    const int32_t start = static_cast<int32_t>(g * PagePerExt);
    LPageManager->ReadPageData(data.data(), start + 1, true, dataSize, DiskPageHeaderSize);
    unpack(image.GAM);
    LPageManager->ReadPageData(data.data(), start + 2, true, dataSize, DiskPageHeaderSize);
    unpack(image.SGAM);
  }
  return image;
}

// Computes the map from the used flags without touching the file. The vectors keep the lengths of
// the current image, which ReconcileMap relies on when it walks both by one index. A page past the
// end of used counts as free.
TVDBFreeSpaceImage TVDBDatabaseFreeSpaceManager::ExpectedImage(const TVDBFreeSpaceImage& current,
                                                                const std::vector<uint8_t>& used) const {
  TVDBFreeSpaceImage e = current;
  const int64_t total = current.Header.TotalPageCount;
  const int64_t b = PagePerPFSPage;
  const int64_t ext = ExtentPageCount;
  // True for an extent whose first and last page are described by different PFS pages: with b = 10
  // and ext = 4, extent 8 to 11 gives 0 and 1. An extent size that divides b never gives this.
  const auto crossing = [&](int64_t first) { return first / b != (first + ext - 1) / b; };
  for (size_t i = 0; i < e.PFS.size(); ++i) {
    const int64_t p = static_cast<int64_t>(i);
    uint8_t bit = 0;
    // The order of the cases matters. Pages past the end are clear even where a bitmap page would
    // stand, bitmap pages are used whether or not the caller lists them, and pages of a crossing
    // extent keep their present bit.
    if (p >= total)
      bit = 0;
    else if (IsBitmapPage(static_cast<int32_t>(p)))
      bit = 1;
    else if (crossing(p - p % ext))
      bit = current.PFS[i];
    else
      bit = i < used.size() && used[i] != 0 ? 1 : 0;
    e.PFS[i] = bit;
  }
  int32_t inUse = 0;
  for (int64_t p = 0; p < total && p < static_cast<int64_t>(e.PFS.size()); ++p) inUse += e.PFS[static_cast<size_t>(p)];
  for (size_t x = 0; x < e.GAM.size(); ++x) {
    const int64_t first = static_cast<int64_t>(x) * ext;
    const int64_t last = first + ext - 1;
    // An extent cut off by the end of the database never counts as full. With ext = 8 and 20
    // pages, extent 2 would end at page 23, so its SGAM bit is 0 even when pages 16 to 19 are all
    // used.
    bool any = false, all = last < total;
    for (int64_t q = first; q <= last && q < total; ++q) {
      const bool bit = e.PFS[static_cast<size_t>(q)] != 0;
      any = any || bit;
      all = all && bit;
    }
    if (first >= total) any = all = false;
    e.GAM[x] = any ? 1 : 0;
    // For a crossing extent the SGAM bit tells only that the extent lies wholly inside the
    // database, whatever the bits of its pages.
    e.SGAM[x] = (crossing(first) ? first < total && last < total : all) ? 1 : 0;
  }
  e.Header.FreePageCount = static_cast<int32_t>(total) - inUse;
  return e;
}

// Gives an empty string when the images agree, so the text also serves as the test for
// differences.
std::string TVDBDatabaseFreeSpaceManager::CompareImages(const TVDBFreeSpaceImage& current,
                                                       const TVDBFreeSpaceImage& expected) {
  std::string out;
  const auto compare = [&](const char* kind, const char* unit, const std::vector<uint8_t>& a,
                           const std::vector<uint8_t>& b) {
    int32_t count = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] == b[i]) continue;
      // Counting goes on after the listing stops: 6 wrong PFS bits give 4 lines and then the total
      // of 6.
      if (++count <= kListedDifferences)
        out += std::string(kind) + " bit of " + unit + " " + std::to_string(i) + " is " + std::to_string(a[i]) +
               ", expected " + std::to_string(b[i]) + "\n";
    }
    if (count > kListedDifferences) out += std::to_string(count) + " " + kind + " bits differ in all\n";
    if (a.size() != b.size()) out += std::string(kind) + " bitmaps differ in size\n";
  };
  if (current.Header.TotalPageCount != expected.Header.TotalPageCount ||
      current.Header.FreePageCount != expected.Header.FreePageCount)
    out += "header: " + std::to_string(current.Header.FreePageCount) + " of " +
           std::to_string(current.Header.TotalPageCount) + " pages free, expected " +
           std::to_string(expected.Header.FreePageCount) + " of " + std::to_string(expected.Header.TotalPageCount) +
           "\n";
  compare("PFS", "page", current.PFS, expected.PFS);
  compare("GAM", "extent", current.GAM, expected.GAM);
  compare("SGAM", "extent", current.SGAM, expected.SGAM);
  return out;
}

// Returns how many pages went from used to free; pages newly marked as used are not in the number.
// It takes no free-space lock itself, so the caller must hold it.
int32_t TVDBDatabaseFreeSpaceManager::ReconcileMap(const std::vector<uint8_t>& used) {
  int32_t freed = 0;
  const TVDBFreeSpaceImage current = ReadImageFromFile();
  const TVDBFreeSpaceImage expected = ExpectedImage(current, used);
  const int32_t b = PagePerPFSPage;
  // Each bitmap page is got for updating only when one of its bits changes.
  const auto apply = [&](Kind kind, const std::vector<uint8_t>& now, const std::vector<uint8_t>& want, int32_t pageOf) {
    for (size_t i = 0; i < want.size(); ++i) {
      if (now[i] == want[i]) continue;
      // Finds the bitmap page of entry i. With b = 1000, PFS entry 2345 has index 2 and is bit 345
      // of page 2000; GAM and SGAM pages stand 1 and 2 pages after the start of their group.
      const int32_t index = static_cast<int32_t>(i / static_cast<size_t>(b));
      const int32_t pageNo = kind == kPFS ? index * b : static_cast<int32_t>(index * PagePerExt) + pageOf;
      uint8_t* data = LoadBitmapPage(pageNo, kind, true, true);
      SetBitmapBit(data, static_cast<int32_t>(i % static_cast<size_t>(b)), want[i] != 0);
      // A stray bit past the end of the database is cleared too, but it frees no page and is not
      // counted.
      if (kind == kPFS && now[i] != 0 && static_cast<int64_t>(i) < current.Header.TotalPageCount) ++freed;
    }
  };
  apply(kPFS, current.PFS, expected.PFS, 0);
  apply(kGAM, current.GAM, expected.GAM, 1);
  apply(kSGAM, current.SGAM, expected.SGAM, 2);
  ReleasePages();
  FHeader.FreePageCount = expected.Header.FreePageCount;
  const int32_t last = FHeader.TotalPageCount - 1;
  // The first three pages are the first PFS, GAM and SGAM page and must stay. The test also keeps
  // a total of 0, where last is -1, from indexing the bitmap.
  if (last > 2 && expected.PFS[static_cast<size_t>(last)] == 0) ShrinkFile();
  ReleasePages();
  return freed;
}

}  // namespace vdb
