// The SHA-1 compression function over whole 64-byte blocks, in two forms that give the same state:
// the portable one, and one on the processor's SHA instructions (SHA-NI with SSSE3 and SSE4.1),
// which only runs where platform::CpuHasShaExtensions() says the processor has them.
//
// state holds the five chaining words (h0..h4); blocks are read big-endian as FIPS 180 says.
// Both functions wipe the message words they expand on the stack.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brv {

void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1BlocksShaNI(uint32_t state[5], const uint8_t* data, size_t blocks);
// The instruction form where the processor has it, else the portable one.
void Sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks);

}  // namespace brv
