// The built-in-key routines. The built-in key is never stored in clear: it is deciphered at run
// time (triple DES under the built-in password) from the enciphered built-in key, and values the
// system keeps enciphered are deciphered with it (Blowfish). Both settings come from the deployment
// ("builtin.password", "builtin.key_enciphered"). Results live in self-wiping strings and are never
// logged. Failures give an empty result and an error line that names only the cipher.
#pragma once

#include "platform/Secure.h"
#include "platform/Types.h"

namespace brv {

inline constexpr char kBuiltInPasswordSetting[] = "builtin.password";
inline constexpr char kBuiltInKeySetting[] = "builtin.key_enciphered";

// TripleDESDecrypt of the enciphered key (converted to 8-bit text) under the built-in password.
platform::SecureString GetBuiltInKey(const platform::String& encipheredKey);
// BlowfishDecrypt of the value under the built-in key; empty after a failure.
platform::SecureString DecipherWithBuiltInKey(const platform::String& value);

// The same two routines with the two settings given instead of read from the deployment: the
// routines the program runs, applied to a set of settings not compiled into it (the deployment
// tool's own checks).
platform::SecureString GetBuiltInKey(const platform::String& encipheredKey, const platform::String& password);
platform::SecureString DecipherWithBuiltInKey(const platform::String& value, const platform::String& encipheredKey,
                                              const platform::String& password);

}  // namespace brv
