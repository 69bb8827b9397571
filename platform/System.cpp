#include "platform/System.h"

#include <sys/time.h>
#include <time.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "platform/DateTime.h"

namespace platform {

namespace {
std::mutex gClockMutex;
std::shared_ptr<Clock> gClock = std::make_shared<SystemClock>();
}  // namespace

uint64_t GetTickCount64() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000);
}

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

uint32_t GetCoarseTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec / 1000000));
}

namespace {
// Bumped in a forked child, whose one thread would otherwise keep its parent thread's cached id.
std::atomic<uint32_t> gForkGeneration{0};
const int gForkHookInstalled = pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); });
}  // namespace

// Locks ask for the thread id on every acquisition; the id is cached per thread instead of a
// system call each time.
uint32_t CurrentThreadId() {
  thread_local uint32_t cachedGeneration = UINT32_MAX;
  thread_local uint32_t cachedId = 0;
  const uint32_t generation = gForkGeneration.load(std::memory_order_relaxed);
  if (cachedGeneration != generation) {
    cachedId = static_cast<uint32_t>(gettid());
    cachedGeneration = generation;
  }
  return cachedId;
}

// The process's first thread has the process id as its thread id, whichever thread asks first.
uint32_t MainThreadId() { return static_cast<uint32_t>(getpid()); }

TDateTime SystemClock::Now() const {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  // The local calendar fields of the last second asked for: the engine stamps every change of a
  // table, and the time-zone conversion costs far more than the rest.
  thread_local time_t cachedSecond = -1;
  thread_local struct tm cachedLocal {};
  if (ts.tv_sec != cachedSecond) {
    localtime_r(&ts.tv_sec, &cachedLocal);
    cachedSecond = ts.tv_sec;
  }
  const struct tm& lt = cachedLocal;
  return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                        lt.tm_sec > 59 ? 59 : lt.tm_sec, static_cast<int32_t>(ts.tv_nsec / 1000000));
}

std::shared_ptr<Clock> SetClock(std::shared_ptr<Clock> clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  auto prev = gClock;
  gClock = clock ? std::move(clock) : std::make_shared<SystemClock>();
  return prev;
}

TDateTime Now() {
  std::shared_ptr<Clock> c;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    c = gClock;
  }
  return c->Now();
}

TDateTime Date() { return std::trunc(Now()); }

std::string GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

std::string TempDirectory() {
  std::string t = GetEnv("TMPDIR");
  if (t.empty()) t = "/tmp";
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

}  // namespace platform
