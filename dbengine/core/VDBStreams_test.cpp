/*
 * Exercises the memory stream, the file stream, the copy routines and the fixed-piece helpers
 * through their public calls, comparing sizes, bytes, positions, native error codes and full
 * message texts. Most cases build a stream with Fill or a short write, act on it, then read back
 * from a position they set themselves, because reads and writes share one position. The file case
 * writes under the temporary directory and removes its file at the end.
 */
#include "dbengine/core/VDBStreams.h"

#include <gtest/gtest.h>

#include "dbengine/core/VDBTestUtil.h"
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "platform/System.h"

namespace vdb {
namespace {

// Writes n bytes at the current position and leaves the position after them. Since 7 is odd, the
// values i * 7 + 1 repeat only after 256 bytes, so a piece copied from an offset wrong by 300
// would show up in a comparison.
void Fill(TStream& s, int32_t n) {
  std::vector<uint8_t> b(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
  s.Write(b.data(), n);
}

TEST(VDBStreamsTest, MemoryStreamGrowth) {
  TVDBMemoryStream s;
  s.Write("x", 1);
  EXPECT_EQ(s.GetBufferSize(), 1024);
  std::vector<char> k(1023, 'k');
  // 1 + 1023 bytes fill the 1024-byte buffer exactly, so this write must not grow it; the single
  // byte after it must.
  s.Write(k.data(), 1023);
  EXPECT_EQ(s.GetBufferSize(), 1024);
  EXPECT_EQ(s.GetFastReallocCount(), 1);
  s.Write("y", 1);
  EXPECT_EQ(s.GetBufferSize(), 2048);

  // The stream takes the block over, so the test does not free it. One byte more than its 4
  // already moves the buffer to the 1024 step.
  TVDBMemoryStream four(static_cast<char*>(EngineMemoryManager->GetMem(4)), -1);
  EXPECT_EQ(four.GetSize(), 4);
  four.SetSize(5);
  EXPECT_EQ(four.GetBufferSize(), 1024);

  TVDBMemoryStream approx;
  // The approximate size shapes the first growth: 10 bytes then get the full 100000 at once. It is
  // no upper limit, as the 200000-byte write below shows.
  approx.SetApproximateSize(100000);
  approx.Write("0123456789", 10);
  EXPECT_EQ(approx.GetBufferSize(), 100000);
  TVDBMemoryStream big;
  big.SetApproximateSize(100000);
  std::vector<char> b(200000);
  big.Write(b.data(), 200000);
  EXPECT_GE(big.GetBufferSize(), 200000);

  TVDBMemoryStream m;
  m.SetSize(1000000);
  const int64_t buf = m.GetBufferSize();
  // A smaller size keeps the buffer as it is; size 0 gives the block back and leaves a null
  // pointer.
  m.SetSize(999999);
  EXPECT_EQ(m.GetBufferSize(), buf);
  m.SetSize(0);
  EXPECT_EQ(m.GetBuffer(), nullptr);
}

TEST(VDBStreamsTest, MemoryStreamGrowthReadsZerosAndNegativePositionsReadNothing) {
  TVDBMemoryStream s;
  Fill(s, 500);
  s.SetSize(10);
  s.SetSize(500);  // within the buffer: the old bytes must not come back
  std::vector<uint8_t> back(490);
  s.SetPosition(10);
  ASSERT_EQ(s.Read(back.data(), 490), 490);
  EXPECT_EQ(back, std::vector<uint8_t>(490, 0));
  // Seek accepts a position below 0. Read and Write then move nothing and return 0 instead of
  // raising.
  s.Seek(-5, soBeginning);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0);
  EXPECT_EQ(s.Write(&c, 1), 0);
  // Writing past the end fills the gap: the size goes from 500 to 1001, and byte 700, which nobody
  // wrote, must be zero.
  s.Seek(1000, soBeginning);
  s.Write("z", 1);
  EXPECT_EQ(s.GetSize(), 1001);
  EXPECT_EQ(s.GetBuffer()[700], 0);
}

TEST(VDBStreamsTest, CopiesReportProgressAndStopOnAbort) {
  TVDBMemoryStream src;
  Fill(src, 1000);
  src.SetPosition(17);
  src.SetBlockSize(300);
  std::vector<double> reports;
  src.OnProgress = [&](void*, double pct, bool& abort) {
    reports.push_back(pct);
    // The reports come at 0 and, after 300 of 1000 bytes, at 30. Abort on the second one ends the
    // copy quietly, with the 300 bytes already moved left in dst.
    if (reports.size() == 2) abort = true;
  };
  TVDBMemoryStream dst;
  src.SaveToStream(dst);
  EXPECT_EQ(reports, (std::vector<double>{0, 30}));
  EXPECT_EQ(dst.GetSize(), 300);
  EXPECT_EQ(src.GetPosition(), 17);
  EXPECT_EQ(dst.GetPosition(), 0);

  reports.clear();
  TVDBMemoryStream empty;
  empty.OnProgress = [&](void*, double pct, bool&) { reports.push_back(pct); };
  // With nothing to copy, both the starting and the final report are still sent.
  empty.SaveToStream(dst);
  EXPECT_EQ(reports, (std::vector<double>{0, 100}));

  TVDBMemoryStream part;
  part.LoadFromStreamWithPosition(src, 10, 5);
  ASSERT_EQ(part.GetSize(), 5);
  EXPECT_EQ(std::memcmp(part.GetBuffer(), src.GetBuffer() + 10, 5), 0);
  // A source shorter than asked gives the read error, never a read past its end.
  EXPECT_EQ(NativeErrorOf([&] { part.LoadFromStreamWithPosition(src, 990, 50); }), 10148);
  // The block size tested is that of the stream whose method is called: part fails as the source
  // of a save (10418) and as the target of a load (10419), although dst has a usable one.
  part.SetBlockSize(0);
  EXPECT_EQ(NativeErrorOf([&] { part.SaveToStream(dst); }), 10418);
  EXPECT_EQ(NativeErrorOf([&] { part.LoadFromStream(dst); }), 10419);
}

TEST(VDBStreamsTest, ACopyTakesTheSizeTheSourceHadWhenItStarted) {
  // The source grows while it is copied (another writer appends); the last
  // piece must stay within the block, and the copy ends at the starting size.
  TVDBMemoryStream src;
  Fill(src, 1000);
  src.SetBlockSize(300);
  // The callback plays the other writer and grows the source once, at the 30 percent report. The
  // pieces are 300, 300, 300 and 100 bytes; measuring the rest against the new size of 5000 would
  // make the last one too long.
  src.OnProgress = [&](void*, double pct, bool&) {
    if (pct > 0 && src.GetSize() < 5000) src.SetSize(5000);
  };
  TVDBMemoryStream dst;
  src.SaveToStream(dst);
  ASSERT_EQ(dst.GetSize(), 1000);
  EXPECT_EQ(std::memcmp(dst.GetBuffer(), src.GetBuffer(), 1000), 0);
}

TEST(VDBStreamsTest, Helpers) {
  TVDBMemoryStream s;
  WriteWideStringToStream(u"h\u00e9", s, 1);
  WriteWideStringToStream(u"", s, 1);
  WriteBooleanToStream(true, s, 1);
  // Expected layout: count 4 (two characters of 2 bytes), the characters low byte first, count 0
  // for the empty string, then true as the single byte 255. That makes 4 + 4 + 4 + 1 = 13 bytes,
  // the position named in the error text below.
  EXPECT_EQ(std::vector<uint8_t>(s.GetBuffer(), s.GetBuffer() + s.GetSize()),
            (std::vector<uint8_t>{4, 0, 0, 0, 'h', 0, 0xE9, 0, 0, 0, 0, 0, 255}));
  s.SetPosition(0);
  // The old contents prove that reading an empty string clears its target.
  String a = u"old", b = u"old";
  bool flag = false;
  ReadWideStringFromStream(a, s, 1);
  ReadWideStringFromStream(b, s, 1);
  ReadBooleanFromStream(flag, s, 1);
  EXPECT_EQ(a, u"h\u00e9");
  EXPECT_EQ(b, u"");
  EXPECT_TRUE(flag);
  try {
    ReadBufferFromStream(&flag, 1, s, 4242);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Cannot read from stream. Position = 13, Stream size = 13, Block size = 1, Bytes Read = 0 - Native error: 04242");
  }
  // A byte count larger than the stream is refused before anything is allocated.
  TVDBMemoryStream huge;
  // Low byte first, this count is 0x7FFFFFF0, while only 2 bytes follow it.
  const uint8_t head[] = {0xF0, 0xFF, 0xFF, 0x7F, 'a', 0};
  huge.Write(head, 6);
  huge.SetPosition(0);
  EXPECT_EQ(NativeErrorOf([&] { ReadWideStringFromStream(a, huge, 77); }), 77);
  TVDBMemoryStream neg;
  // The same four-byte field read as a signed number: -2.
  const uint8_t negHead[] = {0xFE, 0xFF, 0xFF, 0xFF};
  neg.Write(negHead, 4);
  neg.SetPosition(0);
  EXPECT_EQ(NativeErrorOf([&] { ReadWideStringFromStream(a, neg, 78); }), 78);
}

// The write and create-file texts, as the read text above, are the engine's fixed wording.
TEST(VDBStreamsTest, WriteAndCreateFailuresUseTheFixedTexts) {
  TVDBMemoryStream s;
  s.SetPosition(-2);  // a memory stream writes nothing below position 0
  const uint8_t byte = 1;
  try {
    WriteBufferToStream(&byte, 1, s, 4243);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Cannot write to stream. Position = -2, Stream size = 0, Block size = 1, Bytes Write = 0 - Native error: 04243");
  }
  try {
    // The parent directory does not exist, so creation fails whatever rights the test runs with.
    TVDBFileStream f(String(u"/nonexistent-dir-vdb/new.dat"), fmCreate);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.Message(), u"Cannot create file. FileName = /nonexistent-dir-vdb/new.dat - Native error: 10104");
  }
}

TEST(VDBStreamsTest, FileStream) {
  const std::string dir = platform::TempDirectory();
  const String missing = u"/nonexistent-dir-vdb/none.dat";
  try {
    // Read access is 0 and fmShareDenyWrite is 0x20, hence the decimal Mode = 32 in the text.
    TVDBFileStream f(missing, fmShareDenyWrite);
    FAIL();
  } catch (const EVDBException& e) {
    EXPECT_EQ(e.NativeError, 10105);
    EXPECT_EQ(e.Message(), u"Cannot open file. FileName = /nonexistent-dir-vdb/none.dat, Mode = 32 - Native error: 10105");
  }
  EXPECT_EQ(NativeErrorOf([&] { TVDBFileStream f(missing, fmCreate); }), 10104);
  // The process id keeps test runs that share the temporary directory apart.
  const AnsiString name = dir + "/vdbstreams_test_" + std::to_string(::getpid()) + ".dat";
  {
    TVDBMemoryStream m;
    Fill(m, 5000);
    m.SaveToFile(name);
  }
  EXPECT_TRUE(FileExistsEx(name, String()));
  {
    TVDBMemoryStream m;
    m.LoadFromFile(name);
    EXPECT_EQ(m.GetSize(), 5000);
    TVDBFileStream f(name, fmOpenReadWrite);
    // The position lies beyond the coming size of 3000, so SetSize has to pull it back to the new
    // end.
    f.SetPosition(4000);
    f.SetSize(3000);
    EXPECT_EQ(f.GetPosition(), 3000);
    f.ZeroFill();
    EXPECT_EQ(f.GetPosition(), 3000);
    f.SetPosition(0);
    // Filled with ones first, so the zeros compared below can only have come from the file.
    std::vector<uint8_t> back(3000, 1);
    EXPECT_EQ(f.Read(back.data(), 3000), 3000);
    EXPECT_EQ(back, std::vector<uint8_t>(3000, 0));
  }
  // The file exists, but access bits 3 match none of the three access modes, so the open is
  // refused.
  EXPECT_EQ(NativeErrorOf([&] { TVDBFileStream f(name, uint16_t(0x0003)); }), 10105);
  ::unlink(name.c_str());
  EXPECT_FALSE(FileExistsEx(name, String()));
  // Two empty names count as no file.
  EXPECT_FALSE(FileExistsEx("", String()));
}

}  // namespace
}  // namespace vdb
