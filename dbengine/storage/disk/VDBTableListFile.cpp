/*
 * Keeps the list of a database's tables and views in one internal file, and each table's small
 * state record in a slot on separate state pages. Names, comments and items are parallel lists
 * sharing one index, while a bit map with one row per state page records which slots are taken.
 * Load brings in the list when the State counter in the stored header has changed; the other
 * methods then work on the copy in memory, and Save writes it back and raises the counter. State
 * records bypass this cycle and go straight to their page. Creating or dropping a table touches
 * the database's pages at once when a state page is added or removed, but the list itself changes
 * on disk with Save.
 */
#include "dbengine/storage/disk/VDBTableListFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/storage/pages/VDBDiskPageManager.h"
#include "dbengine/table/definitions/VDBTableStateRoutines.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message numbers, the second argument of RaiseVDBError. The first is the error code and depends
// on the place: a missing table raises 40003 when deleting or renaming and 11964 when setting a
// comment.
constexpr int32_t kMsgTableExists = 63880;
constexpr int32_t kMsgTableReferenced = 63985;
constexpr int32_t kMsgViewReferenced = 63986;
constexpr int32_t kMsgInvalidTableCount = 64065;
constexpr int32_t kMsgPageNotFound = 64066;
constexpr int32_t kMsgStreamRead = 64154;
constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgInvalidBit = 64200;
constexpr int32_t kMsgTableMissing = 64247;

// Size of a state record and also the unit of the slots: slot n starts n * kStateSize bytes into
// the page's data.
constexpr int32_t kStateSize = static_cast<int32_t>(TVDBTableState::StoredSize);

// A list whose counts or addresses cannot be: the item read code with the stream message.
[[noreturn]] void RaiseBadList(TStream& s, int32_t blockSize) {
  // Reports where the stream stood, its size and the size of the record being read.
  RaiseVDBError(11957, kMsgStreamRead,
                {static_cast<long long>(s.GetPosition()), static_cast<long long>(s.GetSize()), blockSize, 0});
}

}  // namespace

// Prepares the slot arithmetic and an internal file without compression, direct access or cache.
// CreateFile or OpenFile has to follow before the list can be used.
TVDBTableListFile::TVDBTableListFile(TVDBDiskPageManager* pageManager)
    : LPageManager(pageManager), FViews(std::make_unique<TVDBViewDefs>()) {
  // Has to come before the page size is asked for through the pointer.
  if (pageManager == nullptr) RaiseVDBError(11857, kMsgNilPointer);
  FStatesPerPage = static_cast<uint16_t>(TableStatesPerPage(pageManager->GetPageSize()));
  // Rounded up to whole bytes, so each page's row starts on a byte boundary: 254 slots would take
  // (254 + 7) / 8 = 32 bytes.
  FStateMapBytesPerPage = static_cast<uint16_t>((FStatesPerPage + 7) / 8);
  FHandle = std::make_unique<TVDBInternalDBFile>(pageManager, PageTypeIDTableList, -1, false, false, nullptr);
}

TVDBTableListFile::~TVDBTableListFile() = default;

// Returns the page where the list begins, which the caller needs for a later OpenFile. The fresh
// header stays in memory until Save.
int32_t TVDBTableListFile::CreateFile() {
  FHandle->CreateFile(0, -1, dbstNone, 0);
  FHeader = TVDBTLHeader{};
  return FHandle->GetStartPageNo();
}

void TVDBTableListFile::OpenFile(int32_t startPageNo) { FHandle->OpenFile(startPageNo); }

// ---- Load and save --------------------------------------------------------------------------------

void TVDBTableListFile::Load() {
  // Load and Save hold this lock for their whole run. The other methods in this file take no lock
  // of their own.
  TVDBLockGuard guard(FThreadSync, true);
  TVDBTLHeader header;
  LPageManager->ReadTLHeader(header);
  // Equal counters mean nobody has saved since this copy was loaded or saved, so the chain need
  // not be read again. If this copy has 7 and another process saves, the header says 8 and the
  // list is reloaded.
  if (!FNotLoaded && FState == header.State && FHandle->GetFileRead()) {
    FHeader = header;
    return;
  }
  FHandle->ReadFile(-1, dbstNone, 0);
  TVDBMemoryStream& s = *FHandle->GetDataStream();
  s.SetPosition(0);
  // Everything is read into new objects first: a bad list leaves the loaded one as it was.
  TVDBObjectNameArray names;
  TVDBObjectNameArray comments;
  // Save writes neither names nor comments when there are no tables, so there is nothing to read
  // and both counts stay 0.
  if (header.TableCount > 0) {
    names.LoadFromStream(s);
    comments.LoadFromStream(s);
  }
  // The three lists are addressed by the same index, so a count that differs from the header's
  // would pair names with the wrong items.
  if (static_cast<uint32_t>(names.GetCount()) != header.TableCount ||
      static_cast<uint32_t>(comments.GetCount()) != header.TableCount)
    RaiseBadList(s, static_cast<int32_t>(TVDBTableListItem::StoredSize));
  // Computed in 64 bits and compared with the bytes left before memory is reserved, so that a
  // damaged count cannot ask for a huge allocation.
  const int64_t itemBytes = static_cast<int64_t>(header.TableCount) * TVDBTableListItem::StoredSize;
  if (itemBytes > s.GetSize() - s.GetPosition()) RaiseBadList(s, static_cast<int32_t>(TVDBTableListItem::StoredSize));
  std::vector<TVDBTableListItem> items;
  items.reserve(header.TableCount);
  for (uint32_t i = 0; i < header.TableCount; ++i) {
    uint8_t raw[TVDBTableListItem::StoredSize];
    ReadBufferFromStream(raw, sizeof raw, s, 11957);
    items.push_back(TVDBTableListItem::Decode(raw));
  }
  auto views = std::make_unique<TVDBViewDefs>();
  // An empty file has no views part at all; fewer than four bytes left counts as no views.
  if (s.GetSize() - s.GetPosition() >= 4) views->LoadFromStream(s);
  // The last check of the list. It replaces the page list and the map only after its own checks
  // have passed, so they change together with the members assigned below.
  RebuildStateMap(items, header.StatePageCount);
  FNames.Assign(&names);
  FComments.Assign(&comments);
  FTableList = std::move(items);
  FViews = std::move(views);
  FHeader = header;
  FState = header.State;
  FNotLoaded = false;
}

// The file must have been created or read before, otherwise the write raises. The parts go out in
// the order Load expects them: names, comments, items, views.
void TVDBTableListFile::Save() {
  TVDBLockGuard guard(FThreadSync, true);
  TVDBMemoryStream& s = *FHandle->GetDataStream();
  s.SetSize(0);
  if (FHeader.TableCount > 0) {
    FNames.SaveToStream(s, false);
    FComments.SaveToStream(s, false);
    for (const auto& item : FTableList) {
      uint8_t raw[TVDBTableListItem::StoredSize];
      item.Encode(raw);
      WriteBufferToStream(raw, sizeof raw, s, 11958);
    }
    FViews->SaveToStream(s);
    FHandle->WriteFile(-1, dbstNone, 0);
  } else if (FViews->GetCount() > 0) {
    // Views without tables: the views alone, which Load reads after zero items.
    FViews->SaveToStream(s);
    FHandle->WriteFile(-1, dbstNone, 0);
  } else {
    // With neither tables nor views the chain shrinks to its empty form, which Load reads as a
    // list of nothing.
    FHandle->EmptyFile(-1, dbstNone, 0);
  }
  // The header goes out after the content, so the new counter value announces a list that has
  // already been written. FState takes the same value, which lets the next Load here skip
  // rereading its own work.
  ++FHeader.State;
  FState = FHeader.State;
  LPageManager->WriteTLHeader(FHeader);
}

// ---- State slots ----------------------------------------------------------------------------------

bool TVDBTableListFile::GetSlot(int32_t pageIndex, int32_t slot) const {
  // Row first, then the bit within it: with 32 bytes per row, page index 2 and slot 11 give byte 2
  // * 32 + 1 = 65, bit 3. The indexes are not checked here; callers keep them in range.
  const size_t byte = static_cast<size_t>(pageIndex) * FStateMapBytesPerPage + static_cast<size_t>(slot / 8);
  return (FStateMap[byte] >> (slot % 8)) & 1;
}

// pageIndex is the position in FStatePages, not a page number.
void TVDBTableListFile::SetSlot(int32_t pageIndex, int32_t slot, bool value) {
  const size_t byte = static_cast<size_t>(pageIndex) * FStateMapBytesPerPage + static_cast<size_t>(slot / 8);
  const uint8_t mask = static_cast<uint8_t>(1u << (slot % 8));
  if (value)
    FStateMap[byte] |= mask;
  else
    FStateMap[byte] &= static_cast<uint8_t>(~mask);
}

// Derives the state pages and the slot map from the items' addresses, since neither is stored.
// Both are built aside and assigned at the end, so an address that raises leaves the current ones
// in place.
void TVDBTableListFile::RebuildStateMap(const std::vector<TVDBTableListItem>& items, uint32_t statePageCount) {
  // Every address is checked before it marks the map: a page inside the database, an offset that
  // is a multiple of 16 inside the page, and no more pages than the header counts.
  int32_t highest = static_cast<int32_t>(std::min<uint32_t>(statePageCount, INT32_MAX)) - 1;
  // The page count is asked for up to the highest page mentioned by the items or implied by the
  // header's count.
  for (const auto& item : items) highest = std::max(highest, item.TableStateAddress.PageNo);
  const int32_t totalPages = LPageManager->GetPageCountCovering(highest);
  const int32_t pageSize = LPageManager->GetPageSize();
  TVDBMemoryStream& s = *FHandle->GetDataStream();
  // A state page is given up with its last slot, so there cannot be more pages than tables. This
  // also bounds the map before it is allocated.
  if (statePageCount > items.size() || statePageCount > static_cast<uint32_t>(totalPages))
    RaiseBadList(s, kStateSize);
  TVDBPageArray pages(0, 10, 1000);
  std::vector<uint8_t> map(static_cast<size_t>(statePageCount) * FStateMapBytesPerPage, 0);
  for (const auto& item : items) {
    const TVDBRecordID a = item.TableStateAddress;
    if (a.PageNo < 3 || a.PageNo >= totalPages || a.PageItemNo % kStateSize != 0 ||
        a.PageItemNo + kStateSize > pageSize)
      RaiseBadList(s, kStateSize);
    // Pages are listed in the order the items first mention them, and that position is the page's
    // row in the map.
    int32_t index = pages.Find(a.PageNo);
    if (index < 0) {
      // A further distinct page would need a row beyond the map's end.
      if (static_cast<uint32_t>(pages.GetCount()) >= statePageCount) RaiseBadList(s, kStateSize);
      index = pages.Insert(a.PageNo, false);
    }
    // With records of 16 bytes, offset 48 is slot 3. SetSlot cannot be used for the mark, as it
    // works on the member map and not on this local one.
    const int32_t slot = a.PageItemNo / kStateSize;
    map[static_cast<size_t>(index) * FStateMapBytesPerPage + static_cast<size_t>(slot / 8)] |=
        static_cast<uint8_t>(1u << (slot % 8));
  }
  FStatePages.Assign(pages);
  FStateMap = std::move(map);
}

// Takes the first free slot and stores its address in tableItem; the record itself is not written.
// The caller must have counted the new table already, because a count of 0 is refused.
void TVDBTableListFile::AllocateTableState(TVDBTableListItem& tableItem) {
  if (FHeader.TableCount == 0) RaiseVDBError(11858, kMsgInvalidTableCount, {0});
  const int32_t pageCount = FStatePages.GetCount();
  for (int32_t p = 0; p < pageCount; ++p) {
    for (int32_t slot = 0; slot < FStatesPerPage; ++slot) {
      if (GetSlot(p, slot)) continue;
      tableItem.TableStateAddress = TVDBRecordID{FStatePages.GetItem(p), static_cast<uint16_t>(slot * kStateSize)};
      SetSlot(p, slot, true);
      return;
    }
  }
  // Every slot is in use (or there is no state page yet): a new page.
  const int32_t pageNo = LPageManager->DirectAddPage();
  FStatePages.Insert(pageNo, false);
  // The new row starts with all slots free and belongs to the page just added at the end of the
  // list.
  FStateMap.resize(FStateMap.size() + FStateMapBytesPerPage, 0);
  FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.GetCount());
  tableItem.TableStateAddress = TVDBRecordID{pageNo, 0};
  SetSlot(FStatePages.GetCount() - 1, 0, true);
}

// Frees the slot and, when that was the last one in use, gives the page back to the database. The
// item itself is left for the caller to remove.
void TVDBTableListFile::FreeTableState(const TVDBTableListItem& tableItem) {
  const TVDBRecordID a = tableItem.TableStateAddress;
  const int32_t index = FStatePages.Find(a.PageNo);
  // An address on a page that is not a state page raises before anything is changed.
  if (index < 0) RaiseVDBError(11861, kMsgPageNotFound, {a.PageNo, FStatePages.GetCount()});
  const int32_t slot = a.PageItemNo / kStateSize;
  const int32_t bits = FStatePages.GetCount() * FStatesPerPage;
  const int32_t bitNo = index * FStatesPerPage + slot;
  if (slot >= FStatesPerPage || bitNo >= bits) RaiseVDBError(11862, kMsgInvalidBit, {bitNo, bits});
  SetSlot(index, slot, false);
  if (static_cast<size_t>(index + 1) * FStateMapBytesPerPage > FStateMap.size())
    RaiseVDBError(11863, kMsgInvalidBit, {bitNo, bits});
  // One slot still in use keeps the page.
  for (int32_t s = 0; s < FStatesPerPage; ++s) {
    if (GetSlot(index, s)) return;
  }
  LPageManager->DirectRemovePage(a.PageNo);
  // The list and the map lose the same position, because row i describes page i. Dropping index 1
  // of 3 makes the former index 2 the new index 1 in both.
  FStatePages.DeleteByPosition(index);
  const auto from = FStateMap.begin() + static_cast<std::ptrdiff_t>(index) * FStateMapBytesPerPage;
  FStateMap.erase(from, from + FStateMapBytesPerPage);
  FHeader.StatePageCount = static_cast<uint32_t>(FStatePages.GetCount());
}

// Reads the record straight from its page, not through the list's internal file, so it is current
// even when Load found nothing to do.
void TVDBTableListFile::LoadTableState(const TVDBTableListItem& tableItem, TVDBTableState& tableState) {
  uint8_t raw[TVDBTableState::StoredSize];
  LPageManager->ReadPageData(raw, tableItem.TableStateAddress.PageNo, true, kStateSize,
                             tableItem.TableStateAddress.PageItemNo);
  tableState = TVDBTableState::Decode(raw);
}

// Leaves the header's State counter alone: a changed record does not make others reload the list.
void TVDBTableListFile::SaveTableState(const TVDBTableListItem& tableItem, const TVDBTableState& tableState) {
  uint8_t raw[TVDBTableState::StoredSize];
  tableState.Encode(raw);
  LPageManager->WritePageData(raw, tableItem.TableStateAddress.PageNo, true, kStateSize,
                              tableItem.TableStateAddress.PageItemNo);
}

// ---- Tables ---------------------------------------------------------------------------------------

int32_t TVDBTableListFile::FindTableIndex(uint32_t tableNameCRC, const String& tableName, bool alsoViews) const {
  // The CRC sorts out nearly all entries cheaply; the names are compared in upper case because
  // different names can share a CRC.
  const String upper = platform::WideUpperCase(tableName);
  for (size_t i = 0; i < FTableList.size(); ++i) {
    if (FTableList[i].TableNameCRC == tableNameCRC &&
        platform::WideUpperCase(FNames.GetString(static_cast<int32_t>(i))) == upper)
      return static_cast<int32_t>(i);
  }
  // This number counts within the views, not the tables. The callers that include views therefore
  // test just whether it is negative.
  if (alsoViews) return FViews->GetDefNumberByCRC(tableNameCRC);
  return -1;
}

bool TVDBTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                             TVDBTableListItem& tableItem) {
  int32_t index;
  return GetTableItemIfExists(tableNameCRC, tableName, tableItem, index);
}

// When the table is not found, tableItem and comment keep their former values.
bool TVDBTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                             TVDBTableListItem& tableItem, String& comment) {
  int32_t index;
  if (!GetTableItemIfExists(tableNameCRC, tableName, tableItem, index)) return false;
  comment = FComments.GetString(index);
  return true;
}

// Hands out a copy, so changes reach the list through UpdateTableItem. The index holds until a
// table is deleted or the list reloaded.
bool TVDBTableListFile::GetTableItemIfExists(uint32_t tableNameCRC, const String& tableName,
                                             TVDBTableListItem& tableItem, int32_t& itemIndex) {
  itemIndex = FindTableIndex(tableNameCRC, tableName, false);
  if (itemIndex < 0) return false;
  tableItem = FTableList[static_cast<size_t>(itemIndex)];
  return true;
}

// Replaces the whole item, including its name CRC and state address, so start from the copy
// returned by GetTableItemIfExists. An index outside the list is ignored without an error.
void TVDBTableListFile::UpdateTableItem(int32_t itemIndex, const TVDBTableListItem& tableItem, const String& comment) {
  if (itemIndex < 0 || static_cast<uint32_t>(itemIndex) >= FHeader.TableCount ||
      static_cast<size_t>(itemIndex) >= FTableList.size())
    return;
  FTableList[static_cast<size_t>(itemIndex)] = tableItem;
  FComments.SetString(itemIndex, comment);
}

void TVDBTableListFile::CreateTable(TVDBTableListItem& tableItem, const TVDBTableState& /*tableState*/,
                                    const String& tableName, const String& comment) {
  const uint32_t crc = HashNameWide(tableName, true);
  // Views are searched too, so a table cannot take the name of a view.
  if (FindTableIndex(crc, tableName, true) >= 0) RaiseVDBError(30394, kMsgTableExists, {tableName});
  // Raised before the allocation, which refuses a count of 0 and so would fail for the first
  // table. The handler takes it back if no slot can be had.
  ++FHeader.TableCount;
  try {
    AllocateTableState(tableItem);
  } catch (...) {
    --FHeader.TableCount;
    throw;
  }
  tableItem.TableNameCRC = crc;
  // Appended to all three lists, so they keep sharing one index. tableItem now also gives the
  // caller the address where the state has to be saved.
  FTableList.push_back(tableItem);
  FNames.Add(tableName);
  FComments.Add(comment);
}

void TVDBTableListFile::DeleteTable(uint32_t tableNameCRC, const String& tableName) {
  const int32_t index = FindTableIndex(tableNameCRC, tableName, false);
  if (index < 0) RaiseVDBError(40003, kMsgTableMissing, {tableName});
  // Done while the item with the address still exists; if the address is bad, this raises with the
  // lists still complete.
  FreeTableState(FTableList[static_cast<size_t>(index)]);
  FTableList.erase(FTableList.begin() + index);
  FNames.Delete(index);
  FComments.Delete(index);
  --FHeader.TableCount;
}

// Name and CRC have to change together, since a lookup compares both. The index and the state
// address stay the same.
void TVDBTableListFile::RenameTable(const String& oldTableName, const String& newTableName) {
  const int32_t index = FindTableIndex(HashNameWide(oldTableName, true), oldTableName, false);
  if (index < 0) RaiseVDBError(40003, kMsgTableMissing, {oldTableName});
  FNames.SetString(index, newTableName);
  FTableList[static_cast<size_t>(index)].TableNameCRC = HashNameWide(newTableName, true);
}

// Appends tables first, then views, to whatever the list already holds.
void TVDBTableListFile::GetTablesList(TVDBWideStringList& list) const {
  for (int32_t i = 0; i < FNames.GetCount(); ++i) list.Add(FNames.GetString(i));
  for (int32_t i = 0; i < FViews->GetCount(); ++i) list.Add(FViews->GetDef(i)->GetName());
}

TVDBTableInfoArray TVDBTableListFile::GetTablesInfo(bool sortByTableName) {
  TVDBTableInfoArray result;
  for (size_t i = 0; i < FTableList.size(); ++i) {
    TVDBTableInfo info;
    info.TableName = FNames.GetString(static_cast<int32_t>(i));
    info.Comment = FComments.GetString(static_cast<int32_t>(i));
    // One page read for each table, as the state is not part of the list.
    LoadTableState(FTableList[i], info.TableState);
    info.CreationDate = FTableList[i].CreationDate;
    result.push_back(std::move(info));
  }
  for (int32_t i = 0; i < FViews->GetCount(); ++i) {
    const TVDBViewDef* view = FViews->GetDef(i);
    TVDBTableInfo info;
    info.TableName = view->GetName();
    info.Comment = view->GetComment();
    // A view has no state record, so its operation and modification date are filled in from the
    // definition.
    info.TableState.LastTableOperation = TVDBLastTableOperation::ltoCreateView;
    info.TableState.LastModificationDate = view->GetCreationDate();
    info.CreationDate = view->GetCreationDate();
    result.push_back(std::move(info));
  }
  // The sort takes an inclusive last index, which would be -1 for an empty result.
  if (sortByTableName && !result.empty()) SortTableInfoArray(result, 0, static_cast<int32_t>(result.size()) - 1);
  return result;
}

// Draws random numbers until one is not used by a table in memory, so the list should be loaded
// first.
int32_t TVDBTableListFile::GetNewTableID() const {
  for (;;) {
    const int32_t id = GenerateRandomState();
    const bool used = std::any_of(FTableList.begin(), FTableList.end(),
                                  [id](const TVDBTableListItem& item) { return item.TableID == id; });
    if (!used) return id;
  }
}

// A name that is neither a table nor a view gives an empty string, whereas SetTableComment raises
// for it.
String TVDBTableListFile::GetTableComment(const String& tableName) const {
  const uint32_t crc = HashNameWide(tableName, true);
  const int32_t index = FindTableIndex(crc, tableName, false);
  if (index >= 0) return FComments.GetString(index);
  const int32_t view = FViews->GetDefNumberByCRC(crc);
  return view >= 0 ? FViews->GetDef(view)->GetComment() : String();
}

void TVDBTableListFile::SetTableComment(const String& tableName, const String& comment) {
  const uint32_t crc = HashNameWide(tableName, true);
  const int32_t index = FindTableIndex(crc, tableName, false);
  if (index >= 0) {
    FComments.SetString(index, comment);
    return;
  }
  const int32_t view = FViews->GetDefNumberByCRC(crc);
  if (view < 0) RaiseVDBError(11964, kMsgTableMissing, {tableName});
  FViews->GetDef(view)->SetComment(comment);
}

// ---- Views ----------------------------------------------------------------------------------------

void TVDBTableListFile::CreateView(const String& viewName, std::unique_ptr<TVDBViewDef> viewDef) {
  // The definition is listed under viewName, whatever name it came with, and the list takes
  // ownership of it.
  viewDef->SetName(viewName);
  FViews->Add(std::move(viewDef));
}

// Returns a copy owned by the caller, so changing it leaves the list alone; null when there is no
// such view. The comment is read through the derived type, because the lookup returns the base
// type.
std::unique_ptr<TVDBViewDef> TVDBTableListFile::FindView(const String& viewName) const {
  const TVDBMetaObjectDef* found = FViews->GetDefByName(viewName);
  if (found == nullptr) return nullptr;
  auto copy = std::make_unique<TVDBViewDef>();
  copy->Assign(*found);
  copy->SetComment(static_cast<const TVDBViewDef*>(found)->GetComment());
  return copy;
}

bool TVDBTableListFile::ViewExists(const String& viewName) const { return FViews->GetDefByName(viewName) != nullptr; }

// Without cascade, a view that others depend on raises before anything is deleted. A name that is
// not found is passed over silently.
void TVDBTableListFile::DropView(const String& viewName, bool cascade) {
  if (cascade) {
    FViews->DeleteChildren(viewName);
  } else if (FViews->FindChildren(viewName)) {
    RaiseVDBError(12583, kMsgViewReferenced, {viewName});
  }
  // Looked up after the dependent views are gone, since deleting them can shift positions.
  const int32_t position = FViews->GetDefNumberByName(viewName);
  if (position >= 0) FViews->Delete(position);
}

// Handles the views built on a table. DeleteTable does not look at views, so this has to be called
// separately when a table is dropped.
void TVDBTableListFile::DeleteViewsByTable(const String& tableName, bool cascade) {
  if (cascade) {
    FViews->DeleteChildren(tableName);
  } else if (FViews->FindChildren(tableName)) {
    RaiseVDBError(12580, kMsgTableReferenced, {tableName});
  }
}

// Also true for the name of a view, matching the check in CreateTable.
bool TVDBTableListFile::TableExists(const String& tableName) const {
  return FindTableIndex(HashNameWide(tableName, true), tableName, true) >= 0;
}

}  // namespace vdb
