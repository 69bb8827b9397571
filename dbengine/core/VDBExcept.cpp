/*
 * Composes the full exception text before the base class is built from it: arguments go in first,
 * then the native code is appended. The raise helpers look the text up by message id and throw.
 */
#include "dbengine/core/VDBExcept.h"

#include "dbengine/core/VDBConst.h"

namespace vdb {

namespace {
String WithNativeCode(const String& text, int32_t code) {
  return text + u" - Native error: " + platform::Format(u"%.5d", {code});
}

String FormatOrMark(const String& format, std::initializer_list<platform::FormatArg> args) {
  // A formatting failure is swallowed here, so the caller still gets its own error and code.
  try {
    return platform::Format(format, args);
  } catch (...) {
    return format + u" Arguments are invalid!";
  }
}
}  // namespace

EVDBException::EVDBException(int32_t nativeErrorCode, const String& errorMsg)
    : platform::Exception(WithNativeCode(errorMsg, nativeErrorCode)), NativeError(nativeErrorCode) {}

EVDBException::EVDBException(int32_t nativeErrorCode, const String& format,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(WithNativeCode(FormatOrMark(format, args), nativeErrorCode)),
      NativeError(nativeErrorCode) {}

void RaiseVDBError(int32_t nativeCode, int32_t messageId) {
  // Nothing is formatted on this path: a percent sign in the catalogue text stays as it is.
  throw EVDBException(nativeCode, GetVDBMessage(messageId));
}

void RaiseVDBError(int32_t nativeCode, int32_t messageId, std::initializer_list<platform::FormatArg> args) {
  throw EVDBException(nativeCode, GetVDBMessage(messageId), args);
}

}  // namespace vdb
