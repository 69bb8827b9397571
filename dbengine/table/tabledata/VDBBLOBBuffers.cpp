/*
 * Holds BLOB values in memory and builds the streams that read them. The value table links handles
 * to blocks for the whole process under one mutex; Remove gives the block back without freeing it,
 * which leaves that to the caller. A value copy is a read-only stream in one allocation with its
 * bytes, so Create and operator delete must agree on the block layout and share the thread's spare
 * block.
 */
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "dbengine/core/VDBMemory.h"
#include "platform/Exceptions.h"
#include "platform/Secure.h"

namespace vdb {

TVDBLocalBLOBStreamHook LocalBLOBStreamHook;

namespace {

struct ValueTable {
  std::mutex Lock;
  std::unordered_map<uint32_t, std::pair<void*, int64_t>> Values;
  uint32_t Next = 1;
};

ValueTable& Values() {
  static ValueTable* table = new ValueTable;  // lives to the end of the process
  return *table;
}

}  // namespace

uint32_t TVDBBLOBValueTable::Add(void* block, int64_t size) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  // Zero is never handed out. After 4294967295 Next wraps to 0, and the loop moves on to 1 and
  // past handles still in use.
  uint32_t handle = t.Next;
  while (handle == 0 || t.Values.count(handle) != 0) ++handle;
  t.Next = handle + 1;
  t.Values.emplace(handle, std::make_pair(block, size));
  return handle;
}

bool TVDBBLOBValueTable::Find(uint32_t handle, void*& block, int64_t& size) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  const auto it = t.Values.find(handle);
  if (it == t.Values.end()) return false;
  block = it->second.first;
  size = it->second.second;
  return true;
}

void* TVDBBLOBValueTable::Remove(uint32_t handle) {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  const auto it = t.Values.find(handle);
  if (it == t.Values.end()) return nullptr;
  void* block = it->second.first;
  t.Values.erase(it);
  return block;
}

int32_t TVDBBLOBValueTable::Count() {
  ValueTable& t = Values();
  std::lock_guard<std::mutex> guard(t.Lock);
  return static_cast<int32_t>(t.Values.size());
}

namespace {

// A value copy's block: a header holding the block's size, the object, then the bytes.
constexpr size_t kCopyBlockHeader = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
// Copies of values up to a few KB all take blocks of this size, so that a freed one serves the next.
constexpr size_t kSpareCopyBlockSize = 8192;

// One freed block per thread, kept for the thread's next copy: a scan opens a reader for every
// row, and blocks of a few KB lie beyond the allocator's fast per-thread lists.
struct TSpareCopyBlock {
  void* Block = nullptr;
  ~TSpareCopyBlock() { ::operator delete(Block); }
};
thread_local TSpareCopyBlock SpareCopyBlock;

}  // namespace

std::unique_ptr<TVDBBLOBValueCopy> TVDBBLOBValueCopy::Create(size_t size, bool wipe) {
  static_assert(alignof(TVDBBLOBValueCopy) <= kCopyBlockHeader && sizeof(size_t) <= kCopyBlockHeader);
  constexpr size_t fixed = kCopyBlockHeader + sizeof(TVDBBLOBValueCopy);
  // Without this check a huge size would wrap the sum below to a small number and the block would
  // be too short.
  if (size > std::numeric_limits<size_t>::max() - fixed) throw std::bad_alloc();
  size_t blockSize = fixed + size;
  void* block;
  if (blockSize <= kSpareCopyBlockSize) {
    // Even a 10-byte value takes the full 8192, so a spare block fits any small copy.
    blockSize = kSpareCopyBlockSize;
    // The exchange empties the slot, so two live copies cannot get the same block.
    block = SpareCopyBlock.Block != nullptr ? std::exchange(SpareCopyBlock.Block, nullptr) : ::operator new(blockSize);
  } else {
    block = ::operator new(blockSize);
  }
  *static_cast<size_t*>(block) = blockSize;
  return std::unique_ptr<TVDBBLOBValueCopy>(::new (static_cast<char*>(block) + kCopyBlockHeader)
                                                TVDBBLOBValueCopy(size, wipe));
}

void TVDBBLOBValueCopy::operator delete(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kCopyBlockHeader;
  // The block goes to the thread that frees it, which need not be the one that created it. If that
  // thread already has a spare, the block is released.
  if (*static_cast<const size_t*>(block) == kSpareCopyBlockSize && SpareCopyBlock.Block == nullptr) {
    SpareCopyBlock.Block = block;
    return;
  }
  ::operator delete(block);
}

TVDBBLOBValueCopy::~TVDBBLOBValueCopy() {
  // Runs before operator delete, so the bytes are wiped before the block can be reused.
  if (FWipe) platform::WipeMemory(Data(), FSize);
}

void TVDBBLOBValueCopy::SetSize(int64_t) { throw platform::EStreamError(u"Cannot write to read only stream"); }

int32_t TVDBBLOBValueCopy::Write(const void*, int32_t) {
  throw platform::EStreamError(u"Cannot write to read only stream");
}

int32_t TVDBBLOBValueCopy::Read(void* buffer, int32_t count) {
  const int64_t size = GetSize();
  // Seek may leave the position beyond the end; such a read gives 0 bytes.
  if (count <= 0 || FPosition >= size) return 0;
  // With 10 bytes, position 8 and count 5, this gives 2.
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size - FPosition));
  std::memcpy(buffer, Data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TVDBBLOBValueCopy::Seek(int64_t offset, int origin) {
  const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : GetSize();
  int64_t pos;
  // A failed seek leaves FPosition unchanged.
  if (__builtin_add_overflow(base, offset, &pos) || pos < 0) throw platform::EStreamError(u"Stream seek out of range");
  FPosition = pos;
  return FPosition;
}

std::unique_ptr<TStream> NewBLOBChainStream(TVDBBLOBOpenMode openMode) {
  if (openMode == bomRead) return std::make_unique<TVDBMemoryStream>();
  return std::make_unique<TVDBTemporaryStream>();
}

// The unique_ptr base must be initialised before the compressed stream base, whose constructor
// argument dereferences it.
TVDBBLOBFieldStream::TVDBBLOBFieldStream(std::unique_ptr<TStream> compressedData, const TVDBBLOBDescriptor& descriptor,
                                         bool toCreate)
    : std::unique_ptr<TStream>(std::move(compressedData)),
      TVDBCompressedBLOBStream(**static_cast<std::unique_ptr<TStream>*>(this), descriptor, toCreate, false) {}

}  // namespace vdb
