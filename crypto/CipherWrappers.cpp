/*
 * Enciphers and deciphers strings under a password with a codec that is set up for one call and
 * then discarded. The named pairs only fix a block cipher id and pass on to EncryptWithCipher or
 * DecryptWithCipher, so both halves of a pair must name the same id. Those two build a
 * TCipherSetup, which borrows the calling thread's library. They differ in how errors leave: the
 * first lets them through, the second turns them into a report.
 */
#include "crypto/CipherWrappers.h"

#include "crypto/uCph_Codec.h"
#include "foundation/ErrorHook.h"
#include "platform/Text.h"

namespace brv {

namespace {

// The algorithms hold no key or message state, so one library per thread serves every call.
TCryptographicLibrary& Library() {
  // Built on a thread's first call and destroyed when the thread ends, so a codec that points to
  // it must not outlive its thread.
  thread_local TCryptographicLibrary lib;
  return lib;
}

// A fresh codec per call: the key lives only as long as the call.
struct TCipherSetup {
  TCodec codec;
  TCipherSetup(const String& password, const String& cipherId) {
    codec.SetCryptoLibrary(&Library());
    codec.SetChainModeId(u"native.CBC");
    codec.SetStreamCipherId(u"native.StreamToBlock");
    codec.SetBlockCipherId(cipherId);
    codec.SetPassword(password);
  }
};

}  // namespace

AnsiString EncryptWithCipher(const String& text, const String& password, const String& cipherId) {
  TCipherSetup setup(password, cipherId);
  return setup.codec.EncryptString(text);
}

String DecryptWithCipher(const AnsiString& cipherText, const String& password, const String& cipherId) {
  const String prefix = u"Error dec " + cipherId + u" Error: ";
  try {
    // Built inside the try so that a failure while setting up the codec is reported too.
    TCipherSetup setup(password, cipherId);
    return setup.codec.DecryptString(cipherText);
  } catch (const platform::Exception& e) {
    ReportErrorLine(prefix + e.Message());
  } catch (const std::exception& e) {
    ReportErrorLine(prefix + platform::Utf8ToUtf16(e.what()));
  } catch (...) {
    ReportErrorLine(prefix + u"Unknown exception");
  }
  // An empty cipher text also deciphers to an empty string, without a report, so the result alone
  // does not show a failure.
  return String();
}

AnsiString BlowfishEncrypt(const String& text, const String& password) {
  return EncryptWithCipher(text, password, u"native.Blowfish");
}
String BlowfishDecrypt(const AnsiString& cipherText, const String& password) {
  return DecryptWithCipher(cipherText, password, u"native.Blowfish");
}
AnsiString TripleDESEncrypt(const String& text, const String& password) {
  return EncryptWithCipher(text, password, u"native.3DES.2");
}
String TripleDESDecrypt(const AnsiString& cipherText, const String& password) {
  return DecryptWithCipher(cipherText, password, u"native.3DES.2");
}
AnsiString AESEncrypt(const String& text, const String& password) {
  return EncryptWithCipher(text, password, u"native.AES-128");
}
String AESDecrypt(const AnsiString& cipherText, const String& password) {
  return DecryptWithCipher(cipherText, password, u"native.AES-128");
}

}  // namespace brv
