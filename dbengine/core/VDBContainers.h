// Engine containers (unit VDBTypes): growable arrays of integers, 64-bit integers, pointers, record
// ids and compressed-block headers; a hash set for duplicate detection; a packed array of object
// names with a stored form; a lockable list of wide strings; a bit array with a count of set bits;
// and the array of index-scan conditions.
//
// Every container owns its storage. Only TVDBWideStringList may be shared between threads (its own
// lock guards every operation but ExportToTstrings); the others belong to one thread at a time.
// Errors are EVDBException with the native codes given below. Stored forms read from a stream are
// checked (counts, lengths, sizes) before use: a bad form raises, the container keeps its contents.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBCriticalSection.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBExpressionServices.h"
#include "dbengine/core/VDBStreams.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

// The shared growth rule: the step doubles (up to MaxAllocBy) before each growth; a shrink gives
// storage back only past deAllocBy of slack, which then doubles.
template <typename T, typename CountT>
class TVDBGrowableArray {
 public:
  TVDBGrowableArray(CountT size, int32_t defaultAllocBy, int32_t maximumAllocBy)
      : AllocBy(defaultAllocBy), deAllocBy(defaultAllocBy), MaxAllocBy(maximumAllocBy) {
    SetSize(size);
  }
  virtual ~TVDBGrowableArray() = default;

  void SetSize(CountT newSize);
  void Assign(const TVDBGrowableArray& other);
  void Append(const T& value);
  void Insert(CountT itemNo, const T& value);
  // itemNo outside 0..ItemCount-1 raises 10413 "Invalid item number - ItemNo = %d, ItemCount = %d".
  void Delete(CountT itemNo);
  // Sets the allocation and the count directly (counts are clamped to the allocation).
  void Realloc(CountT newItemCount, CountT newAllocItemCount);

  std::vector<T> Items;  // AllocItemCount entries; the first ItemCount are in use
  CountT ItemCount = 0;
  int32_t AllocBy, deAllocBy, MaxAllocBy;
  CountT AllocItemCount = 0;

 protected:
  void CheckIndex(CountT itemNo) const;
};

template <typename T, typename CountT>
class TVDBValueArray : public TVDBGrowableArray<T, CountT> {
 public:
  using TVDBGrowableArray<T, CountT>::TVDBGrowableArray;
  CountT IndexOf(T value) const;
  bool IsValueExists(T value) const { return IndexOf(value) >= 0; }
  void Remove(T value);
  // Appends unless present; false (nothing changed) when present.
  bool Add(T value);
  void MoveTo(CountT itemNo, CountT newItemNo);
  // Copies count items from itemNo into dest (the range must lie within the array).
  void CopyTo(T* dest, CountT itemNo, CountT count) const;
};

using TVDBIntegerArray = TVDBValueArray<int32_t, int32_t>;
using TVDBInt64Array = TVDBValueArray<int64_t, int64_t>;

// A list of pointers (not owned) with its own capacity rule.
class TVDBList {
 public:
  TVDBList(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 1000);
  virtual ~TVDBList() = default;
  int32_t GetCount() const { return FCount; }
  int32_t GetCapacity() const { return FCapacity; }
  virtual void SetCount(int32_t n);
  // n < 0 raises 11613 "Invalid capacity = %d".
  virtual void SetCapacity(int32_t n);
  virtual void Clear() { SetCapacity(0); }
  virtual int32_t IndexOf(void* item) const;
  virtual int32_t Add(void* item);
  virtual void Remove(void* item);
  // 11612 "Invalid index %d, count = %d".
  virtual void Delete(int32_t index);
  // 11611 (get) / 11610 (set) "Invalid index %d, count = %d".
  void* GetItem(int32_t index) const;
  void SetItem(int32_t index, void* item);

 private:
  std::vector<void*> FItems;
  int32_t FCount = 0, FCapacity = 0, FDeAllocBy, FAllocBy, FMaxAllocBy;
};

// The list of the definition collections: a plain ordered list of pointers (not owned), never sorted.
class TVDBSortedStringPtrArray : public TVDBList {
 public:
  using TVDBList::TVDBList;
  int32_t Count() const { return GetCount(); }
  void* Get(int32_t index) const { return GetItem(index); }
  void Put(int32_t index, void* item) { SetItem(index, item); }
  // Puts item at index (0..Count), moving the items from there one place up. 11610 "Invalid index
  // %d, count = %d" for any other index.
  void Insert(int32_t index, void* item);
  // Takes the item at curIndex out and puts it back at newIndex (both 0..Count-1, else 11611 for
  // curIndex or 11610 for newIndex, with the list unchanged).
  void Move(int32_t curIndex, int32_t newIndex);
};

#pragma pack(push, 1)
struct TVDBRecordID {
  int32_t PageNo;
  uint16_t PageItemNo;
};
#pragma pack(pop)
static_assert(sizeof(TVDBRecordID) == 6);

class TVDBRecordIDArray : public TVDBGrowableArray<TVDBRecordID, int32_t> {
 public:
  TVDBRecordIDArray(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
      : TVDBGrowableArray(size, defaultAllocBy, maximumAllocBy) {}
  // Realloc also sets AllocBy and deAllocBy to min(newAllocItemCount, MaxAllocBy).
  void Realloc(int32_t newItemCount, int32_t newAllocItemCount);
  // -1, 0 or 1 in the order of the array's mode (InMemory, Temporary or disk).
  int CompareRecordID(const TVDBRecordID& a, const TVDBRecordID& b) const;
  // Raises 11329 "Sorting error in TVDBRecordIDArray: ..." for an inconsistent order.
  void Sort();
  int32_t FindRecordByID(const TVDBRecordID& id) const;

  bool Sorted = true;
  bool InMemory = false;
  bool Temporary = false;
  TVDBRecordID MaxRecordID{0, 0};
};

// A set of 32-bit hash values (with optional fixed-size data each), spread over 2^KeySize buckets.
class TVDBHashArray {
 public:
  // keySize outside 1..31 raises 11662.
  TVDBHashArray(int32_t dataSize, int32_t allocBy, int32_t keyStartBitNo, int32_t keySize);
  ~TVDBHashArray();
  TVDBHashArray(const TVDBHashArray&) = delete;
  TVDBHashArray& operator=(const TVDBHashArray&) = delete;
  // True when added; false when the value was present (nothing changed). Data with DataSize < 1
  // raises 11665; a bucket past its capacity raises 11663 / 11664.
  bool Append(uint32_t hashValue, const void* data);

  int64_t GetKeyMemAllocated() const { return FKeyMemAllocated; }
  int64_t GetDataMemAllocated() const { return FDataMemAllocated; }
  int64_t GetTotalMemAllocated() const { return FTotalMemAllocated; }
  int32_t GetKeyElementCount() const { return FKeyElementCount; }
  int32_t GetValueElementCount() const { return FValueElementCount; }
  uint32_t GetMaxKeyCount() const { return FMaxKeyCount; }
  int32_t GetReallocMemCount() const { return FReallocMemCount; }

 private:
  struct Bucket {
    uint32_t KeyWord;
    uint8_t* Block;
    int64_t BlockSize;
  };
  uint32_t MakeKeyWord(uint32_t hashValue) const;
  int32_t FDataSize, FPageSize, FAllocBy, FKeyStartBitNo, FKeySize, FValueElementSize;
  std::vector<Bucket> FKeyData;
  int64_t FKeyMemAllocated = 0, FDataMemAllocated = 0, FTotalMemAllocated = 0;
  int32_t FKeyElementCount = 0, FValueElementCount = 0;
  uint32_t FMaxKeyCount;
  uint64_t FMaxElementCount;
  uint32_t FKeyMask;
  int32_t FReallocMemCount = 0;
};

// Names in one buffer: used size (4), count (4), then per name its byte length (4) and UTF-16LE
// characters. The stored form is the buffer up to the used size.
class TVDBObjectNameArray {
 public:
  TVDBObjectNameArray();
  void Clear();
  int32_t GetCount() const { return FItemOffsets.ItemCount; }
  const uint8_t* GetBuffer() const { return FBuffer.data(); }
  int32_t GetUsedSize() const;
  int32_t GetAllocatedSize() const { return FAllocatedSize; }
  void Add(const String& name);
  String GetString(int32_t itemIndex) const;
  void SetString(int32_t itemIndex, const String& name);
  void Delete(int32_t itemIndex);
  void Assign(const TVDBObjectNameArray* source);
  // countSize: only returns the byte size a save writes. Short write: 11954.
  int32_t SaveToStream(TStream& stream, bool countSize);
  // Reads the stored form (11955 / 11956). A form whose sizes, count or lengths do not fit raises
  // 11956 and leaves the array as it was.
  void LoadFromStream(TStream& stream);

 private:
  void SetUsedSize(int32_t u);
  int32_t EntryLength(int32_t itemIndex) const;
  TVDBIntegerArray FItemOffsets{0, 10, 100};
  std::vector<uint8_t> FBuffer;
  int32_t FAllocatedSize = 0;
};

// Lockable list of wide strings; also the SQL text of queries. Its own reader/writer lock (plain
// mode) guards it: GetCount, GetUnicode, GetStrings, IndexOf and GetText take the read lock, so any
// number of threads read at once; every other operation but ExportToTstrings takes the write lock.
// The thread that holds the write lock (BeginUpdate, Lock(true)) may call anything; a thread that
// holds only the read lock (Lock(false)) may call only the reading operations: a write lock asked
// for under one's own read lock waits for it and gives up with 12363 after the lock's time-out.
// OnChange runs outside the lock.
class TVDBWideStringList {
 public:
  explicit TVDBWideStringList(int32_t size = 0, int32_t defaultAllocBy = 10, int32_t maximumAllocBy = 1000);
  ~TVDBWideStringList();

  int32_t GetCount() const;
  bool GetUnicode() const;
  // -1 when bAddIfNotExists and an exactly equal string is present.
  int32_t Add(const String& value, bool bAddIfNotExists = false);
  void Delete(int32_t index);
  void Remove(const String& value);
  int32_t IndexOf(const String& value) const;
  void Clear();
  String GetStrings(int32_t index) const;
  void SetStrings(int32_t index, const String& value);
  String GetText() const;
  void SetText(const String& value);
  // nullptr raises 11947 "Nil pointer occured".
  void Assign(const TVDBWideStringList* source);
  void Assign(const std::vector<String>* source);
  // Case-insensitive ascending (12130 for an inconsistent order).
  void Sort();
  void SaveToStream(TStream& stream);
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const String& fileName);
  void SaveToFile(const String& fileName);
  void LoadFromFile(const AnsiString& fileName);
  void SaveToFile(const AnsiString& fileName);
  void Lock(bool exclusive);
  void Unlock();
  void BeginUpdate() { Lock(true); }
  void EndUpdate() { Unlock(); }
  // Appends every string to dest without the lock; nullptr raises 12110.
  void ExportToTstrings(std::vector<String>* dest) const;

  std::function<void(TVDBWideStringList* sender)> OnChange;

 private:
  void InternalSetSize(int32_t newSize);
  void InternalSetText(const String& value);
  void InternalAppend(const String& value);
  bool InternalDelete(int32_t index);
  void Changed();
  std::vector<String> FItems;
  int32_t FItemCount = 0, FAllocItemCount = 0, FAllocBy, FdeAllocBy, FMaxAllocBy;
  bool FUnicode = false;
  mutable TVDBReadWriteThreadSyncByCriticalSections FThreadSync;
};

#pragma pack(push, 1)
struct TVDBCompressedStreamBlockHeader {
  int32_t CompressedSize;
  int32_t UncompressedSize;
  uint32_t Crc32;
  int64_t OffsetToNextHeader;
};
#pragma pack(pop)
static_assert(sizeof(TVDBCompressedStreamBlockHeader) == 20);

class TVDBCompressedStreamBlockHeadersArray : public TVDBGrowableArray<TVDBCompressedStreamBlockHeader, int64_t> {
 public:
  TVDBCompressedStreamBlockHeadersArray() : TVDBGrowableArray(0, 10, 10000) {}
  void SetSize(int64_t newSize);
  void AppendItem(const TVDBCompressedStreamBlockHeader& value, int64_t pos);
  // Index of the last item whose position is <= pos; 0 when none (positions ascend).
  int32_t FindPosition(int64_t pos) const;
  std::vector<int64_t> Positions;
};

class TVDBBitsArray {
 public:
  TVDBBitsArray();
  int32_t GetSize() const { return FBitCount; }
  // Negative sizes raise 10394.
  void SetSize(int32_t bits);
  int32_t GetNonZeroBitCount() const { return FNonZeroBitCount; }
  bool GetBit(int32_t bitNo) const;            // 10394
  void SetBit(int32_t bitNo, bool value);      // 10395
  bool Find(bool value, int32_t& bitNo) const;
  void SetAllBits();
  int32_t GetBitNoByBitPosition(int32_t bitPosition) const;  // 10428, 10456
  int32_t GetBitPositionByBitNo(int32_t bitNo) const;        // 10429
  // Size (4), NonZeroBitCount (4), then (Size + 7) div 8 bytes. Reading checks the size against
  // the bytes left in the stream (10401 / 10426 / 10402) and takes the count unchanged.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  const uint8_t* GetBits() const { return FBits.data(); }

 private:
  std::vector<uint8_t> FBits;
  int32_t FBitCount = 0;
  int32_t FNonZeroBitCount = 0;
  uint8_t FBitsTable[256];
};

enum TVDBSearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

class TVDBScanSearchCondition {
 public:
  void Assign(const TVDBScanSearchCondition& other) { *this = other; }
  TVDBSearchCondition Condition = scNone;
  void* KeyRecordBuffer = nullptr;  // not owned
  int32_t KeyFieldCount = 0;
  int32_t IndexID = -1;
  TVDBExpressionServices* Expression = nullptr;  // not owned
};

class TVDBScanSearchConditionArray {
 public:
  int32_t GetCount() const { return static_cast<int32_t>(Items.size()); }
  TVDBScanSearchCondition* GetItem(int32_t index) const;  // 10413 outside the range
  void AddExpression(TVDBExpressionServices* expression);
  // No expression and IndexID -1 raises 10388.
  void AddCondition(const TVDBScanSearchCondition& condition);
  void Delete(int32_t itemNo);  // 10413, 10414
  void ExtractConditionsFromExpressions(TVDBIndexDefs* indexDefs, TVDBList& extractedConditionsInfo);
  // The list holds TVDBExtractedConditionInfo records (new); each is consumed and freed.
  void ReturnConditionsToExpressions(TVDBList& extractedConditionsInfo);

  std::vector<std::unique_ptr<TVDBScanSearchCondition>> Items;
};

}  // namespace vdb
