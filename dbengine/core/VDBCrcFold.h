// CRC-32 folding with carry-less multiplication, for long buffers.
//
// FoldCrcBlocks reduces `blocks` 16-byte blocks (at least 4) of the reflected CRC-32 (polynomial
// 0xEDB88320, no inversion), started from register `crc`, to one 16-byte block whose CRC from
// register 0 is the CRC of the whole input. Only call it when CrcFoldingEnabled().
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb {

// Whether CRC-32 takes the folding loop: true where this build has it (x86-64) and the processor
// has the instructions. UseCrcFolding(false) makes every later CRC take the portable loops (tests
// run both); UseCrcFolding(true) goes back to what the processor allows.
bool CrcFoldingEnabled();
void UseCrcFolding(bool enable);
void FoldCrcBlocks(uint32_t crc, const uint8_t* data, size_t blocks, uint8_t out[16]);

}  // namespace vdb
