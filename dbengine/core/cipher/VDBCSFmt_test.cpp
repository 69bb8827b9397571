/*
 * Checks how the hexadecimal, MIME Base64 and copy formats turn bytes into text and back, and how
 * the byte helpers and class registry of the cipher utilities behave. The formats are reached
 * through shared Instance() objects, so the tests build none themselves. The registry test leaves
 * its class name registered when it ends.
 */
#include "dbengine/core/cipher/VDBCSFmt.h"

#include <gtest/gtest.h>

#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {
namespace {

// The explicit length is needed: read as a plain C string, the leading zero byte would end it and
// leave it empty.
const AnsiString kThree("\x00\xAB\xFF", 3);

TEST(FormatHexTest, EncodeAndDecode) {
  const auto& hex = TFormat_HEX::Instance();
  EXPECT_EQ(hex.Encode(kThree), "00ABFF");
  EXPECT_EQ(hex.Encode(AnsiString()), "");
  // All six spellings must give the same three bytes. The 12 in front of '$' or 'X' adds no byte,
  // yet in the last spelling the 00 before a later '$' is kept.
  for (const char* text : {"00ABFF", "00abff", "$00ABFF", "12$00ABFF", "12X00ABFF", "$00$AB$FF"})
    EXPECT_EQ(hex.Decode(AnsiString(text)), kThree) << text;
  EXPECT_EQ(hex.Decode(AnsiString("ABC")), AnsiString("\xAB"));  // an odd last nibble is dropped
}

TEST(FormatHexTest, InvalidCharactersRaiseWithShortName) {
  const auto& hex = TFormat_HEX::Instance();
  for (const char* text : {"0x12", "AB CD", "G0"}) {
    try {
      hex.Decode(AnsiString(text));
      ADD_FAILURE() << text;
    } catch (const ECSException& e) {
      EXPECT_EQ(e.Message(), u"Input is not an valid HEX format.");
    }
  }
  // IsValid is looser than Decode: "0x12" raises above but passes here inside a longer text, so a
  // true result does not promise that Decode succeeds.
  EXPECT_TRUE(hex.IsValid(AnsiString("0x12 (ab)")));
  EXPECT_FALSE(hex.IsValid(AnsiString("ZZ")));
}

TEST(FormatMime64Test, MatchesRfc4648Vectors) {
  const auto& b64 = TFormat_MIME64::Instance();
  struct Case {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}};
  for (const auto& c : cases) {
    EXPECT_EQ(b64.Encode(AnsiString(c.plain)), c.text);
    EXPECT_EQ(b64.Decode(AnsiString(c.text)), c.plain);
  }
  // A line break inside a group of four characters is skipped.
  EXPECT_EQ(b64.Decode(AnsiString("YW\r\nI=")), "ab");
  EXPECT_EQ(b64.Decode(AnsiString("YWI=YWJj")), "ab");  // '=' ends the input
  EXPECT_EQ(b64.Decode(AnsiString("Y")), "");           // a lone character makes no byte
  // All 256 byte values survive a round trip.
  AnsiString all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(b64.Decode(b64.Encode(all)), all);
}

TEST(FormatCopyTest, CopiesAndNullMeansCopy) {
  EXPECT_EQ(FormatOrCopy(nullptr).Encode(kThree), kThree);
  EXPECT_EQ(TFormat_Copy::Instance().Decode(kThree), kThree);
  // A null pointer is accepted with size 0, while a negative size is refused.
  EXPECT_TRUE(TFormat_Copy::Instance().IsValid(nullptr, 0));
  EXPECT_FALSE(TFormat_Copy::Instance().IsValid(nullptr, -1));
}

TEST(CSUtilTest, ByteHelpers) {
  uint8_t buf[5] = {1, 2, 3, 4, 5};
  WipeBuffer(buf, 5);
  for (uint8_t b : buf) EXPECT_EQ(b, 0);
  AnsiString s = "secret";
  WipeBinary(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  uint8_t a[3] = {0x0F, 0xF0, 0xAA}, b[3] = {0xFF, 0xFF, 0xAA};
  // The output is also the first input, so XorBytes must work in place: 0x0F ^ 0xFF gives 0xF0.
  XorBytes(a, b, 3, a);
  EXPECT_EQ(a[0], 0xF0);
  EXPECT_EQ(a[1], 0x0F);
  EXPECT_EQ(a[2], 0x00);
}

TEST(CSUtilTest, RegistryRejectsOnlyForeignIdentities) {
  EXPECT_NE(TCSObject::Identity("TCipher_Rijndael"), TCSObject::Identity("TCipher_Twofish"));
  // Identities ignore letter case, which is what makes the two spellings below collide.
  EXPECT_EQ(TCSObject::Identity("tcipher_rijndael"), TCSObject::Identity("TCIPHER_RIJNDAEL"));
  TCSObject::Register("TCipher_Rijndael");
  TCSObject::Register("TCipher_Rijndael");  // registering twice is harmless
  EXPECT_TRUE(TCSObject::IsRegistered("TCipher_Rijndael"));
  // Same identity (case only differs), different class name: refused with both names.
  try {
    TCSObject::Register("TCIPHER_RIJNDAEL");
    ADD_FAILURE();
  } catch (const ECSException& e) {
    EXPECT_EQ(e.Message(),
              u"Another class \"TCipher_Rijndael\" with the same identity as \"TCIPHER_RIJNDAEL\" has already been "
              u"registered.");
  }
}

}  // namespace
}  // namespace vdb
