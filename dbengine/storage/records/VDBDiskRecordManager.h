// TVDBDiskRecordManager: the record manager of a disk table. Records are kept in their disk form
// (fixed size S: the null bitmap, fixed-size values as they are, a 6-byte item id for every string
// and BLOB field) in the table's row pages (page type 12): with D = page data size, a record of at
// most (D - 1) div 2 bytes is a small row sharing a page of R slots found by a bitmap (bit set =
// slot free) at the start of the data area; a larger record fills a chain of ceil(S / D) pages of its
// own. String and BLOB values are data items (VDBDataItems.h): a 20-byte header and the value,
// packed into small data pages (type 10, directory at the page's end) or a chain of large data pages
// (type 11).
//
// Ownership: owns its page map (TVDBTablePageMapsManager) and its disk record buffer; the table
// object is a link. Every page got from the table is put back on every path; a failure leaves the
// changes made so far pending in the table cache for the caller to cancel.
// Thread safety: the callers hold the table's locks; readers under a shared lock may call at once,
// so the manager serialises its own operations (the disk record buffer is shared).
// Errors: EVDBException with the native codes given at each operation. Everything read from a page
// (slots, chains, directories, sizes, page numbers) is checked before use; a scan steps into a page
// the page map names as row-start only once its entry agrees with the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/storage/records/VDBDataItems.h"
#include "dbengine/storage/records/VDBTablePageMapsManager.h"
#include "dbengine/table/tabledata/VDBRecordManager.h"
#include "platform/Stream.h"
#include "platform/Types.h"

namespace vdb {

class TVDBTableData;
class TVDBFieldDef;
class TVDBFieldDefs;
class TVDBPage;
class TVDBBLOBValueCopy;
class TVDBBLOBChainWriter;

// The record manager's own lock: re-entrant, held for one operation at a time (a few hundred
// nanoseconds), so a waiter spins briefly and then yields instead of sleeping in the kernel; an
// uncontended lock and unlock cost two atomic operations.
class TVDBRecordManagerLock {
 public:
  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    if (FOwner.load(std::memory_order_relaxed) == me) {
      ++FDepth;
      return;
    }
    for (int spins = 0;; ++spins) {
      std::thread::id none;
      if (FOwner.compare_exchange_weak(none, me, std::memory_order_acquire, std::memory_order_relaxed)) break;
      if (spins >= 64) std::this_thread::yield();
    }
    FDepth = 1;
  }
  void unlock() {
    if (--FDepth == 0) FOwner.store(std::thread::id(), std::memory_order_release);
  }

 private:
  std::atomic<std::thread::id> FOwner{std::thread::id()};
  int32_t FDepth = 0;  // only the owner touches it
};

class TVDBDiskRecordManager : public TVDBBaseRecordManager {
 public:
  // 11876 without a table, 11877 when the table has no page manager; 10522 when fewer than two
  // slots fit a page for a record that is not large (or the disk record is empty).
  TVDBDiskRecordManager(int32_t recordBufferSize, int32_t diskRecordBufferSize, TVDBTableData* tableData,
                        int32_t randomSearchRetryCount);
  ~TVDBDiskRecordManager() override;

  int64_t GetRecordCount() override;
  void Empty(int32_t sessionID) override;
  bool AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID) override;
  bool UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t sessionID) override;
  bool DeleteRecord(TVDBRecordID& recordID, int32_t sessionID) override;
  bool IsRecordExists(TVDBRecordID& recordID, int32_t sessionID) override;
  void GetRecordBuffer(TVDBNavigationInfo& navigationInfo) override;
  int64_t GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID) override;
  // Record numbers count from 1.
  int64_t GetRecNoByRecordID(const TVDBRecordID& recordID, int32_t sessionID);
  TVDBRecordID GetRecordIDByRecNo(int64_t recNo, int32_t sessionID);
  void LoadTablePFSMapFromStream(TStream& stream);
  void SaveTablePFSMapToStream(TStream& stream);

  // ---- Data items ----
  // Stores header (20 bytes) and its data (header's size field bytes) as a new item; answers its id.
  void WriteDataItem(int32_t sessionID, const TVDBDataItemHeader& header, TVDBRecordID& recordID, bool isVarchar,
                     const uint8_t* data);
  // Reads an item's header; its data is written to out at out's position, straight from the page
  // for an item of a small data page (a stream write failure raises nativeError).
  void ReadDataItemToStream(int32_t sessionID, const TVDBRecordID& recordID, TVDBDataItemHeader& header,
                            bool isVarchar, platform::TStream& out, int32_t nativeError);
  // Reads a BLOB item's header and a copy of its data for a value handed on to a reader (later
  // changes of the pages do not show), straight from the page or the chain into the copy, which is
  // sized once and wiped when freed with wipe.
  std::unique_ptr<TVDBBLOBValueCopy> ReadDataItemValueCopy(int32_t sessionID, const TVDBRecordID& recordID,
                                                           TVDBDataItemHeader& header, bool wipe);
  // Reads a BLOB item's header and hands its data to the writer as it is read, page by page
  // (Start with the header's counts and the item's size first), so that the value goes out in one
  // pass without a copy of the whole item. The lock is held until the last piece has been handed
  // over; the writer must not use this table.
  void ReadDataItemToWriter(int32_t sessionID, const TVDBRecordID& recordID, TVDBDataItemHeader& header,
                            TVDBBLOBChainWriter& writer);
  // Reads an item's header and data.
  void ReadDataItem(int32_t sessionID, const TVDBRecordID& recordID, platform::Bytes& data,
                    TVDBDataItemHeader& header, bool isVarchar);
  // Deletes the item the field of the disk record buffer points to.
  void DeleteDataItem(int32_t sessionID, const TVDBFieldDef& fieldDef);
  void DeleteDataItem(int32_t sessionID, const TVDBRecordID& itemID, bool isVarchar, const String& fieldName);
  // One string or BLOB field of a memory record to an item whose id goes to the disk record buffer.
  void WriteVarField(int32_t sessionID, const TVDBFieldDef& fieldDef, uint8_t* recordBuffer);
  // One string item into a memory record (or a BLOB item into a new in-memory value).
  void ReadVarField(int32_t sessionID, const TVDBFieldDef& fieldDef, uint8_t* recordBuffer);

  // The disk form of the last record read or packed (for tests and the disk table).
  const uint8_t* GetDiskRecordBuffer() const { return FDiskRecordBuffer.data(); }
  TVDBTablePageMapsManager& GetTablePageMapsManager() { return *FTablePageMapsManager; }
  int32_t GetRecordsPerPage() const { return FRecordsPerPage; }
  int32_t GetDiskRecordBufferSize() const { return FDiskRecordBufferSize; }
  bool GetLargeRows() const { return FLargeRows; }
  uint16_t GetPageDataSize() const { return FPageDataSize; }
  int32_t GetBitmapSize() const { return FBitmapSize; }

 private:
  TVDBFieldDefs& FieldDefs() const;
  // How each field moves between the memory and the disk form. The layout is fixed for the
  // manager's life (the table makes a new manager for new definitions); the plan is made on first
  // use and again should the definitions object or its field count change.
  struct FieldStep {
    const TVDBFieldDef* Def;
    int32_t FieldNo;
    int32_t MemoryOffset;
    int32_t DiskOffset;
    int32_t Size;
    uint8_t Kind;  // kFixedStep, kSizeMismatchStep, kStringStep, kBLOBStep
  };
  static constexpr uint8_t kFixedStep = 0, kSizeMismatchStep = 1, kStringStep = 2, kBLOBStep = 3;
  const std::vector<FieldStep>& FieldPlan();
  uint32_t State() const { return LTableState->TableState; }
  String TableName() const;
  // Raises code ("Invalid PageNo = %d") for a page number outside the database file.
  void CheckFilePageNo(int32_t pageNo, int32_t code) {
    if (pageNo < 0 || pageNo >= FFilePageCount) CheckFilePageNoAgain(pageNo, code);
  }
  // The page count asked of the file again, then the check.
  void CheckFilePageNoAgain(int32_t pageNo, int32_t code);
  TVDBPage* GetRowPage(int32_t sessionID, int32_t pageNo, bool update);
  // A small-row page through the kept row page (never put back by the caller).
  TVDBPage* KeptRowPage(int32_t sessionID, int32_t pageNo, bool update);
  // Puts back every page kept between calls: before pages are removed.
  void ReleaseKeptPages() noexcept;
  // A kept data page and what was derived from its directory: Serial is the page's serial when its
  // directory was checked (0: none); the check holds while the page stays kept and unchanged. A page
  // read once (random access) costs one pass over its directory; at its second read the directory
  // is indexed (Indexed), item id -> offset << 16 | size, for the reads that follow (a scan).
  struct TKeptDataPage {
    TVDBKeptPage Page;
    std::vector<uint32_t> Index;
    uint64_t Serial = 0;
    bool Indexed = false;
  };
  // What was derived from the kept data pages' directories goes: a page changed.
  void ForgetDirectories() {
    FReadDataPages[0].Serial = 0;
    FReadDataPages[1].Serial = 0;
  }
  // A small data page's item: its offset in the page data and its size with the header, from the
  // directory of the kept page (checked against the page, errorCode otherwise); false when the page
  // has no such item.
  bool FindSmallItem(int32_t errorCode, const uint8_t* pageData, TKeptDataPage& kept, uint16_t itemID,
                     int32_t& offset, int32_t& size) {
    if (kept.Indexed && kept.Serial == kept.Page.GetSerial()) {
      const uint32_t v = itemID < kept.Index.size() ? kept.Index[itemID] : 0;
      offset = static_cast<int32_t>(v >> 16);
      size = static_cast<int32_t>(v & 0xFFFF);
      return v != 0;
    }
    return FindSmallItemInDirectory(errorCode, pageData, kept, itemID, offset, size);
  }
  bool FindSmallItemInDirectory(int32_t errorCode, const uint8_t* pageData, TKeptDataPage& kept, uint16_t itemID,
                                int32_t& offset, int32_t& size);
  // ReadDataItem without the lock. For an item of a small data page, view points into the kept page
  // (valid until the next page access) and the sink is not used; for a chain the bytes go to the
  // sink (Start with the item's size, then Append in order).
  template <class Sink>
  void ReadDataItemView(int32_t sessionID, const TVDBRecordID& recordID, Sink& sink, TVDBDataItemHeader& header,
                        bool isVarchar, const uint8_t*& view);

  // A BLOB item under the lock, its bytes all handed to the sink (Start, then Append), also those of
  // an item of a small data page.
  template <class Sink>
  void ReadBLOBItemToSink(int32_t sessionID, const TVDBRecordID& recordID, TVDBDataItemHeader& header, Sink& sink);

  void PackRecord(int32_t sessionID, uint8_t* recordBuffer);
  void UnpackRecord(int32_t sessionID, uint8_t* recordBuffer);
  void LoadDiskRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* buffer);
  void AddSmallRecord(int32_t sessionID, TVDBRecordID& recordID, uint8_t* recordBuffer);
  void AddLargeRecord(int32_t sessionID, TVDBRecordID& recordID, uint8_t* recordBuffer);
  void UpdateSmallRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* recordBuffer);
  void UpdateLargeRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* recordBuffer);
  void DeleteSmallRecord(int32_t sessionID, const TVDBRecordID& recordID);
  void DeleteLargeRecord(int32_t sessionID, const TVDBRecordID& recordID);
  bool IsSmallRecordExists(int32_t sessionID, const TVDBRecordID& recordID);
  bool IsLargeRecordExists(int32_t sessionID, const TVDBRecordID& recordID);
  TVDBGetRecordResult GetFirstRecordID(int32_t sessionID, TVDBGetRecordMode mode, TVDBRecordID& recordID);
  TVDBGetRecordResult GetLastRecordID(int32_t sessionID, TVDBGetRecordMode mode, TVDBRecordID& recordID);
  TVDBGetRecordResult GetNextOrPriorRecordID(int32_t sessionID, TVDBGetRecordMode mode, TVDBRecordID& recordID);
  // Slot scans over a row page's bitmap; 65535 when there is none.
  uint16_t GetFirstUsedSlot(const uint8_t* pageData) const;
  uint16_t GetLastUsedSlot(const uint8_t* pageData) const;
  uint16_t GetNextUsedSlot(const uint8_t* pageData, uint16_t slot) const;
  uint16_t GetPriorUsedSlot(const uint8_t* pageData, uint16_t slot) const;
  // The slot a scan steps to in a row-start page the page map named: its first (or last) used slot,
  // 0 for large rows. The map's entry is checked against the page first: the page lies in the file
  // (10248) and is a row page, and its entry is 1 for large rows (10541) or 1..R with exactly that
  // many used slots in the page's bitmap for small rows (10540). Errors getting the page pass through.
  uint16_t RowStartSlot(int32_t sessionID, int32_t pageNo, bool last);
  // The item ids of the stored record's string and BLOB fields are deleted (BLOBs only when the new
  // record changes them or is NULL there); newRecord nullptr deletes every item.
  void DeleteRecordItems(int32_t sessionID, const TVDBRecordID& recordID, const uint8_t* newRecord);
  // The lowest item id not used by the count directory entries at entries.
  uint16_t LowestFreeItemID(const uint8_t* entries, uint16_t count);
  // Small data page helpers.
  void WriteSmallItem(int32_t sessionID, TVDBPage* page, bool newPage, uint16_t freeRoom, const TVDBDataItemHeader& header,
                      const uint8_t* data, TVDBRecordID& recordID, TVDBTablePageType t);

  // Pages kept in use between calls (see TVDBKeptPage): the last small-row page and small data page
  // (the one written; reads of string items go through it too), and the last small data page a
  // BLOB item was read from, so that a scan reading a record's string and its BLOB does not switch
  // pages at every item. FReadDataPages[0] holds FKeptDataPage, [1] the BLOB page.
  TVDBKeptPage FKeptRowPage;
  TKeptDataPage FReadDataPages[2];
  TVDBKeptPage& FKeptDataPage = FReadDataPages[0].Page;
  // The kept data page as this manager last added an item to it (FWritePage nullptr: not known),
  // with the table cache's reset version then: its item count, bytes in use and whether its ids are
  // 0..count-1.
  const TVDBPage* FWritePage = nullptr;
  uint64_t FWriteResetVersion = 0;
  uint16_t FWriteCount = 0;
  int32_t FWriteUsed = 0;
  bool FWriteDense = false;
  TVDBDataItemsMap FItems;            // scratch directory for deletes
  platform::Bytes FValue;              // scratch string value for writes
  std::vector<uint64_t> FUsedItemIDs;  // scratch bitmap of the ids in use on a page
  std::vector<uint8_t> FStoredRecord;  // scratch copy of a stored disk record
  TVDBRecordManagerLock FLock;
  std::vector<FieldStep> FFieldPlan;
  const TVDBFieldDefs* FFieldPlanDefs = nullptr;
  std::vector<uint8_t> FDiskRecordBuffer;
  std::unique_ptr<TVDBTablePageMapsManager> FTablePageMapsManager;
  TVDBTableData* LTableData;
  const TVDBTableState* LTableState;  // the table's state, read at every page access
  int32_t FDiskRecordBufferSize;
  bool FLargeRows = false;
  int32_t FRecordsPerPage = 1;
  uint16_t FPageDataSize = 0;
  int32_t FBitmapSize = 0;
  int32_t FFilePageCount = 0;  // the file's page count when last asked
};

}  // namespace vdb
