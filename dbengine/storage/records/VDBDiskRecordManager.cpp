/*
 * Stores the fixed-size records of a disk table in its row pages and finds them again by record
 * id, by stepping or by record number. A write packs the memory record into one shared disk record
 * buffer, then puts those bytes into a bitmap slot or a chain of pages; a read takes the opposite
 * path. The page map says which pages start rows and how many records each holds, so an operation
 * that adds or removes a record has to keep the page's content and its map entry in step. The
 * buffer and the kept pages are shared between sessions, so the public operations here run under
 * one lock.
 */
#include "dbengine/storage/records/VDBDiskRecordManager.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {
// Message numbers passed to RaiseVDBError next to the native code; the values in braces at each
// call are the message's arguments.
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgPageNotUpdated = 64068;
constexpr int32_t kMsgCannotRemovePage = 64208;
constexpr int32_t kMsgInvalidPageRecordCount = 64213;
constexpr int32_t kMsgErrorAddingRecord = 64214;
constexpr int32_t kMsgRecordDeleted = 64215;
constexpr int32_t kMsgRecordFromDisk = 64216;
constexpr int32_t kMsgRecordsPerPage = 64217;
constexpr int32_t kMsgErrorLoadingRecord = 64218;
constexpr int32_t kMsgInvalidFieldDataSize = 64219;
constexpr int32_t kMsgInvalidPageNo = 64222;
// Cannot be a real slot number: the page data size fits 16 bits and the bitmap takes at least one
// byte of it, so R stays below 65535.
constexpr uint16_t kNoSlot = 65535;

// The field types whose record bytes hold an item id instead of the value.
bool IsVarField(const TVDBFieldDef& f) {
  switch (f.GetBaseFieldType()) {
    case bftVarchar:
    case bftWideVarchar:
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return true;
    default:
      return false;
  }
}
bool IsBLOBField(const TVDBFieldDef& f) {
  return f.GetBaseFieldType() == bftBlob || f.GetBaseFieldType() == bftClob || f.GetBaseFieldType() == bftWideClob;
}
// A set bit means NULL, lowest bit first: field 10 is bit 2 of byte 1. The bitmap is at the start
// of both the memory and the disk form, so either may be passed.
bool IsNull(const uint8_t* buffer, int32_t fieldNo) { return (buffer[fieldNo >> 3] >> (fieldNo & 7)) & 1; }
// Copies a field's bytes; the common sizes as fixed-size copies the compiler inlines.
inline void CopyFieldBytes(uint8_t* to, const uint8_t* from, int32_t size) {
  switch (size) {
    case 1:
      *to = *from;
      break;
    case 2:
      std::memcpy(to, from, 2);
      break;
    case 4:
      std::memcpy(to, from, 4);
      break;
    case 8:
      std::memcpy(to, from, 8);
      break;
    default:
      std::memcpy(to, from, static_cast<size_t>(size));
  }
}
// A set bit means free, the reverse of a used map: slot 13 is bit 5 of byte 1. The slot must be
// below R, since bytes past the bitmap are record data.
bool SlotFree(const uint8_t* pageData, int32_t slot) { return (pageData[slot >> 3] >> (slot & 7)) & 1; }
// The first slot from `from` up to r - 1 whose bit equals `free`, or -1.
int32_t FirstSlotFrom(const uint8_t* pageData, int32_t from, int32_t r, bool free) {
  // Works a byte at a time. With from = 3 and a byte of binary 01000111, looking for a free slot,
  // the shift by 3 leaves 01000, whose lowest set bit is 3, so the answer is 3 + 3 = 6.
  int32_t j = from;
  while (j < r) {
    uint8_t b = pageData[j >> 3];
    // Turned over, a used slot shows as a set bit, so one search serves both cases.
    if (!free) b = static_cast<uint8_t>(~b);
    b = static_cast<uint8_t>(b >> (j & 7));
    if (b != 0) {
      // The bits past slot R - 1 in the last byte are set on a new page and would pass for free
      // slots, hence the test against r. The zero test above is needed because counting trailing
      // zeros of 0 is undefined.
      const int32_t found = j + __builtin_ctz(b);
      return found < r ? found : -1;
    }
    // On to the first slot of the next byte: from 3, 5 or 7 this gives 8.
    j = (j | 7) + 1;
  }
  return -1;
}
// The used slots (clear bits) among slots 0 to r - 1.
int32_t UsedSlotCount(const uint8_t* pageData, int32_t r) {
  int32_t used = 0;
  for (int32_t j = 0; j < r / 8; ++j) used += 8 - __builtin_popcount(pageData[j]);
  // The mask leaves out the bits past the last slot. With r = 9 and bytes F8 and FE (hex), the
  // first byte gives 8 - 5 = 3 and the second, masked to one bit, 1 - 0 = 1, so 4 slots are used.
  if (r % 8 != 0) used += r % 8 - __builtin_popcount(pageData[r / 8] & ((1u << (r % 8)) - 1));
  return used;
}
// The last slot from `from` down to 0 whose bit is clear (a used slot), or -1.
int32_t LastUsedSlotFrom(const uint8_t* pageData, int32_t from) {
  int32_t j = from;
  while (j >= 0) {
    // The shift moves slot j to the top bit and drops the slots above it. With from = 5 and a byte
    // of binary 11110101, the complement 00001010 becomes 00101000; it has 2 leading zeros within
    // the byte, so the slot is 5 - 2 = 3.
    const int shift = 7 - (j & 7);
    const uint8_t b = static_cast<uint8_t>(static_cast<uint8_t>(~pageData[j >> 3]) << shift);
    if (b != 0) return j - (__builtin_clz(static_cast<uint32_t>(b)) - 24);
    // The last slot of the byte before; from the first byte this gives -1, which ends the loop.
    j = (j & ~7) - 1;
  }
  return -1;
}
}  // namespace

TVDBDiskRecordManager::TVDBDiskRecordManager(int32_t recordBufferSize, int32_t diskRecordBufferSize,
                                             TVDBTableData* tableData, int32_t randomSearchRetryCount)
    : LTableData(tableData), LTableState(nullptr), FDiskRecordBufferSize(diskRecordBufferSize) {
  if (tableData == nullptr) RaiseVDBError(11876, kMsgNilPointer);
  LTableState = &tableData->GetTableState();
  if (tableData->GetDatabaseData() == nullptr || tableData->GetDatabaseData()->GetPageManager() == nullptr)
    RaiseVDBError(11877, kMsgNilPointer);
  FRecordBufferSize = recordBufferSize;
  FPageDataSize = static_cast<uint16_t>(tableData->GetDatabaseData()->GetPageManager()->GetPageDataSize());
  const int32_t d = FPageDataSize;
  const int32_t s = diskRecordBufferSize;
  // Must come before the division by s below.
  if (s < 1) RaiseVDBError(10522, kMsgRecordsPerPage, {0, s, d});
  // A row is small only if two of them and a one-byte bitmap fit: 2 * S + 1 <= D. With D = 100 the
  // limit is 49 bytes; 50 already makes large rows, which use no bitmap, so FBitmapSize stays 0
  // for them.
  FLargeRows = s > (d - 1) / 2;
  if (FLargeRows) {
    FRecordsPerPage = 1;
  } else {
    // Starts from the count without a bitmap and goes down until the bitmap fits too. With D = 100
    // and S = 10, r = 10 would need 2 + 100 bytes, so r becomes 9 with 2 + 90 = 92 bytes and a
    // bitmap of 2 bytes. Slot offsets in stored pages follow from this result, so another formula
    // would misread existing tables.
    int32_t r = d / s;
    while (r > 0 && (r / 8 + (r % 8 > 0 ? 1 : 0)) + r * s > d) --r;
    if (r < 2) RaiseVDBError(10522, kMsgRecordsPerPage, {r, s, d});
    FRecordsPerPage = r;
    FBitmapSize = r / 8 + (r % 8 > 0 ? 1 : 0);
  }
  FDiskRecordBuffer.assign(static_cast<size_t>(s), 0);
  FTablePageMapsManager = std::make_unique<TVDBTablePageMapsManager>(tableData, randomSearchRetryCount);
}

// The kept pages are put back through the table object, which therefore has to outlive this
// manager.
TVDBDiskRecordManager::~TVDBDiskRecordManager() { ReleaseKeptPages(); }

// What was remembered about the kept data pages goes with them, as FWritePage and the directories
// describe pages that are no longer held. Page data pointers got from a kept page must not be used
// after this call.
void TVDBDiskRecordManager::ReleaseKeptPages() noexcept {
  FKeptRowPage.Release(LTableData);
  for (TKeptDataPage& kept : FReadDataPages) kept.Page.Release(LTableData);
  FWritePage = nullptr;
  ForgetDirectories();
  FTablePageMapsManager->ReleaseKeptPages();
}

// The page is borrowed from FKeptRowPage, so its pointer holds only until another page is kept
// there or ReleaseKeptPages runs. Callers take it again for each operation and pass update = true
// before they change a byte.
TVDBPage* TVDBDiskRecordManager::KeptRowPage(int32_t sessionID, int32_t pageNo, bool update) {
  return FKeptRowPage.Get(LTableData, sessionID, pageNo, dbstRow, State(), update);
}

TVDBFieldDefs& TVDBDiskRecordManager::FieldDefs() const { return LTableData->GetFieldManager()->GetFieldDefs(); }
String TVDBDiskRecordManager::TableName() const { return LTableData->GetTableName(); }

// The slow half of the page number check: the file may have grown since the count was last seen,
// so a number past it is refused only after the new count is known. A negative number is refused
// in either case.
void TVDBDiskRecordManager::CheckFilePageNoAgain(int32_t pageNo, int32_t code) {
  // The file's page count is asked again only for a number at or past the count last seen.
  if (pageNo >= FFilePageCount) FFilePageCount = LTableData->GetDatabaseData()->GetPageManager()->GetPageCount();
  if (pageNo < 0 || pageNo >= FFilePageCount) RaiseVDBError(code, kMsgInvalidPageNo, {pageNo});
}

// Unlike KeptRowPage, this leaves the caller to put the page back, which is why the results go
// into a TVDBTablePageHolder. It serves the rows that span a chain of pages.
TVDBPage* TVDBDiskRecordManager::GetRowPage(int32_t sessionID, int32_t pageNo, bool update) {
  return LTableData->GetPage(sessionID, pageNo, dbstRow, State(), true, update, update);
}

// ---- Pack and unpack ----

const std::vector<TVDBDiskRecordManager::FieldStep>& TVDBDiskRecordManager::FieldPlan() {
  TVDBFieldDefs& defs = FieldDefs();
  // A plan is reused only for the same definitions object with the same field count, as its steps
  // hold pointers to the single definitions.
  if (&defs == FFieldPlanDefs && static_cast<int32_t>(FFieldPlan.size()) == defs.GetCount()) return FFieldPlan;
  FFieldPlan.clear();
  // Cleared while the steps are rebuilt, so that a failure halfway cannot leave a partial plan
  // looking valid; it is set again after the last step.
  FFieldPlanDefs = nullptr;
  for (int32_t i = 0, n = defs.GetCount(); i < n; ++i) {
    const TVDBFieldDef& f = *defs.GetDef(i);
    // The order of the tests matters: BLOB types also count as var fields, and the size comparison
    // concerns only fields stored as plain values. A mismatch raises no error here but only when
    // such a field with a value is packed or unpacked.
    uint8_t kind = kFixedStep;
    if (IsBLOBField(f))
      kind = kBLOBStep;
    else if (IsVarField(f))
      kind = kStringStep;
    else if (f.GetMemoryDataSize() != f.GetDiskDataSize())
      kind = kSizeMismatchStep;
    FFieldPlan.push_back({&f, i, f.GetMemoryOffset(), f.GetDiskOffset(), f.GetDiskDataSize(), kind});
  }
  FFieldPlanDefs = &defs;
  return FFieldPlan;
}

// Builds the disk form in FDiskRecordBuffer. String and BLOB fields go through WriteVarField,
// which may store data items, so packing can change data pages before the row itself is written.
void TVDBDiskRecordManager::PackRecord(int32_t sessionID, uint8_t* recordBuffer) {
  const std::vector<FieldStep>& plan = FieldPlan();
  std::memcpy(FDiskRecordBuffer.data(), recordBuffer, static_cast<size_t>(GetNullBitmapSize(static_cast<int32_t>(plan.size()))));
  for (const FieldStep& step : plan) {
    // A NULL field's bytes in the buffer are not written, so they mean nothing; the null bitmap
    // copied above has to be tested before a field is used.
    if (IsNull(recordBuffer, step.FieldNo)) continue;
    const TVDBFieldDef& f = *step.Def;
    switch (step.Kind) {
      case kStringStep:
      case kBLOBStep:
        WriteVarField(sessionID, f, recordBuffer);
        break;
      case kSizeMismatchStep:
        RaiseVDBError(10517, kMsgInvalidFieldDataSize,
                      {f.GetName(), int32_t{f.GetBaseFieldType()}, int32_t{f.GetAdvancedFieldType()}, f.GetMemoryDataSize(),
                       f.GetDiskDataSize()});
      default:
        CopyFieldBytes(FDiskRecordBuffer.data() + step.DiskOffset, recordBuffer + step.MemoryOffset, step.Size);
    }
  }
}

// The reverse of PackRecord: expects the disk form already in FDiskRecordBuffer. The null bitmap
// is copied first because the loop tests the bits in the memory record.
void TVDBDiskRecordManager::UnpackRecord(int32_t sessionID, uint8_t* recordBuffer) {
  const std::vector<FieldStep>& plan = FieldPlan();
  CopyFieldBytes(recordBuffer, FDiskRecordBuffer.data(), GetNullBitmapSize(static_cast<int32_t>(plan.size())));
  for (const FieldStep& step : plan) {
    if (IsNull(recordBuffer, step.FieldNo)) continue;
    const TVDBFieldDef& f = *step.Def;
    switch (step.Kind) {
      case kBLOBStep:
        // Only the item id goes into the memory record, not the BLOB's value. The cleared modified
        // mark lets a later update of this record recognise the BLOB as unchanged and keep its
        // item.
        TVDBTableData::SetBLOBModified(false, recordBuffer, f);
        std::memcpy(recordBuffer + step.MemoryOffset, FDiskRecordBuffer.data() + step.DiskOffset,
                    static_cast<size_t>(step.Size));
        break;
      case kStringStep:
        ReadVarField(sessionID, f, recordBuffer);
        break;
      case kSizeMismatchStep:
        RaiseVDBError(10520, kMsgInvalidFieldDataSize,
                      {f.GetName(), int32_t{f.GetBaseFieldType()}, int32_t{f.GetAdvancedFieldType()}, f.GetMemoryDataSize(),
                       f.GetDiskDataSize()});
      default:
        CopyFieldBytes(recordBuffer + step.MemoryOffset, FDiskRecordBuffer.data() + step.DiskOffset, step.Size);
    }
  }
}

// ---- Loading ----

void TVDBDiskRecordManager::LoadDiskRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* buffer) {
  // Copies S bytes into buffer, which must have room for them. A small row is one copy out of its
  // slot; a large row is put together from the pages of its chain.
  const int32_t d = FPageDataSize;
  const int32_t s = FDiskRecordBufferSize;
  CheckFilePageNo(recordID.PageNo, 10248);
  if (!FLargeRows) {
    const int32_t slot = recordID.PageItemNo;
    const int64_t offset = FBitmapSize + int64_t{slot} * s;
    // A slot at or past R has no bit and no room in the page.
    if (slot >= FRecordsPerPage || offset + s > d)
      RaiseVDBError(10526, kMsgRecordFromDisk, {TableName(), offset, s, recordID.PageNo, -1});
    const uint8_t* pd = KeptRowPage(sessionID, recordID.PageNo, false)->GetPageData();
    // Tested only after the slot has passed the check against R, so the bit read lies inside the
    // bitmap.
    if (SlotFree(pd, slot))
      RaiseVDBError(10525, kMsgRecordDeleted, {TableName(), recordID.PageNo, int32_t{recordID.PageItemNo}});
    std::memcpy(buffer, pd + offset, static_cast<size_t>(s));
    return;
  }
  int32_t pageNo = recordID.PageNo;
  int32_t got = 0;
  for (;;) {
    // The holder puts the page back at the end of each round, also when a check below raises an
    // error.
    TVDBTablePageHolder page(LTableData, GetRowPage(sessionID, pageNo, false));
    const int32_t next = GetPageNextPageNo(page.Get());
    // The last page gives the rest; a chain that ends early or goes on past S is damaged.
    const int32_t take = next == -1 ? s - got : d;
    // With D = 100 and S = 250 the pages give 100, 100 and 50 bytes. If the second page were the
    // last, take would be 150, more than a page holds; if the third had a successor, 200 + 100
    // would pass S. As got grows by D with each link followed, a chain that loops back also ends
    // here.
    if (take > d || got + take > s) RaiseVDBError(10524, kMsgRecordFromDisk, {TableName(), got, s, pageNo, next});
    std::memcpy(buffer + got, page->GetPageData(), static_cast<size_t>(take));
    got += take;
    if (next == -1) return;
    CheckFilePageNo(next, 10247);
    pageNo = next;
  }
}

// ---- Adding ----

bool TVDBDiskRecordManager::AddRecord(void* recordBuffer, TVDBRecordID& recordID, int32_t sessionID) {
  // Held for the whole operation: between packing and copying into the page, no other session may
  // overwrite the disk record buffer or switch the kept row page.
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  if (FLargeRows)
    AddLargeRecord(sessionID, recordID, static_cast<uint8_t*>(recordBuffer));
  else
    AddSmallRecord(sessionID, recordID, static_cast<uint8_t*>(recordBuffer));
  return true;
}

// Packs first, so that data items are stored before a row page is chosen, then takes a page with
// room or a new one, claims its lowest free slot and raises the page's entry in the map. The
// record id is set last, so it stays unchanged if an earlier step fails.
void TVDBDiskRecordManager::AddSmallRecord(int32_t sessionID, TVDBRecordID& recordID, uint8_t* recordBuffer) {
  PackRecord(sessionID, recordBuffer);
  const int32_t r = FRecordsPerPage;
  const int32_t s = FDiskRecordBufferSize;
  uint16_t count = 0;
  const int32_t found =
      FTablePageMapsManager->FindPageForAddingNewData(sessionID, tptRowStart, static_cast<uint16_t>(r), count);
  TVDBPage* page;
  if (found >= 0) {
    page = KeptRowPage(sessionID, found, true);
  } else {
    // A page just added has no count yet; this value sends it through the formatting below.
    count = PFSEntryNotUsed;
    page = FKeptRowPage.Adopt(LTableData, FTablePageMapsManager->AddPageForNewData(sessionID, tptRowStart), sessionID,
                              dbstRow, State());
  }
  if (!page->GetUpdated()) RaiseVDBError(11880, kMsgPageNotUpdated, {page->GetPageNo()});
  uint8_t* pd = page->GetPageData();
  // A page found by the map whose entry is PFSEntryNotUsed is formatted as well, since it has no
  // valid bitmap.
  const bool isNew = count == PFSEntryNotUsed;
  if (isNew) {
    // All bits set marks the slots free, including the unused bits past R - 1 in the last byte.
    std::memset(pd, 255, static_cast<size_t>(FBitmapSize));
    SetTablePageHeader(page, LTableData->GetTableID(), PageTypeIDTableRows, -1);
  }
  const int32_t slot = FirstSlotFrom(pd, 0, r, true);
  if (slot < 0) RaiseVDBError(10527, kMsgErrorAddingRecord, {TableName(), page->GetPageNo()});
  // The bitmap has just shown a free slot, so an entry of R or more means that map and page
  // disagree.
  if (!isNew && count >= r) RaiseVDBError(10529, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, r});
  count = isNew ? 1 : static_cast<uint16_t>(count + 1);
  const int32_t offset = FBitmapSize + slot * s;
  if (offset + s > FPageDataSize) RaiseVDBError(10528, kMsgRecordFromDisk, {TableName(), offset, s, page->GetPageNo(), -1});
  // Clearing the bit claims the slot. With S = 10 and a 2-byte bitmap, slot 8 is bit 0 of byte 1
  // and its record starts at 2 + 80 = 82.
  pd[slot >> 3] = static_cast<uint8_t>(pd[slot >> 3] & ~(1 << (slot & 7)));
  std::memcpy(pd + offset, FDiskRecordBuffer.data(), static_cast<size_t>(s));
  FTablePageMapsManager->SetPageRecordCount(sessionID, page->GetPageNo(), tptRowStart, count);
  recordID.PageNo = page->GetPageNo();
  recordID.PageItemNo = static_cast<uint16_t>(slot);
}

void TVDBDiskRecordManager::AddLargeRecord(int32_t sessionID, TVDBRecordID& recordID, uint8_t* recordBuffer) {
  PackRecord(sessionID, recordBuffer);
  const int32_t d = FPageDataSize;
  const int32_t s = FDiskRecordBufferSize;
  // Rounded up: S = 250 and D = 100 give (250 + 99) / 100 = 3 pages.
  const int32_t pages = (s + d - 1) / d;
  TVDBTablePageHolder page(LTableData, FTablePageMapsManager->AddPage(sessionID, tptRowStart));
  recordID.PageNo = page->GetPageNo();
  recordID.PageItemNo = 0;
  int32_t done = 0;
  for (int32_t j = 1; j <= pages; ++j) {
    if (!page->GetUpdated()) RaiseVDBError(11879, kMsgPageNotUpdated, {page->GetPageNo()});
    const int32_t take = std::min(d, s - done);
    std::memcpy(page->GetPageData(), FDiskRecordBuffer.data() + done, static_cast<size_t>(take));
    done += take;
    SetTablePageHeader(page.Get(), LTableData->GetTableID(), PageTypeIDTableRows, -1);
    // Only the first page counts as a record start, with entry 1; the pages after it carry 0, so a
    // scan over row starts meets the record once.
    FTablePageMapsManager->SetPageRecordCount(sessionID, page->GetPageNo(), j == 1 ? tptRowStart : tptRowContinue,
                                              j == 1 ? 1 : 0);
    if (j < pages) {
      TVDBPage* next = FTablePageMapsManager->AddPage(sessionID, tptRowContinue);
      // The link goes in after this page's header has been written and while the page is still
      // held; Reset then moves the holder on to the next page.
      SetPageNextPageNo(page.Get(), next->GetPageNo());
      page.Reset(next);
    }
  }
}

// ---- Updating ----

void TVDBDiskRecordManager::DeleteRecordItems(int32_t sessionID, const TVDBRecordID& recordID, const uint8_t* newRecord) {
  // Has to run before the row is packed again or removed, because the stored row is the only
  // source of the old item ids used here. A table without string or BLOB fields has nothing to
  // delete and the row is not read.
  TVDBFieldDefs& defs = FieldDefs();
  if (!defs.GetVarcharOrBLOBFieldsExists()) return;
  LoadDiskRecord(sessionID, recordID, FDiskRecordBuffer.data());
  // The ids are taken first: deleting an item does not touch the disk record buffer, but keep them
  // apart from it all the same.
  FStoredRecord = FDiskRecordBuffer;
  const std::vector<uint8_t>& stored = FStoredRecord;
  for (int32_t i = 0, n = defs.GetCount(); i < n; ++i) {
    const TVDBFieldDef& f = *defs.GetDef(i);
    // Strings that are not NULL are deleted even when unchanged, because packing the new record
    // stores them again.
    if (!IsVarField(f) || IsNull(stored.data(), i)) continue;
    // A BLOB is kept unless the new record changes it or makes it NULL (the old item would be lost).
    if (newRecord != nullptr && IsBLOBField(f) && !IsNull(newRecord, i) && !TVDBTableData::IsBLOBModified(newRecord, f))
      continue;
    // An item id is 6 bytes, little-endian: 4 bytes of page number, then 2 bytes of item number.
    const uint8_t* at = stored.data() + f.GetDiskOffset();
    DeleteDataItem(sessionID, TVDBRecordID{static_cast<int32_t>(platform::GetLE32(at)), platform::GetLE16(at + 4)},
                   !IsBLOBField(f), f.GetName());
  }
}

// The old items go first, then the new record is packed and written over the old one in place, so
// the record id stays the same.
bool TVDBDiskRecordManager::UpdateRecord(void* recordBuffer, const TVDBRecordID& recordID, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  auto* record = static_cast<uint8_t*>(recordBuffer);
  DeleteRecordItems(sessionID, recordID, record);
  if (FLargeRows)
    UpdateLargeRecord(sessionID, recordID, record);
  else
    UpdateSmallRecord(sessionID, recordID, record);
  return true;
}

void TVDBDiskRecordManager::UpdateSmallRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* recordBuffer) {
  const int32_t s = FDiskRecordBufferSize;
  const int32_t slot = recordID.PageItemNo;
  const int64_t offset = FBitmapSize + int64_t{slot} * s;
  // The page number and slot are checked before PackRecord, so that a bad record id fails before
  // new data items are stored. The map entry needs no change, as the number of used slots stays
  // the same.
  CheckFilePageNo(recordID.PageNo, 10248);
  if (slot >= FRecordsPerPage || offset + s > FPageDataSize)
    RaiseVDBError(10547, kMsgRecordFromDisk, {TableName(), offset, s, recordID.PageNo, -1});
  PackRecord(sessionID, recordBuffer);
  std::memcpy(KeptRowPage(sessionID, recordID.PageNo, true)->GetPageData() + offset, FDiskRecordBuffer.data(),
              static_cast<size_t>(s));
}

// Overwrites the chain page by page. S is fixed for the table, so the new record needs exactly as
// many pages as the old one and none is added or removed.
void TVDBDiskRecordManager::UpdateLargeRecord(int32_t sessionID, const TVDBRecordID& recordID, uint8_t* recordBuffer) {
  PackRecord(sessionID, recordBuffer);
  const int32_t d = FPageDataSize;
  const int32_t s = FDiskRecordBufferSize;
  int32_t pageNo = recordID.PageNo;
  int32_t done = 0;
  while (done < s) {
    // The code tells where a bad number came from: 10248 for the record id itself, 10247 for a
    // link inside the chain.
    CheckFilePageNo(pageNo, done == 0 ? 10248 : 10247);
    TVDBTablePageHolder page(LTableData, GetRowPage(sessionID, pageNo, true));
    const int32_t take = std::min(d, s - done);
    std::memcpy(page->GetPageData(), FDiskRecordBuffer.data() + done, static_cast<size_t>(take));
    done += take;
    const int32_t next = GetPageNextPageNo(page.Get());
    if (done < s && next == -1) RaiseVDBError(10524, kMsgRecordFromDisk, {TableName(), done, s, pageNo, next});
    pageNo = next;
  }
}

// ---- Deleting ----

bool TVDBDiskRecordManager::DeleteRecord(TVDBRecordID& recordID, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  // Items first: once the row is gone, its item ids can no longer be read.
  DeleteRecordItems(sessionID, recordID, nullptr);
  if (FLargeRows)
    DeleteLargeRecord(sessionID, recordID);
  else
    DeleteSmallRecord(sessionID, recordID);
  return true;
}

// Frees the slot and lowers the page's entry, or removes the whole page when this was its last
// record. The record's bytes stay in the page; only the bit tells that they are no longer a
// record.
void TVDBDiskRecordManager::DeleteSmallRecord(int32_t sessionID, const TVDBRecordID& recordID) {
  const int32_t r = FRecordsPerPage;
  CheckFilePageNo(recordID.PageNo, 10248);
  const uint16_t count = FTablePageMapsManager->GetPageRecordCount(sessionID, recordID.PageNo);
  if (count == 0) RaiseVDBError(10539, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, r});
  if (count >= PFSEntryNotUsed) RaiseVDBError(10540, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, r});
  const int32_t slot = recordID.PageItemNo;
  if (slot >= r)
    RaiseVDBError(10526, kMsgRecordFromDisk,
                  {TableName(), FBitmapSize + int64_t{slot} * FDiskRecordBufferSize, FDiskRecordBufferSize, recordID.PageNo, -1});
  uint8_t* pd = KeptRowPage(sessionID, recordID.PageNo, true)->GetPageData();
  // Deleting a free slot again would miscount the page.
  if (SlotFree(pd, slot)) RaiseVDBError(10525, kMsgRecordDeleted, {TableName(), recordID.PageNo, slot});
  // For the last record the page leaves the map, and the kept pages are put back before the table
  // removes it, since a page still held must not be removed. The pointer pd is not used after
  // that.
  if (count == 1) {
    FTablePageMapsManager->RemovePage(sessionID, recordID.PageNo, tptRowStart);
    ReleaseKeptPages();
    LTableData->RemovePage(sessionID, recordID.PageNo, dbstRow, State());
    return;
  }
  pd[slot >> 3] = static_cast<uint8_t>(pd[slot >> 3] | (1 << (slot & 7)));
  FTablePageMapsManager->SetPageRecordCount(sessionID, recordID.PageNo, tptRowStart, static_cast<uint16_t>(count - 1));
}

void TVDBDiskRecordManager::DeleteLargeRecord(int32_t sessionID, const TVDBRecordID& recordID) {
  const int32_t d = FPageDataSize;
  const int32_t s = FDiskRecordBufferSize;
  CheckFilePageNo(recordID.PageNo, 10248);
  const uint16_t count = FTablePageMapsManager->GetPageRecordCount(sessionID, recordID.PageNo);
  if (count != 1) RaiseVDBError(10541, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, 1});
  // The chain's pages are removed below, so no kept page may still be held.
  ReleaseKeptPages();
  int32_t pageNo = recordID.PageNo;
  int32_t passed = 0;
  bool first = true;
  for (;;) {
    // Stops a chain longer than the record before a foreign page is removed. With S = 250 and D =
    // 100, passed is 0, 100 and 200 for the three pages; a fourth would start at 300 and raises
    // the error.
    if (passed >= s)
      RaiseVDBError(10542, kMsgCannotRemovePage, {TableName(), recordID.PageNo, pageNo, passed, s});
    TVDBPage* p = nullptr;
    try {
      CheckFilePageNo(pageNo, 10247);
      p = GetRowPage(sessionID, pageNo, true);
    } catch (const EVDBException&) {
      // Raised again with the record's first page and the bytes passed, so the message shows where
      // in the chain the removal stopped.
      RaiseVDBError(10543, kMsgCannotRemovePage, {TableName(), recordID.PageNo, pageNo, passed, s});
    }
    TVDBTablePageHolder page(LTableData, p);
    FTablePageMapsManager->RemovePage(sessionID, pageNo, first ? tptRowStart : tptRowContinue);
    // The link is read while the page is still held; after RemovePage it could not be followed any
    // more.
    const int32_t next = GetPageNextPageNo(page.Get());
    page.Release();
    LTableData->RemovePage(sessionID, pageNo, dbstRow, State());
    passed += d;
    first = false;
    if (next == -1) return;
    pageNo = next;
  }
}

// ---- Existence ----

bool TVDBDiskRecordManager::IsRecordExists(TVDBRecordID& recordID, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  // Answers from the map first and reads a row page only for small rows. A record id that is out
  // of range gives false, not an error.
  if (FTablePageMapsManager->GetRecordCount() <= 0) return false;
  if (recordID.PageNo < 0 || recordID.PageNo >= FTablePageMapsManager->GetPageCount()) return false;
  return FLargeRows ? IsLargeRecordExists(sessionID, recordID) : IsSmallRecordExists(sessionID, recordID);
}

bool TVDBDiskRecordManager::IsLargeRecordExists(int32_t sessionID, const TVDBRecordID& recordID) {
  TVDBTablePageType t;
  uint16_t count;
  FTablePageMapsManager->GetPageTypeAndRecordCount(sessionID, recordID.PageNo, t, count);
  return t == tptRowStart && count == 1;
}

bool TVDBDiskRecordManager::IsSmallRecordExists(int32_t sessionID, const TVDBRecordID& recordID) {
  TVDBTablePageType t;
  uint16_t count;
  FTablePageMapsManager->GetPageTypeAndRecordCount(sessionID, recordID.PageNo, t, count);
  if (t != tptRowStart || count < 1 || count >= PFSEntryNotUsed) return false;
  // The slot is checked against R before its bit is read.
  if (recordID.PageItemNo >= FRecordsPerPage) return false;
  return !SlotFree(KeptRowPage(sessionID, recordID.PageNo, false)->GetPageData(), recordID.PageItemNo);
}

// ---- Stepping ----

uint16_t TVDBDiskRecordManager::GetFirstUsedSlot(const uint8_t* pageData) const {
  // The four slot functions turn the -1 of the bitmap searches into kNoSlot, because a slot
  // travels as an unsigned 16-bit number.
  const int32_t j = FirstSlotFrom(pageData, 0, FRecordsPerPage, false);
  return j < 0 ? kNoSlot : static_cast<uint16_t>(j);
}
uint16_t TVDBDiskRecordManager::GetLastUsedSlot(const uint8_t* pageData) const {
  const int32_t j = LastUsedSlotFrom(pageData, FRecordsPerPage - 1);
  return j < 0 ? kNoSlot : static_cast<uint16_t>(j);
}
uint16_t TVDBDiskRecordManager::GetNextUsedSlot(const uint8_t* pageData, uint16_t slot) const {
  // Added as a 32-bit number, so a slot of 65535 becomes 65536 and finds nothing instead of
  // wrapping to 0.
  const int32_t j = FirstSlotFrom(pageData, slot + 1, FRecordsPerPage, false);
  return j < 0 ? kNoSlot : static_cast<uint16_t>(j);
}
uint16_t TVDBDiskRecordManager::GetPriorUsedSlot(const uint8_t* pageData, uint16_t slot) const {
  // A slot past the end is cut to R, so the search never reads beyond the bitmap; slot 0 gives -1
  // and finds nothing.
  const int32_t j = LastUsedSlotFrom(pageData, std::min<int32_t>(slot, FRecordsPerPage) - 1);
  return j < 0 ? kNoSlot : static_cast<uint16_t>(j);
}

// Called whenever a scan enters a new page. For small rows the entry is at least 1 and equals the
// number of used slots, so the search at the end always finds one.
uint16_t TVDBDiskRecordManager::RowStartSlot(int32_t sessionID, int32_t pageNo, bool last) {
  CheckFilePageNo(pageNo, 10248);
  const int32_t r = FRecordsPerPage;
  const uint16_t count = FTablePageMapsManager->GetPageRecordCount(sessionID, pageNo);
  if (FLargeRows) {
    if (count != 1) RaiseVDBError(10541, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, 1});
    TVDBTablePageHolder page(LTableData, GetRowPage(sessionID, pageNo, false));
    if (GetPageTypeID(page.Get()) != PageTypeIDTableRows)
      RaiseVDBError(10541, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, 1});
    return 0;
  }
  if (count < 1 || count > r) RaiseVDBError(10540, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, r});
  TVDBPage* page = KeptRowPage(sessionID, pageNo, false);
  // Another page's bytes read as a bitmap, or a count the bitmap does not bear out, would make the
  // two scan directions name different records.
  if (page->GetPageBuffer() == nullptr || GetPageTypeID(page) != PageTypeIDTableRows ||
      UsedSlotCount(page->GetPageData(), r) != count)
    RaiseVDBError(10540, kMsgInvalidPageRecordCount, {TableName(), int32_t{count}, r});
  return last ? GetLastUsedSlot(page->GetPageData()) : GetFirstUsedSlot(page->GetPageData());
}

// Steps from the position before the first record: going back from there is BOF, and there is no
// current record to read. An empty table gives EOF.
TVDBGetRecordResult TVDBDiskRecordManager::GetFirstRecordID(int32_t sessionID, TVDBGetRecordMode mode,
                                                            TVDBRecordID& recordID) {
  if (mode == grmCurrent) return grrError;
  if (mode == grmPrior) return grrBOF;
  const int32_t pageNo = FTablePageMapsManager->GetFirstRowBeginPageNo(sessionID);
  if (pageNo < 0) return grrEOF;
  const uint16_t slot = RowStartSlot(sessionID, pageNo, false);
  recordID = {pageNo, slot};
  return grrOK;
}

// The mirror image of GetFirstRecordID, from the position after the last record: going on is EOF,
// and an empty table gives BOF.
TVDBGetRecordResult TVDBDiskRecordManager::GetLastRecordID(int32_t sessionID, TVDBGetRecordMode mode,
                                                           TVDBRecordID& recordID) {
  if (mode == grmCurrent) return grrError;
  if (mode == grmNext) return grrEOF;
  const int32_t pageNo = FTablePageMapsManager->GetLastRowBeginPageNo(sessionID);
  if (pageNo < 0) return grrBOF;
  const uint16_t slot = RowStartSlot(sessionID, pageNo, true);
  recordID = {pageNo, slot};
  return grrOK;
}

// Looks for another used slot in the same page first and asks the map for the neighbouring row
// page only when there is none. For grmCurrent the id is returned as it is; loading the record
// then checks it.
TVDBGetRecordResult TVDBDiskRecordManager::GetNextOrPriorRecordID(int32_t sessionID, TVDBGetRecordMode mode,
                                                                  TVDBRecordID& recordID) {
  if (mode == grmCurrent) return grrOK;
  const bool forward = mode == grmNext;
  if (!FLargeRows && recordID.PageNo >= 0 && recordID.PageNo < FTablePageMapsManager->GetPageCount()) {
    uint16_t slot = kNoSlot;
    try {
      TVDBPage* page = KeptRowPage(sessionID, recordID.PageNo, false);
      // Only a row page of this table has slots to step through.
      if (page->GetPageBuffer() != nullptr && GetPageTypeID(page) == PageTypeIDTableRows)
        slot = forward ? GetNextUsedSlot(page->GetPageData(), recordID.PageItemNo)
                       : GetPriorUsedSlot(page->GetPageData(), recordID.PageItemNo);
    } catch (const EVDBException&) {
      // If the current page cannot be read, the scan goes on from its page number through the map
      // instead of failing.
      slot = kNoSlot;
    }
    if (slot != kNoSlot) {
      recordID.PageItemNo = slot;
      return grrOK;
    }
  }
  const int32_t pageNo = forward ? FTablePageMapsManager->GetNextRowBeginPageNo(sessionID, recordID.PageNo)
                                 : FTablePageMapsManager->GetPriorRowBeginPageNo(sessionID, recordID.PageNo);
  if (pageNo < 0) return forward ? grrEOF : grrBOF;
  // Going forward enters a page at its first used slot, going back at its last, so both directions
  // visit the records in the same order.
  const uint16_t slot = RowStartSlot(sessionID, pageNo, !forward);
  recordID = {pageNo, slot};
  return grrOK;
}

// Moves to the wanted record and loads it. A position flag is cleared only when a record was
// found, so a failed step leaves the scan before the first or after the last record. Errors while
// stepping keep their own codes; those while loading are raised as 10518, by which time RecordID
// already names the new record.
void TVDBDiskRecordManager::GetRecordBuffer(TVDBNavigationInfo& navigationInfo) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const int32_t sessionID = navigationInfo.SessionID;
  TVDBGetRecordResult result;
  if (navigationInfo.FirstPosition) {
    result = GetFirstRecordID(sessionID, navigationInfo.GetRecordMode, navigationInfo.RecordID);
    if (result == grrOK) navigationInfo.FirstPosition = false;
  } else if (navigationInfo.LastPosition) {
    result = GetLastRecordID(sessionID, navigationInfo.GetRecordMode, navigationInfo.RecordID);
    if (result == grrOK) navigationInfo.LastPosition = false;
  } else {
    result = GetNextOrPriorRecordID(sessionID, navigationInfo.GetRecordMode, navigationInfo.RecordID);
  }
  navigationInfo.GetRecordResult = result;
  if (result != grrOK) return;
  try {
    auto* out = static_cast<uint8_t*>(navigationInfo.RecordBuffer);
    if (FieldDefs().GetVarcharOrBLOBFieldsExists()) {
      LoadDiskRecord(sessionID, navigationInfo.RecordID, FDiskRecordBuffer.data());
      UnpackRecord(sessionID, out);
    } else {
      // Without string and BLOB fields the disk form goes straight into the caller's buffer and
      // UnpackRecord is skipped, which relies on both forms having the same layout.
      LoadDiskRecord(sessionID, navigationInfo.RecordID, out);
    }
  } catch (const EVDBException&) {
    RaiseVDBError(10518, kMsgErrorLoadingRecord,
                  {TableName(), sessionID, navigationInfo.RecordID.PageNo, int32_t{navigationInfo.RecordID.PageItemNo}});
  }
}

// ---- Counts and record numbers ----

int64_t TVDBDiskRecordManager::GetRecordCount() {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  return FTablePageMapsManager->GetRecordCount();
}

void TVDBDiskRecordManager::Empty(int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  // Before the map is emptied, as the kept pages and what was remembered about them belong to the
  // old content.
  ReleaseKeptPages();
  FTablePageMapsManager->Empty(sessionID);
}

// Uses the map alone and reads no row page, so it does not count the used slots up to the record
// as GetRecNoByRecordID does. A map answer of -1 becomes 0.
int64_t TVDBDiskRecordManager::GetApproximateRecNo(const TVDBRecordID& recordID, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  return FTablePageMapsManager->GetRecNoByRecordID(sessionID, recordID) + 1;
}

// The map gives the base for the page, and the used slots up to the record are added. With a base
// of 20 and slots 0, 2 and 3 used, slot 2 is the second used slot, so its number is 22. A negative
// base is handed back as it is.
int64_t TVDBDiskRecordManager::GetRecNoByRecordID(const TVDBRecordID& recordID, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const int64_t base = FTablePageMapsManager->GetRecNoByRecordID(sessionID, recordID);
  if (base < 0) return base;
  if (FLargeRows) return base + 1;
  const uint8_t* pd = KeptRowPage(sessionID, recordID.PageNo, false)->GetPageData();
  int64_t count = 0;
  for (int32_t j = 0; j < FRecordsPerPage; ++j) {
    if (SlotFree(pd, j)) continue;
    ++count;
    // The comparison is >= because free slots are skipped: a record id naming a free slot gets the
    // number of the next used one.
    if (j >= recordID.PageItemNo) break;
  }
  return base + count;
}

// The reverse of GetRecNoByRecordID. The map counts from 0, hence recNo - 1, and a negative page
// number in the answer means there is no such record.
TVDBRecordID TVDBDiskRecordManager::GetRecordIDByRecNo(int64_t recNo, int32_t sessionID) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  TVDBRecordID id = FTablePageMapsManager->GetRecordIDByRecNo(sessionID, recNo - 1);
  if (id.PageNo < 0) return id;
  if (FLargeRows) {
    id.PageItemNo = 0;
    return id;
  }
  const uint8_t* pd = KeptRowPage(sessionID, id.PageNo, false)->GetPageData();
  // For small rows the map's item number is a position among the used slots, not a slot. With
  // slots 0, 2 and 3 used, position 1 passes slot 0 and ends at slot 2.
  int32_t position = id.PageItemNo;
  for (int32_t j = 0; j < FRecordsPerPage; ++j) {
    if (SlotFree(pd, j)) continue;
    if (position-- == 0) {
      id.PageItemNo = static_cast<uint16_t>(j);
      return id;
    }
  }
  // The page has fewer used slots than the map's position needs, so the record counts as not
  // found.
  id.PageNo = -1;
  return id;
}

void TVDBDiskRecordManager::LoadTablePFSMapFromStream(TStream& stream) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  // Kept pages were got under the map about to be replaced, so they are put back first.
  ReleaseKeptPages();
  FTablePageMapsManager->LoadFileFromStream(stream);
}

// Only reads the map, so the kept pages can stay; the lock keeps other operations of this manager
// from changing the map while it is written.
void TVDBDiskRecordManager::SaveTablePFSMapToStream(TStream& stream) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  FTablePageMapsManager->SaveFileToStream(stream);
}

}  // namespace vdb
