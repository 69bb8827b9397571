// What the processor offers beyond the x86-64 baseline, asked once with CPUID.
//
// The hot loops that have a vector form (CRC-32 folding, AES rounds, SHA-1 rounds) ask these before they take it;
// every such loop keeps its portable form for processors without the instructions.
// Thread safety: the answers are computed once and never change.
#pragma once

namespace platform {

// PCLMULQDQ and SSE4.1: carry-less multiplication for CRC folding.
bool CpuHasCarrylessMultiply();
// AES-NI and SSE4.1: the AES round instructions.
bool CpuHasAesRounds();
// The SHA extensions with SSSE3 and SSE4.1: the SHA-1 round and message-schedule instructions.
bool CpuHasSha1Rounds();

}  // namespace platform
