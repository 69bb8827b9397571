// Test support: replaces the engine's tick with a hand-moved one for the life of the object.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "dbengine/core/VDBConst.h"

namespace vdb {

class ManualTicks {
 public:
  explicit ManualTicks(uint32_t start) : now_(std::make_shared<std::atomic<uint32_t>>(start)) {
    auto now = now_;
    SetTickSource([now] { return now->load(); });
  }
  ~ManualTicks() { SetTickSource(nullptr); }
  ManualTicks(const ManualTicks&) = delete;
  ManualTicks& operator=(const ManualTicks&) = delete;
  void Set(uint32_t t) { now_->store(t); }

 private:
  std::shared_ptr<std::atomic<uint32_t>> now_;
};

}  // namespace vdb
