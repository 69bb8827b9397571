#include "dbengine/core/VDBMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgInvalidPointer = 63938;
constexpr int32_t kMsgMemoryOverrun = 63939;
constexpr int32_t kMsgMemoryLimit = 63940;
constexpr int32_t kMsgGetMemError = 63941;
constexpr int32_t kMsgReallocMemError = 63942;
constexpr int32_t kMsgFreeMemError = 63943;
constexpr int32_t kMsgZeroBytes = 63944;

// Block layout: [0,8) size, [8] method, [9,12) zero, [12,16) head guard, data, 4-byte tail guard.
// The 16-byte header keeps the data as aligned as malloc's result.
constexpr size_t kHeaderSize = 16;
constexpr size_t kTailSize = 4;
constexpr size_t kSizeOffset = 0;
constexpr size_t kMethodOffset = 8;
constexpr size_t kHeadGuardOffset = 12;
constexpr uint32_t kHeadGuard = 0xACCACCAC;
constexpr uint32_t kTailGuard = 0xACCEACCE;
constexpr uint8_t kMethodHeap = 0;
// The size field of the original block held 32 bits; keep that bound on a single block.
constexpr int64_t kMaxBlockSize = 0xFFFFFFFFLL;

unsigned char* BlockOf(const void* data) {
  return static_cast<unsigned char*>(const_cast<void*>(data)) - kHeaderSize;
}
uint64_t SizeOf(const void* data) {
  uint64_t size;
  std::memcpy(&size, BlockOf(data) + kSizeOffset, sizeof size);
  return size;
}
uint32_t Get32(const void* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void Put32(void* p, uint32_t v) { std::memcpy(p, &v, sizeof v); }

// Whether the header bytes before `data` could be read, asked of the kernel so that an unmapped
// address is never touched.
bool HeaderReadable(const void* data) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(data);
  if (at < kHeaderSize) return false;
  unsigned char copy[kHeaderSize];
  struct iovec local = {copy, kHeaderSize};
  struct iovec remote = {reinterpret_cast<void*>(at - kHeaderSize), kHeaderSize};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(kHeaderSize);
}
}  // namespace

TVDBMemoryManager::TVDBMemoryManager() = default;

TVDBMemoryManager::TVDBMemoryManager(int64_t maxMemorySize) : FMaxMemorySize(maxMemorySize) {}

TVDBMemoryManager::~TVDBMemoryManager() = default;

bool TVDBMemoryManager::IsLive(const void* buffer) const {
  std::lock_guard<std::mutex> guard(FLock);
  return FLiveBlocks.Contains(buffer);
}

int64_t TVDBMemoryManager::TotalMemAllocated() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FTotalMemAllocated;
}

int64_t TVDBMemoryManager::MaxMemAllocated() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FMaxMemAllocated;
}

void* TVDBMemoryManager::DoGetMem(int64_t bufferSize) {
  if (bufferSize == 0) RaiseVDBError(30286, kMsgZeroBytes);
  if (FMaxMemorySize != 0) {
    // No memory is taken for a request past the limit (checked again below, with the count).
    std::lock_guard<std::mutex> guard(FLock);
    if (FTotalMemAllocated + bufferSize > FMaxMemorySize) RaiseVDBError(30004, kMsgMemoryLimit, {FMaxMemorySize});
  }
  // A size the block's size field cannot hold fails like an allocation that gets no memory.
  const bool sizeValid = bufferSize > 0 && bufferSize <= kMaxBlockSize;
  auto* block = sizeValid ? static_cast<unsigned char*>(std::malloc(static_cast<size_t>(bufferSize) + kHeaderSize + kTailSize))
                          : nullptr;
  {
    // One pass under the lock: the limit is checked and the block counted together.
    std::lock_guard<std::mutex> guard(FLock);
    if (FMaxMemorySize != 0 && FTotalMemAllocated + bufferSize > FMaxMemorySize) {
      std::free(block);
      RaiseVDBError(30004, kMsgMemoryLimit, {FMaxMemorySize});
    }
    if (!sizeValid) RaiseVDBError(30015, kMsgGetMemError, {String(u"Invalid block size")});
    if (block == nullptr) RaiseVDBError(30015, kMsgGetMemError, {String(u"Out of memory")});
    try {
      FLiveBlocks.Insert(block + kHeaderSize);
    } catch (const std::exception&) {
      std::free(block);
      RaiseVDBError(30015, kMsgGetMemError, {String(u"Out of memory")});
    }
    FTotalMemAllocated += bufferSize;
    if (FTotalMemAllocated > FMaxMemAllocated) FMaxMemAllocated = FTotalMemAllocated;
  }
  uint64_t size = static_cast<uint64_t>(bufferSize);
  std::memcpy(block + kSizeOffset, &size, sizeof size);
  std::memset(block + kMethodOffset, 0, kHeadGuardOffset - kMethodOffset);
  block[kMethodOffset] = kMethodHeap;
  Put32(block + kHeadGuardOffset, kHeadGuard);
  unsigned char* data = block + kHeaderSize;
  Put32(data + size, kTailGuard);
  return data;
}

void* TVDBMemoryManager::GetMem(int64_t bufferSize) {
  ++FGetMemCallCount;
  return DoGetMem(bufferSize);
}

void* TVDBMemoryManager::AllocMem(int64_t bufferSize) {
  ++FAllocMemCallCount;
  void* data = DoGetMem(bufferSize);
  std::memset(data, 0, static_cast<size_t>(bufferSize));
  return data;
}

void TVDBMemoryManager::DoFree(void*& buffer) {
  uint64_t size;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Only blocks this manager handed out and has not yet taken back are touched.
    if (!FLiveBlocks.Erase(buffer)) {
      // A readable header that is not one of ours is a wrong head guard; a nil or unreadable
      // pointer has no header at all (reported by the caller as a failure inside the free).
      if (HeaderReadable(buffer)) RaiseVDBError(30001, kMsgInvalidPointer);
      char text[64];
      std::snprintf(text, sizeof text, "Access violation. Read of address %016jX",
                    static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(buffer) - 4));
      throw std::runtime_error(text);
    }
    size = SizeOf(buffer);
    int64_t s = static_cast<int64_t>(size);
    FTotalMemAllocated = s < FTotalMemAllocated ? FTotalMemAllocated - s : 0;
  }
  auto* data = static_cast<unsigned char*>(buffer);
  bool overrun = Get32(data + size) != kTailGuard;
  unsigned char* block = BlockOf(buffer);
  // A copy of the pointer must not pass for a live block later.
  Put32(block + kHeadGuardOffset, 0);
  std::free(block);
  buffer = nullptr;
  if (overrun) RaiseVDBError(30137, kMsgMemoryOverrun);
}

void TVDBMemoryManager::FreeAndNilMem(void*& buffer) {
  ++FFreeMemCallCount;
  try {
    DoFree(buffer);
  } catch (const EVDBException&) {
    throw;
  } catch (const std::exception& e) {
    RaiseVDBError(30138, kMsgFreeMemError, {platform::Utf8ToUtf16(e.what())});
  }
}

void TVDBMemoryManager::ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail) {
  ++FReallocMemCallCount;
  try {
    if (!IsLive(buffer)) RaiseVDBError(30002, kMsgInvalidPointer);
    int64_t oldSize = static_cast<int64_t>(SizeOf(buffer));
    void* fresh = DoGetMem(bufferSize);
    std::memcpy(fresh, buffer, static_cast<size_t>(std::min(oldSize, bufferSize)));
    if (clearTail && bufferSize > oldSize)
      std::memset(static_cast<unsigned char*>(fresh) + oldSize, 0, static_cast<size_t>(bufferSize - oldSize));
    void* old = buffer;
    // The caller keeps the new block even when freeing the old one reports an overrun.
    buffer = fresh;
    DoFree(old);
  } catch (const platform::Exception& e) {
    RaiseVDBError(30014, kMsgReallocMemError, {e.Message()});
  } catch (const std::exception& e) {
    RaiseVDBError(30014, kMsgReallocMemError, {platform::Utf8ToUtf16(e.what())});
  }
}

int64_t TVDBMemoryManager::GetMemoryBufferSize(const void* buffer) const {
  if (buffer == nullptr) return 0;
  if (!IsLive(buffer)) RaiseVDBError(30005, kMsgInvalidPointer);
  return static_cast<int64_t>(SizeOf(buffer));
}

int64_t TVDBMemoryManager::GetFreeMemorySize() {
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  int64_t available = pages > 0 && pageSize > 0 ? static_cast<int64_t>(pages) * pageSize : 0;
  return FMaxMemorySize == 0 ? available : std::min(available, FMaxMemorySize);
}

// ---- The engine's manager -----------------------------------------------------------------------

TVDBMemoryManager* EngineMemoryManager = nullptr;
std::atomic<int32_t> DefaultMaxMemoryPageCount{1000};
std::atomic<uint32_t> MessagePumpInterval{0};
std::atomic<uint32_t> LastMessagePumpTick{0};
std::function<void()> ProcessMessagesHook;

namespace {
std::mutex gEngineManagerMutex;
int32_t gEngineManagerRefs = 0;
}  // namespace

void InitEngineMemoryManager() {
  std::lock_guard<std::mutex> guard(gEngineManagerMutex);
  if (gEngineManagerRefs == 0) {
    if (EngineMemoryManager == nullptr) EngineMemoryManager = new TVDBMemoryManager();
    int64_t pages = EngineMemoryManager->GetFreeMemorySize() / 10 / 4096;
    DefaultMaxMemoryPageCount = static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX));
  }
  ++gEngineManagerRefs;
}

void DoneEngineMemoryManager() {
  std::lock_guard<std::mutex> guard(gEngineManagerMutex);
  if (gEngineManagerRefs > 1)
    --gEngineManagerRefs;
  else
    gEngineManagerRefs = 0;
  if (gEngineManagerRefs == 0 && EngineMemoryManager != nullptr) {
    delete EngineMemoryManager;
    EngineMemoryManager = nullptr;
  }
}

namespace {
// The engine's manager exists for the whole run of a program that links the engine.
struct EngineMemoryUnit {
  EngineMemoryUnit() {
    MessagePumpInterval = 0;
    LastMessagePumpTick = GetCurrentTickCount();
    InitEngineMemoryManager();
  }
  ~EngineMemoryUnit() { DoneEngineMemoryManager(); }
} gEngineMemoryUnit;
}  // namespace

// ---- Companion routines -------------------------------------------------------------------------

int64_t GetMemoryGrowthStep(int64_t size) {
  if (size <= 10240) return 1024;
  if (size <= 102400) return 10240;
  if (size <= 1048576) return 102400;
  if (size <= 10485760) return 1048576;
  if (size <= 104857600) return 2097152;
  if (size <= 1073741824) return 10485760;
  return 104857600;
}

void MoveOverlapped(const void* source, void* dest, int32_t count) {
  if (count < 1 || source == nullptr || dest == nullptr) return;
  std::memmove(dest, source, static_cast<size_t>(count));
}

void ProcessMessagesIfDue() {
  try {
    uint32_t interval = MessagePumpInterval.load();
    if (interval == 0) return;
    if (platform::CurrentThreadId() != platform::MainThreadId()) return;
    if (GetTickCountDiff(GetCurrentTickCount(), LastMessagePumpTick.load()) < interval) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (ProcessMessagesHook) ProcessMessagesHook();
    LastMessagePumpTick = GetCurrentTickCount();
  } catch (...) {
    // A long engine operation must not fail because the user interface did.
  }
}

}  // namespace vdb
