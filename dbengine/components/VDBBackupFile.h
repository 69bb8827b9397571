// The backup file of a database: its 306-byte header, the information block behind it (description
// and table names) and the checks a reader runs before it trusts any size in them.
//
// Layout (little-endian): signature 41 43 52 42, BlockSize i32, CompressionAlgorithm u8,
// CompressionMode u8, the 268-byte crypto header (offset 10), Date f64 (278), FileSize i64 (286),
// TableCount i32 (294), DescriptionSize i32 (298), InfoSize i32 (302); then InfoSize bytes of
// information (the description as an Int32 byte count and UTF-16LE characters, then the table list
// as TVDBWideStringList::SaveToStream writes it); then the database file's bytes as
// CompressAndEncryptStream codes them. With a crypto algorithm the 28 bytes from offset 278 and the
// information block are enciphered, each by one EncryptBuffer call; the first 278 bytes never are.
//
// Nothing here raises for a bad file: the checks answer false and the caller reports it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/cipher/VDBCrypto.h"
#include "platform/Types.h"

namespace vdb {

constexpr int32_t kBackupHeaderSize = 306;
// The enciphered part of the header: Date, FileSize, TableCount, DescriptionSize, InfoSize.
constexpr int32_t kBackupProtectedOffset = 278;
constexpr int32_t kBackupProtectedSize = 28;
constexpr std::array<uint8_t, 4> kBackupSignature = {0x41, 0x43, 0x52, 0x42};
// Each compressed block of the data part starts with its compressed and uncompressed sizes.
constexpr int32_t kBackupBlockHeaderSize = 8;

struct TVDBBackupHeader {
  std::array<uint8_t, 4> Signature = kBackupSignature;
  int32_t BlockSize = 0;
  uint8_t CompressionAlgorithm = 0;
  uint8_t CompressionMode = 0;
  TVDBCryptoHeader CryptoHeader;
  double Date = 0;
  int64_t FileSize = 0;
  int32_t TableCount = 0;
  int32_t DescriptionSize = 0;
  int32_t InfoSize = 0;

  // The 306 stored bytes, all plain.
  void Encode(uint8_t* out) const;
  void Decode(const uint8_t* in);
  bool Encrypted() const { return CryptoHeader.CryptoAlgorithm != 0; }
};

// The information block: the description, then the table names.
std::vector<uint8_t> BuildBackupInfo(const String& description, TVDBWideStringList& tables);

// Reads a plain information block of the header's InfoSize bytes. False when the description's
// stored length is not DescriptionSize, or the table list does not hold TableCount names.
bool ParseBackupInfo(const TVDBBackupHeader& header, const std::vector<uint8_t>& info, String& description,
                     TVDBWideStringList& tables);

// Whether the plain header's sizes fit a file of fileSize bytes: InfoSize covers at least the
// description's length field and the description, and the information block lies inside the file.
bool BackupSizesFit(const TVDBBackupHeader& header, int64_t fileSize);

// Walks the data part (from 306 + InfoSize to the end of the file, read through readAt) and answers
// whether it holds exactly FileSize bytes of database: with compression, blocks whose headers give a
// compressed size inside the file and an uncompressed size of 1 to BlockSize bytes, their sum
// FileSize, the last ending at the end of the file; otherwise FileSize bytes (BlockSize at least 1
// when enciphered).
template <typename ReadAt>
bool BackupDataFits(const TVDBBackupHeader& header, int64_t fileSize, ReadAt readAt);

// ---- implementation of the template ----

template <typename ReadAt>
bool BackupDataFits(const TVDBBackupHeader& header, int64_t fileSize, ReadAt readAt) {
  const int64_t start = int64_t{kBackupHeaderSize} + header.InfoSize;
  if (header.FileSize < 0 || start > fileSize || header.CompressionAlgorithm > 3) return false;
  const bool compressed = header.CompressionAlgorithm != 0;
  if ((compressed || header.Encrypted()) && header.BlockSize < 1) return false;
  if (!compressed) return fileSize - start == header.FileSize;
  int64_t at = start;
  int64_t total = 0;
  while (at < fileSize) {
    uint8_t block[kBackupBlockHeaderSize];
    if (fileSize - at < kBackupBlockHeaderSize || !readAt(at, block, kBackupBlockHeaderSize)) return false;
    const auto packed = static_cast<int32_t>(block[0] | block[1] << 8 | block[2] << 16 | uint32_t{block[3]} << 24);
    const auto plain = static_cast<int32_t>(block[4] | block[5] << 8 | block[6] << 16 | uint32_t{block[7]} << 24);
    at += kBackupBlockHeaderSize;
    if (packed < 1 || packed > fileSize - at || plain < 1 || plain > header.BlockSize) return false;
    at += packed;
    total += plain;
    if (total > header.FileSize) return false;
  }
  return total == header.FileSize;
}

}  // namespace vdb
