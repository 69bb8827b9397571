// The text of the exception being handled, for the logs of the maintenance operations.
#pragma once

#include <exception>

#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/Types.h"

namespace vdb {

// Call only inside a catch block: the message of the exception being handled, otherText for what is
// not a standard exception.
inline platform::String CurrentExceptionText(const platform::String& otherText) {
  try {
    throw;
  } catch (const platform::Exception& e) {
    return e.Message();
  } catch (const std::exception& e) {
    return platform::Utf8ToUtf16(e.what());
  } catch (...) {
    return otherText;
  }
}

}  // namespace vdb
