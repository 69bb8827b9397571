#include "dbengine/core/VDBLiveBlockSet.h"

#include <new>

namespace vdb {

namespace {
constexpr unsigned kInitialBits = 6;
}  // namespace

void TVDBLiveBlockSet::Grow() {
  const unsigned bits = FSlots ? 64 - FShift + 1 : kInitialBits;
  const size_t capacity = size_t{1} << bits;
  auto slots = std::make_unique<uintptr_t[]>(capacity);  // zeroed: all empty; bad_alloc leaves the set as it was
  std::unique_ptr<uintptr_t[]> old = std::move(FSlots);
  const size_t oldCapacity = old ? FMask + 1 : 0;
  FSlots = std::move(slots);
  FMask = capacity - 1;
  FShift = 64 - bits;
  for (size_t i = 0; i < oldCapacity; ++i)
    if (old[i] != 0) FSlots[Find(old[i])] = old[i];
}

void TVDBLiveBlockSet::Insert(const void* block) {
  if (!FSlots || (FCount + 1) * 2 > FMask + 1) Grow();
  const uintptr_t key = Key(block);
  FSlots[Find(key)] = key;
  ++FCount;
}

bool TVDBLiveBlockSet::Erase(const void* block) {
  if (block == nullptr || FCount == 0) return false;
  size_t i = Find(Key(block));
  if (FSlots[i] == 0) return false;
  // Backward shift: each following entry of the run moves into the hole unless its probe starts
  // cyclically after the hole (it would then no longer be found from its home).
  for (size_t j = (i + 1) & FMask; FSlots[j] != 0; j = (j + 1) & FMask) {
    const size_t home = Home(FSlots[j]);
    const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (staysPut) continue;
    FSlots[i] = FSlots[j];
    i = j;
  }
  FSlots[i] = 0;
  --FCount;
  return true;
}

}  // namespace vdb
