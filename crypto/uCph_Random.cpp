/*
 * Hands out bytes under one lock, first the seeded ones still pending, then random ones from the
 * operating system.
 */
#include "crypto/uCph_Random.h"

#include <algorithm>

#include "platform/Random.h"

namespace brv {

TRandomStream& TRandomStream::Instance() {
  static TRandomStream instance;
  return instance;
}

void TRandomStream::Read(Byte* buffer, size_t count) {
  std::lock_guard<std::mutex> lock(FLock);
  // Right after Seed, a read of 12 bytes takes 8 from here and 4 from the system.
  size_t fromSeed = std::min(count, FPending.size());
  std::copy_n(FPending.begin(), fromSeed, buffer);
  FPending.erase(FPending.begin(), FPending.begin() + fromSeed);
  if (count > fromSeed) platform::SecureRandomBytes(buffer + fromSeed, count - fromSeed);
}

void TRandomStream::Seed(uint64_t value) {
  std::lock_guard<std::mutex> lock(FLock);
  // Leftovers of an earlier seed must not come before the new value.
  FPending.clear();
  for (int i = 0; i < 8; ++i) FPending.push_back(Byte(value >> (8 * i)));
}

void RandomFillStream(SecureBytes& buffer) { TRandomStream::Instance().Read(buffer.data(), buffer.size()); }

}  // namespace brv
