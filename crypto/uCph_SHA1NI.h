// SHA-1 block compression on the processor's SHA instructions (platform::CpuHasSha1Rounds must be
// true): the same result as the portable rounds in uCph_SHA1.cpp, for `blocks` 64-byte blocks.
// The only file of crypto/ compiled with the instruction-set flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brv {

void Sha1CompressBlocksNI(uint32_t state[5], const uint8_t* data, size_t blocks);

}  // namespace brv
