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
  WipeBytes(value->data(), value->size() * sizeof(char16_t));
  return result;
}

platform::SecureString Secure(String&& text) {
  platform::SecureString result(text);
  WipeBytes(text.data(), text.size() * sizeof(char16_t));
  return result;
}

}  // namespace

platform::SecureString GetBuiltInKey(const String& encipheredKey) {
  platform::SecureString password = Setting(kBuiltInPasswordSetting, u"native.3DES.2");
  return Secure(TripleDESDecrypt(platform::Utf16ToWin1252(encipheredKey), password.str()));
}

platform::SecureString DecipherWithBuiltInKey(const String& value) {
  platform::SecureString enciphered = Setting(kBuiltInKeySetting, u"native.3DES.2");
  platform::SecureString key = GetBuiltInKey(enciphered.str());
  return Secure(BlowfishDecrypt(platform::Utf16ToWin1252(value), key.str()));
}

}  // namespace brv
