/*
 * Implements growable containers for numbers, record ids, raw pointers, hashed values, packed
 * names, strings, block headers, bits and scan conditions. The arrays, TVDBList and
 * TVDBWideStringList keep the used count apart from the allocated one and resize by steps that
 * double up to a limit, so a run of appends seldom reallocates. Containers that load from a stream
 * check the stored sizes before they allocate or replace their data. TVDBWideStringList also has a
 * lock: its Internal methods take none themselves, and where a change is reported through
 * OnChange, the lock taken for it has been released.
 */
#include "dbengine/core/VDBContainers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBQuickSort.h"
#include "dbengine/core/VDBTypes.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Catalogue texts (VDBConst.h).
constexpr int32_t kMsgStreamRead = 64154;
const char16_t* const kNilPointer = u"Nil pointer occured";

// The doubling is done in 64 bits, so a large step cannot overflow before the limit applies. A
// step of 60 with a limit of 100 gives 100.
int32_t Doubled(int32_t step, int32_t max) {
  return static_cast<int32_t>(std::min<int64_t>(int64_t(step) * 2, max));
}

bool HasCharAbove00FF(const String& s) {
  return std::any_of(s.begin(), s.end(), [](char16_t c) { return c > 0xFF; });
}

}  // namespace

// --- growth rule ---

template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::SetSize(CountT newSize) {
  if (newSize < 0) throw EVDBException(11613, u"Invalid capacity = %d", {int64_t(newSize)});
  // Size 0 gives the memory back: the swap with an empty vector frees the buffer, which clear()
  // would keep. AllocBy and deAllocBy stay at the values they have reached.
  if (newSize == 0) {
    ItemCount = 0;
    AllocItemCount = 0;
    std::vector<T>().swap(Items);
    return;
  }
  if (newSize > AllocItemCount) {
    // The step doubles before it is used. With AllocBy 10 and MaxAllocBy 100, going from empty to
    // one item allocates 20 slots; the 21st item raises the step to 40 and the allocation to 60. A
    // jump beyond the step allocates exactly newSize.
    AllocBy = Doubled(AllocBy, MaxAllocBy);
    AllocItemCount = (AllocItemCount + AllocBy > newSize) ? AllocItemCount + AllocBy : newSize;
    Items.resize(static_cast<size_t>(AllocItemCount), T{});
  } else if (newSize < ItemCount && AllocItemCount - newSize > deAllocBy) {
    // Memory is cut only when the slack exceeds deAllocBy, and that threshold then doubles, so a
    // size that swings up and down causes few reallocations. With 60 slots and deAllocBy 10, going
    // down to 50 items changes nothing, while 49 items trim the allocation to 49.
    deAllocBy = Doubled(deAllocBy, MaxAllocBy);
    Items.resize(static_cast<size_t>(newSize));
    Items.shrink_to_fit();
    AllocItemCount = newSize;
  }
  // Items revealed again after a shrink within the slack start out zero.
  for (CountT i = ItemCount; i < newSize; ++i) Items[static_cast<size_t>(i)] = T{};
  ItemCount = newSize;
}

// Copies the items in use, but not the other array's spare slots or growth steps. SetSize makes
// the room first, following this array's own steps.
template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::Assign(const TVDBGrowableArray& other) {
  if (&other == this) return;
  SetSize(other.ItemCount);
  std::copy_n(other.Items.begin(), static_cast<size_t>(other.ItemCount), Items.begin());
}

template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::Append(const T& value) {
  SetSize(ItemCount + 1);
  Items[static_cast<size_t>(ItemCount - 1)] = value;
}

// Opens a slot at the end, then shifts the tail up starting from its last item, so that no item is
// overwritten before it has moved. An itemNo below 0 or beyond the end is no error: the value is
// appended.
template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::Insert(CountT itemNo, const T& value) {
  SetSize(ItemCount + 1);
  const CountT last = ItemCount - 1;
  if (itemNo >= 0 && itemNo < last) {
    std::move_backward(Items.begin() + itemNo, Items.begin() + last, Items.begin() + last + 1);
    Items[static_cast<size_t>(itemNo)] = value;
  } else {
    Items[static_cast<size_t>(last)] = value;
  }
}

// Spare slots between ItemCount and AllocItemCount exist in Items but are refused here.
template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::CheckIndex(CountT itemNo) const {
  if (itemNo < 0 || itemNo >= ItemCount)
    throw EVDBException(10413, u"Invalid item number - ItemNo = %d, ItemCount = %d", {int64_t(itemNo), int64_t(ItemCount)});
}

// The gap is closed before SetSize is called, because a shrink may cut Items to the new size and
// would take the last item with it.
template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::Delete(CountT itemNo) {
  CheckIndex(itemNo);
  std::move(Items.begin() + itemNo + 1, Items.begin() + ItemCount, Items.begin() + itemNo);
  SetSize(ItemCount - 1);
}

// Sets both counts directly and bypasses the step rule. A negative allocation counts as 0 and the
// item count is clamped to the allocation, so ItemCount never exceeds AllocItemCount here: asking
// for 8 items in 5 slots leaves 5.
template <typename T, typename CountT>
void TVDBGrowableArray<T, CountT>::Realloc(CountT newItemCount, CountT newAllocItemCount) {
  if (newAllocItemCount < 0) newAllocItemCount = 0;
  Items.resize(static_cast<size_t>(newAllocItemCount), T{});
  AllocItemCount = newAllocItemCount;
  ItemCount = std::clamp<CountT>(newItemCount, 0, newAllocItemCount);
}

template <typename T, typename CountT>
CountT TVDBValueArray<T, CountT>::IndexOf(T value) const {
  for (CountT i = 0; i < this->ItemCount; ++i)
    if (this->Items[static_cast<size_t>(i)] == value) return i;
  return -1;
}

// Removes the first match only; a value that is not in the array is no error.
template <typename T, typename CountT>
void TVDBValueArray<T, CountT>::Remove(T value) {
  const CountT i = IndexOf(value);
  if (i >= 0) this->Delete(i);
}

// Returns false and stores nothing when IsValueExists holds. Append and Insert make no such check,
// so they can store a value twice.
template <typename T, typename CountT>
bool TVDBValueArray<T, CountT>::Add(T value) {
  if (IsValueExists(value)) return false;
  this->Append(value);
  return true;
}

template <typename T, typename CountT>
void TVDBValueArray<T, CountT>::MoveTo(CountT itemNo, CountT newItemNo) {
  if (itemNo == newItemNo) return;
  this->CheckIndex(itemNo);
  this->CheckIndex(newItemNo);
  auto& v = this->Items;
  if (itemNo - newItemNo == 1 || newItemNo - itemNo == 1) {
    std::swap(v[static_cast<size_t>(itemNo)], v[static_cast<size_t>(newItemNo)]);
  } else if (newItemNo < itemNo) {
    // The items in between go up one place: in {1, 2, 3, 4}, moving item 3 to 1 gives {1, 4, 2,
    // 3}.
    std::rotate(v.begin() + newItemNo, v.begin() + itemNo, v.begin() + itemNo + 1);
  } else {
    std::rotate(v.begin() + itemNo, v.begin() + itemNo + 1, v.begin() + newItemNo);
  }
}

// Both ends of the range are checked before anything is copied, so a bad range throws with dest
// untouched. The caller provides room for count items. A count of 0 or less does nothing, whatever
// itemNo is.
template <typename T, typename CountT>
void TVDBValueArray<T, CountT>::CopyTo(T* dest, CountT itemNo, CountT count) const {
  if (count <= 0) return;
  this->CheckIndex(itemNo);
  this->CheckIndex(itemNo + count - 1);
  std::copy_n(this->Items.begin() + itemNo, static_cast<size_t>(count), dest);
}

// The template bodies are in this source file, so an element type used elsewhere needs its
// instantiation here to link.
template class TVDBGrowableArray<int32_t, int32_t>;
template class TVDBGrowableArray<int64_t, int64_t>;
template class TVDBValueArray<int32_t, int32_t>;
template class TVDBValueArray<int64_t, int64_t>;
template class TVDBGrowableArray<TVDBRecordID, int32_t>;
template class TVDBGrowableArray<TVDBCompressedStreamBlockHeader, int64_t>;

// --- TVDBList ---

TVDBList::TVDBList(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FDeAllocBy(defaultAllocBy), FAllocBy(defaultAllocBy), FMaxAllocBy(maximumAllocBy) {
  SetCount(0);
  SetCapacity(size);
}

// Changes the number of items in use, whereas SetCapacity deals with slots. New items are set to
// null explicitly, because an earlier shrink leaves old pointers in the slots beyond FCount.
void TVDBList::SetCount(int32_t n) {
  if (n < 0) throw EVDBException(11613, u"Invalid capacity = %d", {n});
  if (n == 0) {
    SetCapacity(0);
    return;
  }
  if (n > FCapacity) SetCapacity(n);
  if (n > FCount) std::fill(FItems.begin() + FCount, FItems.begin() + n, nullptr);
  FCount = n;
}

void TVDBList::SetCapacity(int32_t n) {
  if (n < 0) throw EVDBException(11613, u"Invalid capacity = %d", {n});
  if (n == 0) {
    FCount = 0;
    FCapacity = 0;
    std::vector<void*>().swap(FItems);
    return;
  }
  // A smaller request gives back at most one FDeAllocBy step, and only when the slack is larger
  // than that step. With capacity 100, 20 items and a step of 10, asking for 20 leaves 90 and
  // doubles the step to 20, if FMaxAllocBy allows it.
  if (n <= FCapacity) {
    if (FCapacity - n > FDeAllocBy) {
      // Never below the items in use.
      FCapacity = std::max(FCapacity - FDeAllocBy, std::max(n, FCount));
      FDeAllocBy = Doubled(FDeAllocBy, FMaxAllocBy);
    }
  } else {
    FAllocBy = Doubled(FAllocBy, FMaxAllocBy);
    FCapacity = static_cast<int32_t>(std::max<int64_t>(int64_t(FCapacity) + FAllocBy, n));
  }
  FItems.resize(static_cast<size_t>(FCapacity), nullptr);
}

int32_t TVDBList::IndexOf(void* item) const {
  for (int32_t i = 0; i < FCount; ++i)
    if (FItems[static_cast<size_t>(i)] == item) return i;
  return -1;
}

// Asking for FCount + 1 slots guarantees room for the write, even when SetCapacity uses the call
// to give back slack. The result is the index of the new item. Null and repeated pointers are
// accepted.
int32_t TVDBList::Add(void* item) {
  SetCapacity(FCount + 1);
  FItems[static_cast<size_t>(FCount)] = item;
  return FCount++;
}

void TVDBList::Remove(void* item) {
  const int32_t i = IndexOf(item);
  if (i >= 0) Delete(i);
}

// Only the pointer leaves the list; the object it points to is not freed. The other items keep
// their order. Deleting the last remaining item releases the list's memory as well.
void TVDBList::Delete(int32_t index) {
  if (index < 0 || index >= FCount) throw EVDBException(11612, u"Invalid index %d, count = %d", {index, FCount});
  if (FCount == 1) {
    SetCapacity(0);
    return;
  }
  std::move(FItems.begin() + index + 1, FItems.begin() + FCount, FItems.begin() + index);
  --FCount;
  FItems[static_cast<size_t>(FCount)] = nullptr;
  SetCapacity(FCount);
}

void* TVDBList::GetItem(int32_t index) const {
  if (index < 0 || index >= FCount) throw EVDBException(11611, u"Invalid index %d, count = %d", {index, FCount});
  return FItems[static_cast<size_t>(index)];
}

void TVDBList::SetItem(int32_t index, void* item) {
  if (index < 0 || index >= FCount) throw EVDBException(11610, u"Invalid index %d, count = %d", {index, FCount});
  FItems[static_cast<size_t>(index)] = item;
}

// Add opens a slot at the end, then the items from index on move up, the highest first, so that
// none is lost. An index equal to the count appends. Nothing is compared here: keeping the order
// is up to the caller.
void TVDBSortedStringPtrArray::Insert(int32_t index, void* item) {
  const int32_t count = GetCount();
  if (index < 0 || index > count) throw EVDBException(11610, u"Invalid index %d, count = %d", {index, count});
  Add(item);
  for (int32_t i = count; i > index; --i) SetItem(i, GetItem(i - 1));
  SetItem(index, item);
}

// newIndex is the place in the finished list. Moving item 0 of {a, b, c} to 2 first leaves {b, c}
// and then gives {b, c, a}. Both indexes are checked before Delete, so a bad one leaves the list
// as it was.
void TVDBSortedStringPtrArray::Move(int32_t curIndex, int32_t newIndex) {
  void* item = GetItem(curIndex);
  if (curIndex == newIndex) return;
  if (newIndex < 0 || newIndex >= GetCount())
    throw EVDBException(11610, u"Invalid index %d, count = %d", {newIndex, GetCount()});
  Delete(curIndex);
  Insert(newIndex, item);
}

// --- TVDBRecordIDArray ---

void TVDBRecordIDArray::Realloc(int32_t newItemCount, int32_t newAllocItemCount) {
  TVDBGrowableArray::Realloc(newItemCount, newAllocItemCount);
  // Both steps restart from the new allocation. After a Realloc to 50 slots with a limit of 1000,
  // the next growth doubles the step to 100 and so reaches 150 slots.
  AllocBy = deAllocBy = std::min(newAllocItemCount, MaxAllocBy);
}

// The flags choose the order. InMemory compares PageNo alone. Temporary puts PageItemNo in the
// high half of the key, so PageNo 9 with item 1 comes before PageNo 2 with item 2. Otherwise
// PageNo leads and PageItemNo breaks ties. Sort and the binary search in FindRecordByID share this
// order, so the flags must not change between them.
int TVDBRecordIDArray::CompareRecordID(const TVDBRecordID& a, const TVDBRecordID& b) const {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (InMemory) return cmp(a.PageNo, b.PageNo);
  if (Temporary) {
    auto key = [](const TVDBRecordID& r) { return uint64_t(r.PageItemNo) << 32 | uint32_t(r.PageNo); };
    return cmp(key(a), key(b));
  }
  const int c = cmp(a.PageNo, b.PageNo);
  return c != 0 ? c : cmp(a.PageItemNo, b.PageItemNo);
}

// An array of zero or one item is marked sorted without a pass. Sorted is set only after
// EngineQuickSort returns, so an exception from the error callback leaves the flag as it was.
void TVDBRecordIDArray::Sort() {
  if (ItemCount > 1) {
    EngineQuickSort(Items, 0, ItemCount - 1,
                    [this](const TVDBRecordID& x, const TVDBRecordID& y) { return CompareRecordID(x, y); },
                    [this](int32_t hi, int32_t lo, int32_t iHi, int32_t iLo) {
                      throw EVDBException(11329, u"Sorting error in TVDBRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d",
                                          {hi, lo, iHi, iLo, ItemCount});
                    });
  }
  Sorted = true;
}

int32_t TVDBRecordIDArray::FindRecordByID(const TVDBRecordID& id) const {
  // Ten items or fewer are scanned even when sorted. With more, the search halves the range in the
  // order of CompareRecordID; for 11 items it starts at index 5. If several items compare equal,
  // the one found need not be the first.
  if (Sorted && ItemCount > 10) {
    int32_t lo = 0, hi = ItemCount - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int c = CompareRecordID(Items[static_cast<size_t>(mid)], id);
      if (c == 0) return mid;
      if (c < 0) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
  }
  for (int32_t i = 0; i < ItemCount; ++i) {
    const auto& r = Items[static_cast<size_t>(i)];
    if (r.PageNo == id.PageNo && r.PageItemNo == id.PageItemNo) return i;
  }
  return -1;
}

// --- TVDBHashArray ---

TVDBHashArray::TVDBHashArray(int32_t dataSize, int32_t allocBy, int32_t keyStartBitNo, int32_t keySize)
    : FDataSize(dataSize < 0 ? 0 : dataSize), FAllocBy(allocBy < 1 ? 1 : allocBy), FKeyStartBitNo(keyStartBitNo),
      FKeySize(keySize) {
  // The top keySize bits of a bucket's KeyWord hold the key and the bits below hold its element
  // count minus one, so both parts need at least one bit. The key must also lie within the 32 bits
  // of the hash.
  if (keySize < 1 || keySize >= 32 || keyStartBitNo < 0 || keyStartBitNo + keySize > 32)
    throw EVDBException(11662, u"Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d", {keySize, 32});
  // An element is the 4-byte hash followed by FDataSize bytes of data. A page of FAllocBy elements
  // is the unit by which a bucket's block is allocated and grown; its size is computed in 64 bits
  // to notice an overflow before narrowing.
  FValueElementSize = 4 + FDataSize;
  const int64_t page = int64_t(FAllocBy) * FValueElementSize;
  if (page > INT32_MAX) throw EVDBException(11665, u"Invalid data size = %d", {FDataSize});
  FPageSize = static_cast<int32_t>(page);
  // With keySize 8 there are 256 buckets, numbered 0 to 255, and each takes up to 2^24 elements,
  // as many as the 24 low bits can count.
  FMaxKeyCount = (1u << keySize) - 1;
  FMaxElementCount = uint64_t(1) << (32 - keySize);
  FKeyMask = FMaxKeyCount << keyStartBitNo;
  FKeyData.resize(size_t(1) << keySize);
  for (size_t b = 0; b < FKeyData.size(); ++b) FKeyData[b] = {static_cast<uint32_t>(b << (32 - keySize)), nullptr, 0};
  FKeyMemAllocated = FTotalMemAllocated = int64_t(FKeyData.size()) * 8;
}

// The blocks come from EngineMemoryManager and have to go back to it. A bucket that was never used
// has a null block.
TVDBHashArray::~TVDBHashArray() {
  for (auto& b : FKeyData) {
    void* block = b.Block;
    if (block) EngineMemoryManager->FreeAndNilMem(block);
  }
}

// Cuts the key bits out of the hash and puts them at the top of the word. With start bit 8 and key
// size 8, hash 0x12345678 gives 0x56 and so 0x56000000; Append shifts this down again to get the
// bucket number 0x56.
uint32_t TVDBHashArray::MakeKeyWord(uint32_t hashValue) const {
  return ((hashValue & FKeyMask) >> FKeyStartBitNo) << (32 - FKeySize);
}

// Stores the hash with its data unless the bucket already has that hash; then it returns false and
// changes nothing. The hash alone decides, so two different values with the same hash count as
// duplicates. Data needs an FDataSize of at least 1, while null stores just the hash.
bool TVDBHashArray::Append(uint32_t hashValue, const void* data) {
  if (data && FDataSize < 1) throw EVDBException(11665, u"Invalid data size = %d", {FDataSize});
  const uint32_t key = MakeKeyWord(hashValue);
  Bucket& b = FKeyData[key >> (32 - FKeySize)];
  const uint32_t countMask = static_cast<uint32_t>(FMaxElementCount - 1);
  if (!b.Block) {
    b.Block = static_cast<uint8_t*>(EngineMemoryManager->AllocMem(FPageSize));
    b.BlockSize = FPageSize;
    b.KeyWord = key;
    ++FKeyElementCount;
    FTotalMemAllocated += FPageSize;
    FDataMemAllocated += FPageSize;
    platform::PutLE32(b.Block, hashValue);
    if (data) std::memcpy(b.Block + 4, data, static_cast<size_t>(FDataSize));
  } else {
    // The low bits hold the count minus one, so they are 0 for a block with one element. An empty
    // bucket is recognized by its null block instead.
    const uint64_t n = uint64_t(b.KeyWord & countMask) + 1;
    for (uint64_t i = 0; i < n; ++i)
      if (platform::GetLE32(b.Block + i * FValueElementSize) == hashValue) return false;
    if (n + 1 > FMaxElementCount)
      throw EVDBException(11664, u"Invalid count = %d, max count = %d", {int64_t(n + 1), int64_t(FMaxKeyCount)});
    // One more page is enough, as a page holds at least one element. The block may move, so
    // b.Block is set again from the local pointer.
    if (b.BlockSize < int64_t(n + 1) * FValueElementSize) {
      void* block = b.Block;
      EngineMemoryManager->ReallocMemAndClearTail(block, b.BlockSize + FPageSize);
      b.Block = static_cast<uint8_t*>(block);
      b.BlockSize += FPageSize;
      ++FReallocMemCount;
      FTotalMemAllocated += FPageSize;
      FDataMemAllocated += FPageSize;
    }
    uint8_t* e = b.Block + n * FValueElementSize;
    platform::PutLE32(e, hashValue);
    if (data) std::memcpy(e + 4, data, static_cast<size_t>(FDataSize));
    b.KeyWord = (b.KeyWord & ~countMask) | static_cast<uint32_t>(n);
  }
  ++FValueElementCount;
  return true;
}

// --- TVDBObjectNameArray ---

TVDBObjectNameArray::TVDBObjectNameArray() { Clear(); }

// An empty array is an 8-byte buffer: the used size, then the entry count, both as little-endian
// 32-bit numbers. Entries follow, each a 4-byte length in bytes and the UTF-16 text. FItemOffsets
// holds the start of each entry and is not part of the buffer.
void TVDBObjectNameArray::Clear() {
  FBuffer.assign(8, 0);
  platform::PutLE32(FBuffer.data(), 8);
  FAllocatedSize = 8;
  FItemOffsets.SetSize(0);
}

int32_t TVDBObjectNameArray::GetUsedSize() const { return static_cast<int32_t>(platform::GetLE32(FBuffer.data())); }

// The growth step rises with the size. From the empty 8 bytes, a name of two characters needs 16,
// and the step of 128 makes the allocation 136. A shrink cuts the buffer only when more than a
// tenth of it would be unused. The used size in the buffer is updated here; the entry count and
// the offsets are left to the caller.
void TVDBObjectNameArray::SetUsedSize(int32_t u) {
  const int32_t old = GetUsedSize();
  if (u > FAllocatedSize) {
    int32_t step = u < 128 ? 128 : u < 512 ? 256 : u < 1024 ? 512 : u < 5120 ? 1024 : u < 51200 ? 5120 : u <= 102400 ? 10240 : 102400;
    step = std::max(step, u - FAllocatedSize);
    FAllocatedSize += step;
    FBuffer.resize(static_cast<size_t>(FAllocatedSize), 0);
  } else if (u < old && FAllocatedSize - u > FAllocatedSize / 10) {
    FAllocatedSize = u;
    FBuffer.resize(static_cast<size_t>(u));
  }
  platform::PutLE32(FBuffer.data(), static_cast<uint32_t>(u));
}

int32_t TVDBObjectNameArray::EntryLength(int32_t itemIndex) const {
  return static_cast<int32_t>(platform::GetLE32(FBuffer.data() + FItemOffsets.Items[static_cast<size_t>(itemIndex)]));
}

void TVDBObjectNameArray::Add(const String& name) {
  const int64_t len = int64_t(name.size()) * 2;
  const int32_t used = GetUsedSize();
  // Lengths are in bytes, two per character, and are checked in 64 bits so that the used size plus
  // the 4-byte length stays within INT32_MAX.
  if (len > INT32_MAX - 4 - used) throw EVDBException(11954, u"Invalid name length = %d", {len});
  const int32_t L = static_cast<int32_t>(len);
  const int32_t at = used;  // the entries fill the buffer up to the used size
  // This call may move the buffer, so addresses inside it are taken only afterwards.
  SetUsedSize(used + 4 + L);
  FItemOffsets.Append(at);
  platform::PutLE32(FBuffer.data() + at, static_cast<uint32_t>(L));
  std::memcpy(FBuffer.data() + at + 4, name.data(), static_cast<size_t>(L));
  platform::PutLE32(FBuffer.data() + 4, static_cast<uint32_t>(GetCount()));
}

String TVDBObjectNameArray::GetString(int32_t itemIndex) const {
  // An index outside the array gives an empty string and no exception, so the result alone does
  // not tell it from an empty name.
  if (itemIndex < 0 || itemIndex >= GetCount()) return String();
  const int32_t L = EntryLength(itemIndex);
  if (L < 1) return String();
  String s(static_cast<size_t>(L / 2), u'\0');
  std::memcpy(s.data(), FBuffer.data() + FItemOffsets.Items[static_cast<size_t>(itemIndex)] + 4, s.size() * 2);
  return s;
}

void TVDBObjectNameArray::SetString(int32_t itemIndex, const String& name) {
  if (itemIndex < 0 || itemIndex >= GetCount()) return;
  const int32_t at = FItemOffsets.Items[static_cast<size_t>(itemIndex)];
  const int32_t oldL = EntryLength(itemIndex);
  const int64_t newLen = int64_t(name.size()) * 2;
  const int32_t used = GetUsedSize();
  if (newLen - oldL > INT32_MAX - used) throw EVDBException(11954, u"Invalid name length = %d", {newLen});
  const int32_t newL = static_cast<int32_t>(newLen);
  const int32_t diff = newL - oldL;
  const int32_t tail = at + 4 + oldL;  // first byte after the entry
  // A longer name needs the room before the tail moves up. For a shorter one the tail moves down
  // first, because SetUsedSize may cut off the end of the buffer. Changing "ab" to "abcd" shifts
  // the tail by 4 bytes.
  if (diff > 0) {
    SetUsedSize(used + diff);
    std::memmove(FBuffer.data() + tail + diff, FBuffer.data() + tail, static_cast<size_t>(used - tail));
  } else if (diff < 0) {
    std::memmove(FBuffer.data() + tail + diff, FBuffer.data() + tail, static_cast<size_t>(used - tail));
    SetUsedSize(used + diff);
  }
  // The entries behind this one have moved by diff bytes; this entry and those before it keep
  // their offsets.
  for (int32_t i = itemIndex + 1; i < GetCount(); ++i) FItemOffsets.Items[static_cast<size_t>(i)] += diff;
  platform::PutLE32(FBuffer.data() + at, static_cast<uint32_t>(newL));
  std::memcpy(FBuffer.data() + at + 4, name.data(), static_cast<size_t>(newL));
}

// Closes the gap in the buffer, then lowers the offsets of the later entries while FItemOffsets
// still has the old numbering. The size is cut after the move, since that may shorten the buffer.
// An index outside the array is ignored.
void TVDBObjectNameArray::Delete(int32_t itemIndex) {
  if (itemIndex < 0 || itemIndex >= GetCount() || static_cast<int32_t>(platform::GetLE32(FBuffer.data() + 4)) < 1) return;
  const int32_t at = FItemOffsets.Items[static_cast<size_t>(itemIndex)];
  const int32_t size = 4 + EntryLength(itemIndex);
  const int32_t used = GetUsedSize();
  std::memmove(FBuffer.data() + at, FBuffer.data() + at + size, static_cast<size_t>(used - at - size));
  for (int32_t i = itemIndex + 1; i < GetCount(); ++i) FItemOffsets.Items[static_cast<size_t>(i)] -= size;
  FItemOffsets.Delete(itemIndex);
  SetUsedSize(used - size);
  platform::PutLE32(FBuffer.data() + 4, static_cast<uint32_t>(GetCount()));
}

void TVDBObjectNameArray::Assign(const TVDBObjectNameArray* source) {
  if (!source || source == this) return;
  if (source->GetCount() == 0) {
    Clear();
    return;
  }
  FBuffer = source->FBuffer;
  FAllocatedSize = source->FAllocatedSize;
  FItemOffsets.Assign(source->FItemOffsets);
}

// With countSize set, nothing is written and only the number of bytes needed is returned. The
// stored form is the buffer itself up to the used size, without the spare space.
int32_t TVDBObjectNameArray::SaveToStream(TStream& stream, bool countSize) {
  const int32_t used = GetUsedSize();
  if (!countSize) WriteBufferToStream(FBuffer.data(), used, stream, 11954);
  return used;
}

// Reads and checks everything in local copies and replaces the members only at the end, so a
// damaged stream throws and leaves the present names in place. A stored size of 0 or less is taken
// as an empty array.
void TVDBObjectNameArray::LoadFromStream(TStream& stream) {
  uint8_t head[4];
  ReadBufferFromStream(head, 4, stream, 11955);
  const int32_t u = static_cast<int32_t>(platform::GetLE32(head));
  if (u <= 0) {
    Clear();
    return;
  }
  const int64_t pos = stream.GetPosition();
  const int64_t size = stream.GetSize();
  auto bad = [&](int64_t got) { return EVDBException(11956, GetVDBMessage(kMsgStreamRead), {pos, size, int64_t(u) - 4, got}); };
  // The used size covers the 8 header bytes and must lie within the stream.
  if (u < 8 || int64_t(u) - 4 > size - pos) throw bad(0);
  std::vector<uint8_t> buf(static_cast<size_t>(u));
  std::memcpy(buf.data(), head, 4);
  ReadBufferFromStream(buf.data() + 4, u - 4, stream, 11956);
  const int32_t count = static_cast<int32_t>(platform::GetLE32(buf.data() + 4));
  // Every entry needs at least its 4-byte length, so the count is bounded by the used size.
  if (count < 0 || count > (u - 8) / 4) throw bad(u - 4);
  TVDBIntegerArray offsets(0, 10, 100);
  // The walk rebuilds the offsets and must end exactly at the used size. One name of two
  // characters has used size 16: at goes from 8 to 8 + 4 + 4 = 16. An odd length is refused
  // because a UTF-16 unit takes two bytes.
  int64_t at = 8;
  for (int32_t i = 0; i < count; ++i) {
    if (at + 4 > u) throw bad(u - 4);
    const int32_t L = static_cast<int32_t>(platform::GetLE32(buf.data() + at));
    if (L < 0 || (L & 1) != 0 || at + 4 + L > u) throw bad(u - 4);
    offsets.Append(static_cast<int32_t>(at));
    at += 4 + L;
  }
  if (at != u) throw bad(u - 4);
  FBuffer.swap(buf);
  FAllocatedSize = u;
  FItemOffsets.Assign(offsets);
}

// --- TVDBWideStringList ---

TVDBWideStringList::TVDBWideStringList(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FAllocBy(defaultAllocBy),
      FdeAllocBy(defaultAllocBy),
      FMaxAllocBy(maximumAllocBy),
      FThreadSync(false, this, "", "TVDBWideStringList") {
  InternalSetSize(size);
}

TVDBWideStringList::~TVDBWideStringList() { InternalSetSize(0); }

// Follows the same step rule as TVDBGrowableArray::SetSize, but strings that are dropped go
// through WipeWideString, which also overwrites their characters while encryption is in use. A
// negative size counts as 0, and size 0 frees the memory. The caller holds the write lock where
// other threads can reach the list.
void TVDBWideStringList::InternalSetSize(int32_t newSize) {
  if (newSize < 0) newSize = 0;
  if (newSize == 0) {
    for (auto& s : FItems) WipeWideString(s, true);
    std::vector<String>().swap(FItems);
    FItemCount = FAllocItemCount = 0;
    return;
  }
  if (newSize > FAllocItemCount) {
    FAllocBy = Doubled(FAllocBy, FMaxAllocBy);
    FAllocItemCount = static_cast<int32_t>(std::max<int64_t>(int64_t(FAllocItemCount) + FAllocBy, newSize));
    FItems.resize(static_cast<size_t>(FAllocItemCount));
  } else if (newSize < FItemCount && FAllocItemCount - newSize > FdeAllocBy) {
    for (size_t i = static_cast<size_t>(newSize); i < FItems.size(); ++i) WipeWideString(FItems[i], true);
    FdeAllocBy = Doubled(FdeAllocBy, FMaxAllocBy);
    FItems.resize(static_cast<size_t>(newSize));
    FAllocItemCount = newSize;
  }
  // After a shrink within the slack the spare slots still exist and may hold old text, so they are
  // emptied before they count as items again.
  for (int32_t i = FItemCount; i < newSize; ++i) WipeWideString(FItems[static_cast<size_t>(i)], true);
  FItemCount = newSize;
}

// The methods here call this after their own lock is released, so a slow handler does not keep
// other threads waiting on it.
void TVDBWideStringList::Changed() {
  if (OnChange) OnChange(this);
}

int32_t TVDBWideStringList::GetCount() const {
  TVDBLockGuard g(FThreadSync, false);
  return FItemCount;
}

bool TVDBWideStringList::GetUnicode() const {
  TVDBLockGuard g(FThreadSync, false);
  return FUnicode;
}

void TVDBWideStringList::InternalAppend(const String& value) {
  InternalSetSize(FItemCount + 1);
  FItems[static_cast<size_t>(FItemCount - 1)] = value;
}

// With bAddIfNotExists, a string already in the list gives -1 and no OnChange. Search and append
// share one write lock, so two threads cannot both add the same string. FUnicode is only ever
// switched on here, so the new string is examined only while it is off.
int32_t TVDBWideStringList::Add(const String& value, bool bAddIfNotExists) {
  int32_t index;
  {
    TVDBLockGuard g(FThreadSync, true);
    if (bAddIfNotExists)
      for (int32_t i = 0; i < FItemCount; ++i)
        if (FItems[static_cast<size_t>(i)] == value) return -1;
    InternalAppend(value);
    if (!FUnicode) FUnicode = HasCharAbove00FF(value);
    index = FItemCount - 1;
  }
  Changed();
  return index;
}

// Removes one string; the caller holds the write lock. False when the index is outside the list.
bool TVDBWideStringList::InternalDelete(int32_t index) {
  if (index < 0 || index >= FItemCount) return false;
  // Only the removal of a string with a character above 0xFF can turn FUnicode off, so the
  // remaining strings are scanned in that case alone.
  const bool hadWide = FUnicode && HasCharAbove00FF(FItems[static_cast<size_t>(index)]);
  WipeWideString(FItems[static_cast<size_t>(index)], true);
  if (index == FItemCount - 1) {
    InternalSetSize(FItemCount - 1);
  } else {
    std::move(FItems.begin() + index + 1, FItems.begin() + FItemCount, FItems.begin() + index);
    // The shift leaves the last slot as a moved-from string with unspecified content, so it is
    // cleared. The deleted text was wiped before the shift reached its slot.
    FItems[static_cast<size_t>(FItemCount - 1)].clear();
    InternalSetSize(FItemCount - 1);
  }
  if (hadWide)
    FUnicode = std::any_of(FItems.begin(), FItems.begin() + FItemCount, HasCharAbove00FF);
  return true;
}

void TVDBWideStringList::Delete(int32_t index) {
  {
    TVDBLockGuard g(FThreadSync, true);
    if (!InternalDelete(index)) return;
  }
  Changed();
}

// No OnChange here; OnChange itself is left alone, since other threads may be calling it.
void TVDBWideStringList::Remove(const String& value) {
  TVDBLockGuard g(FThreadSync, true);
  // IndexOf takes the read lock while this thread already holds the write lock, so FThreadSync has
  // to allow nested locking by its holder. When the string is not found, the index -1 makes
  // InternalDelete do nothing.
  InternalDelete(IndexOf(value));
}

int32_t TVDBWideStringList::IndexOf(const String& value) const {
  TVDBLockGuard g(FThreadSync, false);
  for (int32_t i = 0; i < FItemCount; ++i)
    if (FItems[static_cast<size_t>(i)] == value) return i;
  return -1;
}

void TVDBWideStringList::Clear() {
  {
    TVDBLockGuard g(FThreadSync, true);
    InternalSetSize(0);
  }
  Changed();
}

String TVDBWideStringList::GetStrings(int32_t index) const {
  TVDBLockGuard g(FThreadSync, false);
  if (index < 0 || index >= FItemCount) return String();
  return FItems[static_cast<size_t>(index)];
}

void TVDBWideStringList::SetStrings(int32_t index, const String& value) {
  {
    TVDBLockGuard g(FThreadSync, true);
    if (index < 0 || index >= FItemCount) return;
    WipeWideString(FItems[static_cast<size_t>(index)], true);
    FItems[static_cast<size_t>(index)] = value;
    if (!FUnicode) FUnicode = HasCharAbove00FF(value);
  }
  Changed();
}

// Each string is followed by CR LF, the last one included. SaveToStream relies on this when it
// cuts two characters off the end.
String TVDBWideStringList::GetText() const {
  TVDBLockGuard g(FThreadSync, false);
  String t;
  for (int32_t i = 0; i < FItemCount; ++i) {
    t += FItems[static_cast<size_t>(i)];
    t += u"\r\n";
  }
  return t;
}

// A string ends at CR, LF, CR LF or a zero character; after each piece at most one of each is
// skipped, in the order CR, LF, zero. So a CR LF b gives two strings, a LF LF b gives three with
// an empty one in the middle, and a break at the very end adds no empty string.
void TVDBWideStringList::InternalSetText(const String& v) {
  InternalSetSize(0);
  if (v.empty()) return;
  size_t i = 0;
  while (i < v.size()) {
    const size_t start = i;
    while (i < v.size() && v[i] != u'\r' && v[i] != u'\n' && v[i] != 0) ++i;
    InternalAppend(v.substr(start, i - start));
    if (i < v.size() && v[i] == u'\r') ++i;
    if (i < v.size() && v[i] == u'\n') ++i;
    if (i < v.size() && v[i] == 0) ++i;
  }
  FUnicode = HasCharAbove00FF(v);
}

void TVDBWideStringList::SetText(const String& value) {
  {
    TVDBLockGuard g(FThreadSync, true);
    InternalSetText(value);
  }
  Changed();
}

void TVDBWideStringList::Assign(const TVDBWideStringList* source) {
  if (!source) throw EVDBException(11947, kNilPointer);
  if (source == this) return;
  // The source is copied under its own read lock and released before this list is locked, so two
  // lists assigned to each other from two threads cannot block each other.
  std::vector<String> copy;
  {
    TVDBLockGuard g(source->FThreadSync, false);
    source->ExportToTstrings(&copy);
  }
  Assign(&copy);
  // The local copy holds the same text as the list, so it gets the same wipe.
  for (auto& s : copy) WipeWideString(s, true);
}

// The list is emptied and refilled under one write lock, so other threads never see it half
// filled. Empty and repeated strings are taken over as they are.
void TVDBWideStringList::Assign(const std::vector<String>* source) {
  if (!source) throw EVDBException(11947, kNilPointer);
  {
    TVDBLockGuard g(FThreadSync, true);
    InternalSetSize(0);
    for (const auto& s : *source) InternalAppend(s);
    FUnicode = std::any_of(source->begin(), source->end(), HasCharAbove00FF);
  }
  Changed();
}

// The write lock is held for the whole sort, and OnChange is not called.
void TVDBWideStringList::Sort() {
  TVDBLockGuard g(FThreadSync, true);
  if (FItemCount < 2) return;
  EngineQuickSort(FItems, 0, FItemCount - 1,
                  [](const String& a, const String& b) { return CompareWideStrings(a, b, false); },
                  [this](int32_t j, int32_t i, int32_t iHi, int32_t iLo) {
                    throw EVDBException(12130, u"Sorting error in TVDBWideStringList: i = %d, j = %d, min = %d, max = %d, ItemCount = %d",
                                        {i, j, iLo, iHi, FItemCount});
                  });
}

// With FUnicode off the text is written as Windows-1252, closing CR LF included. Otherwise the
// bytes FF FE come first and then UTF-16 without the last CR LF. An empty list in the UTF-16 form
// is just the two mark bytes. GetText takes the read lock inside the write lock held here.
void TVDBWideStringList::SaveToStream(TStream& stream) {
  TVDBLockGuard g(FThreadSync, true);
  String text = GetText();
  AnsiString ansi;
  bool unicode = FUnicode;
  if (!unicode) {
    ansi = platform::Utf16ToWin1252(text);
    // 8-bit text that starts with "\xFF\xFE" would read back as UTF-16 after that mark: such a list
    // is stored in the UTF-16 form instead.
    unicode = ansi.size() >= 2 && uint8_t(ansi[0]) == 0xFF && uint8_t(ansi[1]) == 0xFE;
    if (unicode) WipeAnsiString(ansi, true);
  }
  if (unicode) {
    const uint8_t bom[2] = {0xFF, 0xFE};
    WriteBufferToStream(bom, 2, stream, 11950);
    if (!text.empty()) {
      text.resize(text.size() - 2);
      if (text.size() > size_t(INT32_MAX / 2)) throw EVDBException(11951, u"Text too long");
      WriteBufferToStream(text.data(), static_cast<int32_t>(text.size() * 2), stream, 11951);
    }
  } else {
    if (ansi.size() > size_t(INT32_MAX)) throw EVDBException(11953, u"Text too long");
    WriteBufferToStream(ansi.data(), static_cast<int32_t>(ansi.size()), stream, 11953);
    WipeAnsiString(ansi, true);
  }
  WipeWideString(text, true);
}

void TVDBWideStringList::LoadFromStream(TStream& stream) {
  {
    TVDBLockGuard g(FThreadSync, true);
    // Everything from the current position to the end of the stream is read as text of this list,
    // so data stored behind it would be taken in as strings.
    const int64_t left = stream.GetSize() - stream.GetPosition();
    const int32_t n = left <= 0 ? 0 : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
    if (left > INT32_MAX) throw EVDBException(11949, GetVDBMessage(kMsgStreamRead), {stream.GetPosition(), stream.GetSize(), left, 0});
    AnsiString raw(static_cast<size_t>(n), '\0');
    ReadBufferFromStream(raw.data(), n, stream, 11949);
    String text;
    // The UTF-16 form needs both the mark and an even number of bytes; anything else is read as
    // Windows-1252. Six bytes are the mark and 6 / 2 - 1 = 2 characters, and two bytes are an
    // empty text.
    if (n >= 2 && n % 2 == 0 && uint8_t(raw[0]) == 0xFF && uint8_t(raw[1]) == 0xFE) {
      text.resize(static_cast<size_t>(n / 2 - 1));
      std::memcpy(text.data(), raw.data() + 2, text.size() * 2);
    } else {
      text = platform::Win1252ToUtf16(raw);
    }
    WipeAnsiString(raw, true);
    InternalSetText(text);
    WipeWideString(text, true);
  }
  Changed();
}

void TVDBWideStringList::LoadFromFile(const String& fileName) {
  TVDBFileStream f(fileName, fmShareDenyWrite);
  LoadFromStream(f);
}
void TVDBWideStringList::SaveToFile(const String& fileName) {
  TVDBFileStream f(fileName, fmCreate);
  SaveToStream(f);
}
void TVDBWideStringList::LoadFromFile(const AnsiString& fileName) {
  TVDBFileStream f(fileName, fmShareDenyWrite);
  LoadFromStream(f);
}
void TVDBWideStringList::SaveToFile(const AnsiString& fileName) {
  TVDBFileStream f(fileName, fmCreate);
  SaveToStream(f);
}

// Lets a caller keep the list stable over several calls, such as a count followed by a loop over
// the strings. A Lock has to be paired with an Unlock.
void TVDBWideStringList::Lock(bool exclusive) { FThreadSync.Lock(exclusive); }
void TVDBWideStringList::Unlock() { FThreadSync.Unlock(); }

// Takes no lock itself, so the caller must hold one, as Assign does for its source. The strings
// are added behind whatever dest already contains.
void TVDBWideStringList::ExportToTstrings(std::vector<String>* dest) const {
  if (!dest) throw EVDBException(12110, kNilPointer);
  for (int32_t i = 0; i < FItemCount; ++i) dest->push_back(FItems[static_cast<size_t>(i)]);
}

// --- TVDBCompressedStreamBlockHeadersArray ---

void TVDBCompressedStreamBlockHeadersArray::SetSize(int64_t newSize) {
  // Positions gets as many slots as Items, spare ones included, so an index that is valid for one
  // is valid for the other.
  TVDBGrowableArray::SetSize(newSize);
  Positions.resize(Items.size(), 0);
}

// The positions have to arrive in ascending order, because FindPosition searches them by halving.
void TVDBCompressedStreamBlockHeadersArray::AppendItem(const TVDBCompressedStreamBlockHeader& value, int64_t pos) {
  SetSize(ItemCount + 1);
  Items[static_cast<size_t>(ItemCount - 1)] = value;
  Positions[static_cast<size_t>(ItemCount - 1)] = pos;
}

int32_t TVDBCompressedStreamBlockHeadersArray::FindPosition(int64_t pos) const {
  if (ItemCount <= 0) return 0;
  // Last index whose position is <= pos.
  const auto end = Positions.begin() + ItemCount;
  // upper_bound gives the first position greater than pos, and the block before it is the one
  // wanted. With positions 0, 100 and 250, pos 100 and pos 249 both give 1, and pos 250 gives 2. A
  // pos before the first block gives 0.
  const auto it = std::upper_bound(Positions.begin(), end, pos);
  const int64_t idx = (it - Positions.begin()) - 1;
  return static_cast<int32_t>(idx < 0 ? 0 : idx);
}

// --- TVDBBitsArray ---

namespace {
// The number of set bits of each byte value, made once at compile time: bit arrays are made often
// (tables and cursors open), and counting the 256 values for each one showed in every open.
constexpr std::array<uint8_t, 256> kByteBitCounts = [] {
  std::array<uint8_t, 256> counts{};
  for (size_t b = 0; b < counts.size(); ++b) counts[b] = static_cast<uint8_t>(std::popcount(static_cast<unsigned>(b)));
  return counts;
}();
}  // namespace

TVDBBitsArray::TVDBBitsArray() { std::memcpy(FBitsTable, kByteBitCounts.data(), sizeof(FBitsTable)); }

void TVDBBitsArray::SetSize(int32_t bits) {
  if (bits < 0) throw EVDBException(10394, u"Invalid bit no = %d, number of bits = %d", {bits, FBitCount});
  const size_t bytes = (static_cast<size_t>(bits) + 7) / 8;
  if (bits == 0) {
    std::vector<uint8_t>().swap(FBits);
    FNonZeroBitCount = 0;
  } else if (bits < FBitCount) {
    FBits.resize(bytes);
    // Bit 0 is the lowest bit of byte 0. Cutting to 10 bits keeps two bytes, and the mask (1 << 2)
    // - 1 = 3 leaves only bits 8 and 9 in the second. Without it the recount below would include
    // bits that no longer belong to the array.
    if (bits % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (bits % 8)) - 1);
    int32_t n = 0;
    for (uint8_t b : FBits) n += FBitsTable[b];
    FNonZeroBitCount = n;
  } else {
    // Bits past the old size in its last byte (left set by SetAllBits or a loaded form) become new
    // bits here: they start cleared, so NonZeroBitCount stays the number of set bits.
    if (FBitCount % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
    FBits.resize(bytes, 0);
  }
  FBitCount = bits;
}

bool TVDBBitsArray::GetBit(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) throw EVDBException(10394, u"Invalid bit no = %d, number of bits = %d", {bitNo, FBitCount});
  return (FBits[static_cast<size_t>(bitNo) / 8] >> (bitNo % 8)) & 1;
}

void TVDBBitsArray::SetBit(int32_t bitNo, bool value) {
  if (bitNo < 0 || bitNo >= FBitCount) throw EVDBException(10395, u"Invalid bit no = %d, number of bits = %d", {bitNo, FBitCount});
  uint8_t& byte = FBits[static_cast<size_t>(bitNo) / 8];
  const uint8_t mask = static_cast<uint8_t>(1u << (bitNo % 8));
  // The count moves only when the bit really changes, so setting a bit that is already set does
  // not count it twice.
  if (bool(byte & mask) == value) return;
  if (value) { byte |= mask; ++FNonZeroBitCount; } else { byte &= static_cast<uint8_t>(~mask); --FNonZeroBitCount; }
}

// Returns the lowest bit with the wanted value. A byte that cannot contain it is skipped whole:
// adding 7, together with the loop's own step, leads to the next byte. When nothing is found,
// bitNo keeps its old value.
bool TVDBBitsArray::Find(bool value, int32_t& bitNo) const {
  for (int32_t i = 0; i < FBitCount; ++i) {
    const uint8_t byte = FBits[static_cast<size_t>(i) / 8];
    if (i % 8 == 0 && byte == (value ? 0x00 : 0xFF)) { i += 7; continue; }
    if (bool((byte >> (i % 8)) & 1) == value) { bitNo = i; return true; }
  }
  return false;
}

// This also sets the unused bits of the last byte, while the count covers only the bits of the
// array. SetSize masks the unused ones off when the size changes.
void TVDBBitsArray::SetAllBits() {
  std::fill(FBits.begin(), FBits.end(), 0xFF);
  FNonZeroBitCount = FBitCount;
}

// Finds the bit number of the set bit with the given rank, counted from 0. With bytes 0x05 and
// 0x02, bits 0, 2 and 9 are set. For rank 2 the first byte uses up its two bits, leaving 0, so bit
// 1 of the second byte matches and the result is 9. If every bit is set, rank and number are the
// same.
int32_t TVDBBitsArray::GetBitNoByBitPosition(int32_t bitPosition) const {
  if (bitPosition < 0 || bitPosition >= FNonZeroBitCount)
    throw EVDBException(10428, u"Invalid bit no = %d, number of bits = %d", {bitPosition, FNonZeroBitCount});
  if (FNonZeroBitCount == FBitCount) return bitPosition;
  int32_t left = bitPosition;
  for (size_t byteNo = 0; byteNo < FBits.size(); ++byteNo) {
    const uint8_t byte = FBits[byteNo];
    if (FBitsTable[byte] <= left) { left -= FBitsTable[byte]; continue; }
    for (int bit = 0; bit < 8; ++bit)
      if ((byte >> bit) & 1) {
        if (left == 0) return static_cast<int32_t>(byteNo * 8 + bit);
        --left;
      }
  }
  // Reached when the stored count is higher than the number of bits actually set, which a loaded
  // array can have.
  throw EVDBException(10456, u"Invalid bit no = %d, number of bits = %d", {bitPosition, FNonZeroBitCount});
}

// The reverse of GetBitNoByBitPosition: counts the set bits up to and including bitNo and
// subtracts one. With bytes 0x05 and 0x02, bit 9 gives 2 + 1 - 1 = 2. For a clear bit the result
// is the rank of the nearest set bit below it, such as 1 for bit 5, or 0 when there is none.
int32_t TVDBBitsArray::GetBitPositionByBitNo(int32_t bitNo) const {
  if (bitNo < 0 || bitNo >= FBitCount) throw EVDBException(10429, u"Invalid bit no = %d, number of bits = %d", {bitNo, FBitCount});
  if (FNonZeroBitCount == FBitCount) return bitNo;
  int32_t n = 0;
  for (int32_t byteNo = 0; byteNo < bitNo / 8; ++byteNo) n += FBitsTable[FBits[static_cast<size_t>(byteNo)]];
  const uint8_t last = FBits[static_cast<size_t>(bitNo) / 8] & static_cast<uint8_t>((2u << (bitNo % 8)) - 1);
  n += FBitsTable[last];
  return n > 0 ? n - 1 : 0;
}

// Writes the number of bits, the number of set bits and then the bytes; LoadFromStream expects
// this order.
void TVDBBitsArray::SaveToStream(TStream& stream) const {
  uint8_t head[4];
  platform::PutLE32(head, static_cast<uint32_t>(FBitCount));
  WriteBufferToStream(head, 4, stream, 10398);
  platform::PutLE32(head, static_cast<uint32_t>(FNonZeroBitCount));
  WriteBufferToStream(head, 4, stream, 10427);
  if (FBitCount > 0) {
    if (FBits.empty()) throw EVDBException(10399, kNilPointer);
    WriteBufferToStream(FBits.data(), static_cast<int32_t>(FBits.size()), stream, 10400);
  }
}

void TVDBBitsArray::LoadFromStream(TStream& stream) {
  uint8_t head[4];
  ReadBufferFromStream(head, 4, stream, 10401);
  const int32_t size = static_cast<int32_t>(platform::GetLE32(head));
  ReadBufferFromStream(head, 4, stream, 10426);
  const int32_t nonZero = static_cast<int32_t>(platform::GetLE32(head));
  const int64_t bytes = size > 0 ? (int64_t(size) + 7) / 8 : 0;
  const int64_t pos = stream.GetPosition(), streamSize = stream.GetSize();
  // The size is compared with the rest of the stream before the buffer is allocated, so a damaged
  // size cannot ask for more memory than the stream has bytes. The members change only after the
  // last read has succeeded.
  if (size < 0 || bytes > streamSize - pos) throw EVDBException(10401, GetVDBMessage(kMsgStreamRead), {pos, streamSize, bytes, 0});
  // The count is kept as stored, whatever it is: set-all, growing within the last byte and clearing
  // bits can leave it apart from the bits (even below 0), and the rank operations stay in bounds
  // with any count.
  std::vector<uint8_t> bits(static_cast<size_t>(bytes));
  if (bytes > 0) ReadBufferFromStream(bits.data(), static_cast<int32_t>(bytes), stream, 10402);
  FBits.swap(bits);
  FBitCount = size > 0 ? size : 0;
  FNonZeroBitCount = nonZero;
}

// --- TVDBScanSearchConditionArray ---

TVDBScanSearchCondition* TVDBScanSearchConditionArray::GetItem(int32_t index) const {
  if (index < 0 || index >= GetCount())
    throw EVDBException(10413, u"Invalid item number - ItemNo = %d, ItemCount = %d", {index, GetCount()});
  // The array still owns the condition; the pointer is good only until the item is deleted.
  return Items[static_cast<size_t>(index)].get();
}

void TVDBScanSearchConditionArray::AddExpression(TVDBExpressionServices* expression) {
  auto c = std::make_unique<TVDBScanSearchCondition>();
  c->Expression = expression;
  Items.push_back(std::move(c));
}

// A condition needs an expression or an index; one with neither is refused. The array stores a new
// object filled by Assign, and the caller keeps its own.
void TVDBScanSearchConditionArray::AddCondition(const TVDBScanSearchCondition& condition) {
  if (!condition.Expression && condition.IndexID == -1)
    throw EVDBException(10388, u"Invalid scan condition - indexID = %d, count = %d", {condition.IndexID, GetCount()});
  auto c = std::make_unique<TVDBScanSearchCondition>();
  c->Assign(condition);
  Items.push_back(std::move(c));
}

void TVDBScanSearchConditionArray::Delete(int32_t itemNo) {
  if (itemNo < 0 || itemNo >= GetCount())
    throw EVDBException(10413, u"Invalid item number - ItemNo = %d, ItemCount = %d", {itemNo, GetCount()});
  if (!Items[static_cast<size_t>(itemNo)]) throw EVDBException(10414, kNilPointer);
  Items.erase(Items.begin() + itemNo);
}

// The expressions are collected first because each call is handed this array and may change Items,
// which would break a loop running over it.
void TVDBScanSearchConditionArray::ExtractConditionsFromExpressions(TVDBIndexDefs* indexDefs, TVDBList& extracted) {
  std::vector<TVDBExpressionServices*> expressions;
  for (const auto& c : Items)
    if (c && c->Expression) expressions.push_back(c->Expression);
  for (TVDBExpressionServices* e : expressions) e->ExtractIndexScanConditions(indexDefs, *this, extracted);
}

// Works from the front of the list until it is empty. The node goes back to its expression, the
// block to the memory manager, and the record itself is deleted after its pointer has left the
// list. If a check throws, the entry at fault and those behind it are still in the list, while the
// earlier ones have been returned.
void TVDBScanSearchConditionArray::ReturnConditionsToExpressions(TVDBList& extracted) {
  const char16_t* const nilMsg = u"Pointer is nil";
  while (extracted.GetCount() > 0) {
    auto* info = static_cast<TVDBExtractedConditionInfo*>(extracted.GetItem(0));
    if (!info || !info->Expression) throw EVDBException(20060, nilMsg);
    if (!info->Node) throw EVDBException(20061, nilMsg);
    if (!info->Block) throw EVDBException(20062, nilMsg);
    info->Expression->AddNode(info->Node);
    EngineMemoryManager->FreeAndNilMem(info->Block);
    extracted.Delete(0);
    delete info;
  }
}

}  // namespace vdb
