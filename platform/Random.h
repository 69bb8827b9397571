// Randomness. SecureRandomBytes is for nonces, keys, IVs and check blocks (getrandom, never fails
// silently: it raises EOSError). SharedRandom is the one mutex-guarded non-cryptographic generator
// (unique names, fillers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

namespace platform {

void SecureRandomBytes(void* buffer, size_t count);
Bytes SecureRandomBytes(size_t count);

// A uniformly distributed value in 0 .. range-1 (0 when range <= 0), like Delphi's Random(range).
int32_t SharedRandom(int32_t range);
// Re-seeds the shared generator; tests use it for repeatable sequences.
void SeedSharedRandom(uint64_t seed);

}  // namespace platform
