#include "dbengine/storage/records/VDBDataItems.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "dbengine/storage/pages/VDBPage.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "dbengine/storage/records/VDBDiskRecordManager.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidItemCount = 64191;
constexpr int32_t kMsgInvalidDataSize = 64209;
constexpr int32_t kMsgInvalidPageType = 64210;
constexpr int32_t kMsgErrorLoadingRecord = 64218;
constexpr int32_t kMsgCannotDeleteBlobItem = 64239;

bool IsStringField(const TVDBFieldDef& f) {
  return f.GetBaseFieldType() == bftVarchar || f.GetBaseFieldType() == bftWideVarchar;
}
}  // namespace


void ReadDataItemsMap(int32_t errorCode, const uint8_t* pageData, int32_t pageDataSize, TVDBDataItemsMap& items,
                      uint16_t& itemCount) {
  itemCount = platform::GetLE16(pageData + pageDataSize - 2);
  const int64_t directory = 2 + int64_t{4} * itemCount;
  if (itemCount == 0 || directory > pageDataSize) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{itemCount}});
  items.resize(itemCount);
  int64_t sum = 0;
  const uint8_t* entry = pageData + pageDataSize - directory;
  for (uint16_t j = 0; j < itemCount; ++j, entry += 4) {
    items[j].ItemID = platform::GetLE16(entry);
    items[j].DataSize = platform::GetLE16(entry + 2);
    if (items[j].DataSize < DataItemHeaderSize) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{itemCount}});
    sum += items[j].DataSize;
  }
  if (sum + directory > pageDataSize) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{itemCount}});
}

void WriteDataItemsMap(uint8_t* pageData, int32_t pageDataSize, const TVDBDataItemsMap& items, uint16_t itemCount) {
  uint8_t* entry = pageData + pageDataSize - 2 - 4 * itemCount;
  for (uint16_t j = 0; j < itemCount; ++j, entry += 4) {
    platform::PutLE16(entry, items[j].ItemID);
    platform::PutLE16(entry + 2, items[j].DataSize);
  }
  platform::PutLE16(pageData + pageDataSize - 2, itemCount);
}

int32_t SmallDataPageFreeRoom(int32_t pageDataSize, const TVDBDataItemsMap& items) {
  int32_t used = 2 + 4 * static_cast<int32_t>(items.size());
  for (const auto& item : items) used += item.DataSize;
  return pageDataSize - used;
}

// ---- The record manager's item operations ----

uint16_t TVDBDiskRecordManager::LowestFreeItemID(const uint8_t* entries, uint16_t count) {
  // count entries leave one of 0..count free: larger ids need no bit.
  FUsedItemIDs.assign(static_cast<size_t>(count / 64 + 1), 0);
  for (uint16_t j = 0; j < count; ++j) {
    const uint16_t used = platform::GetLE16(entries + 4 * j);
    if (used <= count) FUsedItemIDs[used / 64] |= uint64_t{1} << (used % 64);
  }
  for (size_t w = 0; w < FUsedItemIDs.size(); ++w)
    if (~FUsedItemIDs[w] != 0) return static_cast<uint16_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(~FUsedItemIDs[w])));
  return count;
}

void TVDBDiskRecordManager::WriteSmallItem(int32_t sessionID, TVDBPage* page, bool newPage, uint16_t freeRoom,
                                           const TVDBDataItemHeader& header, const uint8_t* data,
                                           TVDBRecordID& recordID, TVDBTablePageType t) {
  const int32_t d = FPageDataSize;
  const int32_t s = static_cast<int32_t>(header.DataSize) + DataItemHeaderSize;
  uint8_t* pd = page->GetPageData();
  uint16_t count = 0;
  int32_t offset = 0;
  int32_t room;
  uint16_t id = 0;
  // The page changes: what was derived from its directory goes.
  ForgetDirectories();
  const bool kept = FKeptDataPage.Holds(page);
  if (newPage) {
    SetTablePageHeader(page, LTableData->GetTableID(), PageTypeIDTableDataSmall, -1);
    room = d - 2 - 4 - s;
  } else if (kept && FWritePage == page && FWriteResetVersion == LTableData->GetCache()->GetResetVersion() &&
             platform::GetLE16(pd + d - 2) == FWriteCount) {
    // The page object this manager last wrote, got again for each operation's savepoint: only a
    // savepoint rolled back, the changes applied or cancelled (each a new reset version) or a delete
    // (which forgets the write) change its bytes otherwise. Its directory was checked then.
    count = FWriteCount;
    offset = FWriteUsed;
    const int64_t directory = 2 + int64_t{4} * count;
    if (d - directory - offset < s + 4) RaiseVDBError(10535, kMsgInvalidItemCount, {int32_t{count}});
    // Deleted items may have left gaps: then the directory tells the lowest id not in use.
    id = FWriteDense ? count : LowestFreeItemID(pd + d - directory, count);
    room = freeRoom - (s + 4);
  } else {
    // The checks of ReadDataItemsMap and the bytes in use (the new item goes after them).
    count = platform::GetLE16(pd + d - 2);
    const int64_t directory = 2 + int64_t{4} * count;
    if (count == 0 || directory > d) RaiseVDBError(10535, kMsgInvalidItemCount, {int32_t{count}});
    const uint8_t* entries = pd + d - directory;
    for (uint16_t j = 0; j < count; ++j) {
      const uint16_t size = platform::GetLE16(entries + 4 * j + 2);
      if (size < DataItemHeaderSize) RaiseVDBError(10535, kMsgInvalidItemCount, {int32_t{count}});
      offset += size;
    }
    // The page must still have the room the map promised.
    if (offset + directory > d || d - directory - offset < s + 4)
      RaiseVDBError(10535, kMsgInvalidItemCount, {int32_t{count}});
    id = LowestFreeItemID(entries, count);
    room = freeRoom - (s + 4);
  }
  // The lowest free id is count exactly when the ids in use are 0..count-1.
  const bool dense = id == count;
  header.Encode(pd + offset);
  if (header.DataSize > 0) std::memcpy(pd + offset + DataItemHeaderSize, data, static_cast<size_t>(header.DataSize));
  // The directory grows downwards by one entry; the new entry is the last, just below the count.
  uint8_t* entries = pd + d - 2 - 4 * count;
  if (count > 0) std::memmove(entries - 4, entries, static_cast<size_t>(4 * count));
  platform::PutLE16(pd + d - 6, id);
  platform::PutLE16(pd + d - 4, static_cast<uint16_t>(s));
  platform::PutLE16(pd + d - 2, static_cast<uint16_t>(count + 1));
  recordID.PageItemNo = id;
  FWritePage = kept ? page : nullptr;
  FWriteResetVersion = LTableData->GetCache()->GetResetVersion();
  FWriteCount = static_cast<uint16_t>(count + 1);
  FWriteUsed = offset + s;
  FWriteDense = dense;
  FTablePageMapsManager->SetPageRecordCount(sessionID, page->GetPageNo(), t, static_cast<uint16_t>(room));
}

void TVDBDiskRecordManager::WriteDataItem(int32_t sessionID, const TVDBDataItemHeader& header, TVDBRecordID& recordID,
                                          bool isVarchar, const uint8_t* data) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const TVDBTablePageType t = isVarchar ? tptVarchar : tptBLOB;
  const int32_t d = FPageDataSize;
  if (header.DataSize < 0 || header.DataSize > INT32_MAX - DataItemHeaderSize)
    RaiseVDBError(10538, kMsgInvalidDataSize, {header.DataSize, header.DataSize, TableName(), -1});
  const int64_t s = header.DataSize + DataItemHeaderSize;
  if (s < d - 6) {
    uint16_t freeRoom = 0;
    const int32_t found =
        FTablePageMapsManager->FindPageForAddingNewData(sessionID, t, static_cast<uint16_t>(s + 4), freeRoom);
    TVDBPage* page;
    if (found >= 0) {
      page = FKeptDataPage.Get(LTableData, sessionID, found, StateTypeOfTablePage(t), State(), true);
    } else {
      freeRoom = PFSEntryNotUsed;
      page = FTablePageMapsManager->AddPageForNewData(sessionID, t);
      if (page == nullptr) RaiseVDBError(11878, kMsgNilPointer);
      FKeptDataPage.Adopt(LTableData, page, sessionID, StateTypeOfTablePage(t), State());
    }
    if (page == nullptr) RaiseVDBError(11878, kMsgNilPointer);
    recordID.PageNo = page->GetPageNo();
    WriteSmallItem(sessionID, page, freeRoom == PFSEntryNotUsed, freeRoom, header, data, recordID, t);
    return;
  }
  TVDBTablePageHolder page(LTableData, FTablePageMapsManager->AddPage(sessionID, t));
  if (page.Get() == nullptr) RaiseVDBError(11878, kMsgNilPointer);
  recordID.PageNo = page->GetPageNo();
  recordID.PageItemNo = 0;
  const int64_t pages = (s + d - 1) / d;
  int64_t left = header.DataSize;
  const uint8_t* src = data;
  for (int64_t j = 1; j <= pages; ++j) {
    uint8_t* pd = page->GetPageData();
    SetTablePageHeader(page.Get(), LTableData->GetTableID(), PageTypeIDTableDataLarge, -1);
    int64_t take;
    if (j == 1) {
      header.Encode(pd);
      take = std::min<int64_t>(d - DataItemHeaderSize, left);
      if (take > 0) std::memcpy(pd + DataItemHeaderSize, src, static_cast<size_t>(take));
    } else {
      take = std::min<int64_t>(d, left);
      if (take > 0) std::memcpy(pd, src, static_cast<size_t>(take));
    }
    src += take;
    left -= take;
    FTablePageMapsManager->SetPageRecordCount(sessionID, page->GetPageNo(), t, 0);
    if (j < pages) {
      TVDBTablePageHolder next(LTableData, FTablePageMapsManager->AddPage(sessionID, t));
      SetPageNextPageNo(page.Get(), next->GetPageNo());
      page.Reset(next.Detach());
    }
  }
}

bool TVDBDiskRecordManager::FindSmallItemInDirectory(int32_t errorCode, const uint8_t* pageData, TKeptDataPage& kept,
                                                     uint16_t itemID, int32_t& offset, int32_t& size) {
  const int32_t d = FPageDataSize;
  const uint16_t count = platform::GetLE16(pageData + d - 2);
  const int64_t directory = 2 + int64_t{4} * count;
  const uint64_t serial = kept.Page.GetSerial();
  if (kept.Serial == serial) {
    // Checked at an earlier read and unchanged since: indexed now for the reads that follow (ids of
    // checked pages stay below 4096). The first entry of an id is the one found, as in a search in
    // directory order.
    const uint8_t* entries = pageData + d - directory;
    uint16_t maxID = 0;
    for (uint16_t j = 0; j < count; ++j) maxID = std::max(maxID, platform::GetLE16(entries + 4 * j));
    std::vector<uint32_t>& index = kept.Index;
    index.assign(static_cast<size_t>(maxID) + 1, 0);
    uint32_t at = 0;
    for (uint16_t j = 0; j < count; ++j) {
      const uint16_t id = platform::GetLE16(entries + 4 * j);
      const uint16_t size16 = platform::GetLE16(entries + 4 * j + 2);
      if (index[id] == 0) index[id] = at << 16 | size16;
      at += size16;
    }
    kept.Indexed = true;
    const uint32_t v = itemID < index.size() ? index[itemID] : 0;
    offset = static_cast<int32_t>(v >> 16);
    size = static_cast<int32_t>(v & 0xFFFF);
    return v != 0;
  }
  // The directory is checked whole (count, entry sizes, their sum) as ReadDataItemsMap does, in the
  // same pass that looks for the item.
  if (count == 0 || directory > d) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{count}});
  const uint8_t* entries = pageData + d - directory;
  int32_t sum = 0;
  uint16_t maxID = 0;
  bool found = false;
  for (uint16_t j = 0; j < count; ++j) {
    const uint16_t id = platform::GetLE16(entries + 4 * j);
    const uint16_t size16 = platform::GetLE16(entries + 4 * j + 2);
    if (size16 < DataItemHeaderSize) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{count}});
    // The first entry of an id is the one found, as in a search in directory order.
    if (!found && id == itemID) {
      found = true;
      offset = sum;
      size = size16;
    }
    sum += size16;
    maxID = std::max(maxID, id);
  }
  if (sum + directory > d) RaiseVDBError(errorCode, kMsgInvalidItemCount, {int32_t{count}});
  if (maxID < 4096) {
    kept.Serial = serial;
    kept.Indexed = false;
  }
  return found;
}

namespace {

// Takes the bytes of an item read from a chain of large data pages: Start once with the item's
// size, then Append page by page, never past that size.
struct TBytesSink {
  platform::Bytes& Data;
  // Appended into room taken once: the bytes are written once, never zeroed first.
  void Start(size_t size) {
    Data.clear();
    Data.reserve(size);
  }
  void Append(const uint8_t* bytes, size_t n) { Data.insert(Data.end(), bytes, bytes + n); }
};

// The same into a reader's value copy, made at Start.
struct TValueCopySink {
  bool Wipe;
  std::unique_ptr<TVDBBLOBValueCopy> Copy;
  uint8_t* At = nullptr;
  void Start(size_t size) {
    Copy = TVDBBLOBValueCopy::Create(size, Wipe);
    At = Copy->Data();
  }
  void Append(const uint8_t* bytes, size_t n) {
    std::memcpy(At, bytes, n);
    At += n;
  }
};

}  // namespace

void TVDBDiskRecordManager::ReadDataItem(int32_t sessionID, const TVDBRecordID& recordID, platform::Bytes& data,
                                         TVDBDataItemHeader& header, bool isVarchar) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const uint8_t* view = nullptr;
  TBytesSink sink{data};
  ReadDataItemView(sessionID, recordID, sink, header, isVarchar, view);
  if (view != nullptr) data.assign(view, view + header.DataSize);
}

void TVDBDiskRecordManager::ReadDataItemToStream(int32_t sessionID, const TVDBRecordID& recordID,
                                                 TVDBDataItemHeader& header, bool isVarchar, platform::TStream& out,
                                                 int32_t nativeError) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  platform::Bytes data;
  const uint8_t* view = nullptr;
  TBytesSink sink{data};
  ReadDataItemView(sessionID, recordID, sink, header, isVarchar, view);
  const uint8_t* bytes = view != nullptr ? view : data.data();
  const size_t size = view != nullptr ? static_cast<size_t>(header.DataSize) : data.size();
  for (size_t done = 0; done < size;) {
    const size_t chunk = std::min<size_t>(size - done, static_cast<size_t>(INT32_MAX));
    WriteBufferToStream(bytes + done, static_cast<int32_t>(chunk), out, nativeError);
    done += chunk;
  }
}

std::unique_ptr<TVDBBLOBValueCopy> TVDBDiskRecordManager::ReadDataItemValueCopy(int32_t sessionID,
                                                                               const TVDBRecordID& recordID,
                                                                               TVDBDataItemHeader& header, bool wipe) {
  TValueCopySink sink{wipe, nullptr};
  ReadBLOBItemToSink(sessionID, recordID, header, sink);
  return std::move(sink.Copy);
}

namespace {

// Hands the item to a chain writer, with the counts of the header read before the first piece.
struct TChainWriterSink {
  const TVDBDataItemHeader& Header;
  TVDBBLOBChainWriter& Writer;
  void Start(size_t size) { Writer.Start(Header.NumBlocks, Header.UncompressedSize, static_cast<int64_t>(size)); }
  void Append(const uint8_t* bytes, size_t n) { Writer.Append(bytes, n); }
};

}  // namespace

void TVDBDiskRecordManager::ReadDataItemToWriter(int32_t sessionID, const TVDBRecordID& recordID,
                                                 TVDBDataItemHeader& header, TVDBBLOBChainWriter& writer) {
  TChainWriterSink sink{header, writer};
  ReadBLOBItemToSink(sessionID, recordID, header, sink);
}

template <class Sink>
void TVDBDiskRecordManager::ReadBLOBItemToSink(int32_t sessionID, const TVDBRecordID& recordID,
                                               TVDBDataItemHeader& header, Sink& sink) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const uint8_t* view = nullptr;
  ReadDataItemView(sessionID, recordID, sink, header, false, view);
  if (view != nullptr) {
    sink.Start(static_cast<size_t>(header.DataSize));
    sink.Append(view, static_cast<size_t>(header.DataSize));
  }
}

template <class Sink>
void TVDBDiskRecordManager::ReadDataItemView(int32_t sessionID, const TVDBRecordID& recordID, Sink& sink,
                                             TVDBDataItemHeader& header, bool isVarchar, const uint8_t*& view) {
  const TVDBDBStateType st = isVarchar ? dbstVarchar : dbstBLOB;
  const int32_t d = FPageDataSize;
  view = nullptr;
  CheckFilePageNo(recordID.PageNo, 10248);
  // The first page through a kept data page: consecutive items of one page cost one look-up.
  TKeptDataPage& kept = FReadDataPages[isVarchar ? 0 : 1];
  TVDBPage* first = kept.Page.Get(LTableData, sessionID, recordID.PageNo, st, State(), false);
  const uint16_t type = GetPageTypeID(first);
  if (type != PageTypeIDTableDataSmall && type != PageTypeIDTableDataLarge)
    RaiseVDBError(10536, kMsgInvalidPageType, {int32_t{type}, TableName(), recordID.PageNo});
  const uint8_t* pd = first->GetPageData();
  if (type == PageTypeIDTableDataSmall) {
    int32_t offset = 0, size = 0;
    if (!FindSmallItem(10537, pd, kept, recordID.PageItemNo, offset, size))
      RaiseVDBError(10549, kMsgErrorLoadingRecord, {TableName(), sessionID, recordID.PageNo, int32_t{recordID.PageItemNo}});
    // All of the item's cache lines asked for at once: its reader then waits for memory once, not
    // line by line (the directory bounds the item inside the page).
    for (int32_t at = 0; at < size; at += 64) __builtin_prefetch(pd + offset + at);
    header = TVDBDataItemHeader::Decode(pd + offset);
    if (header.DataSize != size - DataItemHeaderSize)
      RaiseVDBError(10538, kMsgInvalidDataSize, {size - DataItemHeaderSize, header.DataSize, TableName(), recordID.PageNo});
    view = pd + offset + DataItemHeaderSize;
    return;
  }
  header = TVDBDataItemHeader::Decode(pd);
  // The announced size must fit the file's pages before anything is allocated.
  const int64_t filePages = LTableData->GetDatabaseData()->GetPageManager()->GetPageCount();
  if (header.DataSize < 0 || header.DataSize > INT32_MAX - DataItemHeaderSize ||
      header.DataSize + DataItemHeaderSize > filePages * d)
    RaiseVDBError(10538, kMsgInvalidDataSize, {int64_t{0}, header.DataSize, TableName(), recordID.PageNo});
  sink.Start(static_cast<size_t>(header.DataSize));
  int64_t got = std::min<int64_t>(d - DataItemHeaderSize, header.DataSize);
  if (got > 0) sink.Append(pd + DataItemHeaderSize, static_cast<size_t>(got));
  int32_t pageNo = recordID.PageNo;
  int32_t next = GetPageNextPageNo(first);
  while (got < header.DataSize && next != -1) {
    CheckFilePageNo(next, 10247);
    pageNo = next;
    TVDBTablePageHolder p(LTableData, LTableData->GetPage(sessionID, pageNo, st, State(), true, false, false));
    const int64_t take = std::min<int64_t>(d, header.DataSize - got);
    sink.Append(p->GetPageData(), static_cast<size_t>(take));
    got += take;
    next = GetPageNextPageNo(p.Get());
  }
  // A chain that ends early, or goes on (or loops) after the item's bytes, is damaged.
  if (got != header.DataSize || next != -1)
    RaiseVDBError(10538, kMsgInvalidDataSize, {got, header.DataSize, TableName(), pageNo});
}

void TVDBDiskRecordManager::DeleteDataItem(int32_t sessionID, const TVDBFieldDef& fieldDef) {
  const uint8_t* at = FDiskRecordBuffer.data() + fieldDef.GetDiskOffset();
  const TVDBRecordID id{static_cast<int32_t>(platform::GetLE32(at)), platform::GetLE16(at + 4)};
  DeleteDataItem(sessionID, id, IsStringField(fieldDef), fieldDef.GetName());
}

void TVDBDiskRecordManager::DeleteDataItem(int32_t sessionID, const TVDBRecordID& itemID, bool isVarchar,
                                           const String& fieldName) {
  std::lock_guard<TVDBRecordManagerLock> guard(FLock);
  const TVDBTablePageType t = isVarchar ? tptVarchar : tptBLOB;
  const TVDBDBStateType st = StateTypeOfTablePage(t);
  const int32_t d = FPageDataSize;
  CheckFilePageNo(itemID.PageNo, 10248);
  ForgetDirectories();
  FWritePage = nullptr;
  TVDBPage* kept = FKeptDataPage.Get(LTableData, sessionID, itemID.PageNo, st, State(), true);
  const uint16_t type = GetPageTypeID(kept);
  if (type != PageTypeIDTableDataSmall && type != PageTypeIDTableDataLarge)
    RaiseVDBError(10544, kMsgInvalidPageType, {int32_t{type}, TableName(), itemID.PageNo});
  if (type == PageTypeIDTableDataLarge) {
    // The chain's pages are removed: nothing stays kept.
    ReleaseKeptPages();
    TVDBTablePageHolder page(LTableData, LTableData->GetPage(sessionID, itemID.PageNo, st, State(), true, true, true));
    // A chain has at most as many pages as the file; a loop ends at the second removal of a page.
    int32_t pageNo = itemID.PageNo;
    for (;;) {
      FTablePageMapsManager->RemovePage(sessionID, pageNo, t);
      const int32_t next = GetPageNextPageNo(page.Get());
      page.Release();
      LTableData->RemovePage(sessionID, pageNo, st, State());
      if (next == -1) break;
      CheckFilePageNo(next, 10247);
      pageNo = next;
      page.Reset(LTableData->GetPage(sessionID, pageNo, st, State(), true, true, true));
      if (GetPageTypeID(page.Get()) != PageTypeIDTableDataLarge)
        RaiseVDBError(10544, kMsgInvalidPageType, {int32_t{GetPageTypeID(page.Get())}, TableName(), pageNo});
    }
    return;
  }
  uint8_t* pd = kept->GetPageData();
  TVDBDataItemsMap& items = FItems;
  uint16_t count = 0;
  ReadDataItemsMap(10545, pd, d, items, count);
  int32_t offset = 0;
  int32_t index = -1;
  for (int32_t j = 0; j < count; ++j) {
    if (items[static_cast<size_t>(j)].ItemID == itemID.PageItemNo) {
      index = j;
      break;
    }
    offset += items[static_cast<size_t>(j)].DataSize;
  }
  if (index < 0 || items[static_cast<size_t>(index)].DataSize == 0)
    RaiseVDBError(10546, kMsgCannotDeleteBlobItem,
                  {TableName(), fieldName, itemID.PageNo, int32_t{itemID.PageItemNo}, int32_t{count}});
  if (count == 1) {
    FTablePageMapsManager->RemovePage(sessionID, itemID.PageNo, t);
    ReleaseKeptPages();
    LTableData->RemovePage(sessionID, itemID.PageNo, st, State());
    return;
  }
  const int32_t size = items[static_cast<size_t>(index)].DataSize;
  int32_t end = 0;
  for (const auto& item : items) end += item.DataSize;
  std::memmove(pd + offset, pd + offset + size, static_cast<size_t>(end - offset - size));
  items.erase(items.begin() + index);
  --count;
  // The directory shrinks by one entry: clear the old first entry's bytes.
  std::memset(pd + d - 2 - 4 * (count + 1), 0, 4);
  WriteDataItemsMap(pd, d, items, count);
  LTableData->UpdatePage(sessionID, kept, st, State(), true);
  FTablePageMapsManager->SetPageRecordCount(sessionID, itemID.PageNo, t,
                                            static_cast<uint16_t>(SmallDataPageFreeRoom(d, items)));
}

namespace {

// Whether size stored bytes form a string value as it is kept uncompressed: its terminator (term
// zero bytes) last and no terminator before it.
bool IsPlainStoredString(const uint8_t* bytes, size_t size, int32_t term) {
  const auto t = static_cast<size_t>(term);
  if (size < t || size % t != 0) return false;
  for (size_t i = 0; i + t < size; i += t)
    if (bytes[i] == 0 && (t == 1 || bytes[i + 1] == 0)) return false;
  for (size_t i = size - t; i < size; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

void TVDBDiskRecordManager::WriteVarField(int32_t sessionID, const TVDBFieldDef& fieldDef, uint8_t* recordBuffer) {
  uint8_t* mem = recordBuffer + fieldDef.GetMemoryOffset();
  uint8_t* disk = FDiskRecordBuffer.data() + fieldDef.GetDiskOffset();
  TVDBRecordID id{-1, 0};
  if (IsStringField(fieldDef)) {
    const bool wide = fieldDef.GetBaseFieldType() == bftWideVarchar;
    const int32_t term = wide ? 2 : 1;
    const int32_t memSize = fieldDef.GetMemoryDataSize();
    int32_t length = GetStringDataLength(mem, fieldDef.GetAdvancedFieldType(), static_cast<size_t>(memSize - term));
    length += term;
    // The stored value always ends with its terminator.
    platform::Bytes& value = FValue;
    value.assign(mem, mem + length);
    std::fill(value.end() - term, value.end(), uint8_t{0});
    TVDBDataItemHeader header{-1, length, length};
    platform::Bytes packed;
    const uint8_t* data = value.data();
    // A compressing field stores every value compressed, also one that compression does not
    // shrink; only a value the algorithm refuses (a mode outside its range) stays as it is.
    if (fieldDef.GetBLOBCompressionAlgorithm() != TVDBCompressionAlgorithm::acaNone &&
        CompressBuffer(fieldDef.GetBLOBCompressionAlgorithm(), fieldDef.GetBLOBCompressionMode(), value.data(), length,
                       packed)) {
      header.DataSize = static_cast<int64_t>(packed.size());
      data = packed.data();
    }
    WriteDataItem(sessionID, header, id, true, data);
  } else if (!TVDBTableData::IsBLOBModified(recordBuffer, fieldDef)) {
    std::memcpy(disk, mem, static_cast<size_t>(fieldDef.GetDiskDataSize()));
    return;
  } else {
    const uint32_t handle = platform::GetLE32(mem);
    void* block = nullptr;
    int64_t size = 0;
    if (!TVDBBLOBValueTable::Find(handle, block, size) || size < BLOBValueHeaderSize)
      RaiseVDBError(10112, kMsgNilPointer);
    const auto* b = static_cast<const uint8_t*>(block);
    TVDBDataItemHeader header{static_cast<int32_t>(platform::GetLE32(b)), static_cast<int64_t>(platform::GetLE64(b + 4)),
                              size - BLOBValueHeaderSize};
    WriteDataItem(sessionID, header, id, false, b + BLOBValueHeaderSize);
    if (void* taken = TVDBBLOBValueTable::Remove(handle)) EngineMemoryManager->FreeAndNilMem(taken);
    platform::PutLE32(mem, static_cast<uint32_t>(id.PageNo));
    platform::PutLE16(mem + 4, id.PageItemNo);
    TVDBTableData::SetBLOBModified(false, recordBuffer, fieldDef);
  }
  platform::PutLE32(disk, static_cast<uint32_t>(id.PageNo));
  platform::PutLE16(disk + 4, id.PageItemNo);
}

void TVDBDiskRecordManager::ReadVarField(int32_t sessionID, const TVDBFieldDef& fieldDef, uint8_t* recordBuffer) {
  const uint8_t* disk = FDiskRecordBuffer.data() + fieldDef.GetDiskOffset();
  const TVDBRecordID id{static_cast<int32_t>(platform::GetLE32(disk)), platform::GetLE16(disk + 4)};
  uint8_t* mem = recordBuffer + fieldDef.GetMemoryOffset();
  platform::Bytes data;
  TVDBDataItemHeader header;
  if (IsStringField(fieldDef)) {
    const uint8_t* view = nullptr;
    TBytesSink sink{data};
    ReadDataItemView(sessionID, id, sink, header, true, view);
    if (view == nullptr) view = data.data();
    const size_t dataSize = static_cast<size_t>(header.DataSize);
    const int32_t memSize = fieldDef.GetMemoryDataSize();
    const int32_t term = fieldDef.GetBaseFieldType() == bftWideVarchar ? 2 : 1;
    // Neither the stored length nor the data may pass the field.
    if (header.NumBlocks != -1 || header.UncompressedSize < 1 || header.UncompressedSize > memSize)
      RaiseVDBError(10538, kMsgInvalidDataSize, {header.UncompressedSize, header.DataSize, TableName(), id.PageNo});
    const TVDBCompressionAlgorithm algorithm = fieldDef.GetBLOBCompressionAlgorithm();
    // Files of earlier versions kept a value that compression did not shrink as it was, its stored
    // size equal to its length: such an item is read as it is when it does not decompress to its
    // length. A PPM block carries no check of its own, so there a well-formed plain value (its
    // terminator last and nowhere before) is taken as it is first.
    const bool mayBePlain = header.DataSize == header.UncompressedSize;
    bool decoded = false;
    if (algorithm != TVDBCompressionAlgorithm::acaNone &&
        !(mayBePlain && algorithm == TVDBCompressionAlgorithm::acaPPM && IsPlainStoredString(view, dataSize, term))) {
      std::memset(mem, 0, static_cast<size_t>(memSize));
      int32_t outSize = static_cast<int32_t>(header.UncompressedSize);
      platform::Bytes out;
      decoded = DecompressBuffer(algorithm, view, static_cast<int32_t>(dataSize), outSize, out) &&
                outSize == header.UncompressedSize;
      if (decoded)
        std::memcpy(mem, out.data(), static_cast<size_t>(outSize));
      else if (!mayBePlain)
        RaiseVDBError(10538, kMsgInvalidDataSize, {outSize, header.DataSize, TableName(), id.PageNo});
    }
    if (!decoded) {
      if (header.DataSize != header.UncompressedSize) {
        std::memset(mem, 0, static_cast<size_t>(memSize));
        RaiseVDBError(10538, kMsgInvalidDataSize, {header.UncompressedSize, header.DataSize, TableName(), id.PageNo});
      }
      // The value, then zeros to the end of the field.
      std::memcpy(mem, view, dataSize);
      std::memset(mem + dataSize, 0, static_cast<size_t>(memSize) - dataSize);
    }
    std::memset(mem + memSize - term, 0, static_cast<size_t>(term));
    return;
  }
  ReadDataItem(sessionID, id, data, header, false);
  const int64_t size = static_cast<int64_t>(data.size()) + BLOBValueHeaderSize;
  auto* block = static_cast<uint8_t*>(EngineMemoryManager->GetMem(size));
  platform::PutLE32(block, static_cast<uint32_t>(header.NumBlocks));
  platform::PutLE64(block + 4, static_cast<uint64_t>(header.UncompressedSize));
  if (!data.empty()) std::memcpy(block + BLOBValueHeaderSize, data.data(), data.size());
  platform::PutLE32(mem, TVDBBLOBValueTable::Add(block, size));
}

}  // namespace vdb
