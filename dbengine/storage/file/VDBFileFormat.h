// The byte layout of a disk database file: the database header with its encryption check block,
// the free-space, table-list and stored-function control headers, the locked bytes, the page header,
// the internal-file header, system-directory and table-list items; where each region starts for
// both header versions; where a page's bits lie in the free-space bitmaps; and where an internal
// file's bytes lie in its chain of pages.
//
// Every structure is little-endian and packed; each has StoredSize, Encode (writes exactly
// StoredSize bytes) and Decode (reads exactly StoredSize bytes). Callers check the buffer length
// before decoding; decoding never fails, and checking the values is the reader's job. All
// functions are pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "platform/Types.h"

namespace vdb {

// ---- Versions and signatures ---------------------------------------------------------------------

// The version written into new files, and the range an open accepts.
constexpr double DBVersion = 6.0;
constexpr double MinDBVersion = 5.0;
constexpr double MaxDBVersion = 6.999999;
// Files of at least this version have the stored-function manager header and seven system pages.
constexpr double SFMHeaderMinVersion = 5.099999999;

// Signatures of a page header and of an internal file's first data bytes.
constexpr TVDBSignature PageSignature{0x41, 0x43, 0x53, 0x50};
constexpr TVDBSignature InternalFileSignature{0x41, 0x43, 0x53, 0x46};

// True when 5.0 <= version <= 6.999999 (NaN is refused).
bool IsDBVersionAccepted(double version);
// True when the four bytes at p are the database signature.
bool HasDBSignature(const uint8_t* p);

// ---- Page types and internal-file ids --------------------------------------------------------------

constexpr uint16_t PageTypeIDUnknown = 0;
constexpr uint16_t PageTypeIDEmpty = 1;
constexpr uint16_t PageTypeIDGAM = 2;
constexpr uint16_t PageTypeIDSGAM = 3;
constexpr uint16_t PageTypeIDPFS = 4;
constexpr uint16_t PageTypeIDFileSystemDirectory = 5;
constexpr uint16_t PageTypeIDActiveSessionList = 6;
constexpr uint16_t PageTypeIDTableList = 7;
constexpr uint16_t PageTypeIDTablePFSMap = 8;
constexpr uint16_t PageTypeIDTableLocks = 9;
constexpr uint16_t PageTypeIDTableDataSmall = 10;
constexpr uint16_t PageTypeIDTableDataLarge = 11;
constexpr uint16_t PageTypeIDTableRows = 12;
constexpr uint16_t PageTypeIDTablePFS = 13;
constexpr uint16_t VDBPageTypeIDTableMetadata = 14;
constexpr uint16_t VDBPageTypeIDTableMostUpdated = 15;
// The pages of the stored-function file (a type without a name of its own).
constexpr uint16_t StoredFunctionsPageTypeID = 17;

// Pages of these types are stored in the clear in an encrypted database.
bool IsClearPageType(uint16_t pageType);

enum TVDBDBFileType : uint8_t {
  dbftUnknown = 0,
  dbftTablesList = 1,
  dbftActiveSessionsList = 2,
  dbftStoredFunctionManager = 3,
};

// ---- Control structures ----------------------------------------------------------------------------

struct TVDBDBHeader {
  static constexpr size_t StoredSize = 298;
  TVDBSignature Signature{};
  double Version = 0;
  uint16_t PageSize = 0;
  uint16_t HeaderSize = 0;
  uint16_t ExtentPageCount = 0;
  uint32_t MaxSessionCount = 0;
  uint32_t ReservedSize = 0;
  TVDBCryptoHeader CryptoHeader;
  uint8_t FSMHeaderSize = 0;
  uint8_t TLHeaderSize = 0;
  uint8_t LockedBytesCount = 0;
  bool FUnicodeNames = false;  // any nonzero byte reads as true; written as 1

  void Encode(uint8_t* out) const;
  static TVDBDBHeader Decode(const uint8_t* in);
};

// Byte 289 of the database header, the first of the five bytes the crypto header reserves (never
// written before, so 0 in older files): how many database objects, one per process, have the file
// open for writing, 255 meaning 255 or more. A writable open counts itself in when its first session
// connects and out when it closes without losing a page number; a count above 0 seen by an open that
// finds no other session connected means a writer ended without closing.
constexpr size_t DBHeaderOpenWriterCountOffset = 289;

// The header of a new database: the signature, version 6.0, the sizes of this format, no reserved
// bytes, no encryption, and the given settings (MaxSessionCount keeps its low 16 bits).
TVDBDBHeader NewDBHeader(uint16_t pageSize, uint16_t extentPageCount, uint32_t maxSessionCount, bool unicodeNames);

struct TVDBFSMHeader {
  static constexpr size_t StoredSize = 12;
  int32_t TotalPageCount = 0;
  int32_t FreePageCount = 0;
  uint32_t State = 0;

  void Encode(uint8_t* out) const;
  static TVDBFSMHeader Decode(const uint8_t* in);
};

struct TVDBTLHeader {
  static constexpr size_t StoredSize = 12;
  uint32_t TableCount = 0;
  uint32_t State = 0;
  uint32_t StatePageCount = 0;

  void Encode(uint8_t* out) const;
  static TVDBTLHeader Decode(const uint8_t* in);
};

struct TVDBSFMHeader {
  static constexpr size_t StoredSize = 8;
  int32_t Count = 0;
  uint32_t State = 0;

  void Encode(uint8_t* out) const;
  static TVDBSFMHeader Decode(const uint8_t* in);
};

constexpr int32_t LockedBytesCount = 3;

// ---- Regions ------------------------------------------------------------------------------------

// Absolute file offsets of the regions of a database whose header starts at OffsetToDBHeader;
// OffsetToSFMHeader is -1 in files older than 5.099999999.
struct TVDBRegionOffsets {
  int64_t OffsetToDBHeader = 0;
  int64_t OffsetToFSMHeader = 0;
  int64_t OffsetToTLHeader = 0;
  int64_t OffsetToSFMHeader = -1;
  int64_t OffsetToLockedBytes = 0;
  int64_t OffsetToFirstPage = 0;
};

// The regions as the header's sizes and version place them (headerOffset >= 0).
TVDBRegionOffsets GetRegionOffsets(int64_t headerOffset, const TVDBDBHeader& header);
// Page pageNo (>= 0) starts at firstPage + pageNo * pageSize.
int64_t GetPageFileOffset(int64_t offsetToFirstPage, int32_t pageNo, uint16_t pageSize);
// Pages 0..6 are system pages in files of at least 5.099999999, 0..5 in older ones.
bool IsSystemPageNo(int32_t pageNo, double version);

// ---- Pages ------------------------------------------------------------------------------------

struct TVDBDiskPageHeader {
  static constexpr size_t StoredSize = 21;
  TVDBSignature Signature{};
  int32_t NextPageNo = -1;
  int32_t ObjectID = -1;
  uint32_t CRC32 = 0;
  uint16_t PageType = PageTypeIDUnknown;
  uint8_t CRCType = 0;
  uint8_t CipherType = 0;
  uint8_t Reserved = 0;

  void Encode(uint8_t* out) const;
  static TVDBDiskPageHeader Decode(const uint8_t* in);
};

constexpr int32_t DiskPageHeaderSize = static_cast<int32_t>(TVDBDiskPageHeader::StoredSize);

// True when the four bytes at p are the page signature.
bool HasPageSignature(const uint8_t* p);

// ---- Free-space bitmaps -----------------------------------------------------------------------

// A page's bit in a bitmap page: the bitmap's page number and the bit in its data area.
struct TVDBBitmapPosition {
  int32_t PageNo;
  int32_t BitNo;
};

// Bits per bitmap page (B): every data byte holds eight.
constexpr int32_t BitmapBitsPerPage(int32_t pageDataSize) { return pageDataSize * 8; }
// The PFS page and bit of page p; {-1, -1} unless p >= 0 and bitsPerPage > 0.
TVDBBitmapPosition GetPFSPosition(int32_t p, int32_t bitsPerPage);
// The GAM page and extent bit of page p; the SGAM page is the GAM page + 1 with the same bit.
// {-1, -1} unless p >= 0, bitsPerPage > 0 and extentPageCount > 0.
TVDBBitmapPosition GetGAMPosition(int32_t p, int32_t bitsPerPage, uint16_t extentPageCount);
TVDBBitmapPosition GetSGAMPosition(int32_t p, int32_t bitsPerPage, uint16_t extentPageCount);
// Bit n of a bitmap's data area: bit n mod 8 of byte n div 8, least significant bit first.
bool GetBitmapBit(const uint8_t* data, int32_t n);
void SetBitmapBit(uint8_t* data, int32_t n, bool value);

// ---- Internal files --------------------------------------------------------------------------

struct TVDBInternalFileHeader {
  static constexpr size_t StoredSize = 10;
  TVDBSignature Signature{};
  uint32_t Size = 0;  // stored content bytes
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;

  void Encode(uint8_t* out) const;
  static TVDBInternalFileHeader Decode(const uint8_t* in);
};

// Pages an internal file of contentSize bytes takes: ceil((contentSize + 10) / pageDataSize); -1
// for a negative size or a page data size below 1.
int64_t InternalFilePageCount(int64_t contentSize, int32_t pageDataSize);
// Where content byte n lies: the page's index in the chain and the byte's offset in that page;
// {-1, -1} for a negative n or a page data size below 1.
struct TVDBInternalFilePosition {
  int64_t ChainIndex;
  int32_t PageOffset;
};
TVDBInternalFilePosition InternalFileBytePosition(int64_t n, int32_t pageDataSize);

struct TVDBSystemDirectoryListItem {
  static constexpr size_t StoredSize = 5;
  int32_t FirstPageNo = -1;
  TVDBDBFileType FileID = dbftUnknown;  // any byte is kept as read

  void Encode(uint8_t* out) const;
  static TVDBSystemDirectoryListItem Decode(const uint8_t* in);
};

struct TVDBTableListItem {
  static constexpr size_t StoredSize = 34;
  uint32_t TableNameCRC = 0;
  int32_t TableID = 0;
  TVDBRecordID TableStateAddress{-1, 0};
  platform::TDateTime CreationDate = 0;
  int32_t MetaDataFilePageNo = -1;
  int32_t MostUpdatedDataFilePageNo = -1;
  int32_t LockFilePageNo = -1;

  void Encode(uint8_t* out) const;
  static TVDBTableListItem Decode(const uint8_t* in);
};

// Table-state records a table-state page holds (16 bytes each, from byte 0).
constexpr int32_t TableStatesPerPage(int32_t pageSize) { return pageSize / 16; }

}  // namespace vdb
