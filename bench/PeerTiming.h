// Timing helpers shared by the benchmarks that compare our code with a peer library on the machine.
//
// The peer is timed outside Google Benchmark's loop, once per key: enough calls for about 20 ms,
// best of three runs. Our side is timed over the benchmark loop itself, so both sides run in the
// same process on the same data. The ratio counter is our seconds per call divided by the peer's:
// 1 means as fast, 4 means four times slower.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds per call of op, cached under key for the rest of the run.
inline double PeerSecondsPerCall(const std::string& key, const std::function<void()>& op) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  int64_t calls = 1;
  for (;;) {
    auto t0 = Clock::now();
    for (int64_t i = 0; i < calls; ++i) op();
    const double s = SecondsSince(t0);
    if (s >= 0.02 || calls >= (int64_t(1) << 30)) break;
    calls = s <= 0 ? calls * 100 : std::max(calls * 2, static_cast<int64_t>(calls * 0.025 / s));
  }
  double best = 1e300;
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    for (int64_t i = 0; i < calls; ++i) op();
    best = std::min(best, SecondsSince(t0) / static_cast<double>(calls));
  }
  cache[key] = best;
  return best;
}

// Runs ours once per benchmark iteration and reports the ratio against the peer as counter name.
// Returns our seconds per call.
inline double RunAgainstPeer(benchmark::State& state, const std::function<void()>& ours, const char* name,
                           const std::string& peerKey, const std::function<void()>& peer) {
  const double peerSeconds = PeerSecondsPerCall(peerKey, peer);
  auto t0 = Clock::now();
  for (auto _ : state) ours();
  const double ourSeconds = SecondsSince(t0) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters[name] = ourSeconds / peerSeconds;
  return ourSeconds;
}

// Bytes (when any) and items processed per iteration.
inline void CountWork(benchmark::State& state, int64_t bytesPerCall, int64_t itemsPerCall = 1) {
  if (bytesPerCall > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytesPerCall);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * itemsPerCall);
}

}  // namespace bench
