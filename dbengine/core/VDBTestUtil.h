// Test helper shared by the engine core tests: the native code of the EVDBException that fn raises
// (0 when it raises none).
#pragma once

#include "dbengine/core/VDBExcept.h"

namespace vdb {

template <typename Fn>
int32_t NativeErrorOf(Fn&& fn) {
  try {
    fn();
  } catch (const EVDBException& e) {
    return e.NativeError;
  }
  return 0;
}

}  // namespace vdb
