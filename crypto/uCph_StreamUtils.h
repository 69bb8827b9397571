// Base64 text form of cipher texts (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include "crypto/uCph_StreamCipher.h"

namespace brv {

// 4 * ((n + 2) / 3) characters for n bytes.
AnsiString Stream_to_Base64(const Byte* data, size_t count);

// Reads the text in groups of 4 characters; 1 to 3 characters after the last whole group are
// ignored. Within a group reading stops at the first "="; 2, 3 or 4 characters give 1, 2 or 3 bytes.
// Characters outside the alphabet (other than "=") are skipped before the groups are formed, so
// line breaks and blanks do not matter; nothing is rejected.
SecureBytes Base64_to_Stream(const AnsiString& text);

}  // namespace brv
