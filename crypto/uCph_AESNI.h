// AES blocks on the processor's AES instructions (AES-NI with SSE4.1), reached only where
// platform::CpuHasAesRounds() says the processor has them. The round keys are the cipher's own
// schedule as bytes (each word big-endian): the enciphering keys in order for EncryptBlock, the
// equivalent inverse cipher's keys (reversed, the inner ones through InvMixColumns) for DecryptBlock.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brv::aesni {

// Whether codecs made from now on use the instructions: the processor's answer by default; the tests
// turn it off to check the table code on processors that have them.
bool Enabled();
void SetEnabled(bool on);

void EncryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out);
void DecryptBlock(const uint8_t* roundKeys, int rounds, const uint8_t* in, uint8_t* out);
// CBC over count blocks with the 16-byte chaining value cv, left as the last cipher block; in and out
// do not overlap. Deciphering runs four blocks side by side.
void EncryptCBC(const uint8_t* roundKeys, int rounds, uint8_t* cv, const uint8_t* in, uint8_t* out, size_t count);
void DecryptCBC(const uint8_t* roundKeys, int rounds, uint8_t* cv, const uint8_t* in, uint8_t* out, size_t count);

}  // namespace brv::aesni
