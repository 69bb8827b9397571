// Replays a fuzz target without libFuzzer: every file of the corpus folder given as the first
// argument, then a fixed number of deterministic mutations of them (bit flips, byte changes, cuts,
// splices, repeated blocks). Any crash or sanitizer report fails the run; the input that caused it is
// written to ./fuzz-crash-<target>.bin first so it can be added to the corpus. Under AddressSanitizer
// one allocation above kMaxAllocation fails the run too: the inputs are small, so such a size was
// read from the input and trusted before it was checked (libFuzzer's -malloc_limit_mb in fuzzing
// sessions).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (its allocator_interface.h, declared here as not every
// toolchain ships the header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, size_t),
                                                        void (*freeHook)(const volatile void*));
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kMaxAllocation = size_t{256} << 20;

void CheckAllocation(const volatile void*, size_t size) {
  if (size <= kMaxAllocation) return;
  std::fprintf(stderr, "one allocation of %zu bytes (more than %zu) for a fuzz input\n", size, kMaxAllocation);
  std::abort();
}

void NoteFree(const volatile void*) {}
#endif

std::string gCrashFile;

void Run(const std::vector<uint8_t>& input) {
  {
    std::ofstream out(gCrashFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  LLVMFuzzerTestOneInput(input.data(), input.size());
}

std::vector<uint8_t> Mutate(std::vector<uint8_t> v, const std::vector<std::vector<uint8_t>>& pool,
                            std::mt19937& rng) {
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int s = 0; s < steps; ++s) {
    switch (rng() % 7) {
      case 0:
        if (!v.empty()) v[rng() % v.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:
        if (!v.empty()) v[rng() % v.size()] = static_cast<uint8_t>(rng());
        break;
      case 2:
        if (!v.empty()) v.resize(rng() % v.size());
        break;
      case 3: {
        static const uint8_t kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        if (v.size() >= 4) {
          size_t p = rng() % (v.size() - 3);
          uint8_t b = kInteresting[rng() % sizeof kInteresting];
          for (int i = 0; i < 4; ++i) v[p + i] = b;
        }
        break;
      }
      case 4: {
        const auto& other = pool[rng() % pool.size()];
        if (!other.empty()) {
          size_t from = rng() % other.size();
          size_t len = 1 + rng() % (other.size() - from);
          size_t at = v.empty() ? 0 : rng() % v.size();
          v.insert(v.begin() + static_cast<long>(at), other.begin() + static_cast<long>(from),
                   other.begin() + static_cast<long>(from + len));
        }
        break;
      }
      case 5:
        if (!v.empty() && v.size() < (1u << 20)) {
          size_t from = rng() % v.size();
          size_t len = 1 + rng() % std::min<size_t>(64, v.size() - from);
          std::vector<uint8_t> block(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + len));
          for (int r = 0; r < 8; ++r) v.insert(v.begin() + static_cast<long>(from), block.begin(), block.end());
        }
        break;
      default:
        v.push_back(static_cast<uint8_t>(rng()));
        break;
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = std::filesystem::path(argv[0]).filename().string();
  gCrashFile = "fuzz-crash-" + name + ".bin";
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_install_malloc_and_free_hooks(CheckAllocation, NoteFree);
#endif
  std::vector<std::vector<uint8_t>> pool;
  if (argc > 1 && std::filesystem::is_directory(argv[1])) {
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      pool.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  pool.push_back({});
  for (const auto& input : pool) Run(input);
  int rounds = 2000;
  if (const char* r = std::getenv("BRV_FUZZ_ROUNDS")) rounds = std::atoi(r);
  std::mt19937 rng(12345);
  for (int i = 0; i < rounds; ++i) Run(Mutate(pool[rng() % pool.size()], pool, rng));
  std::remove(gCrashFile.c_str());
  std::printf("%s: %zu corpus inputs, %d mutations, no failure\n", name.c_str(), pool.size(), rounds);
  return 0;
}
