/*
 * Keeps an exception's UTF-16 text and its UTF-8 copy in step, and turns errno values and other
 * exceptions into the same UTF-16 form.
 */
#include "platform/Exceptions.h"

#include <cerrno>
#include <cstring>

#include "platform/Text.h"

namespace platform {

// utf8_ is built from message_, because the parameter has been moved from by then.
Exception::Exception(String message) : message_(std::move(message)), utf8_(Utf16ToUtf8(message_)) {}

Exception::Exception(const char* utf8Message) : Exception(Utf8ToUtf16(utf8Message)) {}

void Exception::SetMessage(String message) {
  message_ = std::move(message);
  utf8_ = Utf16ToUtf8(message_);
}

String ExceptionMessage(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  return Utf8ToUtf16(e.what());
}

void RaiseLastOSError(const std::string& operation) {
  // Read first, since building the text can change errno.
  int err = errno;
  throw EOSError(Utf8ToUtf16(operation + ": " + std::strerror(err)), err);
}

}  // namespace platform
