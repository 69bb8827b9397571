/*
 * Checks both temporary streams through their public calls and, for the file stream, through the
 * bytes and modes found on disk. The test pattern has no zero bytes, so a zero read back can only
 * come from a gap or a grown size. The parameterised cases set the process-wide CryptoInUse before
 * they create a stream, because the stream fixes its mode at creation. Nothing turns that switch
 * off again, so the cases ask the stream, not their parameter, whether it is enciphered.
 */
#include "dbengine/core/VDBTempStream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// Values run from 1 to 251, never 0: with seed 1, i = 0 gives 2 and i = 1 gives 33. The pattern
// repeats every 251 bytes, which does not divide 32768, so neighbouring blocks differ.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 31 + seed) % 251 + 1);
  return v;
}

// Opens the file a second time by name, so it sees flushed blocks and not the one still in the
// stream's cache.
std::vector<uint8_t> FileBytes(const String& name) {
  std::ifstream f(platform::Utf16ToUtf8(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The result is cut to the count Read returned, so a short read shows as a shorter vector.
std::vector<uint8_t> ReadAt(TStream& s, int64_t pos, int32_t n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  s.SetPosition(pos);
  v.resize(static_cast<size_t>(s.Read(v.data(), n)));
  return v;
}

bool Exists(const String& name) {
  struct stat st;
  return ::stat(platform::Utf16ToUtf8(name).c_str(), &st) == 0;
}

// The worked examples hold with and without encipherment (the second run turns encryption on for
// the rest of the process).
class TempFileStreamTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam()) CryptoInUse.store(true);
  }
};

TEST_P(TempFileStreamTest, SmallWritesAreCachedAndReadBack) {
  TVDBTempFileStream s;
  EXPECT_EQ(s.GetEnciphered(), CryptoInUse.load());
  const auto data = Pattern(20);
  s.Write(data.data(), 10);
  s.Write(data.data() + 10, 10);
  EXPECT_EQ(ReadAt(s, 0, 20), data);
  EXPECT_EQ(ReadAt(s, 10, 100).size(), 10u);
  s.SetPosition(-3);
  uint8_t c;
  EXPECT_EQ(s.Read(&c, 1), 0);
}

TEST_P(TempFileStreamTest, LongWriteFlushesAllButTheLastBlock) {
  TVDBTempFileStream s;
  const auto data = Pattern(70000);
  EXPECT_EQ(s.Write(data.data(), 70000), 70000);
  // 70000 bytes are blocks 0 and 1 (65536 bytes) plus 4464 in block 2. Only a plain file can be
  // compared with the data byte for byte.
  if (!s.GetEnciphered()) {
    const auto disk = FileBytes(s.GetFileName());
    ASSERT_GE(disk.size(), 65536u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 65536, disk.begin()));
    EXPECT_TRUE(std::all_of(disk.begin() + 65536, disk.end(), [](uint8_t b) { return b == 0; }));  // block 2 pending
  }
  EXPECT_EQ(ReadAt(s, 0, 70000), data);
  // Crosses a block boundary: 6 bytes from block 1, then 94 from block 2.
  EXPECT_EQ(ReadAt(s, 65530, 100).size(), 100u);
}

TEST_P(TempFileStreamTest, GapsReadAsZeros) {
  TVDBTempFileStream s;
  // Offset 40000 lies in block 1, so the test itself never writes to block 0.
  s.SetPosition(40000);
  s.Write("abcde", 5);
  EXPECT_EQ(s.GetSize(), 40005);
  EXPECT_EQ(ReadAt(s, 0, 40000), std::vector<uint8_t>(40000, 0));
  EXPECT_EQ(ReadAt(s, 40000, 5), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e'}));
}

TEST_P(TempFileStreamTest, ShrinkThenGrowShowsZerosNotOldBytes) {
  TVDBTempFileStream s;
  const auto data = Pattern(40000);
  s.Write(data.data(), 40000);
  s.SetSize(33000);
  EXPECT_EQ(ReadAt(s, 32768, 232), std::vector<uint8_t>(data.begin() + 32768, data.begin() + 33000));
  s.SetSize(50);
  // Bytes 50 to 39999 held the pattern before, so a stale byte would show as non-zero.
  s.SetSize(40000);
  EXPECT_EQ(ReadAt(s, 0, 50), std::vector<uint8_t>(data.begin(), data.begin() + 50));
  EXPECT_EQ(ReadAt(s, 50, 39950), std::vector<uint8_t>(39950, 0));
}

TEST_P(TempFileStreamTest, FileIsPrivateAndDeletedWithItsStream) {
  String name;
  {
    TVDBTempFileStream s;
    name = s.GetFileName();
    const std::string base = platform::Utf16ToUtf8(name.substr(name.rfind(u'/') + 1));
    EXPECT_EQ(base.rfind("VDB", 0), 0u);
    EXPECT_LE(base.size(), 3u + 4u + 4u);
    struct stat st;
    ASSERT_EQ(::stat(platform::Utf16ToUtf8(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(PrivateTempDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  EXPECT_FALSE(Exists(name));
}

INSTANTIATE_TEST_SUITE_P(Modes, TempFileStreamTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Enciphered" : "Plain"; });

TEST(TempFileStreamCipherTest, NoPlainTextReachesTheFile) {
  CryptoInUse.store(true);
  TVDBTempFileStream s;
  ASSERT_TRUE(s.GetEnciphered());
  const std::string secret = "SECRET-ROW-CONTENT-";
  std::string text;
  while (text.size() < 80000) text += secret;
  s.Write(text.data(), static_cast<int32_t>(text.size()));
  s.SetSize(static_cast<int64_t>(text.size()) + 10);  // flushes the pending block
  const auto disk = FileBytes(s.GetFileName());
  EXPECT_GE(disk.size(), text.size());
  const std::string raw(disk.begin(), disk.end());
  EXPECT_EQ(raw.find("SECRET"), std::string::npos);
  EXPECT_EQ(ReadAt(s, 0, 19), std::vector<uint8_t>(secret.begin(), secret.end()));
}

TEST(TemporaryStreamTest, MovesToAFileOnlyWhenItsSizeIsSetPastTheLimit) {
  TVDBTemporaryStream t;
  const auto data = Pattern(500000);
  t.Write(data.data(), 500000);
  EXPECT_TRUE(t.GetInMemory());
  t.SetSize(2000000);
  EXPECT_FALSE(t.GetInMemory());
  EXPECT_EQ(t.GetMemoryStream(), nullptr);
  const String name = t.GetFileName();
  EXPECT_NE(name.find(u"/VDB"), String::npos);
  EXPECT_TRUE(Exists(name));
  EXPECT_EQ(t.GetPosition(), 500000);
  EXPECT_EQ(ReadAt(t, 0, 500000), data);
  EXPECT_EQ(ReadAt(t, 500000, 1500000), std::vector<uint8_t>(1500000, 0));
  // The last read left the position at 2000000; shrinking pulls it back to the new end.
  t.SetSize(10);
  EXPECT_EQ(t.GetPosition(), 10);
  EXPECT_FALSE(t.GetInMemory());

  TVDBTemporaryStream big;
  const auto five = Pattern(5 * 1048576);
  big.Write(five.data(), static_cast<int32_t>(five.size()));
  EXPECT_TRUE(big.GetInMemory());
  EXPECT_TRUE(big.GetFileName().empty());
}

}  // namespace
}  // namespace vdb
