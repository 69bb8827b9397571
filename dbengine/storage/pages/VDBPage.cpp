/*
 * Provides what a page cache works with: a page with its buffer and use state, a list of page
 * numbers, and an array of page pointers sorted by key. A page takes its sizes from the page
 * manager when made, gets or borrows a buffer later, and gives back only a buffer it owns. Its use
 * count and deleted mark share one atomic word, so that release and deletion in different threads
 * agree on who saw the page last. The number list builds a lookup index at the first search once
 * it is long; the sorted array moves keys and pointers in step and never frees a page.
 */
#include "dbengine/storage/pages/VDBPage.h"

#include <algorithm>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {

constexpr int32_t kMsgNilPointer = 64160;
constexpr int32_t kMsgNilPageBuffer = 63957;
constexpr int32_t kMsgInvalidPageModification = 63958;
constexpr int32_t kMsgPageExists = 64091;
constexpr int32_t kMsgInvalidItemCount = 64191;
constexpr int32_t kMsgElementNotFound = 64089;

// Offsets of the page header fields.
constexpr int kNextPageNoAt = 4;
constexpr int kObjectIDAt = 8;

}  // namespace

// ---- TVDBPage -----------------------------------------------------------------------------------

TVDBPage::TVDBPage(TVDBPageManager* pageManager, TVDBCache* cache)
    : LPageManager(pageManager), LCache(cache), FLastAccessTime(GetCoarseTickCount()) {
  if (pageManager == nullptr) RaiseVDBError(11867, kMsgNilPointer);
  FPageHeaderSize = pageManager->GetPageHeaderSize();
  FPageSize = pageManager->GetPageSize();
}

TVDBPage::~TVDBPage() {
  try {
    FreeAndNilPageBuffer();
  } catch (...) {
    // A damaged block guard is reported by the memory manager; a destructor must not throw.
  }
}

// Gives up one use; a count of 0 stays 0. After the loop, state is the value before the decrement,
// so true means this call ended the last use of a deleted page: deleted with 1 use gives true,
// with 2 uses false.
bool TVDBPage::ReleaseUse() {
  uint32_t state = FUseState.load();
  while ((state & kUseCountMask) != 0 && !FUseState.compare_exchange_weak(state, state - 1)) {
  }
  return state == (kDeletedBit | 1);
}

// Marks the page deleted and answers true only if it was unused and not yet marked. If uses
// remain, the answer is false and the ReleaseUse that ends the last one answers true instead, so
// one caller learns that the page is finished.
bool TVDBPage::Retire() {
  uint32_t state = FUseState.load();
  while ((state & kDeletedBit) == 0 && !FUseState.compare_exchange_weak(state, state | kDeletedBit)) {
  }
  return state == 0;
}

// Takes the deleted mark back only while somebody still uses the page. At a count of 0 it fails,
// because Retire or ReleaseUse has then already told a caller that the page is finished.
bool TVDBPage::Revive() {
  uint32_t state = FUseState.load();
  while (state > kDeletedBit && !FUseState.compare_exchange_weak(state, state & kUseCountMask)) {
  }
  return state > kDeletedBit;
}

void TVDBPage::ClearPageBuffer() {
  if (FPageBuffer != nullptr) std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize));
}

void TVDBPage::AllocPageBuffer() {
  // The block must go before its pointer is overwritten, as nothing else would free it.
  if (FOwnBuffer) FreeAndNilPageBuffer();
  FPageBuffer = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(FPageSize));
  InitPageHeader();
}

void TVDBPage::InitPageHeader() {
  // The header fields lie in the first DiskPageHeaderSize bytes, also when the store keeps no
  // header (they then overlap the data).
  std::memcpy(FPageBuffer, PageHeaderSignature, sizeof(PageHeaderSignature));
  // Both numbers read as -1 when signed, meaning none; 0 would not do, since page 0 exists.
  platform::PutLE32(FPageBuffer + kNextPageNoAt, 0xFFFFFFFFu);
  platform::PutLE32(FPageBuffer + kObjectIDAt, 0xFFFFFFFFu);
  // The two numbers end at byte 11; the rest is zeroed so that the header does not depend on what
  // the buffer held before.
  std::memset(FPageBuffer + 12, 0, DiskPageHeaderSize - 12);
}

void TVDBPage::FreeAndNilPageBuffer() {
  if (FPageBuffer == nullptr) return;
  // A borrowed buffer is only forgotten; its owner frees it.
  if (!FOwnBuffer) {
    FPageBuffer = nullptr;
    return;
  }
  // With encryption in use, the page's FPageSize bytes are wiped before the block returns to the
  // memory manager, so that deciphered content does not linger there.
  if (CryptoInUse) std::memset(FPageBuffer, 0, static_cast<size_t>(FPageSize));
  void* block = FPageBuffer;
  // Cleared before the call that may raise, so that a later call, such as the destructor's, does
  // not free the block twice.
  FPageBuffer = nullptr;
  EngineMemoryManager->FreeAndNilMem(block);
}

// Makes room for newSize bytes and keeps the content. FPageSize stays as it is, and the added
// bytes are not set here. A size equal to FPageSize is accepted.
void TVDBPage::EnlargePageBuffer(int32_t newSize) {
  if (FPageBuffer == nullptr) RaiseVDBError(20038, kMsgNilPageBuffer);
  if (newSize < FPageSize) RaiseVDBError(20039, kMsgInvalidPageModification);
  if (FOwnBuffer) {
    void* block = FPageBuffer;
    EngineMemoryManager->ReallocMem(block, newSize);
    FPageBuffer = static_cast<uint8_t*>(block);
    return;
  }
  // A borrowed block cannot be resized, so the page moves to a copy of its own and from then on
  // has to free it.
  auto* block = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(newSize));
  std::memcpy(block, FPageBuffer, static_cast<size_t>(FPageSize));
  FPageBuffer = block;
  FOwnBuffer = true;
}

bool TVDBPage::IsHeaderCorrupted() const {
  if (FPageBuffer == nullptr) return true;
  // Index pages other than system pages are not checked for the signature, so false says nothing
  // about their bytes.
  if (FStateType == dbstIndex && !LPageManager->IsSystemPage(FPageNo)) return false;
  return std::memcmp(FPageBuffer, PageHeaderSignature, sizeof(PageHeaderSignature)) != 0;
}

// ---- TVDBPageArray ------------------------------------------------------------------------------

TVDBPageArray::TVDBPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FItems(size, defaultAllocBy, maximumAllocBy) {}

int32_t TVDBPageArray::GetItem(int32_t itemIndex) const {
  if (itemIndex < 0 || itemIndex >= FItems.ItemCount) return -1;
  return FItems.Items[static_cast<size_t>(itemIndex)];
}

void TVDBPageArray::SetItem(int32_t itemIndex, int32_t pageNo) {
  if (itemIndex < 0 || itemIndex >= FItems.ItemCount) return;
  int32_t& item = FItems.Items[static_cast<size_t>(itemIndex)];
  if (FIndexed) {
    // The index must lose the old number while item still holds it.
    IndexRemove(item);
    IndexAdd(pageNo);
  }
  item = pageNo;
}

void TVDBPageArray::IndexAdd(int32_t value) {
  if (FIndexed) ++FIndex[value];
}

// The index counts how often each number occurs, since AppendFrom and SetItem can bring in
// duplicates. With 7 in the list twice, removing one leaves a count of 1 and 7 is still found.
void TVDBPageArray::IndexRemove(int32_t value) {
  if (!FIndexed) return;
  auto it = FIndex.find(value);
  if (it != FIndex.end() && --it->second <= 0) FIndex.erase(it);
}

// Returns the first position of the number, or -1. From kIndexFrom items on, the index answers
// quickly that a number is absent; the position of a present one still takes the scan. As this
// const method may build the index, threads searching one list must take turns.
int32_t TVDBPageArray::Find(int32_t value) const {
  const int32_t count = FItems.ItemCount;
  if (count >= kIndexFrom) {
    if (!FIndexed) {
      FIndex.clear();
      FIndex.reserve(static_cast<size_t>(count) * 2);
      for (int32_t i = 0; i < count; ++i) ++FIndex[FItems.Items[static_cast<size_t>(i)]];
      FIndexed = true;
    }
    if (FIndex.find(value) == FIndex.end()) return -1;
  }
  for (int32_t i = 0; i < count; ++i)
    if (FItems.Items[static_cast<size_t>(i)] == value) return i;
  return -1;
}

// Returns the new position. For a number already present it returns -1 with insertIfNotExist and
// raises 11812 without.
int32_t TVDBPageArray::Insert(int32_t value, bool insertIfNotExist) {
  const int32_t at = Find(value);
  if (at >= 0) {
    if (insertIfNotExist) return -1;
    RaiseVDBError(11812, kMsgPageExists, {value, at});
  }
  FItems.Append(value);
  IndexAdd(value);
  return FItems.ItemCount - 1;
}

void TVDBPageArray::Delete(int32_t value) {
  const int32_t at = Find(value);
  if (at >= 0) DeleteByPosition(at);
}

void TVDBPageArray::DeleteByPosition(int32_t pos) {
  // Read first, because after the deletion the position holds another number or none.
  const int32_t value = GetItem(pos);
  FItems.Delete(pos);
  IndexRemove(value);
}

void TVDBPageArray::Assign(const TVDBPageArray& v) {
  FItems.Assign(v.FItems);
  DropIndex();
}

// Appends the last numPagesToAdd numbers of v in their order, or all of them for 0, a negative or
// a too large value. From 4, 5, 6, 7 a request for 2 appends 6 and 7. Duplicates are not looked
// for.
int32_t TVDBPageArray::AppendFrom(const TVDBPageArray& v, int32_t numPagesToAdd) {
  const int32_t count = v.GetCount();
  if (count == 0) return 0;
  const int32_t n = (numPagesToAdd <= 0 || numPagesToAdd >= count) ? count : numPagesToAdd;
  const int32_t start = FItems.ItemCount;
  FItems.SetSize(start + n);
  std::copy_n(v.FItems.Items.begin() + (count - n), n, FItems.Items.begin() + start);
  DropIndex();
  return n;
}

int32_t TVDBPageArray::MoveFrom(TVDBPageArray& v, int32_t numPagesToAdd) {
  if (&v == this) return 0;
  const int32_t n = AppendFrom(v, numPagesToAdd);
  // The numbers were copied from the end of v, so shortening it removes exactly those.
  v.SetSize(v.GetCount() - n);
  return n;
}

// ---- TVDBSortedPageArray ------------------------------------------------------------------------

TVDBSortedPageArray::TVDBSortedPageArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FKeys(size, defaultAllocBy, maximumAllocBy), FValues(static_cast<size_t>(FKeys.AllocItemCount), nullptr) {}

void TVDBSortedPageArray::SetSize(int32_t newSize) {
  const int32_t oldCount = FKeys.ItemCount;
  const int32_t oldAlloc = FKeys.AllocItemCount;
  FKeys.SetSize(newSize);
  // The pointers follow the allocated size of the keys, not the item count, so that both arrays
  // have the same room.
  FValues.resize(static_cast<size_t>(FKeys.AllocItemCount), nullptr);
  if (FKeys.AllocItemCount < oldAlloc) FValues.shrink_to_fit();
  // A slot past the old count may still hold the pointer of a deleted item.
  for (int32_t i = oldCount; i < newSize; ++i) FValues[static_cast<size_t>(i)] = nullptr;
}

// Returns the position of the first key not below the given one, which is where it would be
// inserted; the count if all are smaller. The keys must be in ascending order.
int32_t TVDBSortedPageArray::FindPosition(int32_t key) const {
  // A page is mostly looked up again soon after: the place it was found last is checked first.
  std::atomic_ref<int32_t> hint(FHints[static_cast<uint32_t>(key) % kHintSlots]);
  // The hint may be stale or belong to another key of the same slot. It is checked against the
  // count and the key, so a wrong one costs only the search, and relaxed order is enough.
  const int32_t guess = hint.load(std::memory_order_relaxed);
  const int32_t count = FKeys.ItemCount;
  if (guess < count && FKeys.Items[static_cast<size_t>(guess)] == key) return guess;
  if (count <= 0) return 0;
  // A lower bound whose steps choose by arithmetic, not by a branch the processor must guess: keys
  // looked up at random mispredict half of a binary search's branches.
  const int32_t* const keys = FKeys.Items.data();
  const int32_t* base = keys;
  size_t length = static_cast<size_t>(count);
  // With keys 2, 5, 8, 11 and key 9, 5 < 9 moves base to 8, then 8 < 9 moves it to 11. One key is
  // left, 11 is not below 9, and the result is 3.
  while (length > 1) {
    const size_t half = length / 2;
    base += base[half - 1] < key ? half : 0;
    length -= half;
  }
  const int32_t pos = static_cast<int32_t>(base - keys) + (*base < key ? 1 : 0);
  if (pos < count && keys[pos] == key) hint.store(pos, std::memory_order_relaxed);
  return pos;
}

int32_t TVDBSortedPageArray::Find(int32_t key, TVDBPage*& value) const {
  value = nullptr;
  if (FKeys.ItemCount == 0) return -1;
  const int32_t pos = FindPosition(key);
  if (pos >= FKeys.ItemCount || FKeys.Items[static_cast<size_t>(pos)] != key) return -1;
  value = FValues[static_cast<size_t>(pos)];
  return pos;
}

// A missing key and a key stored with a null page both give nullptr.
TVDBPage* TVDBSortedPageArray::Find(int32_t key) const {
  TVDBPage* value;
  Find(key, value);
  return value;
}

// Raises 11802 or 11803 for a key already present. A single item is compared directly, without the
// search.
void TVDBSortedPageArray::Insert(int32_t key, TVDBPage* value) {
  int32_t pos;
  if (FKeys.ItemCount == 1) {
    const int32_t only = FKeys.Items[0];
    if (only == key) RaiseVDBError(11802, kMsgPageExists, {key, 0});
    pos = key > only ? 1 : 0;
  } else {
    pos = FindPosition(key);
    if (pos < FKeys.ItemCount && FKeys.Items[static_cast<size_t>(pos)] == key)
      RaiseVDBError(11803, kMsgPageExists, {key, pos});
  }
  InsertByPosition(pos, key, value);
}

// Clamps the position but does not check the order of the keys; a caller that passes a wrong
// position breaks later searches.
void TVDBSortedPageArray::InsertByPosition(int32_t pos, int32_t key, TVDBPage* value) {
  const int32_t count = FKeys.ItemCount;
  pos = std::clamp(pos, 0, count);
  // Grows first, so that the last item has a slot to move into. The moves then run from the end,
  // as source and target overlap.
  SetSize(count + 1);
  auto& keys = FKeys.Items;
  std::move_backward(keys.begin() + pos, keys.begin() + count, keys.begin() + count + 1);
  std::move_backward(FValues.begin() + pos, FValues.begin() + count, FValues.begin() + count + 1);
  keys[static_cast<size_t>(pos)] = key;
  FValues[static_cast<size_t>(pos)] = value;
}

// Closes the gap in both arrays; the page itself is not freed. A position out of range is ignored.
void TVDBSortedPageArray::DeleteByPosition(int32_t pos) {
  const int32_t count = FKeys.ItemCount;
  if (pos < 0 || pos >= count) return;
  auto& keys = FKeys.Items;
  std::move(keys.begin() + pos + 1, keys.begin() + count, keys.begin() + pos);
  std::move(FValues.begin() + pos + 1, FValues.begin() + count, FValues.begin() + pos);
  SetSize(count - 1);
}

// Without ignoreErrors, an empty array raises 11799 and a missing key 11800.
void TVDBSortedPageArray::Delete(int32_t key, bool ignoreErrors) {
  if (FKeys.ItemCount == 0) {
    if (ignoreErrors) return;
    RaiseVDBError(11799, kMsgInvalidItemCount, {FKeys.ItemCount});
  }
  TVDBPage* value;
  const int32_t pos = Find(key, value);
  if (pos < 0) {
    if (ignoreErrors) return;
    RaiseVDBError(11800, kMsgElementNotFound, {key, FKeys.ItemCount});
  }
  DeleteByPosition(pos);
}

int32_t TVDBSortedPageArray::GetKey(int32_t itemIndex) const {
  if (itemIndex < 0 || itemIndex >= FKeys.ItemCount) return -1;
  return FKeys.Items[static_cast<size_t>(itemIndex)];
}

TVDBPage* TVDBSortedPageArray::GetValue(int32_t itemIndex) const {
  if (itemIndex < 0 || itemIndex >= FKeys.ItemCount) return nullptr;
  return FValues[static_cast<size_t>(itemIndex)];
}

// Does not sort again: the new key must fit between its neighbours, or FindPosition will miss
// items.
void TVDBSortedPageArray::SetKey(int32_t itemIndex, int32_t key) {
  if (itemIndex < 0 || itemIndex >= FKeys.ItemCount) return;
  FKeys.Items[static_cast<size_t>(itemIndex)] = key;
}

void TVDBSortedPageArray::SetValue(int32_t itemIndex, TVDBPage* value) {
  if (itemIndex < 0 || itemIndex >= FKeys.ItemCount) return;
  FValues[static_cast<size_t>(itemIndex)] = value;
}

}  // namespace vdb
