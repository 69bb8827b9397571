// EVDBException: the one way the engine reports a failure.
//
// The text is the message (formatted with its arguments, when given) + " - Native error: " + the
// native code with at least five digits ("%.5d"). A format that does not fit its arguments never
// escapes: the text becomes the unformatted format + " Arguments are invalid!".
// Index-range and overflow checks of the engine raise platform::ERangeError / EIntOverflow.
#pragma once

#include <initializer_list>

#include "platform/Exceptions.h"
#include "platform/Format.h"

namespace vdb {

using platform::String;

class EVDBException : public platform::Exception {
 public:
  EVDBException(int32_t nativeErrorCode, const String& errorMsg);
  EVDBException(int32_t nativeErrorCode, const String& format, std::initializer_list<platform::FormatArg> args);
  const char* ClassName() const override { return "EVDBException"; }

  int32_t NativeError;
};

// A raise site: the catalogue's text for messageId (VDBConst), formatted with args, raised as
// EVDBException with the site's own nativeCode.
[[noreturn]] void RaiseVDBError(int32_t nativeCode, int32_t messageId);
[[noreturn]] void RaiseVDBError(int32_t nativeCode, int32_t messageId, std::initializer_list<platform::FormatArg> args);

}  // namespace vdb
