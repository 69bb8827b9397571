// The memory-table stream (signature 41 43 53 35): a 42-byte header, the table's name, creation date,
// state and comment, the database's object-id counter, then the data part (sequences, fields,
// constraints, indexes, records), compressed as one block when an algorithm is given.
//
// Header (little-endian): signature at 0; version (double, 6.0) at 4; record count (i64) at 12;
// uncompressed size of the data part (i64, 0 when plain) at 20; reserved (i64, 0) at 28; compressed
// size of the data part, or the caller's block size when plain (i32) at 36; algorithm at 40; mode at
// 41. Streams from 1.020001 up to 6.0001 load; date, state and comment only from version 5.0 on.
//
// Records part (absent without records): the record manager's stream, then each live record in
// physical order, its non-null BLOB fields holding the position of their value counted from the
// start of the data part (so a compressed and a plain stream carry the same data part), the values
// following the record in field order as {NumBlocks i32, UncompressedSize i64, size i64, chain}.
//
// Every count, size and position read is checked against the stream and the table's record layout
// before use; a bad one raises the read code of its item. Callers hold the table object's write lock.
#pragma once

#include <array>
#include <cstdint>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/compression/VDBCompression.h"

namespace vdb {

class TVDBTableData;
class TVDBMemoryRecordManager;

constexpr std::array<uint8_t, 4> MemoryTableSignature = {0x41, 0x43, 0x53, 0x35};
constexpr double MemoryTableStreamVersion = 6.0;
constexpr int32_t MemoryTableHeaderSize = 42;

struct TVDBMemoryTableHeader {
  double Version = MemoryTableStreamVersion;
  int64_t RecordCount = 0;
  int64_t UncompressedSize = 0;
  int32_t BlockSize = 0;  // the compressed size of the data part when it is compressed
  TVDBCompressionAlgorithm CompressionAlgorithm = TVDBCompressionAlgorithm::acaNone;
  uint8_t CompressionMode = 1;
  String TableName;
  TDateTime CreationDate = 0;
  TVDBTableState TableState;
  String Comment;
  int64_t ObjectIdCounter = 0;
};

// Header 10156, name 10157, date 11982, state 11983, comment 11962, counter 10416.
void WriteMemoryTableHeader(TStream& stream, const TVDBMemoryTableHeader& header);
// Header 10160; 10161 "Invalid signature = %s. Should be %s"; "Invalid version number = %f. Should
// be %f" with 10162 above 6.0001, 10443 below 1.0001, 10454 below 1.010001, 10455 below 1.020001;
// name 10163; date 11980, state 11981, comment 11963 (version 5.0 on); counter 10417. A record count
// outside 0 .. 2^31-1, an unknown algorithm or a compressed size outside the stream raise 10160.
TVDBMemoryTableHeader ReadMemoryTableHeader(TStream& stream);
// The table name after the header; the stream position is left where it was.
String GetTableNameFromStream(TStream& stream);

// The records part of a table whose records a memory record manager holds (write codes 10197 to
// 10200). BLOB values are read from the table's in-memory values.
void WriteRecordsToStream(TStream& stream, TVDBTableData& table, TVDBMemoryRecordManager& records, int64_t dataStart);
// Reads the records part for loadedRecordCount records into an emptied manager: the live positions
// of its delete flags must number exactly loadedRecordCount; records 10201, BLOB values 10203. On an
// error the manager is emptied and the BLOB values read so far are released.
void ReadRecordsFromStream(TStream& stream, TVDBTableData& table, TVDBMemoryRecordManager& records,
                           int64_t loadedRecordCount, int64_t dataStart);

}  // namespace vdb
