#include "dbengine/core/cipher/VDBCsUtil3.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <vector>

#include "dbengine/core/VDBStreams.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/core/cipher/VDBRng.h"

namespace vdb {
namespace {

// Bytes (i * 7 + 3) mod 256 for i = 0..n-1.
AnsiString Pattern(int n) {
  AnsiString s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 7 + 3) % 256));
  return s;
}

AnsiString Join(const std::vector<AnsiString>& lines, const char* separator) {
  AnsiString out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? separator : "") + lines[i];
  return out;
}

AnsiString Encode(const AnsiString& data, int32_t format) {
  return EncodeStringFormat(data.data(), static_cast<ptrdiff_t>(data.size()), format);
}

AnsiString Decode(const AnsiString& text, int32_t format) {
  return DecodeStringFormat(text.data(), static_cast<ptrdiff_t>(text.size()), format);
}

// Runs fn and returns the message of the EStringFormat it raises ("" when it raises none).
template <typename Fn>
String StringFormatError(Fn fn) {
  try {
    fn();
  } catch (const EStringFormat& e) {
    return e.Message();
  }
  return u"";
}

// UU lines from Python's binascii.b2a_uu(chunk, backtick=True) over chunks of 45 bytes, without the
// LF that binascii puts after each line; XX lines from those by mapping each character's UU value
// (code - 0x20) mod 64 to the XX alphabet (in Python); base64 texts from Python's base64.b64encode.
struct CodedCase {
  AnsiString data;
  std::vector<AnsiString> uu;
  std::vector<AnsiString> xx;
  AnsiString mime64;
};

const std::vector<CodedCase>& CodedCases() {
  static const std::vector<CodedCase> cases = {
    {AnsiString("a"),
     {R"x(!80``)x"},
     {"-ME++"},
     "YQ=="},
    {AnsiString("Cat"),
     {R"x(#0V%T)x"},
     {"1Eq3o"},
     "Q2F0"},
    {AnsiString(4, '\0'),
     {R"x($````````)x"},
     {"2++++++++"},
     "AAAAAA=="},
    {Pattern(44),
     {R"x(L`PH1&!\F+30[0DE05UYE;'-Z@8B/EIVDJ[*YP,?.U=SCZO'X_P8-%!LB*3``)x"},
     {"g+kcF4-wa9HEvEYZEJptZP5BuUMWDZdqYev8tkATCpRnXuj5szkMB3-gW8H++"},
     "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA="},
    {Pattern(45),
     {R"x(M`PH1&!\F+30[0DE05UYE;'-Z@8B/EIVDJ[*YP,?.U=SCZO'X_P8-%!LB*3`W)x"},
     {"h+kcF4-wa9HEvEYZEJptZP5BuUMWDZdqYev8tkATCpRnXuj5szkMB3-gW8H+r"},
     "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3"},
    {Pattern(46),
     {R"x(M`PH1&!\F+30[0DE05UYE;'-Z@8B/EIVDJ[*YP,?.U=SCZO'X_P8-%!LB*3`W)x", R"x(!/@``)x"},
     {"h+kcF4-wa9HEvEYZEJptZP5BuUMWDZdqYev8tkATCpRnXuj5szkMB3-gW8H+r", "-DU++"},
     "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3Pg=="},
    {Pattern(100),
     {R"x(M`PH1&!\F+30[0DE05UYE;'-Z@8B/EIVDJ[*YP,?.U=SCZO'X_P8-%!LB*3`W)x",
      R"x(M/D5,4UIA:&]V?82+DIF@IZZUO,/*T=C?YNWT^P()$!<>)2PS.D%(3U9=9&MR)x",
      R"x(*>8"'CI6<HZJQN```)x"},
     {"h+kcF4-wa9HEvEYZEJptZP5BuUMWDZdqYev8tkATCpRnXuj5szkMB3-gW8H+r",
      "hDYJAIpdVO4xqTMG9YdaUduupjAD8oRXTtiroyk672-QS7GknCY36HpNRN4hm",
      "8SM05XdKQcueli+++"},
     "AwoRGB8mLTQ7QklQV15lbHN6gYiPlp2kq7K5wMfO1dzj6vH4/wYNFBsiKTA3PkVMU1phaG92fYSLkpmgp661vMPK"
     "0djf5u30+wIJEBceJSwzOkFIT1ZdZGtyeYCHjpWco6qxuA=="},
  };
  return cases;
}

TEST(StringFormatTest, UuAndXxMatchBinascii) {
  struct Coding {
    int32_t format;
    std::vector<AnsiString> CodedCase::*lines;
  };
  for (const Coding coding : {Coding{21845, &CodedCase::uu}, Coding{22616, &CodedCase::xx}}) {
    for (const auto& c : CodedCases()) {
      const auto& lines = c.*coding.lines;
      SCOPED_TRACE(testing::Message() << "format " << coding.format << ", " << c.data.size() << " bytes");
      // Lines are joined by CR LF, with no line end after the last one.
      EXPECT_EQ(Encode(c.data, coding.format), Join(lines, "\r\n"));
      EXPECT_EQ(Decode(Join(lines, "\r\n"), coding.format), c.data);
      // binascii's framing (LF after every line) decodes too.
      EXPECT_EQ(Decode(Join(lines, "\n") + "\n", coding.format), c.data);
    }
  }
}

TEST(StringFormatTest, Mime64MatchesPythonBase64) {
  for (const auto& c : CodedCases()) {
    EXPECT_EQ(Encode(c.data, 4196), c.mime64);
    EXPECT_EQ(Decode(c.mime64, 4196), c.data);
    EXPECT_EQ(Decode(InsertLineBreaks(c.mime64, 64), 4196), c.data);
  }
  EXPECT_EQ(Encode(AnsiString(), 4196), "");
}

TEST(StringFormatTest, UuAndXxDecodingEdges) {
  struct Case {
    int32_t format;
    AnsiString text;
    AnsiString data;
  } cases[] = {
      {21845, "#    ", AnsiString(3, '\0')},        // binascii's default writes a blank for 0
      {21845, "#0V%T\n`\n#0V%T", "Cat"},             // a line of 0 bytes ends the data
      {22616, "1Eq3o\r\n+\r\nend\r\n", "Cat"},
      {21845, "#0V%", "Ca"},                       // a text cut short keeps its complete bytes
      {21845, "", ""},
      {22616, "1E q3o", "Cat"},                    // the table's other characters are skipped
      {21845, "#0V\t%T", "Cat"},
      {21845, InsertLineBreaks(Encode(Pattern(100), 21845), 7), Pattern(100)},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(c.text, c.format), c.data) << c.text;
}

TEST(StringFormatTest, LineLengthAboveFortyFiveRaises) {
  struct Case {
    int32_t format;
    AnsiString text;
    const char16_t* message;
  } cases[] = {
      {21845, "N", u"Input is not an valid UU Format."},  // 'N' stands for 46
      {22616, "i", u"Input is not an valid XX Format."},  // 'i' stands for 46
      {21845, "#0V%T\r\n_", u"Input is not an valid UU Format."},
      {22616, "z", u"Input is not an valid XX Format."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringFormatError([&] { Decode(c.text, c.format); }), c.message) << c.text;
    const auto& format = *FindStringFormat(c.format);
    EXPECT_EQ(StringFormatError([&] { format.ToStr(c.text); }), c.message) << c.text;
  }
  // 45 ('M' and 'h') is the longest line.
  EXPECT_EQ(Decode(Encode(Pattern(45), 21845), 21845), Pattern(45));
  EXPECT_EQ(Decode(Encode(Pattern(45), 22616), 22616), Pattern(45));
}

TEST(StringFormatTest, HexAndHexLowercase) {
  const AnsiString three("\x00\xAB\xFF", 3);
  EXPECT_EQ(Encode(three, 16), "00ABFF");
  EXPECT_EQ(Encode(three, 1016), "00abff");
  // Decoding ignores case, restarts at the first prefix mark ('X' either case, '$') and skips what
  // is no digit.
  struct Case {
    const char* text;
    AnsiString data;
  } cases[] = {
      {"00ABFF", three},   {"00abff", three},      {"$00ABFF", three}, {"12$00ABFF", three},
      {"0x00abff", three}, {"12X00ABFF", three},   {"$00$AB$FF", three}, {"00 ab-ff\r\n", three},
      {"(00)[AB]{FF}", three}, {"ABC", "\xAB"},    {"", ""},
  };
  for (int32_t format : {16, 1016}) {
    for (const auto& c : cases) {
      EXPECT_EQ(Decode(c.text, format), c.data) << format << " " << c.text;
      EXPECT_EQ(FindStringFormat(format)->ToStr(AnsiString(c.text)), c.data) << format << " " << c.text;
    }
  }
  // Characters outside the table fail the check before decoding; the format alone skips them.
  EXPECT_EQ(StringFormatError([] { Decode("00ABFFzz", 16); }), u"Input is not an valid HEX Format.");
  EXPECT_EQ(StringFormatError([] { Decode("00ABFFzz", 1016); }), u"Input is not an valid HEXL Format.");
  EXPECT_EQ(TStringFormat_HEX::Instance().ToStr(AnsiString("00ABFFzz")), three);
}

TEST(StringFormatTest, RegistryHoldsTheBuiltInFormats) {
  struct Case {
    int32_t format;
    const TStringFormat* expected;
    const char* name;
  } cases[] = {
      {1, &TStringFormat::Instance(), "copy Input to Output"},
      {16, &TStringFormat_HEX::Instance(), "Hexadecimal"},
      {1016, &TStringFormat_HEXL::Instance(), "Hexadecimal lowercase"},
      {4196, &TStringFormat_MIME64::Instance(), "MIME Base 64"},
      {21845, &TStringFormat_UU::Instance(), "UU Coding"},
      {22616, &TStringFormat_XX::Instance(), "XX Coding"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindStringFormat(c.format), c.expected) << c.format;
    EXPECT_STREQ(c.expected->Name(), c.name);
    EXPECT_EQ(c.expected->Format(), c.format);
  }
  EXPECT_EQ(FindStringFormat(-1), &TStringFormat_MIME64::Instance());
  EXPECT_EQ(kDefaultStringFormat, 4196);
  EXPECT_EQ(Encode("ab", -1), "YWI=");
  EXPECT_EQ(FindStringFormat(4197), nullptr);
  EXPECT_EQ(StringFormatError([] { Encode("ab", 4197); }), u"String Format \"4197\" not exists.");
  EXPECT_EQ(StringFormatError([] { Decode("ab", 4197); }), u"String Format \"4197\" not exists.");
  EXPECT_EQ(StringFormatError([] { Decode("ab", 0); }), u"String Format \"0\" not exists.");
}

// Takes UU's number with its own name; encodes like UU.
class TStringFormat_OtherUU : public TStringFormat_UU {
 public:
  const char* ClassName() const override { return "TStringFormat_OtherUU"; }
  const char* Name() const override { return "other UU"; }
};

// A format that encodes only 7-bit bytes.
class TStringFormat_Ascii : public TStringFormat {
 public:
  const char* ClassName() const override { return "TStringFormat_Ascii"; }
  int32_t Format() const override { return 30001; }
  bool IsValid(const void* value, ptrdiff_t len, bool toStr) const override {
    if (toStr) return TStringFormat::IsValid(value, len, toStr);
    for (ptrdiff_t i = 0; i < len; ++i)
      if (static_cast<const uint8_t*>(value)[i] >= 0x80) return false;
    return len >= 0;
  }
};

TEST(StringFormatTest, AddStringFormatsReplacesTheSameNumber) {
  static const TStringFormat_OtherUU otherUU;
  static const TStringFormat_Ascii ascii;
  struct Restore {
    ~Restore() { AddStringFormats({&TStringFormat_UU::Instance()}); }
  } restore;
  AddStringFormats({&otherUU, nullptr, &ascii});
  EXPECT_EQ(FindStringFormat(21845), &otherUU);
  EXPECT_EQ(FindStringFormat(22616), &TStringFormat_XX::Instance());
  EXPECT_EQ(FindStringFormat(30001), &ascii);
  EXPECT_EQ(StringFormatError([] { Decode("N", 21845); }), u"Input is not an valid OtherUU Format.");
  EXPECT_EQ(Encode("plain", 30001), "plain");
  EXPECT_EQ(StringFormatError([] { Encode("\xE9t\xE9", 30001); }), u"Input can not be convert to Ascii Format.");
  EXPECT_EQ(StringFormatError([] { EncodeStringFormat("ab", -1, 16); }), u"Input can not be convert to HEX Format.");
  AddStringFormats({&TStringFormat_UU::Instance()});
  EXPECT_EQ(FindStringFormat(21845), &TStringFormat_UU::Instance());
}

TEST(StringFormatTest, RandomBytesRoundTripInEveryFormat) {
  std::mt19937 gen(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t format : {1, 16, 1016, 4196, 21845, 22616}) {
    for (int size : {0, 1, 2, 3, 4, 44, 45, 46, 89, 90, 91, 1000, 5000}) {
      AnsiString data;
      for (int i = 0; i < size; ++i) data.push_back(static_cast<char>(byte(gen)));
      const AnsiString text = Encode(data, format);
      EXPECT_EQ(Decode(text, format), data) << format << " " << size;
      if (format != 1) {  // the text formats read through line breaks
        EXPECT_EQ(Decode(InsertLineBreaks(text, 64), format), data) << format << " " << size;
      }
    }
  }
}

TEST(StringFormatTest, LineBreakHelpers) {
  struct Case {
    const char* text;
    ptrdiff_t length;
    const char* lines;
  } cases[] = {
      {"abcdefg", 3, "abc\r\ndef\r\ng"}, {"abcdef", 3, "abc\r\ndef"}, {"ab", 5, "ab"},
      {"", 3, ""},                        {"abc", 1, "a\r\nb\r\nc"},   {"abc", 0, "abc"},
      {"abc", -4, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InsertLineBreaks(c.text, c.length), c.lines) << c.text << " " << c.length;
    EXPECT_EQ(RemoveLineBreaks(c.lines), c.text);
  }
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\rd\r\r\n"), "abcd");
  EXPECT_EQ(RemoveLineBreaks("a b\tc"), "a b\tc");
}

// Xors 0x5A into each block and records the calls it gets.
class RecordingProtection : public TProtection {
 public:
  void BeginCoding(TPAction) override { calls += "B"; }
  void EndCoding(TPAction) override { calls += "E"; }
  void CodeBlock(void* buffer, int32_t size, TPAction) override {
    calls += "C" + std::to_string(size);
    for (int32_t i = 0; i < size; ++i) static_cast<uint8_t*>(buffer)[i] ^= 0x5A;
  }
  std::string calls;
};

TEST(ProtectionTest, CodeAnsiStringCodesInBlocksAndConverts) {
  RecordingProtection p;
  EXPECT_EQ(p.CodeAnsiString(AnsiString("\x00\x5A\xFF", 3), TPAction::paEncode, 16), "5A00A5");
  EXPECT_EQ(p.calls, "BC3E");
  p.calls.clear();
  EXPECT_EQ(p.CodeAnsiString("5A00A5", TPAction::paDecode, 16), AnsiString("\x00\x5A\xFF", 3));
  EXPECT_EQ(p.calls, "BC3E");
  // paCalc codes the bytes but keeps them: the result is the source in the format.
  p.calls.clear();
  EXPECT_EQ(p.CodeAnsiString("ab", TPAction::paCalc, -1), "YWI=");
  EXPECT_EQ(p.calls, "BC2E");
  // A memory stream is coded in blocks of 4096 bytes.
  p.calls.clear();
  const AnsiString big = Pattern(5000);
  const AnsiString coded = p.CodeAnsiString(big, TPAction::paEncode, 1);
  EXPECT_EQ(p.calls, "BC4096C904E");
  ASSERT_EQ(coded.size(), big.size());
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(static_cast<uint8_t>(coded[i] ^ big[i]), 0x5A) << i;
  // An unknown format fails before any coding; an invalid text fails before coding too.
  p.calls.clear();
  EXPECT_EQ(StringFormatError([&] { p.CodeAnsiString("ab", TPAction::paEncode, 4197); }),
            u"String Format \"4197\" not exists.");
  EXPECT_EQ(StringFormatError([&] { p.CodeAnsiString("zz", TPAction::paDecode, 16); }),
            u"Input is not an valid HEX Format.");
  EXPECT_EQ(p.calls, "");
}

AnsiString Xor5A(AnsiString s) {
  for (auto& c : s) c = static_cast<char>(c ^ 0x5A);
  return s;
}

AnsiString MemoryBytes(TVDBMemoryStream& m) { return AnsiString(m.GetBuffer(), static_cast<size_t>(m.GetSize())); }

TEST(ProtectionTest, CodeStreamCodesFromPositionsInBlocks) {
  const AnsiString data = Pattern(9000);
  TVDBMemoryStream src;
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  RecordingProtection p;

  // No destination: in place, from the source's position.
  src.SetPosition(100);
  p.CodeStream(&src, nullptr, 5000, TPAction::paEncode);
  EXPECT_EQ(p.calls, "BC4096C904E");
  EXPECT_EQ(src.GetPosition(), 5100);
  EXPECT_EQ(MemoryBytes(src), data.substr(0, 100) + Xor5A(data.substr(100, 5000)) + data.substr(5100));

  // A negative size codes the whole source from its start, wherever its position is.
  p.calls.clear();
  src.SetPosition(7000);
  p.CodeStream(&src, &src, -1, TPAction::paDecode);
  EXPECT_EQ(p.calls, "BC4096C4096C808E");
  EXPECT_EQ(MemoryBytes(src), Xor5A(data.substr(0, 100)) + data.substr(100, 5000) + Xor5A(data.substr(5100)));

  // Into a separate destination at its position; a size beyond the end codes what is there.
  p.calls.clear();
  TVDBMemoryStream dst;
  dst.WriteBuffer("head", 4);
  src.SetPosition(8990);
  p.CodeStream(&src, &dst, 100, TPAction::paEncode);
  EXPECT_EQ(p.calls, "BC10E");
  EXPECT_EQ(MemoryBytes(dst), "head" + Xor5A(MemoryBytes(src).substr(8990)));

  // paCalc reads and codes but writes nothing; a null source does nothing at all.
  p.calls.clear();
  const AnsiString before = MemoryBytes(src);
  TVDBMemoryStream none;
  src.SetPosition(0);
  p.CodeStream(&src, &none, 10, TPAction::paCalc);
  EXPECT_EQ(p.calls, "BC10E");
  EXPECT_EQ(MemoryBytes(src), before);
  EXPECT_EQ(none.GetSize(), 0);
  p.calls.clear();
  p.CodeStream(nullptr, &none, 10, TPAction::paEncode);
  EXPECT_EQ(p.calls, "");
}

TEST(ProtectionTest, CodeFileIntoNewFilesOrInPlace) {
  TestFolder dir;
  const AnsiString data = Pattern(6000);
  WriteWholeFile(dir.Path("data"), data);
  RecordingProtection p;

  // A separate destination: created private, the source untouched.
  WriteWholeFile(dir.Path("out"), std::string(9000, 'x'));
  ::chmod(dir.Path("out").c_str(), 0600);
  p.CodeFile(dir.Name("data"), dir.Name("out"), TPAction::paEncode);
  EXPECT_EQ(ReadWholeFile(dir.Path("out")), Xor5A(data));
  EXPECT_EQ(ReadWholeFile(dir.Path("data")), data);
  p.CodeFile(dir.Name("data"), dir.Name("new"), TPAction::paEncode);
  struct stat st;
  ASSERT_EQ(::stat(dir.Path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A blank destination, or one that names the source another way, codes the file in place.
  p.CodeFile(dir.Name("data"), u"  ", TPAction::paEncode);
  EXPECT_EQ(ReadWholeFile(dir.Path("data")), Xor5A(data));
  std::filesystem::create_symlink(dir.Path("data"), dir.Path("link"));
  p.CodeFile(dir.Name("data"), dir.Name("link"), TPAction::paDecode);
  EXPECT_EQ(ReadWholeFile(dir.Path("data")), data);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.Path("link")));

  // paCalc reads the source and creates nothing.
  p.calls.clear();
  p.CodeFile(dir.Name("data"), dir.Name("calc"), TPAction::paCalc);
  EXPECT_EQ(p.calls, "BC4096C1904E");
  EXPECT_FALSE(std::filesystem::exists(dir.Path("calc")));
  EXPECT_EQ(ReadWholeFile(dir.Path("data")), data);

  EXPECT_EQ(NativeErrorOf([&] { p.CodeFile(dir.Name("missing"), dir.Name("x"), TPAction::paEncode); }), 10105);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("x")));
}

TEST(ProtectionTest, GeneratorProtectionCodesFilesBackAndForth) {
  TestFolder dir;
  const AnsiString data = Pattern(10000);
  WriteWholeFile(dir.Path("plain"), data);
  TRandom_LFSR g("file key", 2032, false);
  g.CodeFile(dir.Name("plain"), dir.Name("coded"), TPAction::paEncode);
  const std::string coded = ReadWholeFile(dir.Path("coded"));
  ASSERT_EQ(coded.size(), data.size());
  EXPECT_NE(coded, data);
  // The file form gives the bytes of the buffer form.
  AnsiString buffer = data;
  TRandom_LFSR h("file key", 2032, false);
  h.CodeBuffer(buffer.data(), static_cast<int32_t>(buffer.size()), TPAction::paEncode);
  EXPECT_EQ(coded, buffer);
  g.CodeFile(dir.Name("coded"), u"", TPAction::paDecode);
  EXPECT_EQ(ReadWholeFile(dir.Path("coded")), data);
}

}  // namespace
}  // namespace vdb
