// TVDBTablePageMapsManager: which pages of the database file belong to one table, what each holds
// and how full it is.
//
// The map lives in the table's PFS pages (page type 13), each describing N = PageDataSize * 8 / 18
// consecutive database pages: N u16 entries (65535 = not the table's; a row-start page's record
// count; 0 for a row-continue page; the free bytes of a data page) followed by the 2-bit page types,
// four to a byte, lowest bits first. The list of PFS pages with a record count per PFS page is kept
// in memory and written to / read from the table's most-updated data stream (the page-map stream:
// page count i32, PFS page count i32, then PageNo i32 and PageRecordCount i32 per PFS page).
//
// Ownership: the map belongs to the table's disk record manager; the table object is a link. Every
// page access goes through the table's cache under the table's TableState; each page got is put back
// on every path. Thread safety: none of its own; the record manager serialises its callers.
// Errors: EVDBException with the native codes given at each operation.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "platform/Bytes.h"

namespace vdb {

class TVDBTableData;
class TVDBPage;

enum TVDBTablePageType : uint8_t { tptRowStart = 0, tptRowContinue = 1, tptVarchar = 2, tptBLOB = 3 };

struct TVDBTablePFSPageMapItem {
  int32_t PageNo = -1;
  int32_t PageRecordCount = 0;
};

constexpr uint16_t PFSEntryNotUsed = 65535;

// The page-state type of pages of a table page type.
TVDBDBStateType StateTypeOfTablePage(TVDBTablePageType t);

// Page header fields of table pages (the signature stays as the page manager set it).
void SetTablePageHeader(TVDBPage* page, int32_t objectID, uint16_t pageType, int32_t nextPageNo);
inline int32_t GetPageNextPageNo(const TVDBPage* page) {
  return static_cast<int32_t>(platform::GetLE32(page->GetPageBuffer() + 4));
}
void SetPageNextPageNo(TVDBPage* page, int32_t nextPageNo);
inline uint16_t GetPageTypeID(const TVDBPage* page) { return platform::GetLE16(page->GetPageBuffer() + 16); }

// Holds a page got from a table and puts it back when it goes out of scope.
class TVDBTablePageHolder {
 public:
  TVDBTablePageHolder(TVDBTableData* table, TVDBPage* page) : LTable(table), LPage(page) {}
  ~TVDBTablePageHolder();
  TVDBTablePageHolder(const TVDBTablePageHolder&) = delete;
  TVDBTablePageHolder& operator=(const TVDBTablePageHolder&) = delete;
  TVDBPage* Get() const { return LPage; }
  TVDBPage* operator->() const { return LPage; }
  // Puts the page back now.
  void Release();
  // Puts the page back and holds another one.
  void Reset(TVDBPage* page) {
    Release();
    LPage = page;
  }
  // The caller takes the page over.
  TVDBPage* Detach() {
    TVDBPage* p = LPage;
    LPage = nullptr;
    return p;
  }

 private:
  TVDBTableData* LTable;
  TVDBPage* LPage;
};

// One page of a table kept in use between calls, so that the records and items of one page cost
// one look-up in the table cache, not one per access. The kept page serves a request for the same
// page, session, state type and state (a page kept for updating also serves reading); any other
// request puts it back first. Once the cache's reset version moved (changes applied or cancelled)
// the kept page may have been replaced or dropped: it is put back (the use kept it alive) and got
// again; a page kept for reading is got again once a page joined the cache's updated pages (a session's copy may
// hide it); a page kept for updating is got again for updating once a savepoint began, so that the
// savepoint sees its first change. Not thread-safe: its owner serialises the calls.
class TVDBKeptPage {
 public:
  TVDBKeptPage() = default;
  TVDBKeptPage(const TVDBKeptPage&) = delete;
  TVDBKeptPage& operator=(const TVDBKeptPage&) = delete;

  // The page, got from the table with readPage true (and makeCopy = update) unless kept already.
  // The caller never puts it back.
  TVDBPage* Get(TVDBTableData* table, int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType, uint32_t state,
                bool update) {
    if (FPage != nullptr && pageNo == FPageNo && sessionID == FSessionID && stateType == FStateType &&
        state == FState && LCache->GetResetVersion() == FResetVersion &&
        ((FUpdate && LCache->GetSavepointVersion() == FSavepointVersion) ||
         (!update && LCache->GetUpdatedPagesVersion() == FUpdatedVersion)))
      return FPage;
    return GetAgain(table, sessionID, pageNo, stateType, state, update);
  }
  // Takes over a page the caller got (with one use) for updating, putting back the kept one.
  TVDBPage* Adopt(TVDBTableData* table, TVDBPage* page, int32_t sessionID, TVDBDBStateType stateType, uint32_t state);
  // Puts the kept page back.
  void Release(TVDBTableData* table) noexcept;
  // Whether page is the kept page and the cache was not reset since it was got.
  bool Holds(const TVDBPage* page) const {
    return FPage != nullptr && FPage == page && LCache->GetResetVersion() == FResetVersion;
  }
  // Grows each time another page object is kept: callers key what they derived from the page on it.
  uint64_t GetSerial() const { return FSerial; }

 private:
  TVDBPage* GetAgain(TVDBTableData* table, int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType,
                     uint32_t state, bool update);
  void Keep(TVDBTableData* table, TVDBPage* page, int32_t sessionID, int32_t pageNo, TVDBDBStateType stateType,
            uint32_t state, bool update, uint64_t updatedVersion);

  TVDBPage* FPage = nullptr;
  TVDBCache* LCache = nullptr;  // the table's cache when the page was kept
  int32_t FPageNo = -1;
  int32_t FSessionID = -1;
  TVDBDBStateType FStateType = dbstNone;
  uint32_t FState = 0;
  bool FUpdate = false;
  uint64_t FUpdatedVersion = 0;
  uint64_t FResetVersion = 0;
  uint64_t FSavepointVersion = 0;
  uint64_t FSerial = 0;
};

class TVDBTablePageMapsManager {
 public:
  // N and the type offset from the table's page manager. 10500 without a table, 10501 without its
  // database object, 10502 without a page manager.
  TVDBTablePageMapsManager(TVDBTableData* tableData, int32_t randomSearchRetryCount);
  ~TVDBTablePageMapsManager();
  TVDBTablePageMapsManager(const TVDBTablePageMapsManager&) = delete;
  TVDBTablePageMapsManager& operator=(const TVDBTablePageMapsManager&) = delete;

  // A new page for the table, marked with its type; the PFS pages it needs are added at once. The
  // caller fills the page, sets its entry and puts it back.
  TVDBPage* AddPage(int32_t sessionID, TVDBTablePageType tablePageType);
  // The page is no longer the table's (entry 65535); the caller frees it.
  void RemovePage(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType);
  // A page of that type with room (for rows fewer than size records, else at least size free
  // bytes), got for updating, or a new page with pageRecordCount 65535.
  TVDBPage* GetPageForAddingNewData(int32_t sessionID, TVDBTablePageType tablePageType, uint16_t size,
                                    uint16_t& pageRecordCount);
  // The search of GetPageForAddingNewData without getting the page: its number and entry, or -1
  // when no page has room (the caller adds one).
  int32_t FindPageForAddingNewData(int32_t sessionID, TVDBTablePageType tablePageType, uint16_t size,
                                   uint16_t& pageRecordCount);
  // AddPage for the caller of FindPageForAddingNewData that found no room: the next search tries
  // the new page first.
  TVDBPage* AddPageForNewData(int32_t sessionID, TVDBTablePageType tablePageType);
  // Puts back the PFS page kept between calls (before pages are removed or the map is replaced).
  void ReleaseKeptPages() noexcept;
  // Row-start pages in page order; -1 for none.
  int32_t GetFirstRowBeginPageNo(int32_t sessionID);
  int32_t GetLastRowBeginPageNo(int32_t sessionID);
  int32_t GetNextRowBeginPageNo(int32_t sessionID, int32_t pageNo);
  int32_t GetPriorRowBeginPageNo(int32_t sessionID, int32_t pageNo);
  // The records of the row-start pages before the record's page; -1 for a page beyond the map.
  int64_t GetRecNoByRecordID(int32_t sessionID, const TVDBRecordID& recordID);
  // recNo counts from 0: the page holding that record and the record's position in it; PageNo -1
  // when there is no such record.
  TVDBRecordID GetRecordIDByRecNo(int32_t sessionID, int64_t recNo);
  int64_t GetRecordCount() const;
  // Frees every page of the table and every PFS page.
  void Empty(int32_t sessionID);
  // Calls page for every page the map names as the table's, then for every PFS page of the map.
  void CollectPages(int32_t sessionID, const std::function<void(int32_t)>& page);
  // The page-map stream. Reading checks both counts against each other, the items against the
  // file's pages and the bytes left (11773 short page count, 11774 bad PFS page count, 11775 bad
  // items); the map is unchanged after a refused stream. Writing: 11770..11772.
  void LoadFileFromStream(TStream& stream);
  void SaveFileToStream(TStream& stream);

  // One entry: 10512 (SetPageType), 10513 (SetPageRecordCount), 10515 (the getters) for a page
  // beyond the PFS pages.
  void GetPageTypeAndRecordCount(int32_t sessionID, int32_t pageNo, TVDBTablePageType& tablePageType,
                                 uint16_t& pageRecordCount);
  void SetPageType(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType);
  void SetPageRecordCount(int32_t sessionID, int32_t pageNo, TVDBTablePageType tablePageType, uint16_t value);
  uint16_t GetPageRecordCount(int32_t sessionID, int32_t pageNo);
  TVDBTablePageType GetPageTypeFromPFSPage(const uint8_t* pfsData, int32_t i) const;
  // First entry from..lastIndex below 65535 of type t with room for size; false when none.
  bool FindPageInPFSPage(const uint8_t* pfsData, int32_t lastIndex, uint16_t& value, int32_t& index, uint16_t size,
                         TVDBTablePageType t, int32_t from = 0) const;
  void AddPFSPageMapItem(int32_t pageNo);
  void InitPFSPage(TVDBPage* page);

  uint16_t GetPFSItemsPerPage() const { return FPFSItemsPerPage; }
  uint16_t GetPageTypeOffset() const { return FPageTypeOffset; }
  int32_t GetRandomSearchRetryCount() const { return FRandomSearchRetryCount; }
  void SetRandomSearchRetryCount(int32_t value) { FRandomSearchRetryCount = value; }
  int32_t GetPageCount() const { return FPageCount; }
  int32_t GetTablePFSPageCount() const { return FTablePFSPageCount; }
  const std::vector<TVDBTablePFSPageMapItem>& GetItems() const { return FTablePFSPageMapItems; }

 private:
  int32_t LastIndex(int32_t k) const;
  uint32_t State() const;
  TVDBPage* GetPFSPage(int32_t sessionID, int32_t k, bool update);
  // The PFS page of item k through the kept page (never put back by the caller).
  TVDBPage* KeptPFSPage(int32_t sessionID, int32_t k, bool update);
  // First row-start entry of PFS item k from entry `from` forwards (or backwards), -1 for none.
  int32_t RowStartInPFSPage(int32_t sessionID, int32_t k, int32_t from, bool forward);
  // k for page p; raises code when p is outside the PFS pages.
  int32_t ItemOf(int32_t pageNo, int32_t code) const;

  TVDBTableData* LTableData;
  uint16_t FPFSItemsPerPage = 0;
  uint16_t FPageTypeOffset = 0;
  int32_t FRandomSearchRetryCount = 0;
  int32_t FPageCount = 0;
  int32_t FTablePFSPageCount = 0;
  std::vector<TVDBTablePFSPageMapItem> FTablePFSPageMapItems;
  int32_t FLastPageFound[4] = {-1, -1, -1, -1};  // per table page type: the page the last search gave
  // Per table page type: the entries below From of PFS page Item had no room for Size (or more) when
  // last searched, and none of them has been written since; a search for as much or more starts at
  // From. A write below From lowers it.
  struct TScanFloor {
    int32_t Item = -1;
    int32_t From = 0;
    uint16_t Size = 0;
  };
  TScanFloor FScanFloor[4];
  // Where a search of item k for size starts, and what it learnt (found at index, or nothing up to last).
  int32_t ScanStart(TVDBTablePageType t, int32_t k, uint16_t size) const;
  void NoteScan(TVDBTablePageType t, int32_t k, uint16_t size, int32_t from);
  void LowerScanFloors(int32_t k, int32_t index);
  void ResetScanFloors();
  TVDBKeptPage FKeptPFSPage;
};

}  // namespace vdb
