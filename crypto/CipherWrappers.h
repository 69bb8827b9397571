// The string cipher wrappers the rest of the system uses: "native.StreamToBlock" over "native.CBC"
// and the given block cipher, cipher text as base64. Each call has its own codec (the key lives only
// as long as the call) over one library of the built-in algorithms per thread.
//
// The encrypting routines raise the codec's ECipherError to the caller. The decrypting routines
// never raise: a failure is reported as one error line "Error dec <ProgId> Error: <message>" and
// the result is empty. Nothing secret is ever reported.
#pragma once

#include "platform/Types.h"

namespace brv {

using platform::AnsiString;
using platform::String;

AnsiString EncryptWithCipher(const String& text, const String& password, const String& cipherId);
String DecryptWithCipher(const AnsiString& cipherText, const String& password, const String& cipherId);

AnsiString BlowfishEncrypt(const String& text, const String& password);
String BlowfishDecrypt(const AnsiString& cipherText, const String& password);
AnsiString TripleDESEncrypt(const String& text, const String& password);
String TripleDESDecrypt(const AnsiString& cipherText, const String& password);
AnsiString AESEncrypt(const String& text, const String& password);
String AESDecrypt(const AnsiString& cipherText, const String& password);

}  // namespace brv
