// AES block rounds on the processor's AES instructions (platform::CpuHasAesRounds must be true),
// for the AES codec of uCph_AES.cpp: the same blocks as its table rounds. The only AES file of
// crypto/ compiled with the instruction-set flags.
#pragma once

#include <cstdint>

namespace brv {

// Round keys as the instructions take them, from the key schedule's big-endian words (Nr + 1
// round keys of four words): enciphering keys in order, deciphering keys for the equivalent
// inverse cipher. Each array holds (Nr + 1) * 16 bytes.
void AesNIPrepareKeys(const uint32_t* scheduleWords, int Nr, uint8_t* encKeys, uint8_t* decKeys);
void AesNIEncryptBlock(const uint8_t* encKeys, int Nr, const uint8_t* in, uint8_t* out);
void AesNIDecryptBlock(const uint8_t* decKeys, int Nr, const uint8_t* in, uint8_t* out);

}  // namespace brv
