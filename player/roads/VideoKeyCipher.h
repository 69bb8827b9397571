// VideoKeyCipher: encrypts the video key for the video player with the RSA public key it sent as a
// CryptoAPI public-key BLOB (header 06 02 .. .., "RSA1", bit length, exponent, modulus
// little-endian). The key's UTF-16LE code units (2 bytes each, no terminator) are encrypted in one
// block with RSA-OAEP (SHA-1, MGF1 SHA-1) by OpenSSL; the result is reversed into the little-endian
// order CryptoAPI gives, so the peer decrypts it as CryptoAPI's own output. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

// Size of the BLOB header before the modulus.
inline constexpr size_t kVideoKeyBlobHeader = 20;
// The largest BLOB accepted (the Windows form's read buffer).
inline constexpr size_t kVideoKeyBlobMax = 1048576;

// The whole BLOB's length stated by its first kVideoKeyBlobHeader bytes; 0 when the header is not an
// RSA public key of a usable size (512 to 16384 bits, a multiple of 8).
size_t VideoKeyBlobLength(const uint8_t* header);

// The encrypted key; false with the reason in error for a bad BLOB, an empty or too long key, or a
// failure of OpenSSL.
bool EncryptVideoKey(const uint8_t* blob, size_t blobLength, const platform::SecureString& key,
                     platform::SecureBytes& cipher, platform::String& error);

}  // namespace brv
