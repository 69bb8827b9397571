// Fuzzes the string deciphering routines on arbitrary cipher text. Input layout: byte 0 chooses the
// routine (bits 0-1: Blowfish, triple DES, AES, the built-in key) and whether to check a round trip
// instead (bit 2); byte 1 gives the password length (mod 32), then the password bytes
// (Windows-1252), then the cipher text. In round-trip mode the rest is UTF-8 clear text that is
// enciphered and must decipher to itself;
// enciphering may raise ECipherError, as its contract says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "crypto/CipherWrappers.h"
#include "crypto/cvUtils.h"
#include "crypto/uCph_StreamCipher.h"
#include "platform/Text.h"

namespace {

const char16_t* const kProgIds[] = {u"native.Blowfish", u"native.3DES.2", u"native.AES-128"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const unsigned mode = data[0];
  size_t passwordLength = data[1] % 32;
  if (passwordLength > size - 2) passwordLength = size - 2;
  const char* bytes = reinterpret_cast<const char*>(data);
  platform::String password = platform::Win1252ToUtf16(std::string_view(bytes + 2, passwordLength));
  std::string_view rest(bytes + 2 + passwordLength, size - 2 - passwordLength);
  const unsigned which = mode & 3;

  if (mode & 4) {
    if (which == 3) return 0;
    platform::String clear = platform::Utf8ToUtf16(rest);
    platform::AnsiString cipher;
    try {
      cipher = brv::EncryptWithCipher(clear, password, kProgIds[which]);
    } catch (const brv::ECipherError&) {
      return 0;  // enciphering raises for what it cannot do (an empty password has no key)
    }
    if (brv::DecryptWithCipher(cipher, password, kProgIds[which]) != clear) __builtin_trap();
    return 0;
  }
  if (which == 3) {
    brv::DecipherWithBuiltInKey(platform::Win1252ToUtf16(rest));
  } else {
    brv::DecryptWithCipher(platform::AnsiString(rest), password, kProgIds[which]);
  }
  return 0;
}
