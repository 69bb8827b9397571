// The engine's memory manager: every engine buffer whose size depends on data is a guarded block.
//
// A block carries a 16-byte header (size, method, head guard 0xACCACCAC just before the data) and a
// 4-byte tail guard 0xACCEACCE after the data. The manager remembers the blocks it handed out, so a
// foreign pointer or a double free is reported (30001 "Invalid pointer") without touching the memory
// behind it; a write past the end is reported when the block is freed (30137, after it is released).
// Totals, peak and the limit count data bytes only. All methods are thread-safe; the call counters
// are statistics only. Errors are EVDBException with the native codes given at each method.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "dbengine/core/VDBLiveBlockSet.h"

namespace vdb {

class TVDBMemoryManager {
 public:
  TVDBMemoryManager();
  // maxMemorySize: the limit in data bytes; 0 means no limit.
  explicit TVDBMemoryManager(int64_t maxMemorySize);
  // Live blocks are not freed.
  ~TVDBMemoryManager();
  TVDBMemoryManager(const TVDBMemoryManager&) = delete;
  TVDBMemoryManager& operator=(const TVDBMemoryManager&) = delete;

  // A new block, contents undefined. 30286 for size 0, 30004 past the limit, 30015 when the memory
  // cannot be had (also for negative sizes and 4 GiB or more).
  void* GetMem(int64_t bufferSize);
  // As GetMem, zero-filled.
  void* AllocMem(int64_t bufferSize);
  // Resizes a block (new block, copy, free old); with clearTail the grown part is zeroed. Every
  // failure is 30014 "ReallocMem error: %s"; on failure buffer is unchanged.
  void ReallocMem(void*& buffer, int64_t bufferSize, bool clearTail = false);
  void ReallocMemAndClearTail(void*& buffer, int64_t bufferSize) { ReallocMem(buffer, bufferSize, true); }
  // Frees a block and sets buffer to nullptr. 30001 for a pointer that is not a live block (nothing
  // happens); 30137 when the tail guard was damaged (the block is freed all the same).
  void FreeAndNilMem(void*& buffer);
  // The block's size; 0 for nullptr; 30005 for a pointer that is not a live block.
  int64_t GetMemoryBufferSize(const void* buffer) const;
  // Free physical memory, bounded by the limit.
  int64_t GetFreeMemorySize();

  int64_t MaxMemorySize() const { return FMaxMemorySize; }
  int64_t TotalMemAllocated() const;
  int64_t MaxMemAllocated() const;
  int64_t AllocMemCallCount() const { return FAllocMemCallCount.load(); }
  int64_t GetMemCallCount() const { return FGetMemCallCount.load(); }
  int64_t FreeMemCallCount() const { return FFreeMemCallCount.load(); }
  int64_t ReallocMemCallCount() const { return FReallocMemCallCount.load(); }

 private:
  void* DoGetMem(int64_t bufferSize);
  void DoFree(void*& buffer);
  bool IsLive(const void* buffer) const;

  int64_t FMaxMemorySize = 0;
  int64_t FTotalMemAllocated = 0;
  int64_t FMaxMemAllocated = 0;
  std::atomic<int64_t> FAllocMemCallCount{0};
  std::atomic<int64_t> FGetMemCallCount{0};
  std::atomic<int64_t> FFreeMemCallCount{0};
  std::atomic<int64_t> FReallocMemCallCount{0};
  // Guards the totals, the peak and the set of live blocks; held only briefly and never nested.
  mutable std::mutex FLock;
  TVDBLiveBlockSet FLiveBlocks;
};

// The engine's one memory manager, alive between the first InitEngineMemoryManager and the last
// DoneEngineMemoryManager (reference counted).
extern TVDBMemoryManager* EngineMemoryManager;
void InitEngineMemoryManager();
void DoneEngineMemoryManager();

// Pages a temporary page manager keeps in memory; set by the first InitEngineMemoryManager to a
// tenth of the free physical memory in 4096-byte pages.
extern std::atomic<int32_t> DefaultMaxMemoryPageCount;

// The step by which a buffer of size bytes grows.
int64_t GetMemoryGrowthStep(int64_t size);
// A byte copy that is correct for any overlap; nothing for count < 1.
void MoveOverlapped(const void* source, void* dest, int32_t count);

// Lets a user interface breathe during long engine operations: on the main thread, at most every
// MessagePumpInterval ms (0, the default, turns it off), calls ProcessMessagesHook. Never raises.
extern std::atomic<uint32_t> MessagePumpInterval;
extern std::atomic<uint32_t> LastMessagePumpTick;
extern std::function<void()> ProcessMessagesHook;
void ProcessMessagesIfDue();

}  // namespace vdb
