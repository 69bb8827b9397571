/*
 * Checks the stored stamp layout against an independent reader, and the TDateTime conversions in
 * both directions.
 */
#include "dbengine/dataset/SQLTimeStamp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/DateTime.h"

namespace vdb {
namespace {

// Python's struct module reads the 16 bytes we write, as Int16 and five UInt16 and a UInt32.
TEST(SQLTimeStamp, PythonStructReadsTheBytesWeWrite) {
  // The negative year needs a signed first field, and 65535 + 7 = 65542 does not fit in 16 bits,
  // so it shows that the upper half of Fractions survives.
  const TSQLTimeStamp stamps[] = {
      {2015, 8, 3, 13, 14, 15, 678},
      {-5, 12, 31, 23, 59, 59, 999},
      {1899, 12, 30, 0, 0, 0, 0},
      {9999, 1, 2, 3, 4, 5, 65535 + 7},
  };
  // The process id keeps test runs going on at the same time from sharing one file.
  const auto path = std::filesystem::temp_directory_path() / ("brv_stamps_" + std::to_string(::getpid()) + ".bin");
  {
    // The stream lives in an inner scope so that it is flushed and closed before Python opens the
    // file.
    std::ofstream out(path, std::ios::binary);
    for (const TSQLTimeStamp& s : stamps) {
      uint8_t bytes[kSQLTimeStampSize];
      PutSQLTimeStamp(s, bytes);
      out.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
      EXPECT_EQ(GetSQLTimeStamp(bytes), s);
    }
  }
  // The "<" in the format selects little-endian without padding.
  const std::string cmd = "python3 -c \"import struct,sys; d=open(sys.argv[1],'rb').read(); "
                          "[print(*struct.unpack('<hHHHHHI', d[i:i+16])) for i in range(0, len(d), 16)]\" " +
                          path.string();
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[256];
  while (fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  ASSERT_EQ(pclose(pipe), 0);
  std::filesystem::remove(path);
  EXPECT_EQ(output,
            "2015 8 3 13 14 15 678\n-5 12 31 23 59 59 999\n1899 12 30 0 0 0 0\n9999 1 2 3 4 5 65542\n");
}

TEST(SQLTimeStamp, DateTimeConversionsRoundTrip) {
  const double dt = platform::EncodeDateTime(2015, 8, 3, 13, 14, 15, 678);
  const TSQLTimeStamp s = DateTimeToSQLTimeStamp(dt);
  EXPECT_EQ(s, (TSQLTimeStamp{2015, 8, 3, 13, 14, 15, 678}));
  // A TDateTime counts days, so 1e-9 is about 0.09 ms, well below one millisecond.
  EXPECT_NEAR(SQLTimeStampToDateTime(s), dt, 1e-9);
  EXPECT_EQ(SQLTimeStampToDateTime(TSQLTimeStamp{}), 0);
}

}  // namespace
}  // namespace vdb
