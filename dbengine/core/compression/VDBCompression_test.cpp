/*
 * Checks the compression code at three levels: single buffers, block chains read and written
 * through TVDBCompressedBLOBStream, and chains pushed piece by piece through TVDBBLOBChainWriter.
 * A typical test makes a repeatable value, packs it behind a few prefix bytes in a memory stream,
 * then opens the chain again from the descriptor and compares the bytes. zlib, bzip2 and a Python
 * script serve as outside judges of the stored format, and the damage tests alter chosen bytes or
 * descriptor fields and expect one particular error code. The chain files are found by relative
 * path, so the working directory must hold testdata, and one test needs python3.
 */
#include "dbengine/core/compression/VDBCompression.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/core/compression/VDBCompressionTestUtil.h"
#include "dbengine/core/compression/VDBPPM.h"
#include "platform/Bytes.h"
#include "platform/System.h"

namespace vdb {
namespace {

using platform::Bytes;
using Alg = TVDBCompressionAlgorithm;

// A file that cannot be opened gives empty Bytes rather than an error, so a missing test file
// shows up only in the checks that follow.
Bytes LoadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Gives compressible text that depends only on size and seed. Whole words are added until the size
// is reached, and the last one is then cut to fit.
Bytes Text(size_t size, uint32_t seed = 1) {
  static const char* kWords[8] = {"value ", "block ", "chain ", "of ", "the ", "engine ", "data ", "blob "};
  Bytes out;
  uint32_t s = seed;
  while (out.size() < size) {
    s = s * 1103515245u + 12345u;
    // Bits 16 to 18 choose the word, because the lowest bits of such a generator repeat after a
    // few steps. With seed 1 the first state is 1103527590; shifted by 16 that is 16838, whose low
    // three bits are 6, so the text starts with "data ".
    const char* w = kWords[(s >> 16) & 7];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
  }
  out.resize(size);
  return out;
}

// Stands for input that does not compress. Inside namespace vdb the name testing means
// vdb::testing, so the gtest namespace has to be written ::testing, as the fixture below does.
Bytes Random(size_t size, uint32_t seed = 7) { return testing::LcgBytes(size, seed); }

// Replaces the whole content. The size goes to 0 first so that shorter new bytes leave no old
// tail; there is no Seek, so the write counts on starting at position 0 after that.
void Fill(TVDBMemoryStream& m, const Bytes& b) {
  m.SetSize(0);
  if (!b.empty()) m.Write(b.data(), static_cast<int32_t>(b.size()));
}

// Reads the stream from its beginning, prefix bytes included, and leaves its position moved. The
// size passes through an int32_t, so this suits streams below 2 GiB.
Bytes Contents(TStream& s) {
  Bytes out(static_cast<size_t>(s.GetSize()));
  s.Seek(0, soBeginning);
  if (!out.empty()) s.Read(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// Asks for the whole value in one Read, so a call that stops at a block boundary is reported as a
// failure of the calling test.
Bytes ReadAll(TVDBCompressedBLOBStream& b) {
  Bytes out(static_cast<size_t>(b.GetSize()));
  b.Seek(0, soBeginning);
  if (!out.empty()) {
    EXPECT_EQ(b.Read(out.data(), static_cast<int32_t>(out.size())), static_cast<int32_t>(out.size()));
  }
  return out;
}

// Turns an expected failure into a number: the NativeError of an EVDBException, or 0 when f
// returns normally. Exceptions of other types pass through. The message is set only when an
// EVDBException was caught.
int32_t CodeOf(const std::function<void()>& f, String* message = nullptr) {
  try {
    f();
  } catch (const EVDBException& e) {
    if (message) *message = e.Message();
    return e.NativeError;
  }
  return 0;
}

// NumBlocks and UncompressedSize stay 0, which fits a stream that is being created. A test that
// opens an existing chain must set both itself. A blockSize of 0 asks for the default of the mode.
TVDBBLOBDescriptor NewDescriptor(Alg alg, uint8_t mode, int64_t start = 0, int32_t blockSize = 0) {
  TVDBBLOBDescriptor d;
  d.CompressionAlgorithm = alg;
  d.CompressionMode = mode;
  d.StartPosition = start;
  d.BlockSize = blockSize;
  return d;
}

// ---- names, sizes, layouts ---------------------------------------------------------------------

TEST(CompressionNamesTest, NamesAndDefaultBlockSizes) {
  EXPECT_EQ(CompressionAlgorithmName(Alg::acaNone), "NONE");
  EXPECT_EQ(CompressionAlgorithmName(Alg::acaZLIB), "ZLIB");
  EXPECT_EQ(CompressionAlgorithmName(Alg::acaBZIP), "BZIP");
  EXPECT_EQ(CompressionAlgorithmName(Alg::acaPPM), "PPM");
  EXPECT_EQ(CompressionAlgorithmFromName("zlib"), Alg::acaZLIB);
  EXPECT_EQ(CompressionAlgorithmFromName("Bzip"), Alg::acaBZIP);
  EXPECT_EQ(CompressionAlgorithmFromName("ppm"), Alg::acaPPM);
  // An unknown name is not an error; the result is the same as for "NONE".
  EXPECT_EQ(CompressionAlgorithmFromName("LZMA"), Alg::acaNone);
  // Indexed by mode: 100 KiB for mode 0, then 512 KiB, 1 MiB and 1.5 MiB for three modes each.
  const int32_t expected[10] = {102400, 524288, 524288, 524288, 1048576, 1048576, 1048576, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode <= 9; ++mode) EXPECT_EQ(DefaultBLOBBlockSize(mode), expected[mode]) << int(mode);
}

TEST(CompressionNamesTest, StoredLayoutsAreLittleEndian) {
  // The start position has eight different bytes, so any swapped or misplaced byte shows in the
  // comparison below.
  TVDBBLOBDescriptor d = NewDescriptor(Alg::acaPPM, 5, 0x0102030405060708LL, 0x00100000);
  d.NumBlocks = 3;
  d.UncompressedSize = 0x1122334455LL;
  uint8_t raw[32];
  d.Encode(raw);
  // BlockSize is at offset 0, NumBlocks at 4, UncompressedSize at 12, StartPosition at 20, the
  // algorithm at 28, the mode at 29, then two reserved zeros. The 64-bit fields follow without
  // alignment gaps, so the struct's memory cannot simply be copied out.
  const Bytes expected = {0x00, 0x00, 0x10, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0x55, 0x44, 0x33, 0x22, 0x11, 0, 0, 0,
                          0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 3, 5, 0, 0};
  EXPECT_EQ(Bytes(raw, raw + 32), expected);
  TVDBBLOBDescriptor back = TVDBBLOBDescriptor::Decode(raw);
  EXPECT_EQ(back.StartPosition, d.StartPosition);
  EXPECT_EQ(back.UncompressedSize, d.UncompressedSize);
  EXPECT_EQ(back.CompressionAlgorithm, Alg::acaPPM);

  // The offset obeys the chain's rule: 7 compressed bytes plus the 20 of the header make 27.
  TVDBCompressedStreamBlockHeader h{7, 9, 0xA1B2C3D4u, 27};
  uint8_t hr[20];
  EncodeBlockHeader(h, hr);
  EXPECT_EQ(Bytes(hr, hr + 20), (Bytes{7, 0, 0, 0, 9, 0, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1, 27, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(uint32_t{DecodeBlockHeader(hr).Crc32}, 0xA1B2C3D4u);
}

// ---- buffer dispatch ---------------------------------------------------------------------------

TEST(CompressBufferTest, RefusesWhatCannotBeCompressed) {
  const Bytes in = Text(100);
  Bytes out;
  // Each row breaks one condition: no algorithm, a mode just outside the range, no input, or an
  // algorithm value one past acaPPM. Mode 0 with zlib is absent because zlib accepts it.
  struct Case {
    Alg alg;
    uint8_t mode;
    int32_t size;
  } cases[] = {{Alg::acaNone, 0, 100}, {Alg::acaBZIP, 0, 100}, {Alg::acaBZIP, 10, 100}, {Alg::acaZLIB, 10, 100},
               {Alg::acaPPM, 0, 100},  {Alg::acaPPM, 10, 100},  {Alg::acaZLIB, 6, 0},     {static_cast<Alg>(4), 1, 100}};
  for (const auto& c : cases) {
    EXPECT_FALSE(CompressBuffer(c.alg, c.mode, in.data(), c.size, out)) << int(c.alg) << "/" << int(c.mode);
  }
}

TEST(CompressBufferTest, RoundTripsAndMatchesTheLibraries) {
  // Compressible text, bytes that do not compress and so may come out longer than they went in,
  // and the smallest size that is accepted.
  const Bytes inputs[] = {Text(5000), Random(3000), Bytes(1, 0x42)};
  for (const Bytes& in : inputs) {
    for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
      Bytes packed;
      ASSERT_TRUE(CompressBuffer(alg, 6, in.data(), static_cast<int32_t>(in.size()), packed));
      // The libraries themselves read our zlib and bzip2 streams.
      if (alg == Alg::acaZLIB) {
        Bytes peer(in.size());
        // n goes in as the room in peer and comes out as the size produced. uncompress expects the
        // zlib wrapper with its checksum, so a bare deflate stream would fail here.
        uLongf n = peer.size();
        ASSERT_EQ(uncompress(peer.data(), &n, packed.data(), packed.size()), Z_OK);
        EXPECT_EQ(peer, in);
      } else if (alg == Alg::acaBZIP) {
        Bytes peer(in.size());
        unsigned int n = static_cast<unsigned int>(peer.size());
        // The two zeros select the normal decoder and no diagnostic output. The source is cast
        // because the bzip2 interface takes it as a non-const char pointer.
        ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(peer.data()), &n,
                                             reinterpret_cast<char*>(packed.data()),
                                             static_cast<unsigned int>(packed.size()), 0, 0),
                  BZ_OK);
        EXPECT_EQ(peer, in);
      }
      Bytes back;
      int32_t size = static_cast<int32_t>(in.size());
      ASSERT_TRUE(DecompressBuffer(alg, packed.data(), static_cast<int32_t>(packed.size()), size, back));
      EXPECT_EQ(size, static_cast<int32_t>(in.size()));
      EXPECT_EQ(back, in);
    }
  }
}

TEST(CompressBufferTest, OutputIsCappedAtTheExpectedSize) {
  const Bytes in(100000, 0);  // inflates 1000 times over: a small bomb
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    Bytes packed, back;
    ASSERT_TRUE(CompressBuffer(alg, 1, in.data(), static_cast<int32_t>(in.size()), packed));
    // The expected size is a hundredth of the real one, so the limit is what decides the outcome,
    // not damage to the stream.
    int32_t size = 1000;
    // zlib and bzip2 inflate the whole stream and report its size, holding only 1001 bytes of it;
    // a PPM block decodes into the expected size only and is refused.
    const bool whole = alg != Alg::acaPPM;
    EXPECT_EQ(DecompressBuffer(alg, packed.data(), static_cast<int32_t>(packed.size()), size, back), whole) << int(alg);
    // size is overwritten on refusal too: the PPM case leaves 0 in place of the 1000 that went in.
    // That is why it is set again before each later call.
    EXPECT_EQ(size, whole ? 100000 : 0) << int(alg);
    EXPECT_TRUE(back.size() <= 1001u);
    if (whole) {
      EXPECT_EQ(back, Bytes(1001, 0));
    }
    // Bytes after the end of the stream, or a stream cut short, are refused too.
    Bytes longer = packed;
    longer.push_back(0);
    // The expected size is now the right one, so only the extra byte can cause the refusal.
    size = 100000;
    EXPECT_FALSE(DecompressBuffer(alg, longer.data(), static_cast<int32_t>(longer.size()), size, back)) << int(alg);
    size = 100000;
    // One byte less cuts into the end of the stream; for zlib that is the last byte of the
    // Adler-32 checksum, after all the data has been decoded.
    EXPECT_FALSE(DecompressBuffer(alg, packed.data(), static_cast<int32_t>(packed.size()) - 1, size, back)) << int(alg);
  }
}

// Peak resident memory of the process in MiB.
long PeakRssMB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB, hence the division. The value is a high-water mark and does
  // not fall when memory is freed, so a difference of two readings shows only growth beyond the
  // earlier peak.
  return u.ru_maxrss / 1024;
}

// A block header may announce up to 2 GiB; memory follows what the stream really produces, so a
// few bytes announcing a huge block do not take that much memory.
TEST(CompressBufferTest, AHugeExpectedSizeCostsOnlyWhatTheStreamProduces) {
  const Bytes in = Text(3000);
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    Bytes packed, back;
    ASSERT_TRUE(CompressBuffer(alg, 1, in.data(), static_cast<int32_t>(in.size()), packed));
    const long before = PeakRssMB();
    // The largest size that the 32-bit field of a block header can announce, for a stream that
    // really yields 3000 bytes.
    int32_t size = INT32_MAX;
    EXPECT_TRUE(DecompressBuffer(alg, packed.data(), static_cast<int32_t>(packed.size()), size, back)) << int(alg);
    EXPECT_EQ(size, 3000);
    EXPECT_EQ(back, in);
    // Half a stream must fail without first taking memory for the announced size.
    Bytes cut(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    size = INT32_MAX;
    EXPECT_FALSE(DecompressBuffer(alg, cut.data(), static_cast<int32_t>(cut.size()), size, back)) << int(alg);
    // One limit covers both calls, the complete stream and the cut one. 64 MiB leaves room for the
    // decoders' own state but is far below the announced 2 GiB.
    EXPECT_LT(PeakRssMB() - before, 64) << int(alg);
  }
}

// ---- PPM coder refusals ------------------------------------------------------------------------

TEST(PPMRefusalTest, ForeignVariantsOrdersAndMemoryAreRefused) {
  const Bytes in = Text(2000);
  Bytes block(PPMCompressBound(2000));
  // The buffer is first made large enough for the worst case, then cut to the bytes written. A
  // failed compression returns 0 and leaves it empty, which the next line catches.
  block.resize(PPMCompress(in.data(), 2000, block.data(), 5, 16));
  ASSERT_GT(block.size(), 8u);
  Bytes out(2000);
  ASSERT_EQ(PPMDecompress(block.data(), static_cast<uint32_t>(block.size()), out.data(), 2000), 2000u);
  EXPECT_EQ(out, in);
  // The changes work on the four-byte info word at the start of the block. Going by these cases,
  // the low four bits of byte 0 hold the order less 1, the next eight bits the model memory in MiB
  // less 1, and the high four bits of byte 1 the variant. An order nibble of 0 thus means order 1,
  // and eight set memory bits mean 255 + 1 = 256 MiB.
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  } cases[] = {
      {"variant H", [](Bytes& b) { b[1] = static_cast<uint8_t>((b[1] & 0x0F) | 0x70); }},
      {"bits above the letter", [](Bytes& b) { b[2] = 1; }},
      {"order 1", [](Bytes& b) { b[0] = static_cast<uint8_t>(b[0] & 0xF0); }},
      {"256 MiB of model memory", [](Bytes& b) {
         b[0] = static_cast<uint8_t>(b[0] | 0xF0);
         b[1] = static_cast<uint8_t>(b[1] | 0x0F);
       }},
      {"cut short", [](Bytes& b) { b.resize(b.size() - 3); }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so the changes do not add up.
    Bytes changed = block;
    c.change(changed);
    EXPECT_EQ(PPMDecompress(changed.data(), static_cast<uint32_t>(changed.size()), out.data(), 2000), 0u) << c.what;
  }
  // Room for fewer bytes than the block holds.
  EXPECT_EQ(PPMDecompress(block.data(), static_cast<uint32_t>(block.size()), out.data(), 1999), 0u);
  // Filled beforehand so that the check after the failed call proves the old content was dropped,
  // not merely that nothing was added.
  Bytes grown{1, 2, 3};
  EXPECT_FALSE(PPMDecompressGrowing(block.data(), static_cast<uint32_t>(block.size()), 1999, grown));
  EXPECT_TRUE(grown.empty());
  EXPECT_TRUE(PPMDecompressGrowing(block.data(), static_cast<uint32_t>(block.size()), 2000, grown));
  EXPECT_EQ(grown, in);
  // Order 1 is refused when compressing as well, again by a result of 0.
  EXPECT_EQ(PPMCompress(in.data(), 2000, block.data(), 1, 2), 0u);
}

TEST(PPMRoundTripTest, EveryModeOnTextBinarySingleAndIncompressible) {
  Bytes binary;
  // Patterned but not textual bytes. The largest product is 5999 * 5999 = 35988001, so i * i stays
  // within an int before it is cut to a byte.
  for (int i = 0; i < 6000; ++i) binary.push_back(static_cast<uint8_t>((i * i) ^ (i >> 3)));
  const Bytes inputs[] = {Text(20000), binary, Bytes(1, 0), Bytes(1, 0xFF), Random(20000)};
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    for (const Bytes& in : inputs) {
      Bytes packed, back;
      ASSERT_TRUE(CompressBuffer(Alg::acaPPM, mode, in.data(), static_cast<int32_t>(in.size()), packed));
      // Limits growth on input that does not compress: a twentieth more plus 50 bytes. That allows
      // 21050 bytes for an input of 20000, and 51 for a single byte, where the division gives 0.
      EXPECT_LE(packed.size(), in.size() + in.size() / 20 + 50);
      int32_t size = static_cast<int32_t>(in.size());
      ASSERT_TRUE(DecompressBuffer(Alg::acaPPM, packed.data(), static_cast<int32_t>(packed.size()), size, back));
      EXPECT_TRUE(back == in) << "mode " << int(mode) << " size " << in.size();
    }
  }
}

// ---- chains written by an independent writer ---------------------------------------------------

TEST(BLOBStreamTest, ReadsChainsWrittenByPython) {
  const Bytes value = LoadFile("testdata/blob_value.bin");
  // Stops here when the file is missing, since LoadFile would have returned nothing. The value
  // fills two blocks of 1000 and half of a third.
  ASSERT_EQ(value.size(), 2500u);
  for (const char* name : {"zlib", "bzip"}) {
    SCOPED_TRACE(name);
    TVDBMemoryStream m;
    Fill(m, LoadFile(std::string("testdata/blob_") + name + "_chain.bin"));
    // The first header lies after 7 prefix bytes. Reading does not depend on the mode: the damage
    // test below opens the same files with mode 1.
    TVDBBLOBDescriptor d = NewDescriptor(name[0] == 'z' ? Alg::acaZLIB : Alg::acaBZIP, 6, 7, 1000);
    d.NumBlocks = 3;
    d.UncompressedSize = 2500;
    TVDBCompressedBLOBStream b(m, d, false, false);
    EXPECT_EQ(b.GetNumBlocks(), 3);
    EXPECT_EQ(ReadAll(b), value);
    // Across the boundary of blocks 0 and 1.
    Bytes part(100);
    // Positions 994 to 1093 take the last 6 bytes of block 0 and the first 94 of block 1.
    b.Seek(994, soBeginning);
    ASSERT_EQ(b.Read(part.data(), 100), 100);
    EXPECT_EQ(part, Bytes(value.begin() + 994, value.begin() + 1094));
    EXPECT_GT(b.GetCompressionRate(), 0.0);
  }
}

TEST(BLOBStreamTest, PythonReadsChainsWeWrite) {
  const Bytes value = Text(2500, 99);
  const std::string dir = platform::TempDirectory();
  const std::string valuePath = dir + "/vdb_blob_value.bin";
  {
    std::ofstream f(valuePath, std::ios::binary);
    f.write(reinterpret_cast<const char*>(value.data()), static_cast<std::streamsize>(value.size()));
  }
  for (const char* name : {"zlib", "bzip"}) {
    SCOPED_TRACE(name);
    TVDBMemoryStream m;
    Fill(m, Bytes{1, 2, 3});
    // The start position equals the three prefix bytes just stored, so the chain begins directly
    // behind them.
    TVDBCompressedBLOBStream b(m, NewDescriptor(name[0] == 'z' ? Alg::acaZLIB : Alg::acaBZIP, 9, 3, 1000), true, false);
    // Three writes: the second and third fill the partial last block before adding new ones.
    ASSERT_EQ(b.Write(value.data(), 700), 700);
    // Block 0 holds 700 bytes by now. This write adds 300 to fill it and puts 700 into block 1;
    // the next adds 300 to fill block 1 and leaves 500 in block 2.
    ASSERT_EQ(b.Write(value.data() + 700, 1000), 1000);
    ASSERT_EQ(b.Write(value.data() + 1700, 800), 800);
    EXPECT_EQ(b.GetBLOBDescriptor().NumBlocks, 3);
    const Bytes chain = Contents(m);
    const std::string chainPath = dir + "/vdb_blob_chain_" + name + ".bin";
    {
      // The inner scope closes the file, so all its bytes are written out before Python opens it.
      std::ofstream f(chainPath, std::ios::binary);
      f.write(reinterpret_cast<const char*>(chain.data()), static_cast<std::streamsize>(chain.size()));
    }
    const std::string cmd = std::string("python3 testdata/blob_chain.py check ") + name + " " + chainPath + " 3 1000 " + valuePath;
    // The script reports its verdict by exit status, and 0 means that it accepts the chain. The
    // command is printed on failure so that it can be run by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::remove(chainPath.c_str());
  }
  std::remove(valuePath.c_str());
}

// ---- the worked example: 2 500 000 bytes at zlib mode 6 -----------------------------------------

class LargeZlibBLOBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    value = Text(2500000, 3);
    // Five prefix bytes match the start position 5 given below, which is why the header positions
    // in these tests begin with 5.
    Fill(m, Bytes(5, 0xEE));
    blob = std::make_unique<TVDBCompressedBLOBStream>(m, NewDescriptor(Alg::acaZLIB, 6, 5), true, false);
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can count on a
    // complete value.
    ASSERT_EQ(blob->Write(value.data(), static_cast<int32_t>(value.size())), 2500000);
  }
  // Moves the position of m while blob is open on it. The blob keeps its own position in
  // FPosition, and the tests go on using it after such calls.
  TVDBCompressedStreamBlockHeader HeaderAt(int64_t pos) {
    uint8_t raw[20];
    m.Seek(pos, soBeginning);
    m.Read(raw, 20);
    return DecodeBlockHeader(raw);
  }
  Bytes value;
  TVDBMemoryStream m;
  // Declared after m and so destroyed before it, because blob keeps a pointer to m and does not
  // own it.
  std::unique_ptr<TVDBCompressedBLOBStream> blob;
};

TEST_F(LargeZlibBLOBTest, BlocksHeadersAndReadsAcrossBlocks) {
  const TVDBBLOBDescriptor& d = blob->GetBLOBDescriptor();
  EXPECT_EQ(d.BlockSize, 1048576);
  EXPECT_EQ(d.NumBlocks, 3);
  EXPECT_EQ(d.UncompressedSize, 2500000);
  const auto h0 = HeaderAt(5);
  // Walks the chain by its rule: the next header lies 20 bytes plus the compressed size after the
  // previous one.
  const auto h1 = HeaderAt(5 + 20 + h0.CompressedSize);
  const auto h2 = HeaderAt(5 + 40 + h0.CompressedSize + h1.CompressedSize);
  EXPECT_EQ(int32_t{h0.UncompressedSize}, 1048576);
  EXPECT_EQ(int32_t{h1.UncompressedSize}, 1048576);
  // What remains after two full blocks: 2500000 - 2 * 1048576 = 402848.
  EXPECT_EQ(int32_t{h2.UncompressedSize}, 402848);
  EXPECT_EQ(int64_t{h2.OffsetToNextHeader}, h2.CompressedSize + 20);
  // The 5 prefix bytes, three headers of 20 bytes and the three compressed blocks account for the
  // whole stream, with no gaps and nothing behind.
  EXPECT_EQ(m.GetSize(), 5 + 60 + h0.CompressedSize + h1.CompressedSize + h2.CompressedSize);

  Bytes part(100);
  // The read takes 6 bytes from block 0 and 94 from block 1.
  EXPECT_EQ(blob->Seek(1048570, soBeginning), 1048570);
  ASSERT_EQ(blob->Read(part.data(), 100), 100);
  EXPECT_EQ(part, Bytes(value.begin() + 1048570, value.begin() + 1048670));

  // A second stream opened from the descriptor reads the same value.
  TVDBCompressedBLOBStream again(m, d, false, false);
  EXPECT_TRUE(ReadAll(again) == value);
}

TEST_F(LargeZlibBLOBTest, AppendsGrowOnlyAtTheEnd) {
  const Bytes ten(10, 'x');
  EXPECT_EQ(blob->Seek(100, soBeginning), 100);
  EXPECT_EQ(blob->Write(ten.data(), 10), 0);  // below the end: nothing written
  // A write is accepted only from the end on, so the position must be moved there first.
  blob->Seek(0, soEnd);
  ASSERT_EQ(blob->Write(ten.data(), 10), 10);
  EXPECT_EQ(blob->GetBLOBDescriptor().NumBlocks, 3);
  const auto h0 = HeaderAt(5);
  const auto h1 = HeaderAt(5 + 20 + h0.CompressedSize);
  // The last block had room, so it is compressed anew with 402848 + 10 bytes and no fourth block
  // is made.
  EXPECT_EQ(int32_t{HeaderAt(5 + 40 + h0.CompressedSize + h1.CompressedSize).UncompressedSize}, 402858);

  // Seeking 10 past the end and writing one byte leaves ten zeros before it.
  blob->Seek(10, soEnd);
  const uint8_t one = 'z';
  ASSERT_EQ(blob->Write(&one, 1), 1);
  // The value had 2500010 bytes; ten zeros and the one byte written make 2500021.
  EXPECT_EQ(blob->GetSize(), 2500021);
  Bytes tail(21);
  blob->Seek(2500000, soBeginning);
  ASSERT_EQ(blob->Read(tail.data(), 21), 21);
  Bytes expected(21, 0);
  std::fill_n(expected.begin(), 10, 'x');
  expected[20] = 'z';
  EXPECT_EQ(tail, expected);
}

TEST_F(LargeZlibBLOBTest, TruncationKeepsWholeBlocksAndCutsAfterAPartOne) {
  const int64_t before = m.GetSize();
  // One byte more than a full block, so block 1 must be kept with a single byte. It is compressed
  // again, and the stream ends right after it.
  blob->SetSize(1048577);
  EXPECT_EQ(blob->GetBLOBDescriptor().NumBlocks, 2);
  const auto h0 = HeaderAt(5);
  const auto h1 = HeaderAt(5 + 20 + h0.CompressedSize);
  EXPECT_EQ(int32_t{h1.UncompressedSize}, 1);
  EXPECT_EQ(m.GetSize(), 5 + 40 + h0.CompressedSize + h1.CompressedSize);
  EXPECT_LT(m.GetSize(), before);

  const int64_t cut = m.GetSize();
  // Drops the one-byte block 1. Only the count and size in the descriptor change; the old bytes of
  // that block stay in the stream behind the value.
  blob->SetSize(1048576);
  EXPECT_EQ(blob->GetBLOBDescriptor().NumBlocks, 1);
  EXPECT_EQ(blob->GetBLOBDescriptor().UncompressedSize, 1048576);
  EXPECT_EQ(m.GetSize(), cut);  // a cut at a block boundary leaves the stream alone
  // The chain opens despite the leftover bytes, because NumBlocks and not the end of the stream
  // says where it stops.
  TVDBCompressedBLOBStream again(m, blob->GetBLOBDescriptor(), false, false);
  EXPECT_TRUE(ReadAll(again) == Bytes(value.begin(), value.begin() + 1048576));
}

TEST_F(LargeZlibBLOBTest, TruncationToABlockBoundaryLeavesTheStreamAlone) {
  const int64_t before = m.GetSize();
  // Here the cut goes directly from three blocks to one, with no partial block in between, so two
  // whole blocks stay behind unused.
  blob->SetSize(1048576);
  EXPECT_EQ(blob->GetBLOBDescriptor().NumBlocks, 1);
  EXPECT_EQ(blob->GetSize(), 1048576);
  EXPECT_EQ(m.GetSize(), before);
  TVDBCompressedBLOBStream again(m, blob->GetBLOBDescriptor(), false, false);
  EXPECT_TRUE(ReadAll(again) == Bytes(value.begin(), value.begin() + 1048576));
}

// ---- damaged and malformed chains --------------------------------------------------------------

struct ChainFixture {
  TVDBMemoryStream m;
  TVDBBLOBDescriptor d;
  // Loads the stored zlib chain with a descriptor that fits it: 7 prefix bytes, then blocks of
  // 1000, 1000 and 500 bytes. Tests then alter the bytes or the descriptor to make them disagree.
  ChainFixture() {
    Fill(m, LoadFile("testdata/blob_zlib_chain.bin"));
    d = NewDescriptor(Alg::acaZLIB, 6, 7, 1000);
    d.NumBlocks = 3;
    d.UncompressedSize = 2500;
  }
  Bytes Raw() { return Contents(m); }
  void Put(const Bytes& b) { Fill(m, b); }
};

// A stream that keeps what is written and the size of every write; it fails the write that would
// pass failAt bytes.
class RecordingStream : public TStream {
 public:
  explicit RecordingStream(int64_t failAt = INT64_MAX) : FFailAt(failAt) {}
  int64_t GetSize() override { return static_cast<int64_t>(Data.size()); }
  void SetSize(int64_t) override {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    // The check comes before anything is stored, so a refused write leaves Data as it was. The
    // exception is not an EVDBException, so CodeOf would not turn it into a code.
    if (static_cast<int64_t>(Data.size()) + count > FFailAt) throw std::runtime_error("disk full");
    const auto* b = static_cast<const uint8_t*>(buffer);
    Data.insert(Data.end(), b, b + count);
    Writes.push_back(count);
    return count;
  }
  // Output is append-only: Seek ignores its arguments and reports the end.
  int64_t Seek(int64_t, int) override { return GetSize(); }
  Bytes Data;
  std::vector<int32_t> Writes;

 private:
  int64_t FFailAt;
};

// The chain handed to a chain writer in pieces of the given sizes (cycled), as a table's pages come.
void WriteChain(const Bytes& chain, const TVDBBLOBDescriptor& d, TStream& out, std::vector<size_t> pieces = {4096}) {
  TVDBBLOBChainWriter w(d, out, true);
  // The size covers the prefix bytes too, because the pieces start at the beginning of the stored
  // stream and not at StartPosition. It must be known before the first piece.
  w.Start(d.NumBlocks, d.UncompressedSize, static_cast<int64_t>(chain.size()));
  for (size_t at = 0, k = 0; at < chain.size(); ++k) {
    // The last piece is cut to what is left. Each size in the list must be above 0, or the loop
    // would not advance.
    const size_t n = std::min(pieces[k % pieces.size()], chain.size() - at);
    w.Append(chain.data() + at, n);
    at += n;
  }
  w.Finish();
}

TEST(BLOBStreamDamageTest, FlippedBytesAreCaughtPerBlock) {
  // The zlib and bzip2 chains come from the independent writer; the PPM chain from our own.
  const Bytes value = LoadFile("testdata/blob_value.bin");
  // Seven bytes, so that this chain starts at position 7 like the two from files and one
  // descriptor layout serves all three.
  Bytes ppmChain = {'P', 'R', 'E', 'F', 'I', 'X', '!'};
  {
    TVDBMemoryStream w;
    Fill(w, ppmChain);
    TVDBCompressedBLOBStream b(w, NewDescriptor(Alg::acaPPM, 1, 7, 1000), true, false);
    ASSERT_EQ(b.Write(value.data(), 2500), 2500);
    ppmChain = Contents(w);
  }
  struct Case {
    Alg alg;
    Bytes raw;
  } cases[] = {{Alg::acaZLIB, LoadFile("testdata/blob_zlib_chain.bin")},
               {Alg::acaBZIP, LoadFile("testdata/blob_bzip_chain.bin")},
               {Alg::acaPPM, ppmChain}};
  for (const Case& c : cases) {
    SCOPED_TRACE(CompressionAlgorithmName(c.alg));
    TVDBBLOBDescriptor d = NewDescriptor(c.alg, 1, 7, 1000);
    d.NumBlocks = 3;
    d.UncompressedSize = 2500;
    TVDBMemoryStream m;
    const int64_t dataStart = 7 + 20;
    // Reads block 0's compressed size, the first field of the header at 7. The loop below then
    // flips one bit in each of its data bytes in turn.
    const int32_t c0 = static_cast<int32_t>(platform::GetLE32(c.raw.data() + 7));
    for (int64_t at = dataStart; at < dataStart + c0; ++at) {
      Bytes bad = c.raw;
      bad[static_cast<size_t>(at)] ^= 0x10;
      Fill(m, bad);
      TVDBCompressedBLOBStream b(m, d, false, false);
      Bytes out(2500);
      const int32_t code = CodeOf([&] { b.Read(out.data(), 2500); });
      // A bit that the decoder never looks at (padding after the last deflate code, the tail of the
      // PPM coder's flush) changes nothing: the value then reads correctly.
      const bool harmless = code == 0 && out == value;
      EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089 || harmless) << "byte " << at << " gave " << code;
      // A read of part of the block (decompressed aside, not into the caller's buffer) fails alike.
      b.Seek(0, soBeginning);
      // Compared with the code of the full read, 0 included, so a harmless flip must be harmless
      // here as well.
      EXPECT_EQ(CodeOf([&] { b.Read(out.data(), 10); }), code) << "byte " << at;
      // The undamaged blocks still read.
      b.Seek(1000, soBeginning);
      EXPECT_EQ(b.Read(out.data(), 1500), 1500);
    }
    // A flipped CRC field gives the CRC error.
    Bytes bad = c.raw;
    // The checksum is at offset 8 of the header. The data itself still decompresses to the right
    // size, so the CRC comparison alone can fail, and the code is exact.
    bad[7 + 8] ^= 1;
    Fill(m, bad);
    TVDBCompressedBLOBStream b(m, d, false, false);
    Bytes out(10);
    EXPECT_EQ(CodeOf([&] { b.Read(out.data(), 10); }), 10089);
  }
}

TEST(BLOBStreamDamageTest, MalformedChainsGiveErrors) {
  ChainFixture base;
  const Bytes raw = base.Raw();
  const int32_t c0 = static_cast<int32_t>(platform::GetLE32(raw.data() + 7));
  // Each row changes a copy of the good chain or its descriptor. Where possible only one rule is
  // broken: a value size of 2900 still needs three blocks of 1000, so the count agrees and only
  // the sum of the header sizes, 2500, does not.
  struct Case {
    const char* what;
    std::function<void(Bytes&, TVDBBLOBDescriptor&)> change;
    bool failsOnOpen;
    int32_t code;
    // The chain writer meets the chain in order, block by block; where it finds the fault first in
    // another place than the stream's pass over all headers, its code (0: the same).
    int32_t inOrderCode = 0;
  } cases[] = {
      {"block size 0", [](Bytes&, TVDBBLOBDescriptor& d) { d.BlockSize = 0; }, true, 10084},
      {"negative block size", [](Bytes&, TVDBBLOBDescriptor& d) { d.BlockSize = -1000; }, true, 10084},
      {"more blocks than the value needs", [](Bytes&, TVDBBLOBDescriptor& d) { d.NumBlocks = 4; }, true, 10084},
      {"a huge block count", [](Bytes&, TVDBBLOBDescriptor& d) { d.NumBlocks = INT64_MAX; }, true, 10084},
      {"a value larger than its blocks", [](Bytes&, TVDBBLOBDescriptor& d) { d.UncompressedSize = 2900; }, true, 10084},
      {"a value size at the 64-bit limit", [](Bytes&, TVDBBLOBDescriptor& d) { d.UncompressedSize = INT64_MAX; }, true, 10084},
      {"a block longer than its header says",
       [c0](Bytes& b, TVDBBLOBDescriptor&) {
         // Size and offset change together, so that offset = size + 20 still holds and this header
         // looks correct by itself.
         platform::PutLE32(b.data() + 7, static_cast<uint32_t>(c0 - 5));
         platform::PutLE64(b.data() + 7 + 12, static_cast<uint64_t>(c0 - 5 + 20));
       },
       true, 10084, 10087},  // the next header is then read from inside the data; in order, the cut block fails first
      {"a block shorter than its header says",
       [c0](Bytes& b, TVDBBLOBDescriptor&) {
         // Again both fields agree with each other; the fault is that the announced data would run
         // past the end of the stream.
         platform::PutLE32(b.data() + 7, static_cast<uint32_t>(c0 + 100000));
         platform::PutLE64(b.data() + 7 + 12, static_cast<uint64_t>(c0 + 100020));
       },
       true, 10083},
      {"an offset that disagrees with the size",
       [](Bytes& b, TVDBBLOBDescriptor&) { platform::PutLE64(b.data() + 7 + 12, 0); }, true, 10084},
      {"a header announcing more than the block size",
       [](Bytes& b, TVDBBLOBDescriptor&) { platform::PutLE32(b.data() + 7 + 4, 0x7FFFFFFF); }, true, 10084},
      {"a chain cut inside a header", [](Bytes& b, TVDBBLOBDescriptor&) { b.resize(b.size() - 1); }, true, 10083},
      {"the last header missing",
       [](Bytes& b, TVDBBLOBDescriptor& d) {
         (void)d;
         // Keeps the prefix, two complete blocks and 5 of the 20 bytes of the third header. An
         // incomplete header gives 10082, while missing block data gives 10083.
         b.resize(7 + 2 * 20 + platform::GetLE32(b.data() + 7) + platform::GetLE32(b.data() + 7 + 20 + platform::GetLE32(b.data() + 7)) + 5);
       },
       true, 10082},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChainFixture f;
    Bytes bytes = raw;
    c.change(bytes, f.d);
    f.Put(bytes);
    // Opening and reading run in one call, so the code comes from whichever fails first.
    const int32_t code = CodeOf([&] {
      TVDBCompressedBLOBStream b(f.m, f.d, false, false);
      Bytes out(2500);
      b.Read(out.data(), 2500);
    });
    EXPECT_EQ(code, c.code);
    // The chain writer refuses it too, whatever the pieces it comes in.
    for (size_t piece : {size_t{1}, size_t{333}, bytes.size()}) {
      RecordingStream out;
      EXPECT_EQ(CodeOf([&] { WriteChain(bytes, f.d, out, {piece}); }), c.inOrderCode ? c.inOrderCode : c.code)
          << "in pieces of " << piece;
    }
  }
  // A header that announces fewer bytes than its block inflates to: the capped inflate refuses it.
  ChainFixture f;
  Bytes bytes = raw;
  ASSERT_GT(bytes.size(), size_t{7 + 20});
  platform::PutLE32(bytes.data() + 7 + 4, 999);
  f.Put(bytes);
  // 999 + 1000 + 500, so the sum and the count of blocks agree with the headers. What remains
  // broken is the rule that every block but the last holds BlockSize bytes.
  f.d.UncompressedSize = 2499;
  f.d.NumBlocks = 3;
  // Block 0 is then not a whole block: refused on open.
  EXPECT_EQ(CodeOf([&] { TVDBCompressedBLOBStream b(f.m, f.d, false, false); }), 10084);
  RecordingStream out;
  EXPECT_EQ(CodeOf([&] { WriteChain(bytes, f.d, out); }), 10084);
}

// The chain writer gives the bytes that the stream reads, for chains of the independent writer and
// of every algorithm, whatever the pieces the chain comes in; a flipped byte in a block is caught.
TEST(BLOBChainWriterTest, WritesWhatTheStreamReads) {
  {
    SCOPED_TRACE("Python's zlib and bzip2 chains");
    const Bytes value = LoadFile("testdata/blob_value.bin");
    for (const char* name : {"zlib", "bzip"}) {
      TVDBBLOBDescriptor d = NewDescriptor(name[0] == 'z' ? Alg::acaZLIB : Alg::acaBZIP, 6, 7, 1000);
      d.NumBlocks = 3;
      d.UncompressedSize = 2500;
      const Bytes chain = LoadFile(std::string("testdata/blob_") + name + "_chain.bin");
      // Single bytes split every field. With 19, 21 and 1000 the first piece ends 12 bytes into
      // the header at 7, and the second ends 13 bytes into block 0's data. The last list delivers
      // the chain at once.
      for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {19, 21, 1000}, {chain.size()}}) {
        RecordingStream out;
        WriteChain(chain, d, out, pieces);
        EXPECT_EQ(out.Data, value) << name << " in pieces of " << pieces.front();
      }
      Bytes bad = chain;
      bad[7 + 20 + 3] ^= 0x10;  // inside block 0's data
      RecordingStream out;
      const int32_t code = CodeOf([&] { WriteChain(bad, d, out); });
      EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << name << " gave " << code;
      // A block must be decompressed and checked in full before any of its bytes go out, so a bad
      // first block writes nothing.
      EXPECT_TRUE(out.Data.empty()) << "a damaged first block wrote " << out.Data.size() << " bytes";
    }
  }
  const Bytes value = Text(70000, 5);
  for (Alg alg : {Alg::acaNone, Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    SCOPED_TRACE(CompressionAlgorithmName(alg));
    TVDBMemoryStream m;
    Fill(m, Bytes{1, 2, 3});
    TVDBCompressedBLOBStream w(m, NewDescriptor(alg, 3, 3, 16384), true, false);
    ASSERT_EQ(w.Write(value.data(), static_cast<int32_t>(value.size())), static_cast<int32_t>(value.size()));
    Bytes chain = Contents(m);
    chain.insert(chain.end(), {7, 7, 7});  // bytes after the value are not the value's
    for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1, 4095}, {chain.size()}}) {
      RecordingStream out;
      WriteChain(chain, w.GetBLOBDescriptor(), out, pieces);
      EXPECT_TRUE(out.Data == value) << "in pieces of " << pieces.back();
    }
  }
}

// A large value leaves in pieces of a bounded size, never whole; the first failed write ends the
// copy with the stream's error; a raw chain shorter than its value is refused before any write.
TEST(BLOBChainWriterTest, WritesInBoundedPiecesAndStopsAtTheFirstFailure) {
  const Bytes value = Random(2 * ChainWriterOutputBytes + 12345, 3);
  TVDBBLOBDescriptor raw = NewDescriptor(Alg::acaNone, 0, 0, 102400);
  raw.UncompressedSize = static_cast<int64_t>(value.size());
  RecordingStream out;
  WriteChain(value, raw, out, {4080});
  EXPECT_TRUE(out.Data == value);
  // 8400953 bytes leave as 4194304, 4194304 and 12345. The input pieces of 4080 do not divide the
  // output size: 1028 of them make 4194240, so the next one is split after 64 bytes.
  ASSERT_EQ(out.Writes.size(), 3u);
  for (int32_t n : out.Writes) EXPECT_LE(static_cast<size_t>(n), ChainWriterOutputBytes);

  // The limit lets the first full piece through and stops the second. Exactly one piece is then
  // stored, which shows that nothing more was written after the failure.
  RecordingStream full(static_cast<int64_t>(ChainWriterOutputBytes) + 1);
  EXPECT_THROW(WriteChain(value, raw, full, {4080}), std::runtime_error);
  EXPECT_EQ(full.Data.size(), ChainWriterOutputBytes);

  RecordingStream none;
  const Bytes cut(value.begin(), value.end() - 1);
  // Start receives the chain's size, so one missing byte is noticed before any output.
  EXPECT_EQ(CodeOf([&] { WriteChain(cut, raw, none); }), 10081);
  EXPECT_TRUE(none.Writes.empty());
}

TEST(BLOBStreamDamageTest, LastBlockInflatingBeyondItsHeaderIsRefused) {
  ChainFixture f;
  Bytes raw = f.Raw();
  const int32_t c0 = static_cast<int32_t>(platform::GetLE32(raw.data() + 7));
  const int32_t c1 = static_cast<int32_t>(platform::GetLE32(raw.data() + 7 + 20 + c0));
  const size_t h2 = 7 + 40 + static_cast<size_t>(c0) + static_cast<size_t>(c1);
  platform::PutLE32(raw.data() + h2 + 4, 100);  // holds 500
  f.Put(raw);
  // 1000 + 1000 + 100 matches the altered header, and the last block may be short, so opening
  // succeeds and the fault appears only when block 2 is decompressed.
  f.d.UncompressedSize = 2100;
  TVDBCompressedBLOBStream b(f.m, f.d, false, false);
  Bytes out(100);
  b.Seek(2000, soBeginning);
  String message;
  EXPECT_EQ(CodeOf([&] { b.Read(out.data(), 100); }, &message), 10088);
  // The message gives the true size of 500, although the output kept only 101 bytes: the stream is
  // inflated to its end to count it.
  EXPECT_EQ(message, u"Decompress buffer failed. UncompSize = 500, Header.UncompSize = 100 - Native error: 10088");
}

TEST(BLOBStreamDamageTest, RepairCutsAChainThatRunsPastTheEnd) {
  ChainFixture f;
  Bytes raw = f.Raw();
  raw.resize(raw.size() - 10);  // the last block's data is cut short
  f.Put(raw);
  EXPECT_EQ(CodeOf([&] { TVDBCompressedBLOBStream b(f.m, f.d, false, false); }), 10083);
  // Opens the same stream again with repair on. The third block is incomplete, so the value ends
  // after the two whole blocks, at 2000 bytes.
  TVDBCompressedBLOBStream b(f.m, f.d, false, true);
  EXPECT_EQ(b.GetBLOBDescriptor().NumBlocks, 2);
  EXPECT_EQ(b.GetSize(), 2000);
  const Bytes value = LoadFile("testdata/blob_value.bin");
  EXPECT_EQ(ReadAll(b), Bytes(value.begin(), value.begin() + 2000));
}

TEST(BLOBStreamDamageTest, PPMBlockOfAnotherVariantIsRefused) {
  TVDBMemoryStream m;
  const Bytes value = Text(3000);
  TVDBCompressedBLOBStream w(m, NewDescriptor(Alg::acaPPM, 2, 0, 4096), true, false);
  ASSERT_EQ(w.Write(value.data(), 3000), 3000);
  const Bytes raw = Contents(m);
  // The start position is 0, so the block data begins after the 20 header bytes. 0x22 0x60 reads
  // as order 3, 3 MiB of memory and variant 6.
  ASSERT_EQ(Bytes(raw.begin() + 20, raw.begin() + 24), (Bytes{0x22, 0x60, 0, 0}));  // info word of mode 2
  // Info words this coder cannot run: another variant, order 1, more model memory than any mode.
  const Bytes infoWords[] = {{0x22, 0x70, 0, 0}, {0x20, 0x60, 0, 0}, {0xF2, 0x6F, 0, 0}};
  for (const Bytes& info : infoWords) {
    Bytes bad = raw;
    std::copy(info.begin(), info.end(), bad.begin() + 20);
    Fill(m, bad);
    TVDBCompressedBLOBStream b(m, w.GetBLOBDescriptor(), false, false);
    Bytes out(10);
    // The code is that of a failed decompression: the decoder refuses the info word, so size and
    // checksum are not reached.
    EXPECT_EQ(CodeOf([&] { b.Read(out.data(), 10); }), 10087) << int(info[0]) << " " << int(info[1]);
  }
}

// ---- every algorithm through the stream, and acaNone ---------------------------------------------

TEST(BLOBStreamTest, EveryAlgorithmRoundTripsThroughTheStream) {
  const Bytes value = Text(70000, 5);
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    SCOPED_TRACE(int(alg));
    TVDBMemoryStream m;
    TVDBCompressedBLOBStream w(m, NewDescriptor(alg, 3, 0, 16384), true, false);
    // Eight writes, the last of only 7 bytes. None of them ends on a block boundary except by
    // chance of the total, so partial blocks are filled up again and again.
    for (size_t at = 0; at < value.size(); at += 9999)
      ASSERT_GT(w.Write(value.data() + at, static_cast<int32_t>(std::min<size_t>(9999, value.size() - at))), 0);
    // 70000 = 4 * 16384 + 4464, so four full blocks and a partial one.
    EXPECT_EQ(w.GetBLOBDescriptor().NumBlocks, 5);
    TVDBCompressedBLOBStream r(m, w.GetBLOBDescriptor(), false, false);
    EXPECT_TRUE(ReadAll(r) == value);
    EXPECT_GT(r.GetCompressionRate(), 50.0);
  }
  // A mode the algorithm does not have fails the write with 10085.
  TVDBMemoryStream m;
  // Creating the stream does not check the mode; the error comes with the first write, when a
  // block is compressed.
  TVDBCompressedBLOBStream w(m, NewDescriptor(Alg::acaBZIP, 0, 0, 1000), true, false);
  EXPECT_EQ(CodeOf([&] { w.Write(value.data(), 10); }), 10085);
}

TEST(BLOBStreamTest, UncompressedValuesLieRawAfterTheStart) {
  TVDBMemoryStream m;
  Fill(m, Bytes{9, 9});
  TVDBCompressedBLOBStream w(m, NewDescriptor(Alg::acaNone, 0, 2), true, false);
  const Bytes v = Text(50);
  ASSERT_EQ(w.Write(v.data(), 50), 50);
  EXPECT_EQ(w.GetBLOBDescriptor().UncompressedSize, 50);
  Bytes expected{9, 9};
  expected.insert(expected.end(), v.begin(), v.end());
  EXPECT_EQ(Contents(m), expected);
  TVDBBLOBDescriptor d = w.GetBLOBDescriptor();
  // 60 bytes from position 2 would end at 62, but the stream has 52.
  d.UncompressedSize = 60;
  EXPECT_EQ(CodeOf([&] { TVDBCompressedBLOBStream r(m, d, false, false); }), 10081);
  // A start and size whose sum passes the 64-bit range are simply too large.
  TVDBBLOBDescriptor far = d;
  far.StartPosition = INT64_MAX / 2;
  // Adding the two fields would overflow a signed 64-bit integer, so the size must be compared
  // without forming that sum.
  far.UncompressedSize = INT64_MAX - 10;
  EXPECT_EQ(CodeOf([&] { TVDBCompressedBLOBStream r(m, far, false, false); }), 10081);
  d.UncompressedSize = 40;
  TVDBCompressedBLOBStream r(m, d, false, false);
  EXPECT_EQ(ReadAll(r), Bytes(v.begin(), v.begin() + 40));  // the value ends at its size
}

}  // namespace
}  // namespace vdb
