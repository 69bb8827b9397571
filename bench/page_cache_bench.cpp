// Getting and putting pages through the page cache, compared in the same run with moving the same
// 4096-byte pages directly: memcpy for the memory store, pread / pwrite on a plain file for the
// temporary store's file part.
//
// Counters: vs_memcpy / vs_pread / vs_pwrite = our seconds per page divided by the direct peer's.
//   CacheHit      GetPage of a shared page, copy its bytes out, PutPage        (memory store)
//   CacheReRead   GetPage of a stale shared page: re-read from the store file  (temporary store)
//   CacheWrite    a session changes a page, 16 pages per ApplyChanges          (memory store)
//   CacheWriteFile  the same with the temporary store's file                  (temporary store)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/PeerTiming.h"
#include "dbengine/storage/pages/VDBCache.h"
#include "dbengine/storage/pages/VDBPageManager.h"
#include "platform/System.h"

namespace {

using namespace vdb;

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPages = 512;  // 2 MiB: the temporary store's file leaves memory
constexpr int32_t kBatch = 16;

uint8_t ByteOf(int32_t page, int32_t at) { return static_cast<uint8_t>(page * 31 + at * 7); }

// A store whose kPages pages hold the test bytes and are shared in its cache under state 1.
template <typename Store>
std::unique_ptr<Store> FilledStore(std::unique_ptr<Store> store) {
  TVDBCache& cache = *store->GetCache();
  TVDBPageArray pages(0, 1, 100);
  cache.AddPages(pages, kPages, false, 0, dbstIndex, 1, true);
  for (int32_t i = 0; i < pages.GetCount(); ++i) {
    TVDBPage* page = cache.GetPage(0, pages.GetItem(i), dbstIndex, 1, false, true, false);
    for (int32_t b = 0; b < kPageSize; ++b) page->GetPageBuffer()[b] = ByteOf(page->GetPageNo(), b);
    cache.PutPage(page);
  }
  cache.ApplyChanges(1, dbstNone, 0);
  return store;
}

const std::vector<uint8_t>& RawPages() {
  static const std::vector<uint8_t> raw = [] {
    std::vector<uint8_t> v(static_cast<size_t>(kPages) * kPageSize);
    for (int32_t p = 0; p < kPages; ++p)
      for (int32_t b = 0; b < kPageSize; ++b) v[static_cast<size_t>(p) * kPageSize + b] = ByteOf(p, b);
    return v;
  }();
  return raw;
}

// A plain file with the same pages, removed at exit.
class PeerFile {
 public:
  PeerFile() {
    path_ = platform::TempDirectory() + "/brv-page-bench-XXXXXX";
    fd_ = ::mkstemp(path_.data());
    const auto& raw = RawPages();
    if (fd_ < 0 || ::pwrite(fd_, raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) std::abort();
  }
  ~PeerFile() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

PeerFile& Peer() {
  static PeerFile file;
  return file;
}

void BM_CacheHit(benchmark::State& state) {
  auto store = FilledStore(std::make_unique<TVDBMemoryPageManager>());
  TVDBCache& cache = *store->GetCache();
  std::vector<uint8_t> out(kPageSize);
  int32_t next = 0;
  const auto& raw = RawPages();
  int32_t peerNext = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        TVDBPage* page = cache.GetPage(2, next, dbstIndex, 1, true, false, false);
        std::memcpy(out.data(), page->GetPageBuffer(), kPageSize);
        cache.PutPage(page);
        next = (next + 1) % kPages;
        benchmark::DoNotOptimize(out.data());
      },
      "vs_memcpy",
      [&] {
        std::memcpy(out.data(), raw.data() + static_cast<size_t>(peerNext) * kPageSize, kPageSize);
        peerNext = (peerNext + 1) % kPages;
        benchmark::DoNotOptimize(out.data());
      });
  bench::CountWork(state, kPageSize);
}

void BM_CacheReRead(benchmark::State& state) {
  auto store = FilledStore(std::make_unique<TVDBTemporaryPageManager>(0));
  TVDBCache& cache = *store->GetCache();
  std::vector<uint8_t> out(kPageSize);
  int32_t next = 0;
  int32_t peerNext = 0;
  const int fd = Peer().fd();
  bench::RunAgainstPeer(
      state,
      [&] {
        // Pages are stamped 1; asking for state 2 makes every get read the page again.
        TVDBPage* page = cache.GetPage(2, next, dbstIndex, 2, true, false, false);
        std::memcpy(out.data(), page->GetPageBuffer(), kPageSize);
        cache.PutPage(page);
        next = (next + 1) % kPages;
        benchmark::DoNotOptimize(out.data());
      },
      "vs_pread",
      [&] {
        if (::pread(fd, out.data(), kPageSize, static_cast<off_t>(peerNext) * kPageSize) != kPageSize) std::abort();
        peerNext = (peerNext + 1) % kPages;
        benchmark::DoNotOptimize(out.data());
      });
  bench::CountWork(state, kPageSize);
  for (int32_t i = 0; i < kPages; ++i) store->InternalRemovePage(i);
}

// kBatch pages changed by one session and applied; the peer moves the same pages directly.
template <typename Store>
void WriteBatches(benchmark::State& state, std::unique_ptr<Store> made, const char* counter,
                  const std::function<void(int32_t page, const uint8_t* data)>& peerWrite) {
  auto store = FilledStore(std::move(made));
  TVDBCache& cache = *store->GetCache();
  std::vector<uint8_t> data(kPageSize, 0x5C);
  int32_t next = 0;
  int32_t peerNext = 0;
  bench::RunAgainstPeer(
      state,
      [&] {
        for (int32_t i = 0; i < kBatch; ++i) {
          TVDBPage* page = cache.GetPage(1, next, dbstIndex, 1, true, true, false);
          std::memcpy(page->GetPageBuffer(), data.data(), kPageSize);
          cache.PutPage(page);
          next = (next + 1) % kPages;
        }
        cache.ApplyChanges(1, dbstNone, 0);
      },
      counter,
      [&] {
        for (int32_t i = 0; i < kBatch; ++i) {
          peerWrite(peerNext, data.data());
          peerNext = (peerNext + 1) % kPages;
        }
      });
  bench::CountWork(state, int64_t{kBatch} * kPageSize, kBatch);
  for (int32_t i = 0; i < kPages; ++i) store->InternalRemovePage(i);
}

void BM_CacheWrite(benchmark::State& state) {
  static std::vector<uint8_t> target(RawPages());
  WriteBatches(state, std::make_unique<TVDBMemoryPageManager>(), "vs_memcpy",
               [](int32_t page, const uint8_t* data) {
                 std::memcpy(target.data() + static_cast<size_t>(page) * kPageSize, data, kPageSize);
                 benchmark::ClobberMemory();
               });
}

void BM_CacheWriteFile(benchmark::State& state) {
  const int fd = Peer().fd();
  WriteBatches(state, std::make_unique<TVDBTemporaryPageManager>(0), "vs_pwrite",
               [fd](int32_t page, const uint8_t* data) {
                 if (::pwrite(fd, data, kPageSize, static_cast<off_t>(page) * kPageSize) != kPageSize) std::abort();
               });
}

BENCHMARK(BM_CacheHit);
BENCHMARK(BM_CacheReRead);
BENCHMARK(BM_CacheWrite);
BENCHMARK(BM_CacheWriteFile);

}  // namespace
