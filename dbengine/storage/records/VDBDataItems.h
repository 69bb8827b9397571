// Data items: the stored form of string and BLOB values of disk tables.
//
// Every item starts with a 20-byte header (little-endian): i32 at 0 (-1 for a string, the BLOB's
// NumBlocks otherwise), i64 at 4 (the string's length in bytes with its terminator, or the BLOB's
// UncompressedSize), i64 at 12 (the number of data bytes after the header). A small data page (type
// 10) packs items from the start of its data area in directory order; its directory of n 4-byte
// entries (u16 ItemID, u16 DataSize with the header) ends 2 bytes before the end of the data area,
// entry 0 lowest, and the last 2 bytes hold n. An item of D - 6 bytes or more gets a chain of large
// data pages (type 11) linked by NextPageNo: the header and data from the first data byte on.
//
// The operations are members of TVDBDiskRecordManager (VDBDiskRecordManager.h); this header holds
// the plain codecs, which never read outside the buffer they are given.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Bytes.h"

namespace vdb {

constexpr int32_t DataItemHeaderSize = 20;

struct TVDBDataItemHeader {
  int32_t NumBlocks = -1;
  int64_t UncompressedSize = 0;
  int64_t DataSize = 0;

  void Encode(uint8_t* out) const {
    platform::PutLE32(out, static_cast<uint32_t>(NumBlocks));
    platform::PutLE64(out + 4, static_cast<uint64_t>(UncompressedSize));
    platform::PutLE64(out + 12, static_cast<uint64_t>(DataSize));
  }
  static TVDBDataItemHeader Decode(const uint8_t* in) {
    TVDBDataItemHeader h;
    h.NumBlocks = static_cast<int32_t>(platform::GetLE32(in));
    h.UncompressedSize = static_cast<int64_t>(platform::GetLE64(in + 4));
    h.DataSize = static_cast<int64_t>(platform::GetLE64(in + 12));
    return h;
  }
};

struct TVDBDataItem {
  uint16_t ItemID = 0;
  uint16_t DataSize = 0;
};
using TVDBDataItemsMap = std::vector<TVDBDataItem>;

// Reads the directory of a small data page whose data area has pageDataSize bytes. The count must be
// above 0, the directory must fit the page, every entry must hold at least a header and the entries
// together must fit before the directory; otherwise raises errorCode ("Invalid item count").
void ReadDataItemsMap(int32_t errorCode, const uint8_t* pageData, int32_t pageDataSize, TVDBDataItemsMap& items,
                      uint16_t& itemCount);
void WriteDataItemsMap(uint8_t* pageData, int32_t pageDataSize, const TVDBDataItemsMap& items, uint16_t itemCount);
// The free room of a small data page with these items.
int32_t SmallDataPageFreeRoom(int32_t pageDataSize, const TVDBDataItemsMap& items);

}  // namespace vdb
