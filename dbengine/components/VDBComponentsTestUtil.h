// Helpers of the data-access components' tests.
#pragma once

#include <cstdint>
#include <string>

#include "dbengine/core/VDBExcept.h"
#include "platform/Exceptions.h"

namespace vdb {

// The UTF-8 text of the platform exception fn raises ("" for none).
template <typename Fn>
std::string RaisedText(Fn fn) {
  try {
    fn();
  } catch (const platform::Exception& e) {
    return e.what();
  }
  return "";
}

// The native code of the EVDBException fn raises (0 for none).
template <typename Fn>
int32_t RaisedCode(Fn fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

}  // namespace vdb
