// The database file layout read from outside bytes: the input is a database file. Its header, the
// control headers where the header places them, and every page's header and internal-file header
// are decoded and must encode back to the same bytes; the region, bitmap and internal-file
// arithmetic runs on the values read; and the signature scan of the database file runs over the
// input held in a memory file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/storage/file/VDBDatabaseFile.h"
#include "dbengine/storage/file/VDBFileFormat.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

namespace {

// Decodes a structure at offset when it fits and checks that encoding gives the bytes back.
template <typename T>
bool RoundTrip(const uint8_t* data, size_t size, int64_t offset, T& out) {
  if (offset < 0 || static_cast<uint64_t>(offset) > size || size - static_cast<size_t>(offset) < T::StoredSize)
    return false;
  const uint8_t* at = data + offset;
  out = T::Decode(at);
  std::vector<uint8_t> again(T::StoredSize);
  out.Encode(again.data());
  if constexpr (std::is_same_v<T, TVDBDBHeader>) {
    // Any nonzero flag byte reads as true and is written as 1.
    std::vector<uint8_t> expected(at, at + T::StoredSize);
    expected[297] = expected[297] != 0 ? 1 : 0;
    Require(again == expected);
  } else {
    Require(std::memcmp(again.data(), at, T::StoredSize) == 0);
  }
  return true;
}

void Layout(const uint8_t* data, size_t size) {
  TVDBDBHeader h;
  if (!RoundTrip(data, size, 0, h)) return;
  const TVDBRegionOffsets r = GetRegionOffsets(0, h);
  Require(r.OffsetToFirstPage >= r.OffsetToLockedBytes && r.OffsetToLockedBytes >= r.OffsetToTLHeader);
  TVDBFSMHeader fsm;
  TVDBTLHeader tl;
  TVDBSFMHeader sfm;
  RoundTrip(data, size, r.OffsetToFSMHeader, fsm);
  RoundTrip(data, size, r.OffsetToTLHeader, tl);
  if (r.OffsetToSFMHeader > 0) RoundTrip(data, size, r.OffsetToSFMHeader, sfm);

  // Pages: only a page size that leaves a data area can hold the headers.
  if (h.PageSize <= DiskPageHeaderSize) return;
  const int32_t dataSize = h.PageSize - DiskPageHeaderSize;
  const int32_t bits = BitmapBitsPerPage(dataSize);
  for (int32_t pageNo = 0; pageNo < 64; ++pageNo) {
    const int64_t at = GetPageFileOffset(r.OffsetToFirstPage, pageNo, h.PageSize);
    TVDBDiskPageHeader ph;
    if (!RoundTrip(data, size, at, ph)) break;
    TVDBInternalFileHeader fh;
    if (RoundTrip(data, size, at + DiskPageHeaderSize, fh)) {
      const int64_t pages = InternalFilePageCount(fh.Size, dataSize);
      Require(pages >= 1 && pages * dataSize >= int64_t{fh.Size} + 10);
      if (fh.Size > 0) {
        const TVDBInternalFilePosition last = InternalFileBytePosition(fh.Size - 1, dataSize);
        Require(last.ChainIndex == pages - 1 && last.PageOffset >= DiskPageHeaderSize && last.PageOffset < h.PageSize);
      }
    }
    const TVDBBitmapPosition pfs = GetPFSPosition(pageNo, bits);
    Require(pfs.PageNo <= pageNo && pfs.BitNo == pageNo - pfs.PageNo);
    const TVDBBitmapPosition gam = GetGAMPosition(pageNo, bits, h.ExtentPageCount);
    Require(h.ExtentPageCount == 0 ? gam.PageNo == -1 : gam.PageNo >= 1);
    (void)IsSystemPageNo(pageNo, h.Version);
    (void)IsClearPageType(ph.PageType);
  }
  // A system directory and a table list item read from the data area of page 3.
  const int64_t page3 = GetPageFileOffset(r.OffsetToFirstPage, 3, h.PageSize) + DiskPageHeaderSize + 10;
  TVDBSystemDirectoryListItem item;
  TVDBTableListItem table;
  RoundTrip(data, size, page3, item);
  RoundTrip(data, size, page3, table);
}

void Scan(const uint8_t* data, size_t size) {
  // The input lives in a memory file, opened again by path like any database file.
  static const int fd = ::memfd_create("vdb_fileformat_fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
  TVDBDatabaseFile f;
  TVDBAccessMode am = amReadOnly;
  TVDBShareMode sm = smShared;
  Guard([&] {
    f.OpenFile(path, String(), am, sm, false);
    const int64_t at = f.GetOffsetToSignature(DatabaseSignature(), 0);
    Require(at >= -1 && at < static_cast<int64_t>(size));
    if (at >= 0) Require(f.IsDBHeaderValid(at) && HasDBSignature(data + at));
    const size_t from = size > 7 ? 7 : 0;
    const int64_t page = f.GetOffsetToSignature(PageSignature, static_cast<int64_t>(from));
    if (page >= 0) Require(std::memcmp(data + from + page, PageSignature.data(), 4) == 0);
    f.CloseFile();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  Layout(data, size);
  Scan(data, size);
  return 0;
}
