/*
 * Exercises the variant value through its public methods: typed access, casts, assignment, buffer
 * ownership, the stream form and exchange with OLE variants. Errors are checked by their native
 * codes through NativeErrorOf. Two helpers move raw bytes between vectors and memory streams, so
 * that tests can state the stored form byte by byte or feed in damaged data. Many checks compare
 * buffer addresses or the linked flag, because whether a value borrows or owns its memory is part
 * of the behaviour under test. One test changes the global CryptoInUse flag and puts it back.
 */
#include "dbengine/core/values/VDBVariant.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "platform/Text.h"

namespace vdb {
namespace {

using platform::S;

// Copies the whole buffer from its start, wherever the stream position stands, so it can be called
// straight after a save.
std::vector<uint8_t> StreamBytes(TVDBMemoryStream& s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.GetBuffer());
  return std::vector<uint8_t>(p, p + s.GetSize());
}

// Writing leaves the position at the end, so it is set back before loading. An empty vector skips
// the write, since its data() may be null, and the value then loads from an empty stream.
void LoadBytes(TVDBVariant& v, const std::vector<uint8_t>& bytes) {
  TVDBMemoryStream s;
  if (!bytes.empty()) s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  s.SetPosition(0);
  v.LoadFromStream(s);
}

TEST(VDBVariantTest, CreateNullAndTypedProperties) {
  TVDBVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetDataType(), bftUnknown);
  v.SetAsInteger(5);
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetDataSize(), 4);
  EXPECT_FALSE(v.IsNull());
  EXPECT_EQ(v.GetAsInteger(), 5);
  EXPECT_EQ(v.GetAsString(), "5");
  EXPECT_EQ(v.GetAsDouble(), 5.0);

  // A typed value keeps its type when written through another property.
  v.SetAsString("42");
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetAsInteger(), 42);
  // The integer type is kept, so the text must convert to a number, and "x" raises instead of
  // turning the value into text.
  EXPECT_EQ(NativeErrorOf([&] { v.SetAsString("x"); }), 30051);
  // An empty text leaves a null text value, whatever the type was.
  v.SetAsInteger(1);
  v.SetAsString("");
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetDataType(), bftVarchar);

  TVDBVariant n(bftSignedInt32);
  // A null has no number to give and raises, while the text getters return an empty text for it.
  EXPECT_EQ(NativeErrorOf([&] { n.GetAsInteger(); }), 30016);
  EXPECT_EQ(n.GetAsString(), "");
  EXPECT_EQ(n.GetAsWideString(), u"");

  TVDBVariant e(bftExtended);
  e.SetAsExtended(1.0L / 3);
  EXPECT_EQ(e.GetDataSize(), 10);  // stored as 10 bytes
  // Exact comparison is intended: the 10 stored bytes must bring back the long double without
  // loss, which a detour through double would not.
  EXPECT_EQ(e.GetAsExtended(), 1.0L / 3);
  TVDBVariant b;
  b.SetAsBoolean(true);
  EXPECT_EQ(b.GetDataType(), bftLogical);
  // True is stored with all 16 bits set, not as 1.
  EXPECT_EQ(*static_cast<uint16_t*>(b.GetPData()), 0xFFFF);
  TVDBVariant w;
  w.SetAsWideString(S("Grüße ✓"));
  EXPECT_EQ(w.GetDataType(), bftWideVarchar);
  // Counts characters, not bytes: the text has seven UTF-16 units, the blank and the check mark
  // included.
  EXPECT_EQ(w.StrLen(), 7);
  // The check mark has no place in the 8-bit code page and becomes '?'. The literal is split
  // because the 'e' would otherwise be read as part of the hex escape before it.
  EXPECT_EQ(w.GetAsString(), "Gr\xFC\xDF" "e ?");
  TVDBVariant d;
  d.SetAsTDateTime(42005.5);  // 2015-01-01 12:00
  EXPECT_EQ(d.GetAsVDBDateTime().Date, 42005 + VDBDateDelta);
  // The fraction .5 is half of the 86400000 milliseconds of a day.
  EXPECT_EQ(d.GetAsVDBDateTime().Time, 43200000);
  EXPECT_EQ(d.GetAsTDateTime(), 42005.5);
  EXPECT_EQ(d.GetAsString(), "2015-01-01 12:00:00");
}

// The same five bytes are read under three types. A varchar ends at the first zero byte and gives
// "ab", a CLOB gives all five bytes, and a BLOB read as text stops at the zero again.
TEST(VDBVariantTest, TextBuffersAndBlobs) {
  const char bytes[] = {'a', 'b', 0, 'c', 'd'};
  TVDBVariant v;
  v.SetData(const_cast<char*>(bytes), 5, bftVarchar, true);
  EXPECT_EQ(v.GetAsString(), "ab");
  EXPECT_EQ(v.StrLen(), 2);
  v.SetData(const_cast<char*>(bytes), 5, bftClob, true);
  EXPECT_EQ(v.GetAsString(), std::string(bytes, 5));
  EXPECT_EQ(v.StrLen(), 5);
  v.SetData(const_cast<char*>(bytes), 5, bftBlob, true);
  EXPECT_EQ(v.GetAsString(), "ab");
  // A BLOB-typed value takes the type of what it is given.
  v.SetAsInteger(3);
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);

  // A varchar buffer without a terminator is never read past its size.
  TVDBVariant raw;
  raw.SetData(const_cast<char*>("abc"), 3, bftVarchar, true);
  // With no zero byte in the three bytes, the 8-bit getter leaves out the last one, while the wide
  // getter converts all three. Neither reads a fourth.
  EXPECT_EQ(raw.GetAsString(), "ab");
  EXPECT_EQ(raw.GetAsWideString(), u"abc");
}

TEST(VDBVariantTest, CastAndSetDataType) {
  TVDBVariant v;
  v.SetAsString("abc");
  v.Cast(bftChar);
  void* before = v.GetPData();
  v.Cast(bftVarchar);
  EXPECT_EQ(v.GetPData(), before);  // same layout: only the type changes
  EXPECT_EQ(v.GetDataType(), bftVarchar);

  TVDBVariant n(bftVarchar);
  // A null needs no conversion, so the cast just changes the type, even from text to a number.
  n.Cast(bftSignedInt32);
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.GetDataType(), bftSignedInt32);

  TVDBVariant x;
  x.SetAsString("x");
  EXPECT_EQ(NativeErrorOf([&] { x.Cast(bftSignedInt32); }), 30051);
  EXPECT_EQ(x.GetDataType(), bftVarchar);  // unchanged after a failed cast
  EXPECT_EQ(x.GetAsString(), "x");
  x.SetDataType(bftSignedInt32);  // swallows the error, leaves a null of the new type
  EXPECT_TRUE(x.IsNull());
  EXPECT_EQ(x.GetDataType(), bftSignedInt32);

  TVDBVariant i;
  i.SetAsInteger(300);
  i.SetDataType(bftUnsignedInt8);
  // SetDataType does not range-check here: 300 keeps its low byte, 300 - 256 = 44.
  EXPECT_EQ(i.GetAsByte(), 44);
  EXPECT_FALSE(i.GetIsBlob());
  i.SetDataType(bftClob);
  EXPECT_TRUE(i.GetIsBlob());
  EXPECT_TRUE(i.IsNull());  // numbers do not convert to BLOBs
}

TEST(VDBVariantTest, AssignLinksCopiesAndCuts) {
  TVDBVariant src;
  src.SetAsString("abcdef");
  TVDBVariant linked;
  linked.Assign(&src, false);
  EXPECT_TRUE(linked.GetIsDataLinked());
  // Equal addresses prove that linking shares the buffer; the copy below must have a different
  // one.
  EXPECT_EQ(linked.GetPData(), src.GetPData());
  TVDBVariant copy;
  copy.Assign(&src, true);
  EXPECT_NE(copy.GetPData(), src.GetPData());
  EXPECT_EQ(copy.GetAsString(), "abcdef");

  TVDBVariant cut;
  cut.SetMaxStrLen(3);
  cut.Assign(&src, false);
  EXPECT_EQ(cut.GetAsString(), "abc");
  // Three characters and the terminator. Cutting needs a buffer of its own, so the value is not
  // linked although the call asked for a link.
  EXPECT_EQ(cut.GetDataSize(), 4);
  EXPECT_FALSE(cut.GetIsDataLinked());

  TVDBVariant wide;
  wide.SetAsWideString(u"abcdef");
  TVDBVariant wcut;
  wcut.SetMaxStrLen(2);
  wcut.Assign(&wide, true);
  EXPECT_EQ(wcut.GetAsWideString(), u"ab");
  // Two characters and the terminator at 2 bytes each.
  EXPECT_EQ(wcut.GetDataSize(), 6);

  // A limit taken from the source cuts that copy only: the value is not cut when it takes the next.
  TVDBVariant limited;
  limited.Assign(&src, true);
  limited.SetMaxStrLen(2);
  TVDBVariant reused;
  reused.Assign(&limited, false);
  EXPECT_EQ(reused.GetAsString(), "ab");
  reused.Assign(&src, false);
  EXPECT_EQ(reused.GetAsString(), "abcdef");
  // The limit of the earlier source was not taken over as the value's own, which is why the second
  // assignment comes through whole.
  EXPECT_EQ(reused.GetMaxStrLen(), 0);

  // A text buffer shorter than one character (a damaged stored value) is cut to the empty text.
  TVDBVariant damaged;
  // The bytes are the type, a zero null flag, the size 1 in four bytes and one data byte, which is
  // half a wide character.
  LoadBytes(damaged, {bftWideVarchar, 0, 1, 0, 0, 0, 'a'});
  TVDBVariant dcut;
  dcut.SetMaxStrLen(3);
  dcut.Assign(&damaged, false);
  // What is left is one wide terminator of 2 bytes.
  EXPECT_EQ(dcut.GetDataSize(), 2);
  EXPECT_EQ(dcut.GetAsWideString(), u"");

  // A linked value writes through a copy, never into its owner's buffer.
  TVDBVariant owner;
  owner.SetAsInteger(1);
  TVDBVariant l;
  l.Assign(&owner, false);
  l.SetAsInteger(2);
  EXPECT_EQ(owner.GetAsInteger(), 1);
  EXPECT_EQ(l.GetAsInteger(), 2);

  // A null source raises an engine error instead of being dereferenced.
  EXPECT_EQ(NativeErrorOf([&] { l.Assign(nullptr, true); }), 12442);
}

TEST(VDBVariantTest, ClearWipesOwnedBuffersWhileEncryptionIsInUse) {
  // exchange sets the global flag and returns its old value in one step. The EXPECT checks do not
  // end the test when they fail, so the line that restores the flag is still reached and later
  // tests see the old setting.
  const bool was = CryptoInUse.exchange(true);
  TVDBVariant v;
  v.SetAsString("secret");
  v.Clear(bftUnknown);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetPData(), nullptr);
  CryptoInUse = was;
}

// Texts set one after another, longer, shorter, empty, of the other width (a value keeps its text
// type): each reads back whole with its own size, and no bytes of a longer text stay in the block
// past a shorter one.
TEST(VDBVariantTest, TextsSetInTurnKeepTheirOwnSizes) {
  // Exactly one pointer is set in each step, and the wide one is tested first. The order of the
  // steps matters: a shorter text has to follow a longer one for leftover bytes to show.
  struct Step {
    const char16_t* wide;  // set with SetAsWideString, or
    const char* ansi;      // with SetAsString
  } steps[] = {{u"a longer text of some length", nullptr}, {u"short", nullptr}, {u"a bit longer", nullptr},
               {u"", nullptr}, {u"again", nullptr}, {nullptr, "eight bit"}, {nullptr, "8"},
               {nullptr, "eight bit, longer"}, {u"wide again", nullptr}};
  for (const TVDBBaseFieldType type : {bftWideVarchar, bftVarchar}) {
    SCOPED_TRACE(type);
    TVDBVariant v(type);
    const uint8_t* previous = nullptr;
    int32_t previousSize = 0;
    for (const Step& step : steps) {
      // Taken from the value at each step, since the expected size depends on the type it holds
      // and not on the setter used.
      const int32_t unit = v.IsWideStringDataType() ? 2 : 1;
      if (step.wide != nullptr) {
        const String text = step.wide;
        v.SetAsWideString(text);
        if (text.empty()) {
          EXPECT_TRUE(v.IsNull());
          // After an empty text the old block may be gone, and a new one could come back at the
          // same address, so the comparison starts afresh.
          previous = nullptr;
          continue;
        }
        EXPECT_EQ(v.GetAsWideString(), text);
        // The size includes the terminator: "short" takes 2 * 6 = 12 bytes in a wide value and 6
        // in a varchar.
        EXPECT_EQ(v.GetDataSize(), static_cast<int32_t>(unit * (text.size() + 1)));
      } else {
        const std::string text = step.ansi;
        v.SetAsString(text);
        EXPECT_EQ(v.GetAsString(), text);
        EXPECT_EQ(v.GetDataSize(), static_cast<int32_t>(unit * (text.size() + 1)));
      }
      // Where the block held a longer text before, its bytes past the new one are cleared.
      const auto* block = static_cast<const uint8_t*>(v.GetPData());
      if (block == previous) {
        // When the wide value goes from the first text (28 characters, 58 bytes) to "short" (12
        // bytes) in the same block, bytes 12 to 57 must be zero.
        for (int32_t i = v.GetDataSize(); i < previousSize; ++i) EXPECT_EQ(block[i], 0) << i;
      }
      previous = block;
      previousSize = v.GetDataSize();
    }
  }
}

TEST(VDBVariantTest, SetDataOwnershipAndDataSize) {
  int32_t value = 7;
  TVDBVariant v;
  v.SetData(&value, 4, bftSignedInt32, false);
  EXPECT_TRUE(v.GetIsDataLinked());
  EXPECT_EQ(v.GetAsInteger(), 7);
  value = 8;
  // A linked value reads the caller's variable itself, so the change shows without another call.
  // The variable must therefore outlive the link.
  EXPECT_EQ(v.GetAsInteger(), 8);

  // InternalSetBuffer hands the value a block it owns, also when it was linked (the leak checker
  // reports the block otherwise).
  int32_t borrowed = 3;
  TVDBVariant adopt;
  adopt.SetData(&borrowed, 4, bftSignedInt32, false);
  // The block comes from the engine's memory manager because the value takes it over and will
  // release it; a stack address would not do here.
  auto* adopted = static_cast<int32_t*>(EngineMemoryManager->GetMem(4));
  *adopted = 9;
  adopt.InternalSetBuffer(adopted, 4);
  EXPECT_FALSE(adopt.GetIsDataLinked());
  EXPECT_EQ(adopt.GetAsInteger(), 9);
  EXPECT_EQ(borrowed, 3);
  // A null buffer empties the value but leaves its type in place.
  adopt.InternalSetBuffer(nullptr, 0);
  EXPECT_TRUE(adopt.IsNull());
  EXPECT_EQ(adopt.GetDataType(), bftSignedInt32);
  v.SetDataSize(8);  // a borrowed buffer is copied, not reallocated
  EXPECT_FALSE(v.GetIsDataLinked());
  // The first 4 bytes must survive the growth to 8; the added bytes are not looked at.
  EXPECT_EQ(*static_cast<int32_t*>(v.GetPData()), 8);

  void* block = EngineMemoryManager->GetMem(4);
  std::memcpy(block, &value, 4);
  TVDBVariant owner;
  // The last argument passes ownership, so the test does not free the block itself and the value
  // does not count as linked.
  owner.SetData(block, 4, bftSignedInt32, false, true);  // takes the block over
  EXPECT_FALSE(owner.GetIsDataLinked());
  int32_t out = 0;
  // Only 2 of the 4 bytes are copied. As out starts at 0 and the low bytes come first, the result
  // is still the full 8.
  EXPECT_TRUE(owner.CopyDataToAddress(&out, 2));
  EXPECT_EQ(out, 8);
  TVDBVariant empty;
  EXPECT_FALSE(empty.CopyDataToAddress(&out));
  owner.SetDataSize(0);
  EXPECT_TRUE(owner.IsNull());
}

// A wide value is narrowed only when every character has a place in the 8-bit code page; otherwise
// type and text stay as they were. The text must read back unchanged in both cases, and either
// wide type narrows to bftChar.
TEST(VDBVariantTest, ConvertWideStringToAnsiStringIfNotUnicode) {
  struct Case {
    const char16_t* text;
    TVDBBaseFieldType type, expected;
  } cases[] = {
      {u"abc", bftWideVarchar, bftChar},
      {u"abc", bftWideChar, bftChar},
      {u"caf\u00e9 \u00ff", bftWideVarchar, bftChar},
      {u"a\u0100", bftWideVarchar, bftWideVarchar},
      {u"\u20ac", bftWideVarchar, bftWideVarchar},
      // A zero high byte but no place in the 8-bit code page: kept wide, nothing lost.
      {u"a\u0080b", bftWideVarchar, bftWideVarchar},
      {u"\u009f", bftWideChar, bftWideChar},
  };
  for (const auto& c : cases) {
    TVDBVariant v(c.type);
    v.SetAsWideString(c.text);
    v.ConvertWideStringToAnsiStringIfNotUnicode();
    EXPECT_EQ(v.GetDataType(), c.expected) << platform::Utf16ToUtf8(c.text);
    EXPECT_EQ(v.GetAsWideString(), String(c.text));
  }
  TVDBVariant clob;
  const char16_t text[] = u"ab";
  // The size is in bytes: 4 covers the two characters and leaves the terminator out.
  clob.SetData(const_cast<char16_t*>(text), 4, bftWideClob, true);
  clob.ConvertWideStringToAnsiStringIfNotUnicode();
  EXPECT_EQ(clob.GetDataType(), bftClob);
  EXPECT_EQ(clob.GetAsString(), std::string("ab\0", 3));  // a CLOB result keeps its terminator
}

TEST(VDBVariantTest, StreamForm) {
  TVDBVariant v;
  v.SetAsInteger(7);
  TVDBMemoryStream s;
  v.SaveToStream(s);
  // The first 7 is the type code and the last one the value. Between them stand a zero null flag
  // and the size 4, and both size and value are written low byte first.
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 7, 0, 0, 0}));
  s.SetPosition(0);
  TVDBVariant back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.GetDataType(), bftSignedInt32);
  EXPECT_EQ(back.GetAsInteger(), 7);

  TVDBVariant n(bftDouble);
  TVDBMemoryStream ns;
  n.SaveToStream(ns);
  // A null ends after its flag byte 0xFF, with no size or data behind it.
  EXPECT_EQ(StreamBytes(ns), (std::vector<uint8_t>{bftDouble, 0xFF}));

  TVDBVariant zero;
  LoadBytes(zero, {bftSignedInt32, 0, 0, 0, 0, 0});
  // A size of 0 loads as null even though the flag byte says otherwise, and the type is kept.
  EXPECT_TRUE(zero.IsNull());
  EXPECT_EQ(zero.GetDataType(), bftSignedInt32);
  LoadBytes(zero, {bftVarchar, 0, 3, 0, 0, 0, 'a', 'b', 0});
  EXPECT_EQ(zero.GetAsString(), "ab");
}

// The code tells which part failed: 10183 for the type, 10184 for the null flag, 10185 for the
// size or the data. A size must fit both the bytes left in the stream and a fixed-size type, so 2
// bytes for a 32-bit integer are refused although both are there.
TEST(VDBVariantTest, MalformedStreamsRaiseWithoutReadingPast) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"empty", {}, 10183},
      {"bad type", {200, 0xFF}, 10183},
      {"no null byte", {bftSignedInt32}, 10184},
      {"short size", {bftSignedInt32, 0, 4, 0}, 10185},
      {"size above the stream", {bftVarchar, 0, 0xFF, 0xFF, 0xFF, 0x7F, 'a', 0}, 10185},
      {"size not the type's", {bftSignedInt32, 0, 2, 0, 0, 0, 1, 2}, 10185},
      {"size not the type's, bigger", {bftSignedInt8, 0, 4, 0, 0, 0, 1, 2, 3, 4}, 10185},
      {"short data", {bftSignedInt32, 0, 4, 0, 0, 0, 1, 2}, 10185},
  };
  for (const auto& c : cases) {
    TVDBVariant v;
    EXPECT_EQ(NativeErrorOf([&] { LoadBytes(v, c.bytes); }), c.code) << c.what;
  }
}

// Whatever a stream holds, loading it and then reading, converting, comparing and hashing the value
// either works or raises an engine error; the sanitizers catch any read outside a buffer.
TEST(VDBVariantTest, RandomStreamsNeverReadOutsideTheirBuffers) {
  // The fixed start value gives the same bytes in each run, so a failure can be repeated.
  uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the top byte because the low bits of such a generator repeat after short cycles.
    return static_cast<uint8_t>(state >> 56);
  };
  TVDBVariant other;
  other.SetAsString("12");
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes(static_cast<size_t>(next() % 24));
    for (auto& b : bytes) b = next();
    // Keeps the type byte within 0 to 26, so that rounds are not spent on codes far outside the
    // types.
    if (!bytes.empty()) bytes[0] %= 27;
    // About half of the flag bytes become 0, which lets the load go on to the size and data.
    if (bytes.size() > 1) bytes[1] = bytes[1] < 128 ? 0 : bytes[1];
    // Clears the upper three bytes of the size, leaving at most 255. Random high bytes would
    // nearly always claim more than the stream holds and end the round at once.
    if (bytes.size() > 5) bytes[3] = bytes[4] = bytes[5] = 0;
    TVDBVariant v;
    try {
      LoadBytes(v, bytes);
    } catch (const EVDBException&) {
      // Refusing the stream is a valid outcome; only values that did load are used further.
      continue;
    }
    for (int t = 0; t <= bftBFile; ++t) {
      try {
        // A fresh copy for each target type, so that one cast does not change what the next one
        // starts from.
        TVDBVariant copy;
        copy.Assign(&v, true);
        copy.Cast(static_cast<TVDBBaseFieldType>(t));
      } catch (const EVDBException&) {
      }
    }
    try {
      // The results are ignored, since the calls only have to stay inside the buffer.
      v.GetAsString();
      v.GetAsWideString();
      v.GetBinaryHash();
      v.StrLen();
      v.Compare(other, true, true, true);
    } catch (const EVDBException&) {
    }
  }
}

TEST(VDBVariantTest, VariantExchange) {
  TVDBVariant v;
  v.SetAsVariant(TOleVariant::FromInteger(-5));
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);
  EXPECT_EQ(v.GetAsVariant(), TOleVariant::FromInteger(-5));
  v.SetAsVariant(TOleVariant::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.GetDataType(), bftSignedInt32);  // Null keeps the type
  EXPECT_EQ(NativeErrorOf([&] { v.GetAsVariant(); }), 30016);
  // Null is accepted, but an empty variant and a type without a counterpart, such as varDispatch,
  // raise the same error.
  EXPECT_EQ(NativeErrorOf([&] { v.SetAsVariant(TOleVariant()); }), 30113);
  EXPECT_EQ(NativeErrorOf([&] { v.SetAsVariant(TOleVariant::OfType(varDispatch)); }), 30113);

  // Each row gives the variant put in, the type the value takes and the variant read back. The
  // last two differ from the input where the form is not kept: single and currency return as
  // double, the custom string type 300 as a plain 8-bit string, and an array starting at 5 starts
  // at 0.
  struct Case {
    TOleVariant in;
    TVDBBaseFieldType type;
    TOleVariant out;
  } cases[] = {
      {TOleVariant::FromSmallint(-2), bftSignedInt16, TOleVariant::FromSmallint(-2)},
      {TOleVariant::FromShortInt(-3), bftSignedInt8, TOleVariant::FromShortInt(-3)},
      {TOleVariant::FromByte(200), bftUnsignedInt8, TOleVariant::FromByte(200)},
      {TOleVariant::FromWord(60000), bftUnsignedInt16, TOleVariant::FromWord(60000)},
      {TOleVariant::FromLongWord(4000000000u), bftUnsignedInt32, TOleVariant::FromLongWord(4000000000u)},
      {TOleVariant::FromInt64(-(1LL << 40)), bftSignedInt64, TOleVariant::FromInt64(-(1LL << 40))},
      {TOleVariant::FromSingle(1.5f), bftSingle, TOleVariant::FromDouble(1.5)},
      {TOleVariant::FromCurrency(2.25), bftCurrency, TOleVariant::FromDouble(2.25)},
      {TOleVariant::FromDate(42005.25), bftDateTime, TOleVariant::FromDate(42005.25)},
      {TOleVariant::FromBoolean(true), bftLogical, TOleVariant::FromBoolean(true)},
      {TOleVariant::FromOleStr(u"wide"), bftWideVarchar, TOleVariant::FromOleStr(u"wide")},
      {TOleVariant::FromAnsi("ansi"), bftVarchar, TOleVariant::FromAnsi("ansi")},
      {TOleVariant::FromAnsi("custom", 300), bftVarchar, TOleVariant::FromAnsi("custom")},
      {TOleVariant::ByteArray({1, 2, 3}, 5), bftBytes, TOleVariant::ByteArray({1, 2, 3}, 0)},
  };
  for (const auto& c : cases) {
    TVDBVariant x;
    x.SetAsVariant(c.in);
    EXPECT_EQ(x.GetDataType(), c.type) << c.in.VarType();
    EXPECT_EQ(x.GetAsVariant(), c.out) << c.in.VarType();
  }
  TVDBVariant date(bftDate);
  date.SetAsVDBDate(VDBDateDelta + 2);
  // A date alone comes back as a plain double, counted without the engine's offset: VDBDateDelta +
  // 2 gives 2.
  EXPECT_EQ(date.GetAsVariant(), TOleVariant::FromDouble(2));
  TVDBVariant clob(bftClob);
  EXPECT_TRUE(clob.GetAsVariant().IsNull());
  clob.SetData(const_cast<char*>("x"), 1, bftClob, true);
  // A CLOB with content cannot be handed over as a variant, whereas the null one above gives Null.
  EXPECT_EQ(NativeErrorOf([&] { clob.GetAsVariant(); }), 30114);
  TVDBVariant bytes(bftBytes);
  // Null values differ by type here: bytes give an empty variant, a CLOB gives Null, and the
  // integer above raises.
  EXPECT_TRUE(bytes.GetAsVariant().IsEmpty());
}

}  // namespace
}  // namespace vdb
