// EVDBException: the one way the engine reports a failure.
//
// The text is the message (formatted with its arguments, when given) + " - Native error: " + the
// native code with at least five digits ("%.5d"). A format that does not fit its arguments never
// escapes: the text becomes the unformatted format + " Arguments are invalid!".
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

}  // namespace vdb
