// Timing helpers shared by the benchmarks that compare our code with a peer library on the machine.
//
// After Google Benchmark's own loop over our side, ours and the peer are timed in alternating runs
// of about 20 ms each, in the same process on the same data, and the best run of each side counts.
// The ratio counter is our seconds per call divided by the peer's: 1 means as fast, 4 means four
// times slower.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Calls of op that take about 20 ms.
inline int64_t CallsFor20ms(const std::function<void()>& op) {
  int64_t calls = 1;
  for (;;) {
    auto t0 = Clock::now();
    for (int64_t i = 0; i < calls; ++i) op();
    const double s = SecondsSince(t0);
    if (s >= 0.02 || calls >= (int64_t(1) << 30)) return calls;
    calls = s <= 0 ? calls * 100 : std::max(calls * 2, static_cast<int64_t>(calls * 0.025 / s));
  }
}

inline double SecondsPerCall(const std::function<void()>& op, int64_t calls) {
  auto t0 = Clock::now();
  for (int64_t i = 0; i < calls; ++i) op();
  return SecondsSince(t0) / static_cast<double>(calls);
}

// Best seconds per call of ours and of the peer, timed in alternating runs of about 20 ms each, so
// that a busy machine slows both sides alike and the best runs of each are compared.
inline std::pair<double, double> BestSecondsPerCall(const std::function<void()>& ours,
                                                    const std::function<void()>& peer) {
  const int64_t ourCalls = CallsFor20ms(ours), peerCalls = CallsFor20ms(peer);
  double bestOurs = 1e300, bestPeer = 1e300;
  for (int run = 0; run < 7; ++run) {
    bestOurs = std::min(bestOurs, SecondsPerCall(ours, ourCalls));
    bestPeer = std::min(bestPeer, SecondsPerCall(peer, peerCalls));
  }
  return {bestOurs, bestPeer};
}

// Runs ours over the benchmark loop (for Google Benchmark's own figures), then times both sides as
// above and reports our seconds per call over the peer's as counter name. Returns our seconds.
inline double RunAgainstPeer(benchmark::State& state, const std::function<void()>& ours, const char* name,
                           const std::function<void()>& peer) {
  for (auto _ : state) ours();
  const auto [ourSeconds, peerSeconds] = BestSecondsPerCall(ours, peer);
  state.counters[name] = ourSeconds / peerSeconds;
  return ourSeconds;
}

// As above, with the peer's name for the reader of the source (the counter carries the ratio).
inline double RunAgainstPeer(benchmark::State& state, const std::function<void()>& ours, const char* name,
                             const char* /*peerName*/, const std::function<void()>& peer) {
  return RunAgainstPeer(state, ours, name, peer);
}

// Bytes (when any) and items processed per iteration.
inline void CountWork(benchmark::State& state, int64_t bytesPerCall, int64_t itemsPerCall = 1) {
  if (bytesPerCall > 0) state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytesPerCall);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * itemsPerCall);
}

}  // namespace bench
