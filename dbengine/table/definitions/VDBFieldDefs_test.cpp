/*
 * Checks the record layout, the reading and writing of values in a record buffer, and the stream
 * form of field definitions. Layout tests compare offsets and sizes with numbers worked out by
 * hand. The buffer tests share a fixture of five fields that all start as NULL, and look at raw
 * bytes as well as results, so that a write into a neighbouring field is noticed. The stream tests
 * save one definition at different engine versions and compare the lengths, since the version
 * decides which parts are present.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Exceptions.h"

namespace vdb {
namespace {

struct FieldSpec {
  const char16_t* Name;
  TVDBAdvancedFieldType Type;
  int32_t Size;
};

// Ends with RecalcFieldOffsets because adding a field and setting its type leave its offset at 0.
// Size is given as 0 for the types that have a fixed width.
void AddFields(TVDBFieldDefs& defs, std::initializer_list<FieldSpec> specs) {
  for (const FieldSpec& s : specs) {
    TVDBFieldDef* f = defs.AddCreated();
    f->SetName(s.Name);
    f->SetFieldDefDataType(s.Type, s.Size);
  }
  defs.RecalcFieldOffsets();
}

TEST(FieldLayoutTest, IntegerVarcharBlob) {
  TVDBFieldDefs defs;
  AddFields(defs, {{u"A", aftInteger, 0}, {u"B", aftString, 10}, {u"C", aftBlob, 0}});
  const TVDBFieldDef* last = defs.GetDef(2);
  // Three fields need 1 bitmap byte. The integer takes bytes 1 to 4, the text with its terminator
  // 5 to 15, and the BLOB 16 to 23, which gives 24 in all.
  EXPECT_EQ(defs.GetDef(0)->GetMemoryOffset(), 1);
  EXPECT_EQ(defs.GetDef(1)->GetMemoryOffset(), 5);
  EXPECT_EQ(last->GetMemoryOffset(), 16);
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 24);
  EXPECT_EQ(defs.GetDef(0)->GetDiskOffset(), 1);
  EXPECT_EQ(defs.GetDef(1)->GetDiskOffset(), 5);
  // On disk the text shrinks to a 6-byte reference, so the BLOB starts at 5 + 6 = 11 and ends at
  // 17.
  EXPECT_EQ(last->GetDiskOffset(), 11);
  EXPECT_EQ(last->GetDiskOffset() + last->GetDiskDataSize(), 17);
  EXPECT_TRUE(defs.GetVarcharOrBLOBFieldsExists());
  EXPECT_FALSE(defs.GetAutoIncFieldsExists());
  EXPECT_FALSE(defs.GetDefaultValuesExists());
}

TEST(FieldLayoutTest, BitmapSizeByFieldCount) {
  for (const auto& [count, bitmap] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {8, 1}, {9, 2}, {16, 2}, {17, 3}}) {
    TVDBFieldDefs defs;
    for (int i = 0; i < count; ++i) {
      TVDBFieldDef* f = defs.AddCreated();
      f->SetName(u"F" + platform::Utf8ToUtf16(std::to_string(i)));
      // One byte per field, so the record size is the bitmap plus the count: 9 fields need 2 + 9 =
      // 11 bytes.
      f->SetFieldDefDataType(aftByte, 0);
    }
    defs.RecalcFieldOffsets();
    EXPECT_EQ(GetNullBitmapSize(count), bitmap) << count;
    EXPECT_EQ(defs.GetMemoryRecordBufferSize(), bitmap + count) << count;
    if (count > 0) {
      EXPECT_EQ(defs.GetDef(0)->GetMemoryOffset(), bitmap);
    }
  }
}

TEST(FieldLayoutTest, DataSizesByBaseType) {
  struct Case {
    TVDBBaseFieldType Type;
    int32_t Size, Memory, Disk;
  };
  // Each entry is type, size, expected memory size, expected disk size. Text adds its terminator
  // before the width is applied, so a wide size of 5 gives (5 + 1) * 2 = 12. For bftVarchar the 6
  // on disk equals the memory size by coincidence; bftWideVarchar with 12 and 6 shows the
  // reference.
  const Case cases[] = {
      {bftChar, 5, 6, 6},         {bftVarchar, 5, 6, 6},       {bftWideChar, 5, 12, 12},
      {bftWideVarchar, 5, 12, 6}, {bftSignedInt8, 0, 1, 1},    {bftUnsignedInt16, 0, 2, 2},
      {bftLogical, 0, 2, 2},      {bftSignedInt32, 0, 4, 4},   {bftDate, 0, 4, 4},
      {bftSingle, 0, 4, 4},       {bftSignedInt64, 0, 8, 8},   {bftDateTime, 0, 8, 8},
      {bftCurrency, 0, 8, 8},     {bftBlob, 0, 8, 6},          {bftClob, 0, 8, 6},
      {bftWideClob, 0, 8, 6},     {bftExtended, 0, 10, 10},    {bftBytes, 7, 7, 7},
      {bftVarBytes, 7, 7, 7},
  };
  for (const Case& c : cases) {
    TVDBFieldDef f;
    // The plain setters compute nothing, which leaves CalcDataSizes as the one step under test.
    f.SetBaseFieldType(c.Type);
    f.SetFieldSize(c.Size);
    f.CalcDataSizes();
    EXPECT_EQ(f.GetMemoryDataSize(), c.Memory) << int(c.Type);
    EXPECT_EQ(f.GetDiskDataSize(), c.Disk) << int(c.Type);
  }
  for (TVDBBaseFieldType t : {bftUnknown, bftBFile}) {
    TVDBFieldDef f;
    f.SetBaseFieldType(t);
    EXPECT_EQ(NativeErrorOf([&] { f.CalcDataSizes(); }), 30050);
  }
}

TEST(FieldLayoutTest, TypeSettersDeriveTheOtherTypeOrRaise) {
  TVDBFieldDef f;
  f.SetFieldDefDataType(aftString, 10);
  EXPECT_EQ(f.GetBaseFieldType(), bftVarchar);
  EXPECT_EQ(f.GetMemoryDataSize(), 11);
  f.SetFieldDefDataType(bftSignedInt32, 0);
  EXPECT_EQ(f.GetAdvancedFieldType(), aftInteger);
  EXPECT_EQ(f.GetMemoryDataSize(), 4);
  // A failed call still changes the definition: the first overload leaves bftUnknown behind, the
  // second also stores the size 3 it was given.
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(aftUnknown, 0); }), 30007);
  EXPECT_EQ(f.GetBaseFieldType(), bftUnknown);
  EXPECT_EQ(NativeErrorOf([&] { f.SetFieldDefDataType(bftUnknown, 3); }), 30008);
  EXPECT_EQ(f.GetAdvancedFieldType(), aftUnknown);
  EXPECT_EQ(f.GetFieldSize(), 3);
}

TEST(FieldLayoutTest, OffsetsPastThirtyTwoBitsRaiseOverflow) {
  TVDBFieldDefs defs;
  for (const char16_t* n : {u"A", u"B"}) {
    TVDBFieldDef* f = defs.AddCreated();
    f->SetName(n);
    // One such field fits: 1 bitmap byte plus 0x7FFFFFF0 is 0x7FFFFFF1. The second passes the
    // signed 32-bit range. Only numbers are added, and no buffer of that size is allocated.
    f->SetFieldDefDataType(aftBytes, 0x7FFFFFF0);
  }
  EXPECT_THROW(defs.RecalcFieldOffsets(), platform::EIntOverflow);
  EXPECT_THROW(defs.GetMemoryRecordBufferSize(), platform::EIntOverflow);
  defs.Delete(1);
  defs.RecalcFieldOffsets();
  EXPECT_EQ(defs.GetMemoryRecordBufferSize(), 0x7FFFFFF1);
}

class RecordBufferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    AddFields(defs, {{u"I", aftInteger, 0}, {u"C", aftChar, 3}, {u"V", aftString, 10}, {u"W", aftWideString, 4},
                     {u"B", aftBlob, 0}});
    buffer.assign(static_cast<size_t>(defs.GetMemoryRecordBufferSize()), 0);
    // Sets every null bit, so a field reads as present only after the test has stored something or
    // cleared its bit.
    std::memset(buffer.data(), 0xFF, static_cast<size_t>(GetNullBitmapSize(defs.GetCount())));
  }
  // Looks the offset up on each call, so it stays right after another RecalcFieldOffsets.
  uint8_t* Field(int i) { return buffer.data() + defs.GetDef(i)->GetMemoryOffset(); }
  bool Get(int i, void* dest) { return GetFieldDataFromRecordBuffer(i, defs, dest, buffer.data()); }
  void Set(int i, const void* source) { SetFieldDataToRecordBuffer(i, defs, source, buffer.data()); }
  TVDBFieldDefs defs;
  std::vector<uint8_t> buffer;
};

TEST_F(RecordBufferFixture, IntegerRoundTripAndNullBit) {
  EXPECT_FALSE(Get(0, nullptr));
  const int32_t v = -123456;
  Set(0, &v);
  EXPECT_TRUE(Get(0, nullptr));  // a nil destination only tests for NULL
  int32_t out = 0;
  EXPECT_TRUE(Get(0, &out));
  EXPECT_EQ(out, v);
  // Field 0 owns the lowest bit of the first byte, and a cleared bit means that a value is
  // present.
  EXPECT_EQ(buffer[0] & 1, 0);
  Set(0, nullptr);
  EXPECT_EQ(buffer[0] & 1, 1);
  out = 7;
  EXPECT_FALSE(Get(0, &out));
  EXPECT_EQ(out, 7);  // nothing copied from a NULL field
}

TEST_F(RecordBufferFixture, TextIsCutToTheFieldAndEmptyTextIsNull) {
  Set(1, "abcdef");
  EXPECT_EQ(std::memcmp(Field(1), "abc\0", 4), 0);
  char out[8];
  // The filler makes the end of the copy visible: 3 characters and the zero are written, and the
  // fifth byte must still be 'x'.
  std::memset(out, 'x', sizeof out);
  EXPECT_TRUE(Get(1, out));
  EXPECT_EQ(std::memcmp(out, "abc\0x", 5), 0);  // the terminator is copied, nothing past it

  // Stores a real value first, so the NULL after the empty text comes from that call and not from
  // SetUp.
  Set(2, "hello");
  EXPECT_TRUE(Get(2, nullptr));
  Set(2, "");
  EXPECT_FALSE(Get(2, nullptr));

  const char16_t wide[] = u"wide text";
  // The field has 10 bytes, of which 2 are for the terminator, so 4 of the 9 characters remain.
  Set(3, wide);
  char16_t wout[8];
  EXPECT_TRUE(Get(3, wout));
  EXPECT_EQ(std::u16string(wout), u"wide");
  Set(3, u"");
  EXPECT_FALSE(Get(3, nullptr));
}

TEST_F(RecordBufferFixture, AStoredTextWithoutTerminatorIsNotReadPastItsField) {
  // Clears the null bit through the normal path before the bytes are overwritten directly.
  Set(1, "ab");
  std::memset(Field(1), 'z', 4);  // no terminator left in the field; the next field follows at once
  std::memset(Field(2), 'y', 11);
  char out[16];
  // Zeroed because the copy brings no terminator of its own here; without it the string below
  // would run into unset bytes. A read past the field would add 'y' characters.
  std::memset(out, 0, sizeof out);
  EXPECT_TRUE(Get(1, out));
  EXPECT_EQ(std::string(out), "zzzz");
}

TEST_F(RecordBufferFixture, BlobFieldsCopyNothing) {
  // Clears the bit directly, so the field counts as present without a value having been stored.
  SetNullBit(buffer.data(), 4, false);
  uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_TRUE(Get(4, out));
  EXPECT_EQ(out[0], 9);
}

TEST_F(RecordBufferFixture, FieldNumberAndBufferAreCheckedBeforeTheBufferIsRead) {
  int32_t out = 0;
  // Five fields make 4 the last valid number, so 5 is the first one outside.
  EXPECT_EQ(NativeErrorOf([&] { Get(5, &out); }), 10000);
  EXPECT_EQ(NativeErrorOf([&] { Get(-1, nullptr); }), 10000);
  // a NULL field of a nil buffer: the buffer check comes before the null bit is read
  EXPECT_EQ(NativeErrorOf([&] { GetFieldDataFromRecordBuffer(0, defs, &out, nullptr); }), 10003);
  EXPECT_EQ(NativeErrorOf([&] { GetFieldDataFromRecordBuffer(0, defs, nullptr, nullptr); }), 10003);
  // Both arguments are bad, and the field number is reported first.
  EXPECT_EQ(NativeErrorOf([&] { GetFieldDataFromRecordBuffer(99, defs, nullptr, nullptr); }), 10000);
  EXPECT_EQ(NativeErrorOf([&] { Set(5, &out); }), 10004);
  // A nil source means NULL, but it does not skip the check of the field number.
  EXPECT_EQ(NativeErrorOf([&] { Set(-1, nullptr); }), 10004);
  EXPECT_EQ(NativeErrorOf([&] { SetFieldDataToRecordBuffer(0, defs, &out, nullptr); }), 10003);
}

TEST_F(RecordBufferFixture, DefaultsClearExactlyTheirNullBits) {
  defs.GetDef(0)->GetDefaultValue()->SetAsInteger(42);
  defs.GetDef(2)->GetDefaultValue()->SetAsString("dflt");
  // a default longer than its field is cut to the field
  defs.GetDef(1)->GetDefaultValue()->SetAsString("far too long");
  // Does nothing yet: SetUp computed the flags while every default was still null.
  defs.ApplyDefaultValuesToRecordBuffer(buffer.data());
  EXPECT_FALSE(Get(0, nullptr));  // flags are set only by RecalcFieldOffsets
  defs.RecalcFieldOffsets();
  EXPECT_TRUE(defs.GetDefaultValuesExists());
  const std::vector<uint8_t> before = buffer;
  defs.ApplyDefaultValuesToRecordBuffer(buffer.data());
  int32_t i = 0;
  EXPECT_TRUE(Get(0, &i));
  EXPECT_EQ(i, 42);
  char text[16] = {};
  EXPECT_TRUE(Get(2, text));
  EXPECT_EQ(std::string(text), "dflt");
  EXPECT_TRUE(Get(1, nullptr));
  // The cut default takes all 4 bytes of the field, so no terminator is stored.
  EXPECT_EQ(std::memcmp(Field(1), "far ", 4), 0);
  EXPECT_EQ(Field(2)[0], 'd');  // the cut default did not spill into the next field
  // Fields without a default keep the null bit from SetUp.
  EXPECT_FALSE(Get(3, nullptr));
  EXPECT_FALSE(Get(4, nullptr));
  EXPECT_NE(before, buffer);
}

TEST(FieldDefTest, AssignCopiesOffsetsButNotTheFieldReference) {
  TVDBFieldDef a;
  a.SetName(u"Amount");
  a.SetObjectID(4);
  a.SetFieldDefDataType(aftLargeint, 0);
  // Set by hand, as no collection is involved; the values need not match any real layout, and
  // Assign must carry them over unchanged.
  a.SetMemoryOffset(9);
  a.SetDiskOffset(7);
  a.SetFieldNoReference(3);
  a.SetEngineVersion(6.0);
  a.GetDefaultValue()->SetAsInt64(5);
  a.SetAutoincMaxValue(99);
  a.SetBLOBBlockSize(4096);
  TVDBFieldDef b;
  b.Assign(a);
  EXPECT_EQ(b.GetName(), u"Amount");
  EXPECT_EQ(b.GetNameCRC(), a.GetNameCRC());
  EXPECT_EQ(b.GetObjectID(), 4);
  EXPECT_EQ(b.GetBaseFieldType(), bftSignedInt64);
  EXPECT_EQ(b.GetMemoryOffset(), 9);
  EXPECT_EQ(b.GetDiskOffset(), 7);
  EXPECT_EQ(b.GetMemoryDataSize(), 8);
  // These two stay at the values of a new definition, not the 3 and 6.0 of the source.
  EXPECT_EQ(b.GetFieldNoReference(), 0);
  EXPECT_EQ(b.GetEngineVersion(), 0.0);
  EXPECT_EQ(b.GetDefaultValue()->GetAsInt64(), 5);
  // Separate storage: the copy has its own default value.
  EXPECT_NE(b.GetDefaultValue()->GetPData(), a.GetDefaultValue()->GetPData());
  EXPECT_EQ(b.GetAutoincMaxValue(), 99);
  EXPECT_EQ(b.GetBLOBBlockSize(), 4096);
}

TEST(FieldDefTest, NewDefinitionDefaults) {
  TVDBFieldDef f;
  EXPECT_EQ(f.GetSequenceDefObjectId(), -1);
  EXPECT_EQ(f.GetBLOBBlockSize(), 102400);
  EXPECT_EQ(f.GetAutoincIncrement(), 1);
  EXPECT_EQ(f.GetAutoincMaxValue(), INT64_MAX);
  EXPECT_FALSE(f.GetAutoincCycled());
  // A field without a default has a variant that is null, not a nil pointer, so callers can ask it
  // directly.
  EXPECT_TRUE(f.GetDefaultValue()->IsNull());
}

// ---- stream forms -------------------------------------------------------------------------------

Bytes SavedAt(TVDBFieldDef& f, double version) {
  // The version stays set on the definition after the call. It is not written into the bytes, so a
  // reader has to be told it separately.
  f.SetEngineVersion(version);
  return SavedBytes(f);
}

TEST(FieldStreamTest, VarcharCarriesBLOBSettingsFromVersion2099) {
  TVDBFieldDef f;
  f.SetName(u"Title");
  f.SetFieldDefDataType(aftString, 20);
  f.SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
  f.SetBLOBCompressionMode(6);
  f.SetBLOBBlockSize(8192);
  const Bytes v6 = SavedAt(f, 6.0), v2 = SavedAt(f, 2.0);
  EXPECT_EQ(v6.size(), v2.size() + 6);
  // name, id, types, size; then the BLOB settings at version 6.0 and the null default (type, flag)
  const size_t head = 4 + 10 + 4 + 1 + 1 + 4;
  // Algorithm 1, mode 6, then 8192 = 0x2000 as four little-endian bytes: the 6 bytes by which the
  // two versions differ.
  EXPECT_EQ(Bytes(v6.begin() + head, v6.end()), (Bytes{1, 6, 0x00, 0x20, 0, 0, bftUnknown, 0xFF}));
  EXPECT_EQ(Bytes(v2.begin() + head, v2.end()), (Bytes{bftUnknown, 0xFF}));
  for (const auto& [version, bytes] : {std::pair{6.0, v6}, std::pair{2.0, v2}}) {
    TVDBFieldDef back;
    back.SetEngineVersion(version);
    ASSERT_EQ(LoadBytes(back, bytes), 0) << version;
    EXPECT_EQ(back.GetMemoryDataSize(), 21);
    EXPECT_EQ(back.GetDiskDataSize(), 6);
    // At version 2.0 the block size is not in the stream, so the new definition keeps its initial
    // 102400.
    EXPECT_EQ(back.GetBLOBBlockSize(), version > 3 ? 8192 : 102400);
  }
  // The double 2.099 lies above the extended constant 2.099: it carries the settings.
  EXPECT_EQ(SavedAt(f, 2.098999).size(), v2.size());
  EXPECT_EQ(SavedAt(f, 2.099).size(), v6.size());
  EXPECT_EQ(SavedAt(f, 2.1).size(), v6.size());
  // A BLOB field carries them at every version; a fixed-size field never.
  TVDBFieldDef blob;
  blob.SetFieldDefDataType(aftBlob, 0);
  // Version 1.0 lies below the limit for varchar fields, yet the length is the same because a BLOB
  // field does not depend on it.
  EXPECT_EQ(SavedAt(blob, 1.0).size(), SavedAt(blob, 6.0).size());
  EXPECT_TRUE(blob.HasBLOBSettingsInStream());
}

TEST(FieldStreamTest, AutoincCarriesNoDefaultAndOthersAVariant) {
  TVDBFieldDef inc;
  inc.SetFieldDefDataType(aftAutoIncInteger, 0);
  inc.SetSequenceDefObjectId(9);
  inc.SetAutoincCycled(true);
  inc.GetDefaultValue()->SetAsInteger(5);  // never written for an autoinc field
  const Bytes b = SavedBytes(inc);
  // Empty name, object id, two type bytes and size, then the sequence id, four 64-bit values and
  // the flag: 51 bytes, with no room for a default.
  ASSERT_EQ(b.size(), 4u + 4 + 1 + 1 + 4 + 4 + 8 * 4 + 1);
  EXPECT_EQ(b.back(), 0xFF);  // the ByteBool flag is written as the field holds it
  TVDBFieldDef back;
  ASSERT_EQ(LoadBytes(back, b), 0);
  EXPECT_EQ(back.GetSequenceDefObjectId(), 9);
  EXPECT_TRUE(back.GetAutoincCycled());
  EXPECT_TRUE(back.GetDefaultValue()->IsNull());

  TVDBFieldDef plain;
  plain.SetFieldDefDataType(aftInteger, 0);
  const size_t nullSize = SavedBytes(plain).size();
  // A null default still takes 2 bytes, its type and its null flag.
  EXPECT_EQ(nullSize, 4u + 4 + 1 + 1 + 4 + 2);
  plain.GetDefaultValue()->SetAsInteger(-2);
  const Bytes withDefault = SavedBytes(plain);
  EXPECT_EQ(withDefault.size(), nullSize + 4 + 4);
  TVDBFieldDef plainBack;
  ASSERT_EQ(LoadBytes(plainBack, withDefault), 0);
  EXPECT_EQ(plainBack.GetDefaultValue()->GetAsInteger(), -2);
}

TEST(FieldStreamTest, CollectionHandsItsVersionToEveryDefinition) {
  TVDBFieldDefs defs;
  AddFields(defs, {{u"A", aftString, 5}, {u"B", aftWideString, 5}});
  defs.SetEngineVersion(6.0);
  const Bytes v6 = SavedBytes(defs);
  // Saving again after the change must hand the new version to definitions that already hold 6.0.
  defs.SetEngineVersion(2.0);
  const Bytes v2 = SavedBytes(defs);
  // Two varchar fields with 6 bytes of BLOB settings each.
  EXPECT_EQ(v6.size(), v2.size() + 12);
  TVDBFieldDefs back;
  back.SetEngineVersion(6.0);
  ASSERT_EQ(LoadBytes(back, v6), 0);
  EXPECT_EQ(back.GetLoadedItemCount(), 2);
  EXPECT_EQ(back.GetDef(1)->GetEngineVersion(), 6.0);
  EXPECT_EQ(back.GetDef(1)->GetMemoryDataSize(), 12);
  back.SetEngineVersion(2.0);
  // At 2.0 the settings are not expected, so their bytes are taken for the start of the default
  // value.
  EXPECT_NE(LoadBytes(back, v6), 0);  // read at the wrong version the stream does not fit
}

}  // namespace
}  // namespace vdb
