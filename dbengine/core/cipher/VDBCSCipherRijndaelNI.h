// AES rounds with the processor's AES instructions, for TCipher_Rijndael.
//
// Round keys are the cipher's schedule in byte order: `rounds` + 1 keys of 16 bytes for enciphering;
// for deciphering the same keys in reverse order, the inner ones passed through InvMixColumns. The
// key area is read as 15 keys (240 bytes) whatever the rounds.
// `feedback` is the mode's chaining register (16 bytes), read and left as the mode leaves it.
// Source and destination may be the same buffer. Only call these when AesRoundsBuilt() and
// platform::CpuHasAesRounds() are both true.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vdb::aesni {

bool AesRoundsBuilt();
void EncryptBlock(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out);
void DecryptBlock(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out);
void EncryptEcb(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
void DecryptEcb(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks);
// C = E(P xor F), F = C.
void EncryptCbc(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback);
// P = D(C) xor F, F = C.
void DecryptCbc(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback);
// C = E(P xor F), F = F xor C.
void EncryptCts(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback);
// `count` messages of `blocks` blocks each, one after another in data, each enciphered in place in
// CBC (cts false) or the engine's CTS (cts true) from the 16-byte iv; several messages at once.
void EncryptChainedMessages(const uint8_t* keys, int rounds, bool cts, uint8_t* data, size_t blocks, size_t count,
                            const uint8_t* iv);
// P = D(C) xor F, F = F xor C.
void DecryptCts(const uint8_t* keys, int rounds, const uint8_t* in, uint8_t* out, size_t blocks, uint8_t* feedback);

}  // namespace vdb::aesni
