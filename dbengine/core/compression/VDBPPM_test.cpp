/*
 * Checks the PPM block coder against fixed coded bytes, so a change that still round-trips but
 * alters the coded stream fails here. Mode numbers turn into an order and a memory size through
 * PPMModeParams, and the helpers pass those to the coder and trim their buffers to the length
 * returned. Short inputs are compared byte for byte. Megabyte inputs come from a fixed generator
 * and are compared by length, CRC and sometimes their first bytes. One test bypasses the modes to
 * try memory sizes on both sides of PPMMaxMemoryMB.
 */
#include "dbengine/core/compression/VDBPPM.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbengine/core/compression/VDBCompressionTestUtil.h"

namespace vdb {
namespace {

using Bytes = std::vector<uint8_t>;

// Expects two-digit pairs, with spaces only between pairs: "11 60" gives the bytes 0x11 and 0x60.
// An empty string gives no bytes, and std::stoi throws on text that is not hex.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes FromText(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes InfoBytes(uint8_t mode) {
  TVDBPPMModeParams p{};
  // EXPECT is used because the fatal ASSERT macros need a function that returns void. The zeroed p
  // keeps the values below defined if the mode is refused.
  EXPECT_TRUE(PPMModeParams(mode, p));
  uint32_t w = PPMInfoWord(p.MaxOrder, p.MemoryMB);
  // Least significant byte first, whatever the host's byte order: mode 1 has the word 0x6011,
  // which becomes 11 60 00 00.
  return {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(w >> 16),
          static_cast<uint8_t>(w >> 24)};
}

Bytes Compress(const Bytes& in, uint8_t mode) {
  TVDBPPMModeParams p{};
  EXPECT_TRUE(PPMModeParams(mode, p));
  // The coder needs the full bound up front, since a block may outgrow its input: 5 bytes of input
  // get 5 + 0 + 50 = 55, and empty input still gets 50.
  Bytes out(PPMCompressBound(static_cast<uint32_t>(in.size())));
  uint32_t n = PPMCompress(in.data(), static_cast<uint32_t>(in.size()), out.data(), p.MaxOrder, p.MemoryMB);
  // A refused call returns 0, so failure reaches the caller as an empty vector.
  out.resize(n);
  return out;
}

// Decodes into a buffer of exactly `expected` bytes and returns what was decoded; `result`, when
// given, receives PPMDecompress's return value.
Bytes Decompress(const Bytes& block, size_t expected, uint32_t* result = nullptr) {
  // With no spare room, a block that decodes to more than the expected size makes PPMDecompress
  // return 0 and the result comes back empty.
  Bytes out(expected);
  uint32_t n = PPMDecompress(block.data(), static_cast<uint32_t>(block.size()), out.data(),
                             static_cast<uint32_t>(expected));
  if (result) *result = n;
  out.resize(n);
  return out;
}

uint32_t ZlibCrc(const Bytes& b) { return static_cast<uint32_t>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); }

// The generators of the published test vectors: s = s * 1103515245 + 12345 (mod 2^32).
Bytes Lcg(size_t size, uint32_t seed) { return testing::LcgBytes(size, seed); }

Bytes Words1M() {
  static const char* kWords[16] = {"the", "of",   "and", "to", "in", "is", "that", "for",
                                   "it",  "as",   "was", "with", "be", "by", "on", "not"};
  std::string text;
  uint32_t s = 1;
  while (text.size() < 1048576) {
    // Unsigned arithmetic supplies the mod 2^32 wrap. From s = 1 the first step gives 1103527590;
    // shifted right by 16 that is 16838, whose low four bits are 6, so the text starts with
    // "that".
    s = s * 1103515245u + 12345u;
    text += kWords[(s >> 16) & 15];
    text += ' ';
  }
  // The loop stops after a whole word and space, which may pass 1 MiB, so the tail is cut to keep
  // the input length exact.
  text.resize(1048576);
  return FromText(text);
}

TEST(PPMTest, InfoWordsOfTheModes) {
  // Indexed by mode - 1. For example 0x60F4 for mode 4 holds 4 (order 5), 0x0F (16 MiB) and 6;
  // mode 9 reaches order 16 and 100 MiB, the value of PPMMaxMemoryMB.
  const uint32_t expected[9] = {0x6011, 0x6022, 0x6063, 0x60F4, 0x61D6, 0x61D7, 0x62C9, 0x663C, 0x663F};
  for (uint8_t mode = 1; mode <= 9; ++mode) {
    TVDBPPMModeParams p{};
    ASSERT_TRUE(PPMModeParams(mode, p));
    EXPECT_EQ(PPMInfoWord(p.MaxOrder, p.MemoryMB), expected[mode - 1]) << "mode " << int(mode);
  }
  TVDBPPMModeParams p{};
  EXPECT_FALSE(PPMModeParams(0, p));
  EXPECT_FALSE(PPMModeParams(10, p));
}

TEST(PPMTest, TraceOfAbcab) {
  Bytes block = Compress(FromText("abcab"), 1);
  EXPECT_EQ(block, Hex("11 60 00 00 79 97 F6 BC 52 41 46 7C 00"));
  EXPECT_EQ(Decompress(block, 5), FromText("abcab"));
}

TEST(PPMTest, SmallVectorsBothWays) {
  const std::string abra = "abracadabra abracadabra abracadabra";
  struct Case {
    std::string input;
    int fromMode, toMode;
    std::string codedAfterInfo;
  } cases[] = {
      {"", 1, 1, "FF 28 2C 1B 00"},
      {"", 2, 9, "FF 86 07 8D 00"},
      {"a", 1, 1, "7A 1A 21 6D 00 00"},
      {"a", 2, 9, "B4 66 12 56 00 00"},
      {abra, 1, 1, "79 98 02 B5 18 3F A9 DD CA D7 A8 10 FC 39 4C 00"},
      {abra, 2, 2, "B4 1C 9A FB 0E 53 81 46 D0 94 3E F6 2B E0 61 00"},
      {abra, 3, 3, "B4 1C 9A FB 0E 53 81 46 D0 94 3E F3 2E 9D 56 00"},
      {abra, 4, 4, "B4 1C 9A FB 0E 53 81 46 D0 94 30 E8 A1 9F 73"},
      {abra, 5, 9, "B4 1C 9A FB 0E 53 81 46 D0 94 34 E5 69 71 68 00"},
      {"Hello, World!", 1, 1, "64 8D 09 95 98 35 7C BD 7A CF 9C C2 01 18 D1 00 00"},
      {"Hello, World!", 2, 9, "A8 3B 09 DF 44 D1 67 E5 D8 BC EF C6 63 A4 76 08 00"},
  };
  for (const auto& c : cases) {
    for (int mode = c.fromMode; mode <= c.toMode; ++mode) {
      SCOPED_TRACE("input '" + c.input + "' mode " + std::to_string(mode));
      // The info word is built per mode, which lets one row cover a range of modes whose bytes
      // after it are identical.
      Bytes expected = InfoBytes(static_cast<uint8_t>(mode));
      Bytes tail = Hex(c.codedAfterInfo);
      expected.insert(expected.end(), tail.begin(), tail.end());
      EXPECT_EQ(Compress(FromText(c.input), static_cast<uint8_t>(mode)), expected);
      // Decodes the listed bytes rather than the coder's output, so the decoder is tested even
      // when the coder is wrong.
      EXPECT_EQ(Decompress(expected, c.input.size()), FromText(c.input));
    }
  }
}

// Coding and decoding accept the same model memory sizes: what one writes, the other reads.
TEST(PPMTest, CodingAndDecodingAcceptTheSameMemorySizes) {
  const Bytes input = FromText("memory sizes on both sides");
  for (uint32_t memoryMB : {1u, 2u, PPMMaxMemoryMB, PPMMaxMemoryMB + 1, 200u, 256u}) {
    SCOPED_TRACE(memoryMB);
    const bool accepted = memoryMB <= PPMMaxMemoryMB;
    Bytes coded(PPMCompressBound(static_cast<uint32_t>(input.size())));
    const uint32_t n = PPMCompress(input.data(), static_cast<uint32_t>(input.size()), coded.data(), 4, memoryMB);
    EXPECT_EQ(n > 0, accepted);
    if (accepted) {
      coded.resize(n);
      EXPECT_EQ(Decompress(coded, input.size()), input);
    }
    // A block whose info word names this size (coded with 1 MiB: for an input this small the bytes
    // after the info word do not depend on the model memory).
    Bytes block(PPMCompressBound(static_cast<uint32_t>(input.size())));
    block.resize(PPMCompress(input.data(), static_cast<uint32_t>(input.size()), block.data(), 4, 1));
    // Fatal, because the loop below overwrites the first four bytes and must not run on an empty
    // or truncated block.
    ASSERT_GT(block.size(), 4u);
    const uint32_t w = PPMInfoWord(4, memoryMB);
    // Only the info word changes. For 101 MiB at order 4 it is 0x6643, stored as 43 66 00 00.
    for (int i = 0; i < 4; ++i) block[size_t(i)] = static_cast<uint8_t>(w >> (8 * i));
    uint32_t result = 0;
    // The input is not empty, so a result of 0 can only mean refusal.
    Decompress(block, input.size(), &result);
    EXPECT_EQ(result > 0, accepted);
  }
}

// Here length, crc and first12 all cover the block with its info word. An empty first12 skips the
// prefix check; otherwise it must hold exactly 12 bytes, as that many are compared.
struct LargeVector {
  const char* input;
  int mode;
  uint32_t length;
  uint32_t crc;
  const char* first12;
};

class PPMLargeVectorTest : public ::testing::TestWithParam<LargeVector> {};

// The first call builds all three inputs, and later cases share them by reference. Any name other
// than the two tested yields the 4 MiB input, so a misspelt name is not reported.
const Bytes& InputNamed(const std::string& name) {
  static const Bytes words = Words1M();
  static const Bytes lcg1 = Lcg(1048576, 1);
  static const Bytes lcg4 = Lcg(4194304, 7);
  if (name == "WORDS1M") return words;
  if (name == "LCG1M") return lcg1;
  return lcg4;
}

TEST_P(PPMLargeVectorTest, CodesAndDecodesByteForByte) {
  const LargeVector& v = GetParam();
  const Bytes& input = InputNamed(v.input);
  Bytes block = Compress(input, static_cast<uint8_t>(v.mode));
  // Random input grows when coded: 1048576 bytes become 1073330 in mode 1, within the bound of
  // 1101054. A mismatch here is not fatal, so the later checks still run.
  EXPECT_EQ(block.size(), v.length);
  EXPECT_EQ(ZlibCrc(block), v.crc);
  if (v.first12[0]) {
    Bytes head = Hex(v.first12);
    ASSERT_GE(block.size(), head.size());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 12), head);
  }
  EXPECT_TRUE(Decompress(block, input.size()) == input);
}

// The published vectors: 1 MiB of words, 1 MiB and 4 MiB of random bytes (the random inputs make
// the model restart, up to 62 times in one stream).
INSTANTIATE_TEST_SUITE_P(
    Published, PPMLargeVectorTest,
    ::testing::Values(LargeVector{"WORDS1M", 1, 160351, 0x7768AC1F, "11 60 00 00 89 99 8D B8 77 35 2D 55"},
                      LargeVector{"WORDS1M", 2, 149401, 0x1E07B7A1, "22 60 00 00 BD 26 24 3A 13 8D 7C 38"},
                      LargeVector{"WORDS1M", 3, 149441, 0xE30F4DD6, ""},
                      LargeVector{"WORDS1M", 4, 149665, 0x66B0A4A2, ""},
                      LargeVector{"WORDS1M", 5, 150719, 0xF87B4300, ""},
                      LargeVector{"WORDS1M", 6, 152240, 0x6438B62F, ""},
                      LargeVector{"WORDS1M", 7, 159260, 0xE1851A33, ""},
                      LargeVector{"WORDS1M", 8, 164196, 0x3128476C, ""},
                      LargeVector{"WORDS1M", 9, 165488, 0xE8FC0DFE, ""},
                      LargeVector{"LCG1M", 1, 1073330, 0xD6FCD9E5, "11 60 00 00 5E D0 3A B5 FC 00 FA C0"},
                      LargeVector{"LCG1M", 2, 1075180, 0x80FE77A9, "22 60 00 00 A4 FD B9 8D 63 BC C4 23"},
                      LargeVector{"LCG1M", 3, 1080634, 0x8921B1F3, ""},
                      LargeVector{"LCG1M", 4, 1078868, 0xB00685A6, ""},
                      LargeVector{"LCG1M", 5, 1076160, 0xAE4206D4, ""},
                      LargeVector{"LCG1M", 6, 1076160, 0x2A4B87B7, ""},
                      LargeVector{"LCG1M", 7, 1076160, 0x516368E8, ""},
                      LargeVector{"LCG1M", 8, 1076160, 0x6C6D6591, ""},
                      LargeVector{"LCG1M", 9, 1076160, 0x3B06E075, ""},
                      LargeVector{"LCG4M", 1, 4293688, 0x3E1E734C, ""},
                      LargeVector{"LCG4M", 2, 4300488, 0xDFFBC824, ""},
                      LargeVector{"LCG4M", 3, 4322773, 0x715D15D2, ""},
                      LargeVector{"LCG4M", 4, 4312987, 0x48DD7EC4, ""},
                      LargeVector{"LCG4M", 5, 4294919, 0xCD629053, ""},
                      LargeVector{"LCG4M", 6, 4294919, 0x40137D38, ""},
                      LargeVector{"LCG4M", 7, 4289310, 0x4C5445EE, ""},
                      LargeVector{"LCG4M", 8, 4277612, 0x89493FEB, ""},
                      LargeVector{"LCG4M", 9, 4277612, 0x3A40CB37, ""}));

}  // namespace
}  // namespace vdb
