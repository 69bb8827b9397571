/*
 * Tests the buffer and stream codecs by round trips, by hand-made damage and against an
 * independent Python program that reads and writes the same layouts. The helpers build a fixed
 * key, repeatable sample data and engine blocks, and run that program on files in a temporary
 * folder. The buffer tests check the result and also who owns the block afterwards: untouched,
 * replaced or consumed. The stream tests check chunk boundaries, progress reports, abort and the
 * error code of each kind of bad block. Two tests also watch memory use, to show that an announced
 * size alone does not cause a large allocation.
 */
#include "dbengine/table/definitions/VDBBufferCodecs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/compression/VDBCompressionTestUtil.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

using Alg = TVDBCompressionAlgorithm;
using platform::Bytes;

// ---- helpers -----------------------------------------------------------------------------------

TVDBCryptoInfo NoCrypto() { return TVDBCryptoInfo{}; }

// The key bytes are the same on each call, so two infos differ only in cipher and mode, and coded
// data can be decrypted by a separately built info.
TVDBCryptoInfo KeyCrypto(uint8_t algorithm = craRijndael_128, uint8_t mode = acmCTS) {
  TVDBCryptoInfo info;
  info.CryptoAlgorithm = algorithm;
  info.CryptoMode = mode;
  for (uint16_t i = 0; i < 16; ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(0x30 + 7 * i);
  info.KeyInfo.KeySize = 16;
  return info;
}

// Compressible text-like bytes.
Bytes Sample(size_t size, uint32_t seed) {
  // Each byte becomes one of the seven letters 'a' to 'g', which carries less than 3 bits, so the
  // compressors have something to gain. The same size and seed are meant to give the same data.
  Bytes out = vdb::testing::LcgBytes(size, seed);
  for (auto& b : out) b = static_cast<uint8_t>('a' + b % 7);
  return out;
}

// An engine block holding bytes, as the buffer routines take them.
struct Block {
  // Empty input leaves p null and size 0, the form in which the codecs take an empty buffer.
  explicit Block(const Bytes& bytes) : size(static_cast<int32_t>(bytes.size())) {
    if (size > 0) {
      p = EngineMemoryManager->GetMem(size);
      std::memcpy(p, bytes.data(), bytes.size());
    }
  }
  // Frees what p holds at the end, not what was allocated at the start. The decoder gets p and
  // size by reference and may have replaced the block or set p to null, so neither case frees
  // memory twice.
  ~Block() {
    if (p) EngineMemoryManager->FreeAndNilMem(p);
  }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  Bytes Contents() const {
    const auto* b = static_cast<const uint8_t*>(p);
    return p ? Bytes(b, b + size) : Bytes{};
  }
  void* p = nullptr;
  int32_t size = 0;
};

// Coded form of plain as a new block (the input block is freed here when it was copied).
Bytes Encode(const TVDBCryptoInfo& info, Alg alg, uint8_t mode, const Bytes& plain) {
  // The input block must live until the result is copied, because the output can be the input
  // itself. In that case only the Block destructor frees it; a separate output is freed here.
  Block in(plain);
  void* out = nullptr;
  int32_t outSize = 0;
  CompressAndEncryptBuffer(info, alg, mode, outSize, out, in.size, in.p);
  const auto* o = static_cast<const uint8_t*>(out);
  Bytes result(o, o + outSize);
  if (out != in.p) EngineMemoryManager->FreeAndNilMem(out);
  return result;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const std::string& path) {
  const std::string s = ReadWholeFile(path);
  return Bytes(s.begin(), s.end());
}

// Runs the independent reader/writer; its exit status and what it printed.
struct PeerResult {
  int status = -1;
  std::string output;
};
// The script path is relative, so the tests must run from the directory that holds testdata. If
// the pipe cannot be opened, status stays -1 and the caller's check against 0 fails. Otherwise it
// is the raw value of pclose, which is 0 only for a normal exit with code 0.
PeerResult Peer(const std::string& args) {
  PeerResult r;
  const std::string cmd = "python3 testdata/buffer_codec.py " + args;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return r;
  char line[256];
  while (std::fgets(line, sizeof line, pipe)) r.output += line;
  r.status = ::pclose(pipe);
  return r;
}

// Each algorithm other than ZLIB is called bzip, so callers must leave out PPM, for which the peer
// is not used.
const char* PeerName(Alg alg) { return alg == Alg::acaZLIB ? "zlib" : "bzip"; }

// Peak resident memory of the process so far, in KiB.
long PeakRssKiB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  // This is a high-water mark that does not fall when memory is freed. The difference of two
  // readings therefore shows a large allocation in between, even if it was released again.
  return u.ru_maxrss;
}

// ---- parameter checks --------------------------------------------------------------------------

TEST(BufferCodecParamsTest, InvalidParametersRaiseBeforeTouchingBuffers) {
  // Each row makes one parameter invalid and keeps those checked before it valid, as the first
  // failure decides the code. The values 4, 10, 13 and 9 are the first outside their ranges; 255
  // is the largest value the algorithm's byte can hold.
  struct Case {
    uint8_t algorithm, mode, cryptoAlgorithm, cryptoMode;
    int32_t compressCode, decompressCode;
    const char16_t* text;
  } cases[] = {
      {4, 0, 0, 0, 12246, 12250, u"Error - invalid compression algorithm = 4"},
      {255, 0, 0, 0, 12246, 12250, u"Error - invalid compression algorithm = 255"},
      {1, 10, 0, 0, 12247, 12251, u"Error - invalid compression mode = 10"},
      {1, 6, 13, 0, 12248, 12252, u"Error - invalid crypto algorithm = 13"},
      {0, 0, 1, 9, 12249, 12253, u"Error - invalid crypto mode = 9"},
  };
  const Bytes data = Sample(64, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compressCode);
    TVDBCryptoInfo info = KeyCrypto(c.cryptoAlgorithm, c.cryptoMode);
    Block in(data);
    void* out = &info;  // any marker: the routine must not write it
    int32_t outSize = -7;
    try {
      CompressAndEncryptBuffer(info, static_cast<Alg>(c.algorithm), c.mode, outSize, out, in.size, in.p);
      ADD_FAILURE() << "no exception";
    } catch (const EVDBException& e) {
      EXPECT_EQ(e.NativeError, c.compressCode);
      // Only the start of the message is compared, so text after it does not matter.
      EXPECT_EQ(e.Message().substr(0, std::char_traits<char16_t>::length(c.text)), c.text);
    }
    EXPECT_EQ(out, static_cast<void*>(&info));
    EXPECT_EQ(outSize, -7);
    void* before = in.p;
    // Decoding must refuse the same parameters with its own code, 4 above the compressing one, and
    // leave the block with the caller.
    EXPECT_EQ(NativeErrorOf([&] { DecryptAndDecompressBuffer(info, static_cast<Alg>(c.algorithm), c.mode, in.size, in.p); }),
              c.decompressCode);
    EXPECT_EQ(in.p, before);
    EXPECT_EQ(in.Contents(), data);
  }
}

// ---- buffers: encryption -----------------------------------------------------------------------

TEST(BufferCodecTest, EncryptedTenBytesBecomeFourteenAndEveryChangedByteFails) {
  TestFolder dir;
  // Ten bytes are not a whole number of 8-byte or 16-byte cipher blocks. A coded size of 14, which
  // is 4 for the CRC plus 10, thus shows that no cipher and mode in the list adds padding.
  const Bytes plain = Sample(10, 2);
  struct Case {
    uint8_t algorithm, mode;
  } ciphers[] = {{craRijndael_128, acmCTS}, {craBlowfish, acmCBC}, {craDES_Triple_24, acmCFB8}, {craTwofish_256, acmOFB}};
  for (const Case& c : ciphers) {
    SCOPED_TRACE(int{c.algorithm});
    const TVDBCryptoInfo info = KeyCrypto(c.algorithm, c.mode);
    const Bytes coded = Encode(info, Alg::acaNone, 0, plain);
    ASSERT_EQ(coded.size(), 14u);
    EXPECT_NE(Bytes(coded.begin() + 4, coded.end()), plain);
    // The prefix is the CRC of the plain input, as the peer computes it.
    Bytes prefixed(coded.begin(), coded.begin() + 4);
    prefixed.insert(prefixed.end(), plain.begin(), plain.end());
    WriteFile(dir.Path("crc.bin"), prefixed);
    EXPECT_EQ(Peer("crc " + dir.Path("crc.bin")).status, 0);

    Block back(coded);
    ASSERT_TRUE(DecryptAndDecompressBuffer(info, Alg::acaNone, 0, back.size, back.p));
    EXPECT_EQ(back.Contents(), plain);

    // Flips one bit in each byte in turn. Bytes 0 to 3 damage the stored CRC and bytes 4 to 13 the
    // encrypted data; both must end in a CRC mismatch.
    for (size_t i = 0; i < coded.size(); ++i) {
      Bytes changed = coded;
      changed[i] ^= 0x01;
      Block b(changed);
      void* before = b.p;
      EXPECT_FALSE(DecryptAndDecompressBuffer(info, Alg::acaNone, 0, b.size, b.p)) << "byte " << i;
      // A failed check leaves the input as it was.
      EXPECT_EQ(b.p, before);
      EXPECT_EQ(b.Contents(), changed);
    }
  }
}

TEST(BufferCodecTest, EncryptedOnlyTooShortFails) {
  const TVDBCryptoInfo info = KeyCrypto();
  // Four bytes are a CRC with no data behind it, the longest input that is still too short.
  for (size_t n : {1u, 3u, 4u}) {
    Block b(Bytes(n, 0));
    EXPECT_FALSE(DecryptAndDecompressBuffer(info, Alg::acaNone, 0, b.size, b.p)) << n;
    EXPECT_EQ(b.size, static_cast<int32_t>(n));
  }
}

// ---- buffers: compression and encryption -------------------------------------------------------

TEST(BufferCodecTest, CompressedAndEncryptedRoundTripsAndHoldsThePlainLayout) {
  TestFolder dir;
  const TVDBCryptoInfo info = KeyCrypto();
  const Bytes plain = Sample(5000, 3);
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    SCOPED_TRACE(static_cast<int>(alg));
    const Bytes coded = Encode(info, alg, 6, plain);
    ASSERT_GE(coded.size(), 9u);
    Block back(coded);
    ASSERT_TRUE(DecryptAndDecompressBuffer(info, alg, 6, back.size, back.p));
    EXPECT_EQ(back.Contents(), plain);
    // The remaining checks need the peer, which handles only the other two algorithms.
    if (alg == Alg::acaPPM) continue;
    // The decrypted part is the compression-only layout; the prefix is its CRC.
    Bytes part(coded.begin() + 4, coded.end());
    // The size field and the compressed bytes were encrypted in one call, so one call over the
    // whole part decrypts them.
    DecryptBuffer(info, part.data(), static_cast<int32_t>(part.size()));
    Bytes prefixed(coded.begin(), coded.begin() + 4);
    prefixed.insert(prefixed.end(), part.begin(), part.end());
    WriteFile(dir.Path("crc.bin"), prefixed);
    WriteFile(dir.Path("part.bin"), part);
    WriteFile(dir.Path("plain.bin"), plain);
    EXPECT_EQ(Peer("crc " + dir.Path("crc.bin")).status, 0);
    EXPECT_EQ(Peer(std::string("check-buffer ") + PeerName(alg) + " " + dir.Path("part.bin") + " " +
                   dir.Path("plain.bin")).status,
              0);
  }
}

TEST(BufferCodecTest, CompressedAndEncryptedFailures) {
  const TVDBCryptoInfo info = KeyCrypto();
  // Too short: false, the input untouched.
  Block shortOne(Sample(8, 4));
  void* before = shortOne.p;
  EXPECT_FALSE(DecryptAndDecompressBuffer(info, Alg::acaZLIB, 6, shortOne.size, shortOne.p));
  EXPECT_EQ(shortOne.p, before);
  EXPECT_EQ(shortOne.size, 8);

  // A changed byte or a wrong key: false and nothing left (the input is consumed).
  const Bytes coded = Encode(info, Alg::acaZLIB, 6, Sample(300, 5));
  Bytes changed = coded;
  // The middle byte lies behind the 4-byte CRC, so the change hits encrypted data and the CRC
  // check must catch it.
  changed[coded.size() / 2] ^= 0x40;
  Block b(changed);
  EXPECT_FALSE(DecryptAndDecompressBuffer(info, Alg::acaZLIB, 6, b.size, b.p));
  EXPECT_EQ(b.p, nullptr);
  EXPECT_EQ(b.size, 0);
  Block wrongKey(coded);
  // The key bytes are the same, but another cipher decrypts them to different data, which fails
  // the CRC.
  EXPECT_FALSE(DecryptAndDecompressBuffer(KeyCrypto(craBlowfish), Alg::acaZLIB, 6, wrongKey.size, wrongKey.p));
  EXPECT_EQ(wrongKey.p, nullptr);

  // A correct CRC over a recorded size that the data does not give.
  Bytes part(coded.begin() + 4, coded.end());
  DecryptBuffer(info, part.data(), static_cast<int32_t>(part.size()));
  // One below and one above the true 300 bytes. The CRC is computed again over the changed part,
  // so the data passes that check and only the comparison of sizes can refuse it.
  for (uint32_t size : {299u, 301u}) {
    Bytes other = part;
    platform::PutLE32(other.data(), size);
    Bytes forged(4);
    // Taken before the next line encrypts the part in place, the same order as in the codec.
    platform::PutLE32(forged.data(), CalcCRC32(0, other.data(), static_cast<int32_t>(other.size())));
    EncryptBuffer(info, other.data(), static_cast<int32_t>(other.size()));
    forged.insert(forged.end(), other.begin(), other.end());
    Block f(forged);
    EXPECT_FALSE(DecryptAndDecompressBuffer(info, Alg::acaZLIB, 6, f.size, f.p)) << size;
    EXPECT_EQ(f.p, nullptr);
  }
}

// ---- buffers: compression only -----------------------------------------------------------------

TEST(BufferCodecTest, CompressionOnlyIsSizeThenAStreamThePeerReadsAndWrites) {
  TestFolder dir;
  const Bytes plain = Sample(20000, 6);
  WriteFile(dir.Path("plain.bin"), plain);
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP}) {
    SCOPED_TRACE(PeerName(alg));
    const Bytes coded = Encode(NoCrypto(), alg, 9, plain);
    WriteFile(dir.Path("ours.bin"), coded);
    EXPECT_EQ(Peer(std::string("check-buffer ") + PeerName(alg) + " " + dir.Path("ours.bin") + " " +
                   dir.Path("plain.bin")).status,
              0);

    // The other direction: the peer writes the buffer and the codec must read it, so an error
    // shared by our own encoder and decoder would not stay hidden.
    ASSERT_EQ(Peer(std::string("make-buffer ") + PeerName(alg) + " " + dir.Path("plain.bin") + " " +
                   dir.Path("theirs.bin")).status,
              0);
    Block theirs(ReadFile(dir.Path("theirs.bin")));
    ASSERT_TRUE(DecryptAndDecompressBuffer(NoCrypto(), alg, 9, theirs.size, theirs.p));
    EXPECT_EQ(theirs.Contents(), plain);
  }
  // PPM has no peer here: a round trip.
  Block ppm(Encode(NoCrypto(), Alg::acaPPM, 4, plain));
  ASSERT_TRUE(DecryptAndDecompressBuffer(NoCrypto(), Alg::acaPPM, 4, ppm.size, ppm.p));
  EXPECT_EQ(ppm.Contents(), plain);
}

TEST(BufferCodecTest, CompressionOnlyRefusesShortFailedAndWrongSizedData) {
  const Bytes plain = Sample(1000, 7);
  const Bytes coded = Encode(NoCrypto(), Alg::acaZLIB, 6, plain);
  // Replaces only the recorded size in the first four bytes and leaves the compressed data valid.
  auto withSize = [&](uint32_t size) {
    Bytes b = coded;
    platform::PutLE32(b.data(), size);
    return b;
  };
  Bytes cut(coded.begin(), coded.begin() + static_cast<ptrdiff_t>(coded.size() / 2));
  // The first two rows have fewer than 5 bytes and are refused before anything is consumed. The
  // garbage row starts with E8 03 00 00, which is a believable size of 1000, so the failure must
  // come from the decompressor. The last three rows pair a good stream of 1000 bytes with a wrong
  // size; 0 is refused before the decompressor runs.
  struct Case {
    const char* name;
    Bytes data;
    bool inputKept;  // too short: nothing is consumed
  } cases[] = {
      {"one byte", Bytes{1}, true},
      {"size alone", Bytes(coded.begin(), coded.begin() + 4), true},
      {"garbage", Bytes{0xE8, 0x03, 0, 0, 1, 2, 3, 4, 5, 6}, false},
      {"truncated stream", cut, false},
      {"short of the recorded size", withSize(1001), false},
      {"more than the recorded size", withSize(999), false},
      {"zero size", withSize(0), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Block b(c.data);
    void* before = b.p;
    EXPECT_FALSE(DecryptAndDecompressBuffer(NoCrypto(), Alg::acaZLIB, 6, b.size, b.p));
    // Short input must still be the same block with the same bytes. In the other cases the decoder
    // has freed it, and the null pointer keeps the Block destructor from freeing it again.
    if (c.inputKept) {
      EXPECT_EQ(b.p, before);
      EXPECT_EQ(b.Contents(), c.data);
    } else {
      EXPECT_EQ(b.p, nullptr);
      EXPECT_EQ(b.size, 0);
    }
  }
}

TEST(BufferCodecTest, AnnouncedSizeAloneAllocatesNothing) {
  const TVDBCryptoInfo info = KeyCrypto();
  const long rssBefore = PeakRssKiB();
  const int64_t engineBefore = EngineMemoryManager->TotalMemAllocated();
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    SCOPED_TRACE(static_cast<int>(alg));
    // 20 bytes: a size of 2147483647, then the head of a real stream of that algorithm.
    Bytes head = Encode(NoCrypto(), alg, 6, Sample(4000, 8));
    // The 20 bytes are 4 of recorded size and 16 of the real compressed data, so the decompressor
    // starts on valid input and runs out of it.
    Bytes twenty(head.begin(), head.begin() + 20);
    platform::PutLE32(twenty.data(), 2147483647u);
    Block b(twenty);
    EXPECT_FALSE(DecryptAndDecompressBuffer(NoCrypto(), alg, 6, b.size, b.p));

    // The same behind a valid CRC and encryption.
    Bytes part = twenty;
    Bytes sealed(4);
    // The CRC is valid for the altered bytes, so this input of 4 + 20 = 24 bytes gets past the CRC
    // check and reaches the decompressor with the huge size.
    platform::PutLE32(sealed.data(), CalcCRC32(0, part.data(), 20));
    EncryptBuffer(info, part.data(), 20);
    sealed.insert(sealed.end(), part.begin(), part.end());
    Block e(sealed);
    EXPECT_FALSE(DecryptAndDecompressBuffer(info, alg, 6, e.size, e.p));
  }
  // Nearly 2 GiB were announced each time, while the peak may rise by less than 64 MiB.
  EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024);
  // The blocks of each round are gone at the end of the loop body, so an equal total shows that
  // the failed decodes kept no engine memory.
  EXPECT_EQ(EngineMemoryManager->TotalMemAllocated(), engineBefore);
}

// ---- buffers: the plain cases --------------------------------------------------------------------

TEST(BufferCodecTest, NothingToDoKeepsTheInputAndEmptyDecodesToEmpty) {
  Block in(Sample(10, 9));
  void* out = nullptr;
  int32_t outSize = 0;
  CompressAndEncryptBuffer(NoCrypto(), Alg::acaNone, 0, outSize, out, in.size, in.p);
  EXPECT_EQ(out, in.p);
  EXPECT_EQ(outSize, 10);
  // An empty input is passed through even with compression and encryption.
  CompressAndEncryptBuffer(KeyCrypto(), Alg::acaZLIB, 6, outSize, out, 0, in.p);
  EXPECT_EQ(out, in.p);
  EXPECT_EQ(outSize, 0);
  void* before = in.p;
  // With neither compression nor encryption, decoding returns before it allocates, so the very
  // same block must come back.
  EXPECT_TRUE(DecryptAndDecompressBuffer(NoCrypto(), Alg::acaNone, 0, in.size, in.p));
  EXPECT_EQ(in.p, before);

  // All four combinations of compression and encryption must accept a null buffer of size 0 and
  // report success.
  for (Alg alg : {Alg::acaNone, Alg::acaZLIB}) {
    for (const TVDBCryptoInfo& info : {NoCrypto(), KeyCrypto()}) {
      void* buffer = nullptr;
      int32_t size = 0;
      EXPECT_TRUE(DecryptAndDecompressBuffer(info, alg, 6, size, buffer));
      EXPECT_EQ(buffer, nullptr);
      EXPECT_EQ(size, 0);
    }
  }
}

TEST(BufferCodecTest, ACompressorThatProducesNothingRaises) {
  // bzip2 has no block size 0.
  Block in(Sample(100, 10));
  void* out = nullptr;
  int32_t outSize = 0;
  // Mode 0 is within the allowed range of 0 to 9, so the parameter check passes. The error is
  // therefore 10085 from the compression step and not 12247.
  EXPECT_EQ(NativeErrorOf([&] { CompressAndEncryptBuffer(NoCrypto(), Alg::acaBZIP, 0, outSize, out, in.size, in.p); }),
            10085);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outSize, 0);
}

// ---- streams -----------------------------------------------------------------------------------

struct ProgressLog {
  std::vector<double> percents;
  std::vector<void*> senders;
  int abortAfterBlocks = -1;  // -1: never
  // The event holds a pointer to this log, so the log must outlive each call made through it. The
  // codecs also store the event in one of the two streams.
  TVDBProgressEvent Event() {
    return [this](void* sender, double percent, bool& abort) {
      // The count includes the present report. With abortAfterBlocks at 1, the report at 0 percent
      // gives 1 - 1 = 0 and goes on; the one after the first block gives 2 - 1 = 1 and sets abort.
      percents.push_back(percent);
      senders.push_back(sender);
      // The first report is 0 percent; each block adds one.
      if (abortAfterBlocks >= 0 && static_cast<int>(percents.size()) - 1 >= abortAfterBlocks) abort = true;
    };
  }
};

std::unique_ptr<TVDBMemoryStream> StreamWith(const Bytes& bytes) {
  auto s = std::make_unique<TVDBMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // The codecs start at the current position, and after writing that is the end, so without this
  // they would find nothing to read.
  s->SetPosition(0);
  return s;
}

// Copies the content from the start of the buffer whatever the position is, so no rewind is needed
// before the comparison.
Bytes StreamBytes(TVDBMemoryStream& s) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return Bytes(b, b + s.GetSize());
}

TEST(StreamCodecTest, ChunksOfTheBlockSizeAsThePeerReadsThem) {
  TestFolder dir;
  const Bytes plain = Sample(250000, 11);
  auto source = StreamWith(plain);
  TVDBMemoryStream dest;
  ProgressLog log;
  CompressAndEncryptStream(NoCrypto(), Alg::acaZLIB, 6, log.Event(), dest, *source, 102400);
  WriteFile(dir.Path("stream.bin"), StreamBytes(dest));
  WriteFile(dir.Path("plain.bin"), plain);
  const PeerResult r = Peer("check-stream zlib " + dir.Path("stream.bin") + " " + dir.Path("plain.bin"));
  EXPECT_EQ(r.status, 0);
  // The peer prints the recorded size of each chunk: 102400 + 102400 + 45200 = 250000.
  EXPECT_EQ(r.output, "102400\n102400\n45200\n");
  // One report at the start, one for each of the three blocks and one at the end: 0, 40.96, 81.92,
  // 100 and 100.
  ASSERT_EQ(log.percents.size(), 5u);
  EXPECT_EQ(log.percents.front(), 0.0);
  EXPECT_DOUBLE_EQ(log.percents[1], 102400.0 / 250000.0 * 100.0);
  EXPECT_EQ(log.percents[3], 100.0);
  EXPECT_EQ(log.percents.back(), 100.0);
  // Both sides are compared as void pointers, while the codec passes the address of a TStream.
  // This holds as long as that base sits at the start of the memory stream object.
  for (void* sender : log.senders) EXPECT_EQ(sender, source.get());
}

TEST(StreamCodecTest, AbortAfterTheFirstBlockLeavesOneBlockAndNoFinalReport) {
  TestFolder dir;
  const Bytes plain = Sample(250000, 12);
  for (bool encrypt : {false, true}) {
    SCOPED_TRACE(encrypt);
    const TVDBCryptoInfo info = encrypt ? KeyCrypto() : NoCrypto();
    auto source = StreamWith(plain);
    TVDBMemoryStream dest;
    ProgressLog log;
    // The run stops after the first block, so only the reports of 0 and 40.96 percent are made and
    // the closing 100 is left out.
    log.abortAfterBlocks = 1;
    CompressAndEncryptStream(info, Alg::acaZLIB, 6, log.Event(), dest, *source, 102400);
    EXPECT_EQ(log.percents.size(), 2u);
    for (double p : log.percents) EXPECT_NE(p, 100.0);
    if (!encrypt) {
      WriteFile(dir.Path("stream.bin"), StreamBytes(dest));
      // An aborted run must still leave a whole block, which the peer accepts as a complete stream
      // of the first 102400 bytes.
      WriteFile(dir.Path("plain.bin"), Bytes(plain.begin(), plain.begin() + 102400));
      const PeerResult r = Peer("check-stream zlib " + dir.Path("stream.bin") + " " + dir.Path("plain.bin"));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, "102400\n");
    }
    // Reading back stops the same way.
    dest.SetPosition(0);
    TVDBMemoryStream back;
    ProgressLog readLog;
    DecryptAndDecompressStream(info, Alg::acaZLIB, 6, readLog.Event(), back, dest, 102400);
    EXPECT_EQ(StreamBytes(back), Bytes(plain.begin(), plain.begin() + 102400));
    // The shortened stream is complete in itself and this log does not abort, so reading runs to
    // its end and reports 100.
    EXPECT_EQ(readLog.percents.back(), 100.0);
  }
}

TEST(StreamCodecTest, RoundTripsWithAndWithoutEncryption) {
  // Blocks of 16384 bytes divide this into four full chunks and a last one of 70001 - 65536 = 4465
  // bytes, so an odd remainder is covered as well.
  const Bytes plain = Sample(70001, 13);
  for (Alg alg : {Alg::acaNone, Alg::acaZLIB, Alg::acaBZIP, Alg::acaPPM}) {
    for (bool encrypt : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "alg " << static_cast<int>(alg) << " encrypt " << encrypt);
      const TVDBCryptoInfo info = encrypt ? KeyCrypto(craBlowfish, acmCBC) : NoCrypto();
      auto source = StreamWith(plain);
      TVDBMemoryStream coded;
      CompressAndEncryptStream(info, alg, 5, nullptr, coded, *source, 16384);
      if (alg == Alg::acaNone) {
        // Without compression the coded stream has no headers and no padding, so its size equals
        // the input's. Its bytes equal the input only when encryption is off as well.
        EXPECT_EQ(coded.GetSize(), static_cast<int64_t>(plain.size()));
        EXPECT_EQ(StreamBytes(coded) == plain, !encrypt);
      }
      coded.SetPosition(0);
      TVDBMemoryStream back;
      ProgressLog log;
      DecryptAndDecompressStream(info, alg, 5, log.Event(), back, coded, 16384);
      EXPECT_EQ(StreamBytes(back), plain);
      // With neither compression nor encryption the codec makes no report itself; the final 100
      // then comes from dest, which was given the event and does the copy.
      EXPECT_EQ(log.percents.back(), 100.0);
    }
  }
}

TEST(StreamCodecTest, EncryptionCodesEachBlockOnItsOwn) {
  TestFolder dir;
  const Bytes plain = Sample(40000, 17);
  const TVDBCryptoInfo info = KeyCrypto(craRijndael_256, acmCBC);
  // With compression: plain block headers, each block's bytes encrypted alone; decrypted, the
  // peer reads the stream.
  auto source = StreamWith(plain);
  TVDBMemoryStream coded;
  CompressAndEncryptStream(info, Alg::acaZLIB, 6, nullptr, coded, *source, 15000);
  Bytes blocks = StreamBytes(coded);
  // Walks from header to header: 8 bytes of header, then as many bytes as it announces. This works
  // only because the headers are not encrypted. The assertion stops a wrong size from running past
  // the end.
  for (size_t pos = 0; pos + 8 <= blocks.size();) {
    const uint32_t packed = platform::GetLE32(blocks.data() + pos);
    ASSERT_LE(pos + 8 + packed, blocks.size());
    DecryptBuffer(info, blocks.data() + pos + 8, static_cast<int32_t>(packed));
    pos += 8 + packed;
  }
  WriteFile(dir.Path("stream.bin"), blocks);
  WriteFile(dir.Path("plain.bin"), plain);
  const PeerResult r = Peer("check-stream zlib " + dir.Path("stream.bin") + " " + dir.Path("plain.bin"));
  EXPECT_EQ(r.status, 0);
  // 40000 bytes in blocks of 15000 leave 10000 for the last one.
  EXPECT_EQ(r.output, "15000\n15000\n10000\n");

  // Without compression: each chunk keeps its length and decrypts alone.
  source = StreamWith(plain);
  TVDBMemoryStream chunks;
  CompressAndEncryptStream(info, Alg::acaNone, 0, nullptr, chunks, *source, 15000);
  Bytes raw = StreamBytes(chunks);
  ASSERT_EQ(raw.size(), plain.size());
  // Decrypts at the writer's chunk boundaries: 15000, 15000 and 10000 bytes. Equality with the
  // input shows that no chunk depends on the one before it.
  for (size_t pos = 0; pos < raw.size(); pos += 15000)
    DecryptBuffer(info, raw.data() + pos, static_cast<int32_t>(std::min<size_t>(15000, raw.size() - pos)));
  EXPECT_EQ(raw, plain);
}

TEST(StreamCodecTest, DecodesStreamsThePeerMade) {
  TestFolder dir;
  const Bytes plain = Sample(50000, 14);
  WriteFile(dir.Path("plain.bin"), plain);
  for (Alg alg : {Alg::acaZLIB, Alg::acaBZIP}) {
    SCOPED_TRACE(PeerName(alg));
    ASSERT_EQ(Peer(std::string("make-stream ") + PeerName(alg) + " " + dir.Path("plain.bin") + " 12000 " +
                   dir.Path("theirs.bin")).status,
              0);
    auto source = StreamWith(ReadFile(dir.Path("theirs.bin")));
    TVDBMemoryStream back;
    // The block size is only passed on to the destination here; the chunk lengths, four of 12000
    // and one of 2000, come from the block headers.
    DecryptAndDecompressStream(NoCrypto(), alg, 6, nullptr, back, *source, 12000);
    EXPECT_EQ(StreamBytes(back), plain);
  }
}

TEST(StreamCodecTest, BadBlocksRaiseInsteadOfBeingSkipped) {
  const Bytes plain = Sample(3000, 15);
  auto source = StreamWith(plain);
  TVDBMemoryStream good;
  CompressAndEncryptStream(NoCrypto(), Alg::acaZLIB, 6, nullptr, good, *source, 1000);
  const Bytes coded = StreamBytes(good);
  const uint32_t firstPacked = platform::GetLE32(coded.data());
  // Overwrites one u32 of the first block's header: offset 0 is its compressed size and offset 4
  // its chunk size.
  auto edited = [&](size_t offset, uint32_t value) {
    Bytes b = coded;
    platform::PutLE32(b.data() + offset, value);
    return b;
  };
  Bytes twenty(20, 0x5A);
  // Both sizes are announced as 2147483647, while only 12 bytes follow the 8-byte header. The code
  // must come from the comparison with the bytes left.
  platform::PutLE32(twenty.data(), 2147483647u);
  platform::PutLE32(twenty.data() + 4, 2147483647u);
  // The codes follow the order of the reader's checks: 11366 for a header of only 5 bytes, 11367
  // for a compressed size that is 0 or exceeds what is left, and 11368 for a block that does not
  // decompress to its recorded size. In the row with the cut last block, the first two blocks are
  // whole and the error comes at the third.
  struct Case {
    const char* name;
    Bytes data;
    int32_t code;
  } cases[] = {
      {"cut header", Bytes(coded.begin(), coded.end() - static_cast<ptrdiff_t>(coded.size()) + 5), 11366},
      {"block longer than the rest", edited(0, static_cast<uint32_t>(coded.size())), 11367},
      {"block of no bytes", edited(0, 0), 11367},
      {"huge announced block", twenty, 11367},
      {"cut last block", Bytes(coded.begin(), coded.end() - 1), 11367},
      {"recorded size too large", edited(4, 1001), 11368},
      {"recorded size too small", edited(4, 999), 11368},
      {"recorded size zero", edited(4, 0), 11368},
      {"garbage block", [&] {
         Bytes b = coded;
         // Changes each compressed byte of the first block but not its header, so the sizes pass
         // and the decompressor has to fail.
         for (uint32_t i = 8; i < 8 + firstPacked; ++i) b[i] ^= 0xA5;
         return b;
       }(),
       11368},
  };
  const long rssBefore = PeakRssKiB();
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = StreamWith(c.data);
    TVDBMemoryStream back;
    EXPECT_EQ(NativeErrorOf([&] { DecryptAndDecompressStream(NoCrypto(), Alg::acaZLIB, 6, nullptr, back, *s, 1000); }),
              c.code);
  }
  EXPECT_LT(PeakRssKiB() - rssBefore, 64 * 1024);
}

TEST(StreamCodecTest, BlockSizeBelowOneRaises) {
  auto source = StreamWith(Sample(100, 16));
  TVDBMemoryStream dest;
  EXPECT_EQ(NativeErrorOf([&] { CompressAndEncryptStream(NoCrypto(), Alg::acaZLIB, 6, nullptr, dest, *source, 0); }),
            11360);
  // The reader checks the block size only when there is no compression, so this call uses
  // encryption alone.
  EXPECT_EQ(NativeErrorOf([&] { DecryptAndDecompressStream(KeyCrypto(), Alg::acaNone, 0, nullptr, dest, *source, -1); }),
            11364);
}

}  // namespace
}  // namespace vdb
