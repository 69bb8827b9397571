/*
 * Converts a backup header and its information block to and from bytes, and tests their sizes. A
 * writer builds the information block and encodes the header; a reader decodes the header, tests
 * it with BackupSizesFit and then passes the block to ParseBackupInfo. Both sides work on plain
 * bytes, so enciphered parts must be deciphered before they get here.
 */
#include "dbengine/components/VDBBackupFile.h"

#include <cstring>

#include "dbengine/core/VDBStreams.h"
#include "platform/Bytes.h"

namespace vdb {

// Encode and Decode use literal offsets. These two checks stop the build if the crypto header
// changes size (10 + 268 = 278) or the protected part no longer ends the header (278 + 28 = 306).
static_assert(kBackupProtectedOffset + kBackupProtectedSize == kBackupHeaderSize);
static_assert(10 + TVDBCryptoHeader::kSize == kBackupProtectedOffset);

void TVDBBackupHeader::Encode(uint8_t* out) const {
  std::memcpy(out, Signature.data(), Signature.size());
  platform::PutLE32(out + 4, static_cast<uint32_t>(BlockSize));
  out[8] = CompressionAlgorithm;
  out[9] = CompressionMode;
  CryptoHeader.WriteTo(out + 10);
  platform::PutLEDouble(out + 278, Date);
  platform::PutLE64(out + 286, static_cast<uint64_t>(FileSize));
  platform::PutLE32(out + 294, static_cast<uint32_t>(TableCount));
  platform::PutLE32(out + 298, static_cast<uint32_t>(DescriptionSize));
  platform::PutLE32(out + 302, static_cast<uint32_t>(InfoSize));
}

// Reads 306 bytes and judges none of them, not even the signature; the values are unchecked until
// the caller tests them.
void TVDBBackupHeader::Decode(const uint8_t* in) {
  std::memcpy(Signature.data(), in, Signature.size());
  BlockSize = static_cast<int32_t>(platform::GetLE32(in + 4));
  CompressionAlgorithm = in[8];
  CompressionMode = in[9];
  CryptoHeader.ReadFrom(in + 10);
  Date = platform::GetLEDouble(in + 278);
  FileSize = static_cast<int64_t>(platform::GetLE64(in + 286));
  TableCount = static_cast<int32_t>(platform::GetLE32(in + 294));
  DescriptionSize = static_cast<int32_t>(platform::GetLE32(in + 298));
  InfoSize = static_cast<int32_t>(platform::GetLE32(in + 302));
}

std::vector<uint8_t> BuildBackupInfo(const String& description, TVDBWideStringList& tables) {
  TVDBMemoryStream stream;
  WriteWideStringToStream(description, stream, 11745);
  tables.SaveToStream(stream);
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.GetBuffer());
  std::vector<uint8_t> info(bytes, bytes + stream.GetSize());
  return info;
}

bool BackupSizesFit(const TVDBBackupHeader& header, int64_t fileSize) {
  // An odd size cannot be a whole number of two-byte characters.
  if (header.DescriptionSize < 0 || (header.DescriptionSize & 1) != 0 || header.TableCount < 0) return false;
  // Subtracting from InfoSize, known to be at least 4 by then, cannot overflow, while adding 4 to
  // a huge DescriptionSize could. A two-character description takes 4 bytes, so InfoSize must be
  // at least 8.
  if (header.InfoSize < 4 || header.InfoSize - 4 < header.DescriptionSize) return false;
  return int64_t{kBackupHeaderSize} + header.InfoSize <= fileSize;
}

bool ParseBackupInfo(const TVDBBackupHeader& header, const std::vector<uint8_t>& info, String& description,
                     TVDBWideStringList& tables) {
  if (info.size() < 4 || static_cast<int64_t>(info.size()) != header.InfoSize) return false;
  const auto length = static_cast<int32_t>(platform::GetLE32(info.data()));
  if (length != header.DescriptionSize || length < 0 || static_cast<size_t>(length) > info.size() - 4) return false;
  String text(static_cast<size_t>(length / 2), u'\0');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(platform::GetLE16(info.data() + 4 + 2 * i));
  const size_t listStart = 4 + static_cast<size_t>(length);
  // Description and names are collected in locals and handed over at the end, so the caller's
  // objects are unchanged when the answer is false.
  TVDBWideStringList names;
  try {
    TVDBMemoryStream list;
    if (info.size() > listStart) list.WriteBuffer(info.data() + listStart, static_cast<int32_t>(info.size() - listStart));
    // Writing left the position at the end, and loading has to start at the beginning.
    list.SetPosition(0);
    names.LoadFromStream(list);
  } catch (const EVDBException&) {
    return false;
  }
  if (names.GetCount() != header.TableCount) return false;
  description = std::move(text);
  tables.Assign(&names);
  return true;
}

}  // namespace vdb
