/*
 * Tracks which pages a table uses, their types and how full they are, in PFS pages with one entry
 * per page number. With N = FPFSItemsPerPage, page p is entry p % N of PFS page p / N; a map in
 * memory lists the PFS pages in that order with the records under each. Writers get a page with
 * room and then store its new value through SetPageRecordCount, which keeps the map totals right.
 * Navigation and record numbers use those totals to skip PFS pages. The kept page, last pages
 * found and scan floors only speed up searches and are reset when the map is replaced.
 */
#include "dbengine/storage/records/VDBTablePageMapsManager.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Random.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgCannotAddPFSPage = 64097;
constexpr int32_t kMsgInvalidPageNoCount = 64221;
constexpr int32_t kMsgInvalidPageNo = 64222;
}  // namespace

// Row start pages and every type not named here go under dbstRow.
TVDBDBStateType StateTypeOfTablePage(TVDBTablePageType t) {
  if (t == tptVarchar) return dbstVarchar;
  if (t == tptBLOB) return dbstBLOB;
  return dbstRow;
}

// Writes three little-endian fields into the page buffer and leaves its other bytes as they are. A
// nextPageNo of -1 is stored as FFFFFFFF.
void SetTablePageHeader(TVDBPage* page, int32_t objectID, uint16_t pageType, int32_t nextPageNo) {
  uint8_t* h = page->GetPageBuffer();
  platform::PutLE32(h + 4, static_cast<uint32_t>(nextPageNo));
  platform::PutLE32(h + 8, static_cast<uint32_t>(objectID));
  platform::PutLE16(h + 16, pageType);
}
void SetPageNextPageNo(TVDBPage* page, int32_t nextPageNo) {
  platform::PutLE32(page->GetPageBuffer() + 4, static_cast<uint32_t>(nextPageNo));
}

TVDBTablePageHolder::~TVDBTablePageHolder() {
  try {
    Release();
  } catch (...) {
    // Putting a page back only lowers its use count; nothing to report from a destructor.
  }
}

void TVDBTablePageHolder::Release() {
  if (LPage != nullptr) {
    TVDBPage* p = LPage;
    // Cleared before the put, so that a put that throws cannot be followed by a second one from
    // the destructor.
    LPage = nullptr;
    LTable->PutPage(p);
  }
}

// ---- TVDBKeptPage ----

void TVDBKeptPage::Keep(TVDBTableData* table, TVDBPage* page, int32_t sessionID, int32_t pageNo,
                        TVDBDBStateType stateType, uint32_t state, bool update, uint64_t updatedVersion) {
  // Takes over a use that was already obtained; no get is made here. The request and the cache's
  // versions are noted together, so that a later call can tell whether the page still answers the
  // same request.
  FPage = page;
  LCache = table->GetCache();
  FPageNo = pageNo;
  FSessionID = sessionID;
  FStateType = stateType;
  FState = state;
  FUpdate = update;
  FUpdatedVersion = updatedVersion;
  FResetVersion = table->GetCache()->GetResetVersion();
  FSavepointVersion = table->GetCache()->GetSavepointVersion();
  ++FSerial;
}

TVDBPage* TVDBKeptPage::GetAgain(TVDBTableData* table, int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType,
                                 uint32_t state, bool update) {
  // The old page goes first: if the get below throws, FPage is null and nothing is kept.
  Release(table);
  // Read before the get: a page joining the updated pages meanwhile makes the next call get again.
  const uint64_t updatedVersion = table->GetCache()->GetUpdatedPagesVersion();
  TVDBPage* page = table->GetPage(sessionID, pageNo, stateType, state, true, update, update);
  Keep(table, page, sessionID, pageNo, stateType, state, update, updatedVersion);
  return page;
}

// Keeps a page the caller already holds for update, without a second get. The use passes to this
// object, so the caller must not put the page as well.
TVDBPage* TVDBKeptPage::Adopt(TVDBTableData* table, TVDBPage* page, int32_t sessionID, TVDBDBStateType stateType,
                              uint32_t state) {
  Release(table);
  Keep(table, page, sessionID, page->GetPageNo(), stateType, state, true, table->GetCache()->GetUpdatedPagesVersion());
  return page;
}

void TVDBKeptPage::Release(TVDBTableData* table) noexcept {
  // The use keeps the page alive even when the cache dropped it meanwhile; this put frees it then.
  if (FPage == nullptr) return;
  TVDBPage* page = FPage;
  FPage = nullptr;
  try {
    table->PutPage(page);
  } catch (...) {
    // Putting a page back only lowers its use count.
  }
}

// ---- TVDBTablePageMapsManager ----

TVDBTablePageMapsManager::TVDBTablePageMapsManager(TVDBTableData* tableData, int32_t randomSearchRetryCount)
    : LTableData(tableData), FRandomSearchRetryCount(randomSearchRetryCount) {
  if (tableData == nullptr) RaiseVDBError(10500, kMsgNilPointer);
  if (tableData->GetDatabaseData() == nullptr) RaiseVDBError(10501, kMsgNilPointer);
  TVDBPageManager* pm = tableData->GetDatabaseData()->GetPageManager();
  if (pm == nullptr) RaiseVDBError(10502, kMsgNilPointer);
  // An entry takes 18 bits: a 16-bit value and a 2-bit type. With 4096 data bytes that gives 32768
  // / 18 = 1820 entries; the values fill bytes 0 to 3639 and the types the 455 bytes from 3640 on.
  FPFSItemsPerPage = static_cast<uint16_t>(pm->GetPageDataSize() * 8 / 18);
  // The entry count is the divisor in the page lookups, so zero is refused here.
  if (FPFSItemsPerPage == 0) RaiseVDBError(10502, kMsgNilPointer);
  FPageTypeOffset = static_cast<uint16_t>(FPFSItemsPerPage * 2);
}

// The kept page is put back through the table, which must therefore still exist at this point.
TVDBTablePageMapsManager::~TVDBTablePageMapsManager() { ReleaseKeptPages(); }

void TVDBTablePageMapsManager::ReleaseKeptPages() noexcept { FKeptPFSPage.Release(LTableData); }

uint32_t TVDBTablePageMapsManager::State() const { return LTableData->GetTableState().TableState; }

int32_t TVDBTablePageMapsManager::LastIndex(int32_t k) const {
  // Only the last PFS page can be partly in use. With 1820 entries per page and 2000 pages, item 1
  // ends at index 1999 % 1820 = 179, while item 0 ends at 1819.
  if (k == FTablePFSPageCount - 1 && FPageCount > 0) return (FPageCount - 1) % FPFSItemsPerPage;
  return FPFSItemsPerPage - 1;
}

// The page comes with a use that the caller has to put back, unlike the one from KeptPFSPage.
TVDBPage* TVDBTablePageMapsManager::GetPFSPage(int32_t sessionID, int32_t k, bool update) {
  return LTableData->GetPage(sessionID, FTablePFSPageMapItems[static_cast<size_t>(k)].PageNo, dbstTablePFS, State(),
                             true, update, update);
}

// The use stays with FKeptPFSPage, so callers do not put the page. Only one page is kept at a
// time: a data pointer taken from it is good only until a call that keeps another one.
TVDBPage* TVDBTablePageMapsManager::KeptPFSPage(int32_t sessionID, int32_t k, bool update) {
  return FKeptPFSPage.Get(LTableData, sessionID, FTablePFSPageMapItems[static_cast<size_t>(k)].PageNo, dbstTablePFS,
                          State(), update);
}

int32_t TVDBTablePageMapsManager::ItemOf(int32_t pageNo, int32_t code) const {
  // Division rounds toward zero, so -5 / 1820 would pass for item 0; a negative page number is
  // therefore turned into -1 and raises with the caller's code.
  const int32_t k = pageNo < 0 ? -1 : pageNo / FPFSItemsPerPage;
  if (k < 0 || k >= FTablePFSPageCount) RaiseVDBError(code, kMsgInvalidPageNoCount, {k, FTablePFSPageCount});
  return k;
}

// Four types share a byte, lowest bits first: entry 181 is in byte 45 of the type area, shifted
// right by 2.
TVDBTablePageType TVDBTablePageMapsManager::GetPageTypeFromPFSPage(const uint8_t* pfsData, int32_t i) const {
  const uint8_t b = pfsData[FPageTypeOffset + i / 4];
  return static_cast<TVDBTablePageType>((b >> ((i % 4) * 2)) & 3);
}

// Finds the first entry from "from" to lastIndex inclusive that is in use, has type t and has
// room. value and index are written only when it answers true.
bool TVDBTablePageMapsManager::FindPageInPFSPage(const uint8_t* pfsData, int32_t lastIndex, uint16_t& value,
                                                 int32_t& index, uint16_t size, TVDBTablePageType t,
                                                 int32_t from) const {
  const uint8_t* types = pfsData + FPageTypeOffset;
#if defined(__SSE2__)
  const __m128i need = _mm_set1_epi16(static_cast<short>(size));
  const __m128i notUsed = _mm_set1_epi16(static_cast<short>(PFSEntryNotUsed));
  const __m128i allOnes = _mm_set1_epi16(-1);
#endif
  int32_t i = std::max(from, 0);
  while (i <= lastIndex) {
#if defined(__SSE2__)
    // Eight entries at a time: a group in which no used entry has the room asked (a row page: fewer
    // records than size; any other: at least size free bytes) is passed over; a group that may hold
    // one goes through the exact test entry by entry, so the first fit found is the same.
    for (; i + 8 <= lastIndex + 1; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pfsData + 2 * i));
      // size - v saturated at 0: zero exactly where v >= size, unsigned.
      const __m128i atLeast = _mm_cmpeq_epi16(_mm_subs_epu16(need, v), _mm_setzero_si128());
      const __m128i used = _mm_xor_si128(_mm_cmpeq_epi16(v, notUsed), allOnes);
      // With size 100 the saturated difference is 0 for an entry of 150 or 100 and 40 for one of
      // 60, so atLeast marks the first two. Row pages want the opposite case, fewer than size.
      const __m128i fits = t == tptRowStart ? _mm_andnot_si128(atLeast, used) : _mm_and_si128(atLeast, used);
      // The types are not looked at here, so a hit only sends the group to the exact test and does
      // not yet mean a fit.
      if (_mm_movemask_epi8(fits) != 0) break;
    }
#endif
    // Tests at most eight entries before the group test gets its turn again. It also handles a
    // tail of fewer than eight, which a group load would read past lastIndex.
    for (const int32_t end = std::min(lastIndex, i + 7); i <= end; ++i) {
      const uint16_t v = platform::GetLE16(pfsData + 2 * i);
      if (v >= PFSEntryNotUsed || ((types[i >> 2] >> ((i & 3) * 2)) & 3) != t) continue;
      if (t == tptRowStart ? v < size : v >= size) {
        value = v;
        index = i;
        return true;
      }
    }
  }
  return false;
}

void TVDBTablePageMapsManager::GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo,
                                                         TVDBTablePageType& tablePageType, uint16_t& pageRecordCount) {
  const int32_t k = ItemOf(pageNo, 10515);
  const uint8_t* d = KeptPFSPage(sessionID, k, false)->GetPageData();
  const int32_t i = pageNo % FPFSItemsPerPage;
  // For pages other than row starts this value is the free bytes, not a count. A page not in use
  // gives PFSEntryNotUsed or above, while its type bits still show what was last written.
  pageRecordCount = platform::GetLE16(d + 2 * i);
  tablePageType = GetPageTypeFromPFSPage(d, i);
}

uint16_t TVDBTablePageMapsManager::GetPageRecordCount(int32_t sessionID, int32_t pageNo) {
  TVDBTablePageType t;
  uint16_t count;
  GetPageTypeAndRecordCount(sessionID, pageNo, t, count);
  return count;
}

// Changes the two type bits only. The value stays, so a newly added page is passed over by
// searches and navigation until SetPageRecordCount gives it one.
void TVDBTablePageMapsManager::SetPageType(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType) {
  const int32_t k = ItemOf(pageNo, 10512);
  uint8_t* d = KeptPFSPage(sessionID, k, true)->GetPageData();
  // The entry may now fit a search for its new type, so no floor may keep skipping it.
  LowerScanFloors(k, pageNo % FPFSItemsPerPage);
  const int32_t i = pageNo % FPFSItemsPerPage;
  uint8_t& b = d[FPageTypeOffset + i / 4];
  const int shift = (i % 4) * 2;
  // Index 6 is byte 1 with shift 4: only bits 4 and 5 are replaced, and the other three types in
  // the byte survive.
  b = static_cast<uint8_t>((b & ~(3 << shift)) | ((tablePageType & 3) << shift));
}

// The type passed must be the page's own: it decides whether the map total follows the change, and
// it is not compared with the type bits.
void TVDBTablePageMapsManager::SetPageRecordCount(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType,
                                                  uint16_t value) {
  const int32_t k = ItemOf(pageNo, 10513);
  uint8_t* entry = KeptPFSPage(sessionID, k, true)->GetPageData() + 2 * (pageNo % FPFSItemsPerPage);
  LowerScanFloors(k, pageNo % FPFSItemsPerPage);
  const uint16_t old = platform::GetLE16(entry);
  if (tablePageType == tptRowStart) {
    int32_t& count = FTablePFSPageMapItems[static_cast<size_t>(k)].PageRecordCount;
    // The total moves by the difference between used values: 5 to 8 adds 3, 5 to not used takes 5
    // away, not used to 1 adds 1, and not used to not used changes nothing.
    if (old < PFSEntryNotUsed && value >= PFSEntryNotUsed)
      count -= old;
    else if (old < PFSEntryNotUsed)
      count += value - old;
    else if (value < PFSEntryNotUsed)
      count += value;
  }
  platform::PutLE16(entry, value);
}

// The page's place in the map decides which page numbers it describes, so new PFS pages must be
// initialized in ascending order of their ranges.
void TVDBTablePageMapsManager::InitPFSPage(TVDBPage* page) {
  SetTablePageHeader(page, LTableData->GetTableID(), PageTypeIDTablePFS, -1);
  AddPFSPageMapItem(page->GetPageNo());
  uint8_t* data = page->GetPageData();
  // Bytes of 255 make every value 65535, the highest 16-bit number, which reads as not used.
  std::fill(data, data + 2 * FPFSItemsPerPage, uint8_t{255});
  std::fill(data + FPageTypeOffset, data + page->GetPageDataSize(), uint8_t{0});
}

// A PFS page listed twice would make one set of entries describe two ranges of page numbers, so a
// duplicate raises before the map changes.
void TVDBTablePageMapsManager::AddPFSPageMapItem(int32_t pageNo) {
  for (int32_t no = 0; no < FTablePFSPageCount; ++no) {
    if (FTablePFSPageMapItems[static_cast<size_t>(no)].PageNo == pageNo)
      RaiseVDBError(10480, kMsgCannotAddPFSPage,
                    {FTablePFSPageCount, no, FTablePFSPageMapItems[static_cast<size_t>(no)].PageNo, pageNo});
  }
  if (FTablePFSPageCount < 0) RaiseVDBError(10703, kMsgInvalidPageNo, {FTablePFSPageCount});
  FTablePFSPageMapItems.push_back({pageNo, 0});
  ++FTablePFSPageCount;
}

TVDBPage* TVDBTablePageMapsManager::AddPage(int32_t sessionID, TVDBTablePageType tablePageType) {
  // The holder puts the page back if a later step throws; Detach at the end hands the use to the
  // caller.
  TVDBTablePageHolder page(LTableData,
                           LTableData->AddPage(sessionID, StateTypeOfTablePage(tablePageType), State(), false));
  const int32_t p = page->GetPageNo();
  // A lower page number already has its entry, so the map grows only for a page beyond the highest
  // one seen.
  if (p >= FPageCount) {
    const int32_t newCount = p + 1;
    const int32_t n = FPFSItemsPerPage;
    if (static_cast<int64_t>(FTablePFSPageCount) * n < newCount) {
      // Page numbers can jump. With 1820 entries per page, one PFS page and new page 5500,
      // newCount 5501 needs 3 + 1 = 4 PFS pages, so 3 are missing.
      const int32_t missing = (newCount / n + (newCount % n > 0 ? 1 : 0)) - FTablePFSPageCount;
      if (missing > 1) {
        TVDBPageArray pages(0, 16, 1024);
        LTableData->AddPages(pages, missing, false, sessionID, dbstTablePFS, State(), true);
        for (int32_t j = 0; j < pages.GetCount(); ++j) {
          TVDBTablePageHolder pfs(LTableData,
                                  LTableData->GetPage(sessionID, pages.GetItem(j), dbstTablePFS, State(), false, true, false));
          InitPFSPage(pfs.Get());
        }
      } else {
        // Added without a use: the session's page is filled in place and needs no put.
        InitPFSPage(LTableData->AddPage(sessionID, dbstTablePFS, State(), true));
      }
    }
    // Raised only after the PFS pages are in the map, because LastIndex takes the last of them to
    // be the one that describes page FPageCount - 1.
    FPageCount = newCount;
  }
  SetPageType(sessionID, p, tablePageType);
  return page.Detach();
}

// Only the entry is marked as not used, and a row page's records leave the total; the page itself
// is not given back here.
void TVDBTablePageMapsManager::RemovePage(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType) {
  SetPageRecordCount(sessionID, pageNo, tablePageType, PFSEntryNotUsed);
}

// The page comes with a use. pageRecordCount is the entry's value for a page that was found, and
// PFSEntryNotUsed for a new one. The entry itself is not changed here, so the caller has to store
// the new value after adding its data.
TVDBPage* TVDBTablePageMapsManager::GetPageForAddingNewData(int32_t sessionID, TVDBTablePageType tablePageType,
                                                            uint16_t size, uint16_t& pageRecordCount) {
  const int32_t pageNo = FindPageForAddingNewData(sessionID, tablePageType, size, pageRecordCount);
  if (pageNo >= 0)
    return LTableData->GetPage(sessionID, pageNo, StateTypeOfTablePage(tablePageType), State(), true, true, true);
  pageRecordCount = PFSEntryNotUsed;
  return AddPageForNewData(sessionID, tablePageType);
}

TVDBPage* TVDBTablePageMapsManager::AddPageForNewData(int32_t sessionID, TVDBTablePageType tablePageType) {
  TVDBPage* page = AddPage(sessionID, tablePageType);
  // Lets the next search for this type try the new page before it scans.
  FLastPageFound[tablePageType & 3] = page->GetPageNo();
  return page;
}

// Answers -1 when the tries run out, which after random draws does not prove that the table has no
// room. A retry count of 0 or less turns the search off, so GetPageForAddingNewData then adds a
// page each time.
int32_t TVDBTablePageMapsManager::FindPageForAddingNewData(int32_t sessionID, TVDBTablePageType tablePageType,
                                                           uint16_t size, uint16_t& pageRecordCount) {
  const int32_t count = FTablePFSPageCount;
  if (count <= 0 || FRandomSearchRetryCount <= 0) return -1;
  // With enough tries for all PFS pages they are walked from last to first. Otherwise the last is
  // tried and the others are drawn: 3 tries over 10 PFS pages look at item 9 and then make two
  // draws.
  const bool sequential = FRandomSearchRetryCount >= count;
  std::vector<int32_t> visited;
  for (int32_t tries = 0; tries < FRandomSearchRetryCount; ++tries) {
    int32_t k;
    if (tries == 0) {
      k = count - 1;
    } else if (sequential) {
      k = count - 1 - tries;
      if (k < 0) break;
    } else {
      k = platform::SharedRandom(2147483647) % count;
      // A repeated draw still uses up a try, so fewer PFS pages than tries may be looked at.
      if (std::find(visited.begin(), visited.end(), k) != visited.end()) continue;
    }
    if (!sequential) visited.push_back(k);
    uint16_t value = 0;
    int32_t index = -1;
    const uint8_t* d = KeptPFSPage(sessionID, k, false)->GetPageData();
    // The page found last time is tried first: while it has room the scan is not needed.
    const int32_t hint = FLastPageFound[tablePageType & 3];
    // The hint is a page number that may lie under another PFS page, and its entry may have
    // changed since, so range, use, type and room are all tested again.
    if (hint >= 0 && hint / FPFSItemsPerPage == k && hint % FPFSItemsPerPage <= LastIndex(k)) {
      const int32_t i = hint % FPFSItemsPerPage;
      const uint16_t v = platform::GetLE16(d + 2 * i);
      if (v < PFSEntryNotUsed && GetPageTypeFromPFSPage(d, i) == tablePageType &&
          (tablePageType == tptRowStart ? v < size : v >= size)) {
        value = v;
        index = i;
      }
    }
    bool found = index >= 0;
    if (!found) {
      // The entries below the floor had no room when last searched and have not changed since: the
      // first fit is where a search from entry 0 would find it.
      found = FindPageInPFSPage(d, LastIndex(k), value, index, size, tablePageType, ScanStart(tablePageType, k, size));
      // Everything below the entry found has failed for this size. Without a find the floor lies
      // just behind the last entry, so pages added later, which have higher indexes, are still
      // searched.
      NoteScan(tablePageType, k, size, found ? index : LastIndex(k) + 1);
    }
    if (found) {
      FLastPageFound[tablePageType & 3] = k * FPFSItemsPerPage + index;
      pageRecordCount = value;
      return k * FPFSItemsPerPage + index;
    }
  }
  return -1;
}

// Answers an entry index within item k, or -1. The map total lets an item without records be
// skipped without getting its PFS page. In an item that has records, a row page holding 0 of them
// can still be the answer, so callers must allow for an empty page.
int32_t TVDBTablePageMapsManager::RowStartInPFSPage(int32_t sessionID, int32_t k, int32_t from, bool forward) {
  const int32_t last = LastIndex(k);
  if (from < 0 || FTablePFSPageMapItems[static_cast<size_t>(k)].PageRecordCount < 1) return -1;
  if (from > last) {
    if (forward) return -1;
    // A backward search may start behind the last entry and is moved onto it; a forward one has
    // nothing left there.
    from = last;
  }
  const uint8_t* d = KeptPFSPage(sessionID, k, false)->GetPageData();
  const uint8_t* types = d + FPageTypeOffset;
  if (forward) {
    for (int32_t i = from; i <= last; ++i)
      if (platform::GetLE16(d + 2 * i) < PFSEntryNotUsed && ((types[i >> 2] >> ((i & 3) * 2)) & 3) == tptRowStart)
        return i;
  } else {
    for (int32_t i = from; i >= 0; --i)
      if (platform::GetLE16(d + 2 * i) < PFSEntryNotUsed && ((types[i >> 2] >> ((i & 3) * 2)) & 3) == tptRowStart)
        return i;
  }
  return -1;
}

int32_t TVDBTablePageMapsManager::GetFirstRowBeginPageNo(int32_t sessionID) {
  for (int32_t k = 0; k < FTablePFSPageCount; ++k) {
    const int32_t i = RowStartInPFSPage(sessionID, k, 0, true);
    if (i >= 0) return k * FPFSItemsPerPage + i;
  }
  return -1;
}

int32_t TVDBTablePageMapsManager::GetLastRowBeginPageNo(int32_t sessionID) {
  for (int32_t k = FTablePFSPageCount - 1; k >= 0; --k) {
    const int32_t i = RowStartInPFSPage(sessionID, k, LastIndex(k), false);
    if (i >= 0) return k * FPFSItemsPerPage + i;
  }
  return -1;
}

int32_t TVDBTablePageMapsManager::GetNextRowBeginPageNo(int32_t sessionID, int32_t pageNo) {
  // -1 stands for the position before the first page and gives the first row page; lower numbers
  // have no answer.
  if (pageNo < -1) return -1;
  const int32_t n = FPFSItemsPerPage;
  // After page 1819 with 1820 entries per page, start is 1820: item 0 finds nothing there and the
  // loop goes on with item 1 from entry 0.
  int32_t start = pageNo < 0 ? 0 : pageNo % n + 1;
  for (int32_t k = pageNo < 0 ? 0 : pageNo / n; k < FTablePFSPageCount; ++k, start = 0) {
    const int32_t i = RowStartInPFSPage(sessionID, k, start, true);
    if (i >= 0) return k * n + i;
  }
  return -1;
}

int32_t TVDBTablePageMapsManager::GetPriorRowBeginPageNo(int32_t sessionID, int32_t pageNo) {
  if (pageNo < 0 || FTablePFSPageCount == 0) return -1;
  const int32_t n = FPFSItemsPerPage;
  int32_t k = pageNo / n;
  // For page 1820 with 1820 entries per page this is -1 in item 1, which finds nothing, and the
  // search goes on at the end of item 0.
  int32_t start = pageNo % n - 1;
  // A page number beyond the map is answered from the very last entry.
  if (k >= FTablePFSPageCount) {
    k = FTablePFSPageCount - 1;
    start = LastIndex(k);
  }
  for (; k >= 0; --k) {
    const int32_t i = RowStartInPFSPage(sessionID, k, start, false);
    if (i >= 0) return k * n + i;
    if (k > 0) start = LastIndex(k - 1);
  }
  return -1;
}

// Counts the records on row pages ahead of recordID.PageNo; PageItemNo does not enter the result.
// Earlier PFS pages are taken from the map totals, so only the entries of one PFS page are read.
int64_t TVDBTablePageMapsManager::GetRecNoByRecordID(int32_t sessionID, const TVDBRecordID& recordID) {
  if (recordID.PageNo < 0) return -1;
  const int32_t n = FPFSItemsPerPage;
  const int32_t k = recordID.PageNo / n;
  if (k >= FTablePFSPageCount) return -1;
  int64_t sum = 0;
  for (int32_t j = 0; j < k; ++j) sum += FTablePFSPageMapItems[static_cast<size_t>(j)].PageRecordCount;
  const uint8_t* d = KeptPFSPage(sessionID, k, false)->GetPageData();
  for (int32_t i = 0, end = recordID.PageNo % n; i < end; ++i) {
    const uint16_t v = platform::GetLE16(d + 2 * i);
    if (v < PFSEntryNotUsed && GetPageTypeFromPFSPage(d, i) == tptRowStart) sum += v;
  }
  return sum;
}

// recNo counts from 0. With map totals 300 and 200, record 350 skips item 0. If item 1 begins with
// row pages of 30 and 40 records, the first brings the sum to 330 and the second reaches 370, so
// the answer is that second page with item number 20.
TVDBRecordID TVDBTablePageMapsManager::GetRecordIDByRecNo(int32_t sessionID, int64_t recNo) {
  TVDBRecordID result{-1, 0};
  if (recNo < 0) return result;
  int64_t sum = 0;
  for (int32_t k = 0; k < FTablePFSPageCount; ++k) {
    const int32_t c = FTablePFSPageMapItems[static_cast<size_t>(k)].PageRecordCount;
    if (sum + c <= recNo) {
      sum += c;
      continue;
    }
    const uint8_t* d = KeptPFSPage(sessionID, k, false)->GetPageData();
    for (int32_t i = 0, last = LastIndex(k); i <= last; ++i) {
      const uint16_t v = platform::GetLE16(d + 2 * i);
      if (v >= PFSEntryNotUsed || GetPageTypeFromPFSPage(d, i) != tptRowStart) continue;
      if (sum + v > recNo) {
        result.PageNo = k * FPFSItemsPerPage + i;
        result.PageItemNo = static_cast<uint16_t>(recNo - sum);
        return result;
      }
      sum += v;
    }
    // Reached only when the entries add up to less than the item's total in the map; the page
    // number is then still -1.
    return result;
  }
  return result;
}

// Reads no page, so it is only as exact as the totals that SetPageRecordCount maintains.
int64_t TVDBTablePageMapsManager::GetRecordCount() const {
  int64_t sum = 0;
  for (const auto& item : FTablePFSPageMapItems) sum += item.PageRecordCount;
  return sum;
}

void TVDBTablePageMapsManager::CollectPages(int32_t sessionID, const std::function<void(int32_t)>& page) {
  for (int32_t k = 0; k < FTablePFSPageCount; ++k) {
    // A use of its own keeps the entries readable while the callback runs, even if that makes this
    // manager keep a different PFS page.
    TVDBTablePageHolder pfs(LTableData, GetPFSPage(sessionID, k, false));
    const uint8_t* d = pfs->GetPageData();
    for (int32_t i = 0, last = LastIndex(k); i <= last; ++i)
      if (platform::GetLE16(d + 2 * i) < PFSEntryNotUsed) page(k * FPFSItemsPerPage + i);
  }
  // PFS pages get no entry for themselves when they are added, so they are reported from the map.
  for (const auto& item : FTablePFSPageMapItems) page(item.PageNo);
}

void TVDBTablePageMapsManager::Empty(int32_t sessionID) {
  // The kept page is among those removed below, so its use must end first.
  ReleaseKeptPages();
  TVDBPageArray pages(0, 64, 65536);
  // The page numbers are gathered before anything is removed, because gathering them reads the PFS
  // pages and the map.
  CollectPages(sessionID, [&](int32_t pageNo) { pages.Insert(pageNo, true); });
  if (pages.GetCount() > 0) LTableData->RemovePages(pages, sessionID, dbstData, State(), 0);
  FTablePFSPageMapItems.clear();
  FTablePFSPageCount = 0;
  FPageCount = 0;
  // Old hints and floors refer to pages that are gone, and would misdirect searches once new PFS
  // pages take the same item numbers.
  std::fill(std::begin(FLastPageFound), std::end(FLastPageFound), -1);
  ResetScanFloors();
}

void TVDBTablePageMapsManager::LoadFileFromStream(TStream& stream) {
  const int32_t pageCount = ReadI32(stream, 11773);
  const int32_t n = FPFSItemsPerPage;
  if (pageCount < 0) RaiseVDBError(11773, kMsgInvalidPageNo, {pageCount});
  const int32_t count = ReadI32(stream, 11774);
  // Rounds up: 2000 pages at 1820 entries each need 2 PFS pages. Any other count in the stream
  // raises.
  const int32_t needed = pageCount / n + (pageCount % n > 0 ? 1 : 0);
  if (count != needed) RaiseVDBError(11774, kMsgInvalidPageNoCount, {pageCount, count});
  // Each item is two 32-bit numbers, 8 bytes; the count is checked against the stream before the
  // vector is sized from it.
  CheckStreamCount(stream, count, 8, 11775);
  TVDBPageManager* pm = LTableData->GetDatabaseData()->GetPageManager();
  const int32_t filePages = pm->GetPageCount();
  std::vector<TVDBTablePFSPageMapItem> items(static_cast<size_t>(count));
  for (auto& item : items) {
    item.PageNo = ReadI32(stream, 11775);
    item.PageRecordCount = ReadI32(stream, 11775);
    // A PFS page lies inside the file and describes at most N row pages of 65534 records each.
    if (item.PageNo < 0 || item.PageNo >= filePages) RaiseVDBError(11775, kMsgInvalidPageNoCount, {item.PageNo, filePages});
    if (item.PageRecordCount < 0 || static_cast<int64_t>(item.PageRecordCount) > int64_t{65534} * n)
      RaiseVDBError(11775, kMsgInvalidPageNoCount, {item.PageNo, item.PageRecordCount});
    // Compares with the items read before this one only, stopping at the item itself.
    for (size_t j = 0; &items[j] != &item; ++j)
      if (items[j].PageNo == item.PageNo) RaiseVDBError(11775, kMsgInvalidPageNoCount, {item.PageNo, count});
  }
  // Nothing in the manager has changed up to here, so a stream that raises leaves the old map in
  // place.
  ReleaseKeptPages();
  FPageCount = pageCount;
  FTablePFSPageCount = count;
  FTablePFSPageMapItems = std::move(items);
  std::fill(std::begin(FLastPageFound), std::end(FLastPageFound), -1);
  ResetScanFloors();
}

int32_t TVDBTablePageMapsManager::ScanStart(TVDBTablePageType t, int32_t k, uint16_t size) const {
  const TScanFloor& f = FScanFloor[t & 3];
  if (f.Item != k) return 0;
  // A row page fits below a record count: a larger size fits more entries. Other pages fit at
  // a free byte count: a smaller size fits more.
  const bool valid = t == tptRowStart ? size <= f.Size : size >= f.Size;
  return valid ? f.From : 0;
}

// There is one floor per page type, so noting a different PFS page drops what was known of the
// previous one.
void TVDBTablePageMapsManager::NoteScan(TVDBTablePageType t, int32_t k, uint16_t size, int32_t from) {
  FScanFloor[t & 3] = TScanFloor{k, from, size};
}

// Has to run for each change of an entry's type or value: a floor left above a changed entry would
// hide the room it may now have.
void TVDBTablePageMapsManager::LowerScanFloors(int32_t k, int32_t index) {
  for (TScanFloor& f : FScanFloor)
    if (f.Item == k && index < f.From) f.From = index;
}

void TVDBTablePageMapsManager::ResetScanFloors() { std::fill(std::begin(FScanFloor), std::end(FScanFloor), TScanFloor{}); }

// The order and sizes must match LoadFileFromStream. Only the map is written; the entries
// themselves stay in the PFS pages.
void TVDBTablePageMapsManager::SaveFileToStream(TStream& stream) {
  WriteI32(stream, FPageCount, 11770);
  WriteI32(stream, FTablePFSPageCount, 11771);
  for (const auto& item : FTablePFSPageMapItems) {
    WriteI32(stream, item.PageNo, 11772);
    WriteI32(stream, item.PageRecordCount, 11772);
  }
}

}  // namespace vdb
