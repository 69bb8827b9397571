// The set of blocks a memory manager has handed out and not yet taken back, by address.
//
// An open-addressing hash set of non-null addresses (linear probing, at most half full, removal by
// shifting the entries that follow back, so no tombstones pile up). Membership is decided by the
// address alone: nothing behind an address is ever read. Not thread-safe: the manager guards it.
// Insert raises std::bad_alloc when the table cannot grow; the set is then unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vdb {

class TVDBLiveBlockSet {
 public:
  TVDBLiveBlockSet() = default;
  TVDBLiveBlockSet(const TVDBLiveBlockSet&) = delete;
  TVDBLiveBlockSet& operator=(const TVDBLiveBlockSet&) = delete;

  bool Contains(const void* block) const { return block != nullptr && FCount != 0 && FSlots[Find(Key(block))] != 0; }
  // Adds a non-null address that is not in the set.
  void Insert(const void* block);
  // Takes an address out; false when it was not in the set (or is null).
  bool Erase(const void* block);
  size_t Count() const { return FCount; }

 private:
  static uintptr_t Key(const void* block) { return reinterpret_cast<uintptr_t>(block); }
  // The slot where the key's probe starts.
  size_t Home(uintptr_t key) const {
    // Blocks are 16-byte aligned: the low bits carry nothing; Fibonacci hashing spreads the rest.
    return static_cast<size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> FShift);
  }
  // The key's slot, or the empty slot that ends its probe.
  size_t Find(uintptr_t key) const {
    size_t i = Home(key);
    while (FSlots[i] != 0 && FSlots[i] != key) i = (i + 1) & FMask;
    return i;
  }
  void Grow();

  std::unique_ptr<uintptr_t[]> FSlots;  // 0 marks an empty slot
  size_t FMask = 0;                     // capacity - 1 (capacity a power of two)
  unsigned FShift = 64;                 // 64 - log2(capacity)
  size_t FCount = 0;
};

}  // namespace vdb
