// Throughput of BLOB compression through TVDBCompressedBLOBStream, for zlib, bzip2 and PPM, compared
// with calling zlib and bzip2 directly on the same data in the same run.
//
// Counters: MB/s of the stream, and vs_zlib / vs_bzip2 = the stream's seconds divided by the direct
// library's seconds for the same direction (compress or decompress) on the same 1 MiB pieces: 1 means
// as fast, 2 twice as slow. Both sides count their best run, so a busy machine skews neither.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "dbengine/core/compression/VDBCompression.h"

namespace {

using vdb::TVDBCompressionAlgorithm;
using Clock = std::chrono::steady_clock;

// Exactly four pieces of kPiece bytes, so the loops that step by kPiece never meet a short last
// piece.
constexpr size_t kValueSize = 4 << 20;
constexpr size_t kPiece = 1 << 20;

// Builds the text-like test value on first use and returns the same bytes afterwards, so the
// streams and the direct library calls compress identical data.
const std::vector<uint8_t>& Value() {
  static const std::vector<uint8_t> value = [] {
    static const char* kWords[12] = {"record ", "page ", "index ", "the ", "of ", "value ",
                                     "blob ",   "table ", "key ",  "row ", "field ", "data "};
    std::vector<uint8_t> v;
    uint32_t s = 1;
    while (v.size() < kValueSize) {
      s = s * 1103515245u + 12345u;
      // The word is picked from the upper 16 bits, as the low bits of this generator follow short
      // cycles.
      const char* w = kWords[(s >> 16) % 12];
      v.insert(v.end(), w, w + std::char_traits<char>::length(w));
      // The low byte of s runs through all 256 values before it repeats, so one stray byte follows
      // every 256 words and breaks up the plain word sequence.
      if ((s & 0xFF) == 0) v.push_back(static_cast<uint8_t>(s >> 8));
    }
    // The last word may run past the end; this cuts the value to its exact size.
    v.resize(kValueSize);
    return v;
  }();
  return value;
}

// Seconds the library itself takes for the whole value in 1 MiB pieces: the best of three runs.
double PeerSeconds(bool bzip, bool decompress) {
  // Keyed by library and direction. The value and the levels are fixed, so each of the four pairs
  // is measured once per process and later reports reuse the figure.
  static std::map<std::pair<bool, bool>, double> cache;
  auto key = std::make_pair(bzip, decompress);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const auto& v = Value();
  // The packed pieces are the input of the decompress direction. They are made for the compress
  // direction too, where only their number, four, drives the loop.
  std::vector<std::vector<uint8_t>> packed;
  for (size_t at = 0; at < v.size(); at += kPiece) {
    // Incompressible input can grow, so there is room for 1048576 + 20971 + 1024 = 1070571 bytes
    // per piece, more than either library needs in the worst case.
    std::vector<uint8_t> out(kPiece + kPiece / 50 + 1024);
    if (bzip) {
      unsigned int n = static_cast<unsigned int>(out.size());
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n,
                               const_cast<char*>(reinterpret_cast<const char*>(v.data() + at)), kPiece, 9, 0, 0);
      // The library has replaced n, the room on entry, with the length written, so the vector is
      // cut to the real data.
      out.resize(n);
    } else {
      uLongf n = out.size();
      compress2(out.data(), &n, v.data() + at, kPiece, 6);
      out.resize(n);
    }
    packed.push_back(std::move(out));
  }
  double best = 1e9;
  std::vector<uint8_t> work(kPiece + kPiece / 50 + 1024);
  for (int run = 0; run < 3; ++run) {
    auto t0 = Clock::now();
    for (size_t i = 0; i < packed.size(); ++i) {
      if (decompress && bzip) {
        // n is set again for each piece, because the call takes it as the room available and
        // overwrites it with the length produced.
        unsigned int n = kPiece;
        BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(work.data()), &n,
                                   reinterpret_cast<char*>(packed[i].data()),
                                   static_cast<unsigned int>(packed[i].size()), 0, 0);
      } else if (decompress) {
        uLongf n = kPiece;
        uncompress(work.data(), &n, packed[i].data(), packed[i].size());
      } else if (bzip) {
        unsigned int n = static_cast<unsigned int>(work.size());
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(work.data()), &n,
                                 const_cast<char*>(reinterpret_cast<const char*>(v.data() + i * kPiece)), kPiece, 9,
                                 0, 0);
      } else {
        uLongf n = work.size();
        compress2(work.data(), &n, v.data() + i * kPiece, kPiece, 6);
      }
      benchmark::DoNotOptimize(work.data());
    }
    // The minimum drops runs slowed by other work on the machine, and the benchmark functions
    // below choose their time the same way.
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  cache[key] = best;
  return best;
}

vdb::TVDBBLOBDescriptor Descriptor(TVDBCompressionAlgorithm alg, uint8_t mode) {
  vdb::TVDBBLOBDescriptor d;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  // The stream's block is the size of the pieces given to the libraries, so both sides divide the
  // value alike.
  d.BlockSize = static_cast<int32_t>(kPiece);
  return d;
}

// Turns the best seconds for the whole value into the counters. MB means 10^6 bytes: 4194304 bytes
// in 0.1 s give about 41.9. Each algorithm, PPM included, is set against both libraries. Call it
// after the benchmark loop, since PeerSeconds may run its own measurements.
void Report(benchmark::State& state, double perRun, bool decompress) {
  state.counters["MB/s"] = static_cast<double>(kValueSize) / perRun / 1e6;
  state.counters["vs_zlib"] = perRun / PeerSeconds(false, decompress);
  state.counters["vs_bzip2"] = perRun / PeerSeconds(true, decompress);
}

void BM_StreamCompress(benchmark::State& state) {
  const auto alg = static_cast<TVDBCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const auto& v = Value();
  double best = 1e9;
  for (auto _ : state) {
    // Each iteration writes to a new, empty stream, made before the clock starts.
    vdb::TVDBMemoryStream m;
    auto t0 = Clock::now();
    vdb::TVDBCompressedBLOBStream blob(m, Descriptor(alg, mode), true, false);
    blob.Write(v.data(), static_cast<int32_t>(v.size()));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(m.GetSize());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValueSize));
  Report(state, best, false);
}

void BM_StreamDecompress(benchmark::State& state) {
  const auto alg = static_cast<TVDBCompressionAlgorithm>(state.range(0));
  const auto mode = static_cast<uint8_t>(state.range(1));
  const auto& v = Value();
  vdb::TVDBMemoryStream m;
  vdb::TVDBBLOBDescriptor d;
  {
    vdb::TVDBCompressedBLOBStream blob(m, Descriptor(alg, mode), true, false);
    blob.Write(v.data(), static_cast<int32_t>(v.size()));
    // The descriptor is taken from the writer after Write and while it still exists; the readers
    // below are opened with it. The inner scope ends the writer before the loop reads m.
    d = blob.GetBLOBDescriptor();
  }
  std::vector<uint8_t> out(v.size());
  double best = 1e9;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // A new reader is made in each iteration, so its construction counts in the time and reading
    // begins afresh.
    vdb::TVDBCompressedBLOBStream blob(m, d, false, false);
    // Block-sized reads, as the table layer reads large values.
    for (size_t at = 0; at < out.size(); at += kPiece) blob.Read(out.data() + at, static_cast<int32_t>(kPiece));
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kValueSize));
  Report(state, best, true);
}

// Shared by both directions; the two numbers arrive as state.range(0) and state.range(1). Mode 6
// for zlib and 9 for bzip2 are the levels PeerSeconds passes to the libraries, so change them
// together to keep the ratios comparable.
void Algorithms(benchmark::internal::Benchmark* b) {
  b->ArgNames({"alg", "mode"});
  b->Args({static_cast<int>(TVDBCompressionAlgorithm::acaZLIB), 6});
  b->Args({static_cast<int>(TVDBCompressionAlgorithm::acaBZIP), 9});
  b->Args({static_cast<int>(TVDBCompressionAlgorithm::acaPPM), 1});
  b->Args({static_cast<int>(TVDBCompressionAlgorithm::acaPPM), 5});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_StreamCompress)->Apply(Algorithms);
BENCHMARK(BM_StreamDecompress)->Apply(Algorithms);

}  // namespace
