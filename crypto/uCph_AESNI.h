// AES blocks on the processor's AES instructions (AES-NI with SSE4.1), reached only where
// platform::CpuHasAesRounds() says the processor has them. The round keys are the cipher's own
// schedule as bytes (each word big-endian): the enciphering keys in order for EncryptBlock, the
// equivalent inverse cipher's keys (reversed, the inner ones through InvMixColumns) for DecryptBlock.
#pragma once

#include <cstdint>

namespace brv::aesni {

// Whether codecs made from now on use the instructions: the processor's answer by default; the tests
// turn it off to check the table code on processors that have them.
bool Enabled();
void SetEnabled(bool on);

void EncryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out);
void DecryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out);

}  // namespace brv::aesni
