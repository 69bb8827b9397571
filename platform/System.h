// Process-wide system services: the millisecond tick, thread ids, and the injectable clock.
//
// GetTickCount is CLOCK_MONOTONIC in milliseconds truncated to 32 bits; compare ticks by unsigned
// difference so a wrap is harmless. Now() asks the current clock, which tests may replace with
// SetClock; both are safe to call from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Types.h"

namespace platform {

uint32_t GetTickCount();
uint64_t GetTickCount64();
// The same clock read cheaply at the kernel's timer resolution (a few milliseconds): never ahead of
// GetTickCount, for time stamps taken on hot paths where that precision is plenty.
uint32_t GetCoarseTickCount();
uint32_t CurrentThreadId();
// The id of the process's first thread, whichever thread asks.
uint32_t MainThreadId();

class Clock {
 public:
  virtual ~Clock() = default;
  // The current local date-time.
  virtual TDateTime Now() const = 0;
};

class SystemClock : public Clock {
 public:
  TDateTime Now() const override;
};

// A clock that stands still until moved; for tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(TDateTime now) : now_(now) {}
  TDateTime Now() const override { return now_; }
  void Set(TDateTime now) { now_ = now; }
  void Advance(double days) { now_ += days; }

 private:
  TDateTime now_;
};

// Replaces the process clock; nullptr restores the system clock. Returns the previous clock.
std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock);
TDateTime Now();
TDateTime Date();

// Environment and user folders (UTF-8 paths).
std::string GetEnv(const std::string& name);
// The per-user temporary folder: $TMPDIR or /tmp, without a trailing slash.
std::string TempDirectory();

}  // namespace platform
