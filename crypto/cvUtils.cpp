/*
 * Deciphers in two stages: triple DES under a password gives the built-in key, and Blowfish under
 * that key gives the value. The forms without settings arguments fetch them through Setting, then
 * join the same helpers as the others. No key is kept here between calls.
 */
#include "crypto/cvUtils.h"

#include "crypto/CipherWrappers.h"
#include "crypto/uCph_StreamCipher.h"
#include "foundation/ErrorHook.h"
#include "platform/Deployment.h"
#include "platform/Text.h"

namespace brv {

namespace {

// A deployment setting held in a self-wiping string; empty (and reported) when the setting is absent.
platform::SecureString Setting(const char* name, const char16_t* cipherId) {
  auto value = platform::FindDeploymentSetting(name);
  if (!value) {
    ReportErrorLine(String(u"Error dec ") + cipherId + u" Error: Missing deployment setting: " +
                    platform::Utf8ToUtf16(name));
    return platform::SecureString();
  }
  platform::SecureString result(*value);
  // Comes after result is built, since it clears the string that result was built from. The size
  // is in bytes, two per char16_t.
  WipeBytes(value->data(), value->size() * sizeof(char16_t));
  return result;
}

// text has a name, so the constructor sees an lvalue and cannot take over its buffer; the
// characters are still there to be wiped afterwards.
platform::SecureString Secure(String&& text) {
  platform::SecureString result(text);
  WipeBytes(text.data(), text.size() * sizeof(char16_t));
  return result;
}

// BlowfishDecrypt of the value (converted to 8-bit text) under the key.
platform::SecureString DecipherWithKey(const String& value, const platform::SecureString& key) {
  return Secure(BlowfishDecrypt(platform::Utf16ToWin1252(value), key.str()));
}

}  // namespace

platform::SecureString GetBuiltInKey(const String& encipheredKey, const String& password) {
  return Secure(TripleDESDecrypt(platform::Utf16ToWin1252(encipheredKey), password));
}

platform::SecureString GetBuiltInKey(const String& encipheredKey) {
  platform::SecureString password = Setting(kBuiltInPasswordSetting, u"native.3DES.2");
  return GetBuiltInKey(encipheredKey, password.str());
}

platform::SecureString DecipherWithBuiltInKey(const String& value, const String& encipheredKey, const String& password) {
  return DecipherWithKey(value, GetBuiltInKey(encipheredKey, password));
}

platform::SecureString DecipherWithBuiltInKey(const String& value) {
  platform::SecureString enciphered = Setting(kBuiltInKeySetting, u"native.3DES.2");
  return DecipherWithKey(value, GetBuiltInKey(enciphered.str()));
}

}  // namespace brv
