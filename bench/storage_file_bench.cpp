// Pages read and written through the database file object against raw pread/pwrite on the same
// file in the same run (counter vs_pread / vs_pwrite = our time per page / the system call's).
// Pages are 4096 bytes at pseudo-random page numbers of a 16 MB file, so the data stays in the page
// cache and the comparison shows the object's own cost.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PeerTiming.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "dbengine/storage/file/VDBFileFormat.h"
#include "platform/System.h"
#include "platform/Text.h"

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kPages = 4096;

// A database-sized file in a private folder, open through the engine's object and a raw descriptor.
struct PageFile {
  PageFile() {
    std::string pattern = platform::TempDirectory() + "/storage_file_bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const std::string path = dir + "/pages.db";
    file.CreateAndOpenFile("", platform::Utf8ToUtf16(path));
    std::vector<uint8_t> page(kPageSize, 0x5A);
    for (int32_t p = 0; p < kPages; ++p) file.WriteBuffer(page.data(), kPageSize, Offset(p), 10469, false);
    file.CloseFile();
    vdb::TVDBAccessMode am = vdb::amReadWrite;
    vdb::TVDBShareMode sm = vdb::smShared;
    file.OpenFile("", platform::Utf8ToUtf16(path), am, sm, false);
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) std::abort();
  }
  ~PageFile() {
    ::close(fd);
    file.CloseFile();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  static int64_t Offset(int32_t pageNo) { return vdb::GetPageFileOffset(333, pageNo, kPageSize); }
  // The next page number of a fixed pseudo-random walk.
  int32_t NextPage() {
    state = state * 1103515245u + 12345u;
    return static_cast<int32_t>((state >> 8) % kPages);
  }

  std::string dir;
  vdb::TVDBDatabaseFile file;
  int fd = -1;
  uint32_t state = 1;
};

PageFile& Shared() {
  static PageFile f;
  return f;
}

void BM_ReadPage(benchmark::State& state) {
  PageFile& f = Shared();
  std::vector<uint8_t> buffer(kPageSize);
  bench::RunAgainstPeer(
      state, [&] { f.file.ReadBuffer(buffer.data(), kPageSize, PageFile::Offset(f.NextPage()), 10466, false); },
      "vs_pread",
      [&] {
        if (::pread(f.fd, buffer.data(), kPageSize, PageFile::Offset(f.NextPage())) != kPageSize) std::abort();
      });
  bench::CountWork(state, kPageSize);
}
BENCHMARK(BM_ReadPage);

void BM_WritePage(benchmark::State& state) {
  PageFile& f = Shared();
  std::vector<uint8_t> buffer(kPageSize, 0xA5);
  bench::RunAgainstPeer(
      state, [&] { f.file.WriteBuffer(buffer.data(), kPageSize, PageFile::Offset(f.NextPage()), 10469, false); },
      "vs_pwrite",
      [&] {
        if (::pwrite(f.fd, buffer.data(), kPageSize, PageFile::Offset(f.NextPage())) != kPageSize) std::abort();
      });
  bench::CountWork(state, kPageSize);
}
BENCHMARK(BM_WritePage);

}  // namespace
