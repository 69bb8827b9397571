/*
 * Converts the control structures of a database file to and from packed little-endian bytes, and
 * computes where regions, pages, bitmap bits and internal-file bytes lie. A reader decodes the
 * database header first, because GetRegionOffsets needs its recorded sizes and version to place
 * everything behind it; the first-page offset then goes into GetPageFileOffset. Encode and Decode
 * of a structure hold the same offsets separately, so a layout change has to be made in both. No
 * state is kept between calls.
 */
#include "dbengine/storage/file/VDBFileFormat.h"

#include <cstring>

#include "platform/Bytes.h"

namespace vdb {

using platform::GetLE16;
using platform::GetLE32;
using platform::GetLEDouble;
using platform::PutLE16;
using platform::PutLE32;
using platform::PutLEDouble;

namespace {

// Database header field offsets.
constexpr size_t kHdrSignature = 0, kHdrVersion = 4, kHdrPageSize = 12, kHdrHeaderSize = 14, kHdrExtent = 16,
                 kHdrMaxSessions = 18, kHdrReserved = 22, kHdrCrypto = 26, kHdrFSMSize = 294, kHdrTLSize = 295,
                 kHdrLockedCount = 296, kHdrUnicode = 297;
static_assert(kHdrCrypto + TVDBCryptoHeader::kSize == kHdrFSMSize);
static_assert(kHdrUnicode + 1 == TVDBDBHeader::StoredSize);
static_assert(kHdrCrypto + 263 == DBHeaderOpenWriterCountOffset);
// Each sum lists the field widths in stored order. A StoredSize that no longer matches its sum
// stops the build, but the offsets inside Encode and Decode are not checked here.
static_assert(4 + 8 + 2 + 2 + 2 + 4 + 4 + 268 + 1 + 1 + 1 + 1 == TVDBDBHeader::StoredSize);
static_assert(4 + 4 + 4 == TVDBFSMHeader::StoredSize);
static_assert(4 + 4 + 4 == TVDBTLHeader::StoredSize);
static_assert(4 + 4 == TVDBSFMHeader::StoredSize);
static_assert(4 + 4 + 4 + 4 + 2 + 1 + 1 + 1 == TVDBDiskPageHeader::StoredSize);
static_assert(4 + 4 + 1 + 1 == TVDBInternalFileHeader::StoredSize);
static_assert(4 + 1 == TVDBSystemDirectoryListItem::StoredSize);
static_assert(4 + 4 + 6 + 8 + 4 + 4 + 4 == TVDBTableListItem::StoredSize);

// The cast keeps the bit pattern, so -1 is stored as FF FF FF FF and comes back as -1.
int32_t GetLEInt32(const uint8_t* p) { return static_cast<int32_t>(GetLE32(p)); }
void PutLEInt32(uint8_t* p, int32_t v) { PutLE32(p, static_cast<uint32_t>(v)); }

TVDBSignature GetSignature(const uint8_t* p) { return {p[0], p[1], p[2], p[3]}; }
void PutSignature(uint8_t* p, const TVDBSignature& s) { std::memcpy(p, s.data(), s.size()); }

}  // namespace

// NaN fails both comparisons; a negated out-of-range test would accept it.
bool IsDBVersionAccepted(double version) { return version >= MinDBVersion && version <= MaxDBVersion; }

bool HasDBSignature(const uint8_t* p) { return std::memcmp(p, DatabaseSignature().data(), 4) == 0; }

bool HasPageSignature(const uint8_t* p) { return std::memcmp(p, PageSignature.data(), 4) == 0; }

bool IsClearPageType(uint16_t pageType) {
  return pageType == PageTypeIDActiveSessionList || pageType == PageTypeIDTableLocks;
}

// ---- Database header ------------------------------------------------------------------------------

void TVDBDBHeader::Encode(uint8_t* out) const {
  PutSignature(out + kHdrSignature, Signature);
  // Version starts at byte 4, unaligned for a double, so fields are written one at a time instead
  // of copying the struct, which would also bring in its padding.
  PutLEDouble(out + kHdrVersion, Version);
  PutLE16(out + kHdrPageSize, PageSize);
  PutLE16(out + kHdrHeaderSize, HeaderSize);
  PutLE16(out + kHdrExtent, ExtentPageCount);
  PutLE32(out + kHdrMaxSessions, MaxSessionCount);
  PutLE32(out + kHdrReserved, ReservedSize);
  CryptoHeader.WriteTo(out + kHdrCrypto);
  out[kHdrFSMSize] = FSMHeaderSize;
  out[kHdrTLSize] = TLHeaderSize;
  out[kHdrLockedCount] = LockedBytesCount;
  out[kHdrUnicode] = FUnicodeNames ? 1 : 0;
}

TVDBDBHeader TVDBDBHeader::Decode(const uint8_t* in) {
  TVDBDBHeader h;
  h.Signature = GetSignature(in + kHdrSignature);
  h.Version = GetLEDouble(in + kHdrVersion);
  h.PageSize = GetLE16(in + kHdrPageSize);
  h.HeaderSize = GetLE16(in + kHdrHeaderSize);
  h.ExtentPageCount = GetLE16(in + kHdrExtent);
  h.MaxSessionCount = GetLE32(in + kHdrMaxSessions);
  h.ReservedSize = GetLE32(in + kHdrReserved);
  h.CryptoHeader.ReadFrom(in + kHdrCrypto);
  h.FSMHeaderSize = in[kHdrFSMSize];
  h.TLHeaderSize = in[kHdrTLSize];
  h.LockedBytesCount = in[kHdrLockedCount];
  h.FUnicodeNames = in[kHdrUnicode] != 0;
  return h;
}

TVDBDBHeader NewDBHeader(uint16_t pageSize, uint16_t extentPageCount, uint32_t maxSessionCount, bool unicodeNames) {
  TVDBDBHeader h;
  h.Signature = DatabaseSignature();
  h.Version = DBVersion;
  h.PageSize = pageSize;
  h.HeaderSize = static_cast<uint16_t>(TVDBDBHeader::StoredSize);
  h.ExtentPageCount = extentPageCount;
  // The field takes four bytes on disk, but the mask leaves its upper two zero: 0x12345 becomes
  // 0x2345.
  h.MaxSessionCount = maxSessionCount & 0xFFFFu;
  h.ReservedSize = 0;
  h.CryptoHeader = TVDBCryptoHeader{};
  // The sizes are recorded because GetRegionOffsets steps over these regions by the stored values;
  // each has to fit in one byte.
  h.FSMHeaderSize = static_cast<uint8_t>(TVDBFSMHeader::StoredSize);
  h.TLHeaderSize = static_cast<uint8_t>(TVDBTLHeader::StoredSize);
  h.LockedBytesCount = static_cast<uint8_t>(LockedBytesCount);
  h.FUnicodeNames = unicodeNames;
  return h;
}

// ---- Control headers ------------------------------------------------------------------------------

void TVDBFSMHeader::Encode(uint8_t* out) const {
  PutLEInt32(out, TotalPageCount);
  PutLEInt32(out + 4, FreePageCount);
  PutLE32(out + 8, State);
}

TVDBFSMHeader TVDBFSMHeader::Decode(const uint8_t* in) {
  // Braces fill members in declaration order, so swapping the two page counts in the struct would
  // compile and exchange their values.
  return {GetLEInt32(in), GetLEInt32(in + 4), GetLE32(in + 8)};
}

void TVDBTLHeader::Encode(uint8_t* out) const {
  PutLE32(out, TableCount);
  PutLE32(out + 4, State);
  PutLE32(out + 8, StatePageCount);
}

TVDBTLHeader TVDBTLHeader::Decode(const uint8_t* in) { return {GetLE32(in), GetLE32(in + 4), GetLE32(in + 8)}; }

void TVDBSFMHeader::Encode(uint8_t* out) const {
  PutLEInt32(out, Count);
  PutLE32(out + 4, State);
}

TVDBSFMHeader TVDBSFMHeader::Decode(const uint8_t* in) { return {GetLEInt32(in), GetLE32(in + 4)}; }

// ---- Regions ------------------------------------------------------------------------------------

TVDBRegionOffsets GetRegionOffsets(int64_t headerOffset, const TVDBDBHeader& header) {
  // Regions lie end to end, each starting where the one before it ends. A new header at offset 0
  // gives 298, 310 and 322 for the three control headers.
  TVDBRegionOffsets r;
  r.OffsetToDBHeader = headerOffset;
  r.OffsetToFSMHeader = headerOffset + header.HeaderSize;
  r.OffsetToTLHeader = r.OffsetToFSMHeader + header.FSMHeaderSize;
  if (header.Version >= SFMHeaderMinVersion) {
    r.OffsetToSFMHeader = r.OffsetToTLHeader + header.TLHeaderSize;
    // The database header records no size for this region, so the format's own 8 bytes are used:
    // 322 + 8 = 330.
    r.OffsetToLockedBytes = r.OffsetToSFMHeader + static_cast<int64_t>(TVDBSFMHeader::StoredSize);
  } else {
    r.OffsetToSFMHeader = -1;
    r.OffsetToLockedBytes = r.OffsetToTLHeader + header.TLHeaderSize;
  }
  // Reserved bytes come after the locked bytes. For a new file 330 + 3 + 0 puts page 0 at 333.
  r.OffsetToFirstPage = r.OffsetToLockedBytes + header.LockedBytesCount + static_cast<int64_t>(header.ReservedSize);
  return r;
}

int64_t GetPageFileOffset(int64_t offsetToFirstPage, int32_t pageNo, uint16_t pageSize) {
  // Widened before multiplying, since page 600000 of 4096 bytes starts 2457600000 bytes in, beyond
  // int32_t.
  return offsetToFirstPage + static_cast<int64_t>(pageNo) * pageSize;
}

bool IsSystemPageNo(int32_t pageNo, double version) { return pageNo <= (version < SFMHeaderMinVersion ? 5 : 6); }

// ---- Page header --------------------------------------------------------------------------------

void TVDBDiskPageHeader::Encode(uint8_t* out) const {
  PutSignature(out, Signature);
  PutLEInt32(out + 4, NextPageNo);
  PutLEInt32(out + 8, ObjectID);
  // The checksum is written as the member holds it; neither Encode nor Decode computes or compares
  // it.
  PutLE32(out + 12, CRC32);
  PutLE16(out + 16, PageType);
  out[18] = CRCType;
  out[19] = CipherType;
  out[20] = Reserved;
}

TVDBDiskPageHeader TVDBDiskPageHeader::Decode(const uint8_t* in) {
  TVDBDiskPageHeader h;
  h.Signature = GetSignature(in);
  h.NextPageNo = GetLEInt32(in + 4);
  h.ObjectID = GetLEInt32(in + 8);
  h.CRC32 = GetLE32(in + 12);
  h.PageType = GetLE16(in + 16);
  h.CRCType = in[18];
  h.CipherType = in[19];
  h.Reserved = in[20];
  return h;
}

// ---- Bitmaps ------------------------------------------------------------------------------------

TVDBBitmapPosition GetPFSPosition(int32_t p, int32_t bitsPerPage) {
  if (p < 0 || bitsPerPage <= 0) return {-1, -1};
  // A PFS page is the first page of the run it describes and has a bit for itself. With 32600
  // bits, page 32601 is bit 1 of page 32600.
  const int32_t bit = p % bitsPerPage;
  return {p - bit, bit};
}

TVDBBitmapPosition GetGAMPosition(int32_t p, int32_t bitsPerPage, uint16_t extentPageCount) {
  if (p < 0 || bitsPerPage <= 0 || extentPageCount == 0) return {-1, -1};
  // One bit stands for a whole extent, so a GAM page covers bitsPerPage * extentPageCount pages.
  // 65368 bits times 65535 pages is 4283891880, which needs 64 bits.
  const int64_t interval = static_cast<int64_t>(bitsPerPage) * extentPageCount;
  const int64_t r = p % interval;
  // The + 1 skips the PFS page that opens the interval. With 32600 bits and extents of 8, page
  // 260809 leaves r = 9, giving page 260801, bit 1.
  return {static_cast<int32_t>(p - r + 1), static_cast<int32_t>(r / extentPageCount)};
}

TVDBBitmapPosition GetSGAMPosition(int32_t p, int32_t bitsPerPage, uint16_t extentPageCount) {
  TVDBBitmapPosition g = GetGAMPosition(p, bitsPerPage, extentPageCount);
  // Adding 1 to a failed result would turn -1 into 0, a real page number.
  if (g.PageNo >= 0) ++g.PageNo;
  return g;
}

bool GetBitmapBit(const uint8_t* data, int32_t n) { return (data[n / 8] >> (n % 8)) & 1; }

void SetBitmapBit(uint8_t* data, int32_t n, bool value) {
  // For n = 9 the mask is 0x02 in byte 1. Clearing uses the inverted mask, so the other seven bits
  // keep their values. The caller keeps n within the buffer.
  const uint8_t mask = static_cast<uint8_t>(1u << (n % 8));
  if (value)
    data[n / 8] |= mask;
  else
    data[n / 8] &= static_cast<uint8_t>(~mask);
}

// ---- Internal files ------------------------------------------------------------------------------

void TVDBInternalFileHeader::Encode(uint8_t* out) const {
  PutSignature(out, Signature);
  PutLE32(out + 4, Size);
  out[8] = CompressionAlgorithm;
  out[9] = CompressionMode;
}

TVDBInternalFileHeader TVDBInternalFileHeader::Decode(const uint8_t* in) {
  TVDBInternalFileHeader h;
  h.Signature = GetSignature(in);
  h.Size = GetLE32(in + 4);
  h.CompressionAlgorithm = in[8];
  h.CompressionMode = in[9];
  return h;
}

int64_t InternalFilePageCount(int64_t contentSize, int32_t pageDataSize) {
  if (contentSize < 0 || pageDataSize <= 0) return -1;
  const int64_t stored = contentSize + static_cast<int64_t>(TVDBInternalFileHeader::StoredSize);
  // Rounds up. The header is counted, so an empty file still takes one page; with 4075 data bytes
  // per page, 4065 content bytes fill one page and 4066 need two.
  return (stored + pageDataSize - 1) / pageDataSize;
}

TVDBInternalFilePosition InternalFileBytePosition(int64_t n, int32_t pageDataSize) {
  if (n < 0 || pageDataSize <= 0) return {-1, -1};
  const int64_t at = n + static_cast<int64_t>(TVDBInternalFileHeader::StoredSize);
  // The offset counts from the start of the page, so it includes the page header. With 4075 data
  // bytes, n = 4065 gives at = 4075: index 1, offset 21.
  return {at / pageDataSize, DiskPageHeaderSize + static_cast<int32_t>(at % pageDataSize)};
}

void TVDBSystemDirectoryListItem::Encode(uint8_t* out) const {
  PutLEInt32(out, FirstPageNo);
  out[4] = FileID;
}

TVDBSystemDirectoryListItem TVDBSystemDirectoryListItem::Decode(const uint8_t* in) {
  // The enum has a fixed uint8_t base, so casting an unlisted byte is well defined.
  return {GetLEInt32(in), static_cast<TVDBDBFileType>(in[4])};
}

void TVDBTableListItem::Encode(uint8_t* out) const {
  PutLE32(out, TableNameCRC);
  PutLEInt32(out + 4, TableID);
  // The record address takes six bytes, four for the page and two for the item, which puts
  // CreationDate at byte 14.
  PutLEInt32(out + 8, TableStateAddress.PageNo);
  PutLE16(out + 12, TableStateAddress.PageItemNo);
  PutLEDouble(out + 14, CreationDate);
  PutLEInt32(out + 22, MetaDataFilePageNo);
  PutLEInt32(out + 26, MostUpdatedDataFilePageNo);
  PutLEInt32(out + 30, LockFilePageNo);
}

TVDBTableListItem TVDBTableListItem::Decode(const uint8_t* in) {
  TVDBTableListItem t;
  t.TableNameCRC = GetLE32(in);
  t.TableID = GetLEInt32(in + 4);
  t.TableStateAddress.PageNo = GetLEInt32(in + 8);
  t.TableStateAddress.PageItemNo = GetLE16(in + 12);
  t.CreationDate = GetLEDouble(in + 14);
  t.MetaDataFilePageNo = GetLEInt32(in + 22);
  t.MostUpdatedDataFilePageNo = GetLEInt32(in + 26);
  t.LockFilePageNo = GetLEInt32(in + 30);
  return t;
}

}  // namespace vdb
