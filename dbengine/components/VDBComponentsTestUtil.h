// Helpers of the data-access components' tests.
#pragma once

#include <string>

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

}  // namespace vdb
