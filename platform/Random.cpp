/*
 * Fills buffers from the kernel's random source and runs one shared, mutex-guarded Mersenne
 * Twister that takes its first seed from that source.
 */
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "platform/Exceptions.h"

namespace platform {

namespace {
std::mutex gRandomMutex;
// Callers must hold gRandomMutex, since drawing and seeding both change the generator.
std::mt19937_64& Generator() {
  static std::mt19937_64 gen([] {
    uint64_t seed = 0;
    SecureRandomBytes(&seed, sizeof seed);
    return seed;
  }());
  return gen;
}
}  // namespace

void SecureRandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until count reaches zero.
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError("getrandom");
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
}

Bytes SecureRandomBytes(size_t count) {
  Bytes b(count);
  if (count) SecureRandomBytes(b.data(), count);
  return b;
}

int32_t SharedRandom(int32_t range) {
  if (range <= 0) return 0;
  std::lock_guard<std::mutex> lock(gRandomMutex);
  std::uniform_int_distribution<int32_t> dist(0, range - 1);
  return dist(Generator());
}

void SeedSharedRandom(uint64_t seed) {
  std::lock_guard<std::mutex> lock(gRandomMutex);
  Generator().seed(seed);
}

}  // namespace platform
