/*
 * Tests of TVDBCursor's own base operations: field access in record buffers, BLOB reads, saved
 * positions, refresh, buffer handling and definition changes. TestCursor replaces the engine
 * operations these need with scripted results and in-memory streams, and logs each call, so a test
 * can check both the outcome and the sequence of calls behind it. CursorFixture builds the table
 * and visible definitions, then makes one record buffer with its fields NULL and sets it as the
 * current one; a test then reads or changes that buffer through the cursor and often compares its
 * raw bytes. Expected byte arrays are little-endian and spelled out, so a change in a stored
 * layout makes a test fail.
 */
#include "dbengine/table/session/VDBCursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "platform/Exceptions.h"

namespace vdb {
namespace {

// A stream that claims a size it never holds: only its size may be asked.
class HugeStream : public TVDBStream {
 public:
  // 3 << 30 is 3221225472, above the largest signed 32-bit number (2147483647), so the size fits
  // no 32-bit length. The int64_t operand matters, as the shift would overflow a plain int.
  int64_t GetSize() override { return int64_t{3} << 30; }
  void SetSize(int64_t) override {}
  // The size alone must stop the reader; reaching this call fails the running test even if the
  // expected exception follows.
  int32_t Read(void*, int32_t) override {
    ADD_FAILURE() << "read of a BLOB too large for a value";
    return 0;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t, int) override { return 0; }
};

// Stands in for the dataset that owns a cursor: it does no work, only notes which buffers,
// activations and cursor it was given.
class RecordingDataSet : public TVDBDataSetLink {
 public:
  void ClearAndGetCalcFields(void* recordBuffer) override { calcBuffers.push_back(recordBuffer); }
  void ActivateFilters() override { ++activations; }
  void UpdateIndexDefinitions(TVDBCursor* cursor) override { updatedFrom = cursor; }
  TVDBCursor* GetHandle() override { return nullptr; }
  std::vector<void*> calcBuffers;
  int activations = 0;
  TVDBCursor* updatedFrom = nullptr;
};

// A cursor double: scripted record reads and BLOB streams held in memory.
class TestCursor : public TVDBCursor {
 public:
  // Logs the mode, then answers from the script. The mode itself is the index, so readResults
  // needs one slot for each mode the cursor may ask for.
  TVDBGetRecordResult GetRecordBuffer(TVDBGetRecordMode mode) override {
    reads.push_back(mode);
    return readResults[mode];
  }
  void DeactivateFilters() override { ++deactivations; }
  // The double keeps ownership in open and hands out a plain pointer, valid until
  // InternalCloseBLOB or the next open. It holds one stream at a time, so a reader has to finish
  // with one field before it opens another.
  TVDBStream* InternalCreateBlobStream(bool toInsert, int32_t fieldNo, TVDBBLOBOpenMode openMode) override {
    // The value reads tested here have to open the BLOB of the current record, outside insert mode
    // and for reading only.
    EXPECT_FALSE(toInsert);
    EXPECT_EQ(openMode, bomRead);
    opened.push_back(fieldNo);
    if (hugeBlob) {
      open = std::make_unique<HugeStream>();
    } else {
      auto stream = std::make_unique<TVDBMemoryStream>();
      // operator[] adds an empty entry for a field without a script, so such a field acts as an
      // empty BLOB.
      const std::string& bytes = blobs[fieldNo];
      if (!bytes.empty()) stream->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream->Seek(0, soEnd);  // left at its end: the reader must rewind
      open = std::move(stream);
    }
    return open.get();
  }
  // Destroys the stream, so the pointer given at opening is dead from here on. The log entry lets
  // tests prove that the close also happens after an exception.
  void InternalCloseBLOB(int32_t fieldNo) override {
    closed.push_back(fieldNo);
    open.reset();
  }

  // Indexed by TVDBGetRecordMode; reads succeed unless a test scripts otherwise.
  TVDBGetRecordResult readResults[3] = {grrOK, grrOK, grrOK};
  std::vector<TVDBGetRecordMode> reads;
  int deactivations = 0;
  std::map<int32_t, std::string> blobs;
  bool hugeBlob = false;
  std::unique_ptr<TVDBStream> open;
  // Table field numbers in call order; equal lists mean that each opened BLOB was also closed.
  std::vector<int32_t> opened, closed;
};

// One table field to define; size is the text length, and the tests give 0 for the other types.
struct FieldSpec {
  const char16_t* name;
  TVDBAdvancedFieldType type;
  int32_t size;
};

// A cursor over the given table fields; the visible fields show the table fields `visible` names.
class CursorFixture : public ::testing::Test {
 protected:
  // The steps depend on each other. Offsets are computed once all the table fields exist, the
  // record size is read from them, and the buffer is allocated with that size. Each number in
  // visible is a table field number and its place is the visible number: {2, 0, 1} makes visible
  // field 0 show table field 2.
  void SetUpTable(std::initializer_list<FieldSpec> fields, std::initializer_list<int32_t> visible) {
    for (const FieldSpec& f : fields) {
      TVDBFieldDef* def = cursor.GetFieldDefs()->AddCreated();
      def->SetName(f.name);
      def->SetFieldDefDataType(f.type, f.size);
    }
    cursor.GetFieldDefs()->RecalcFieldOffsets();
    for (int32_t tableNo : visible) {
      TVDBFieldDef* def = cursor.GetVisibleFieldDefs()->AddCreated();
      def->Assign(*cursor.GetFieldDefs()->GetDef(tableNo));
      def->SetFieldNoReference(tableNo);
    }
    // Covers the record part only, with no space for a bookmark; a test that writes one must
    // enlarge the size and allocate another buffer.
    cursor.SetRecordBufferSize(cursor.GetFieldDefs()->GetMemoryRecordBufferSize());
    cursor.SetTableName(u"T");
    buffer = cursor.AllocateRecordBuffer();
    // With insertMode false no defaults are applied, so each test starts from a record whose
    // fields are all NULL.
    cursor.InternalInitRecord(buffer, false);
    cursor.SetCurrentRecordBuffer(buffer);
  }
  void TearDown() override {
    // A test that never calls SetUpTable has no buffer to give back. The caller owns this buffer,
    // so the cursor will not free it.
    if (buffer != nullptr) cursor.FreeRecordBuffer(buffer);
  }
  // Gives byte access to the fixture's own buffer, even while a test has made another one current.
  uint8_t* Bytes() { return static_cast<uint8_t*>(buffer); }

  TestCursor cursor;
  void* buffer = nullptr;
};

TEST_F(CursorFixture, IndexNameSelectsTheIndexIdByNameWithoutRegardToCase) {
  TVDBIndexDef* index = cursor.GetIndexDefs()->AddCreated();
  index->SetName(u"IX_Name");
  index->SetObjectID(7);
  EXPECT_EQ(cursor.GetIndexID(), -1);
  cursor.SetIndexName(u"ix_name");
  EXPECT_EQ(cursor.GetIndexID(), 7);
  EXPECT_TRUE(cursor.IsIndexApplied());
  cursor.SetIndexName(u"NoSuchIndex");
  // The unknown name is kept although no index carries it; only the id falls back to -1, and that
  // id alone decides IsIndexApplied.
  EXPECT_EQ(cursor.GetIndexName(), u"NoSuchIndex");
  EXPECT_EQ(cursor.GetIndexID(), -1);
  EXPECT_FALSE(cursor.IsIndexApplied());
}

TEST_F(CursorFixture, InternalInitRecordAppliesDefaultsOnlyWhenInsertingIntoAPermanentTable) {
  // Nine fields: a two-byte bitmap. Field 0 has a default value.
  SetUpTable({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}, {u"C", aftInteger, 0}, {u"D", aftInteger, 0},
              {u"E", aftInteger, 0}, {u"F", aftInteger, 0}, {u"G", aftInteger, 0}, {u"H", aftInteger, 0},
              {u"I", aftString, 5}},
             {0});
  cursor.GetFieldDefs()->GetDef(0)->GetDefaultValue()->SetAsInteger(77);
  cursor.GetFieldDefs()->RecalcFieldOffsets();
  struct Case {
    bool temporary, insertMode;
    uint8_t bitmap0;
  };
  // 0xFE is 1111 1110: the lowest bit belongs to field 0 and is clear because its default was
  // stored. 0xFF leaves all eight fields of that byte NULL.
  const Case cases[] = {{false, true, 0xFE}, {false, false, 0xFF}, {true, true, 0xFF}, {true, false, 0xFF}};
  for (const Case& c : cases) {
    // Clearing the buffer marks every field as not NULL, so the set bits found afterwards must
    // come from this call and not from the previous case.
    std::memset(buffer, 0, static_cast<size_t>(cursor.GetRecordBufferSize()));
    cursor.SetTemporary(c.temporary);
    cursor.InternalInitRecord(buffer, c.insertMode);
    EXPECT_EQ(Bytes()[0], c.bitmap0) << c.temporary << c.insertMode;
    // Field 8 needs only the lowest bit of the second byte, but the whole byte is set, unused bits
    // included.
    EXPECT_EQ(Bytes()[1], 0xFF) << c.temporary << c.insertMode;
    TVDBVariant value;
    cursor.GetFieldValue(value, 0, true, true);
    if (c.bitmap0 == 0xFE)
      EXPECT_EQ(value.GetAsInteger(), 77);
    else
      EXPECT_TRUE(value.GetIsNull());
  }
}

TEST_F(CursorFixture, FieldValuesGoThroughTheVisibleFieldMapping) {
  // The mapping moves every field: visible 0 is N, visible 1 is ID and visible 2 is NAME. A mix-up
  // of visible and table numbers therefore reaches a field of another type or value.
  SetUpTable({{u"ID", aftInteger, 0}, {u"NAME", aftString, 3}, {u"N", aftLargeint, 0}}, {2, 0, 1});
  TVDBVariant in;
  in.SetAsInt64(-5);
  cursor.SetFieldValue(in, 0, false);  // visible 0 is table field 2
  TVDBVariant text;
  text.SetAsString("abcdef");  // cut to the CHAR(3) field, terminated
  cursor.SetFieldValue(text, 2, false);
  TVDBVariant number;
  number.SetAsString("42");  // cast to the field's type
  cursor.SetFieldValue(number, 0, true);

  TVDBVariant out;
  cursor.GetFieldValue(out, 2, true, true);
  EXPECT_EQ(out.GetAsInt64(), -5);
  // Visible field 1 is table field 0, so this reads back the 42 written with direct access.
  cursor.GetFieldValue(out, 1, false, true);
  EXPECT_EQ(out.GetAsInteger(), 42);
  cursor.GetFieldValue(out, 1, true, true);
  EXPECT_EQ(out.GetAsString(), "abc");
  const TVDBFieldDef* name = cursor.GetFieldDefs()->GetDef(1);
  // Compares the bytes in the buffer, since the value read back would not show whether the
  // terminator was stored behind the three characters.
  EXPECT_EQ(0, std::memcmp(Bytes() + name->GetMemoryOffset(), "abc\0", 4));
  // A linked read refers to the record buffer.
  cursor.GetFieldValue(out, 0, true, false);
  // With copyData false the variant points into the record buffer, so it is usable only while that
  // buffer lives and changes along with it.
  EXPECT_EQ(out.GetPData(), Bytes() + cursor.GetFieldDefs()->GetDef(0)->GetMemoryOffset());

  // NULL sets the bit only; reading it gives NULL of the field's type.
  TVDBVariant null(bftSignedInt32);
  // The first byte of the stored 42, kept to show that setting NULL leaves the value bytes alone.
  const uint8_t before = Bytes()[cursor.GetFieldDefs()->GetDef(0)->GetMemoryOffset()];
  cursor.SetFieldValue(null, 0, true);
  cursor.GetFieldValue(out, 0, true, true);
  EXPECT_TRUE(out.GetIsNull());
  EXPECT_EQ(out.GetDataType(), bftSignedInt32);
  EXPECT_EQ(Bytes()[cursor.GetFieldDefs()->GetDef(0)->GetMemoryOffset()], before);

  // GetFieldData reads raw bytes of a visible field.
  int64_t raw = 0;
  EXPECT_TRUE(cursor.GetFieldData(0, &raw, buffer));
  EXPECT_EQ(raw, -5);
  // Visible field 1 is ID, which has just been set to NULL; the answer is false and no destination
  // is needed for it.
  EXPECT_FALSE(cursor.GetFieldData(1, nullptr, buffer));
}

// Signed integers and UTF-16 texts, the values most often set, are stored as converted: a signed
// integer's low bytes in an integer field of any width or sign, each UTF-16 unit as its
// Windows-1252 byte ('?' where it has none) cut to the 8-bit text field and terminated.
TEST_F(CursorFixture, SignedIntegersAndWideTextsAreStoredConverted) {
  SetUpTable({{u"I16", aftSmallint, 0}, {u"I32", aftInteger, 0}, {u"I64", aftLargeint, 0}, {u"W", aftWord, 0},
              {u"S", aftString, 4}},
             {0, 1, 2, 3, 4});
  // Integers keep their low bytes: 70000 is 0x11170, so the 16-bit field holds 0x1170, stored as
  // 70 11. The five-unit text loses its last letter in the four-byte field and then gets its
  // terminator. Expected strings that contain zero bytes are built with an explicit length,
  // because a plain literal would end at the first zero.
  struct Case {
    int32_t field;
    std::function<void(TVDBVariant&)> set;
    std::string bytes;
  } cases[] = {
      {0, [](TVDBVariant& v) { v.SetAsInt64(-2); }, "\xFE\xFF"},
      {0, [](TVDBVariant& v) { v.SetAsInteger(70000); }, "\x70\x11"},
      {1, [](TVDBVariant& v) { v.SetAsInt64(0x123456789); }, "\x89\x67\x45\x23"},
      {1, [](TVDBVariant& v) { v.SetAsSmallint(-300); }, "\xD4\xFE\xFF\xFF"},
      {2, [](TVDBVariant& v) { v.SetAsInteger(-3); }, std::string(1, '\xFD') + std::string(7, '\xFF')},
      {2, [](TVDBVariant& v) { v.SetAsShortint(5); }, std::string("\x05\0\0\0\0\0\0\0", 8)},
      {3, [](TVDBVariant& v) { v.SetAsShortint(-1); }, "\xFF\xFF"},
      {4, [](TVDBVariant& v) { v.SetAsWideString(u"Gr\u00FC\u00DFe"); }, std::string("Gr\xFC\xDF\0", 5)},
      {4, [](TVDBVariant& v) { v.SetAsWideString(u"\u20AC\u03A9"); }, std::string("\x80?\0", 3)},
      {4, [](TVDBVariant& v) { v.SetAsWideString(u"x"); }, std::string("x\0", 2)},
  };
  for (bool direct : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.field) + (direct ? " direct" : ""));
      // The 0xAA fill (1010 1010) starts fields 1 and 3 as NULL and leaves no zero bytes in the
      // record, so a cleared null bit, a terminator or a zero high byte has to come from the call
      // under test.
      std::memset(Bytes(), 0xAA, static_cast<size_t>(cursor.GetFieldDefs()->GetMemoryRecordBufferSize()));
      TVDBVariant value;
      c.set(value);
      cursor.SetFieldValue(value, c.field, direct);
      EXPECT_FALSE(IsNullBitSet(Bytes(), c.field));
      const uint8_t* at = Bytes() + cursor.GetFieldDefs()->GetDef(c.field)->GetMemoryOffset();
      // The length comes from the expected string, so bytes behind a short text's terminator are
      // not checked.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(at), c.bytes.size()), c.bytes);
    }
  }
}

TEST_F(CursorFixture, FieldNumbersOutsideTheirRangeRaiseTheirCodes) {
  // Two table fields but one visible field, so number 1 is valid with direct access and out of
  // range without it.
  SetUpTable({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}}, {1});
  TVDBVariant v;
  v.SetAsInteger(1);
  struct Case {
    std::function<void()> call;
    int32_t code;
  };
  const Case cases[] = {
      {[&] { cursor.GetFieldValue(v, 2, true, true); }, 10317},
      {[&] { cursor.GetFieldValue(v, -1, true, true); }, 10317},
      {[&] { cursor.GetFieldValue(v, 1, false, true); }, 10737},
      {[&] { cursor.SetFieldValue(v, 2, true); }, 10318},
      {[&] { cursor.SetFieldValue(v, 1, false); }, 10738},
      {[&] { cursor.GetFieldData(1, nullptr, buffer); }, 10005},
      {[&] { cursor.SetFieldData(-1, nullptr, buffer); }, 10006},
  };
  // Reading and writing have separate codes, as do direct and visible numbering, so the code alone
  // tells which kind of access failed.
  for (const Case& c : cases) EXPECT_EQ(NativeErrorOf(c.call), c.code);
  EXPECT_EQ(ErrorTextOf([&] { cursor.GetFieldValue(v, 2, true, true); }),
            "Invalid field number - FieldNo = 2, FieldCount = 2 - Native error: 10317");
  // A reference that names no table field (as a stream may give) is refused, not followed.
  cursor.GetVisibleFieldDefs()->GetDef(0)->SetFieldNoReference(9);
  // Visible number 0 is itself in range; the table field number 9 behind it is not, and it is
  // reported with the same code as a bad visible number.
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldValue(v, 0, false, true); }), 10737);
  EXPECT_EQ(NativeErrorOf([&] { cursor.GetFieldData(0, nullptr, buffer); }), 10005);
}

TEST_F(CursorFixture, SettingABlobValueRaisesBeforeTheNullBitChanges) {
  SetUpTable({{u"ID", aftInteger, 0}, {u"DATA", aftBlob, 0}}, {0, 1});
  TVDBVariant value;
  value.SetAsString("x");
  for (bool direct : {true, false}) {
    EXPECT_EQ(ErrorTextOf([&] { cursor.SetFieldValue(value, 1, direct); }),
              direct ? "Setting blob field value is not allowed in this method, FieldNo = 1, TableName = T"
                       " - Native error: 11589"
                     : "Setting blob field value is not allowed in this method, FieldNo = 1, TableName = T"
                       " - Native error: 11591");
    // The field was NULL from the set-up. If the bit were cleared before the type check, the
    // refused call would leave a BLOB field that claims to have a value.
    EXPECT_TRUE(IsNullBitSet(Bytes(), 1));
  }
  // NULL is allowed: it only sets the bit.
  SetNullBit(Bytes(), 1, false);
  cursor.SetFieldValue(TVDBVariant(bftBlob), 1, true);
  EXPECT_TRUE(IsNullBitSet(Bytes(), 1));
}

TEST_F(CursorFixture, BlobValuesAreReadWholeWithATerminator) {
  SetUpTable({{u"B", aftBlob, 0}, {u"M", aftMemo, 0}, {u"W", aftWideMemo, 0}}, {0, 1, 2});
  for (int32_t f = 0; f < 3; ++f) SetNullBit(Bytes(), f, false);  // the values live in the streams
  cursor.blobs[0] = "";
  // Nine bytes with a zero in the middle: the length must come from the stream size, not from a
  // search for a terminator.
  cursor.blobs[1] = std::string("memo\0text", 9);
  cursor.blobs[2] = std::string("w\0i\0", 4);

  TVDBVariant value;
  // An earlier value of another type, which the read has to replace in both type and NULL state.
  value.SetAsInteger(3);
  cursor.GetFieldValue(value, 0, true, true);
  EXPECT_TRUE(value.GetIsNull());  // an empty BLOB reads as NULL
  EXPECT_EQ(value.GetDataType(), bftBlob);

  cursor.GetFieldValue(value, 1, false, true);
  ASSERT_FALSE(value.GetIsNull());
  EXPECT_EQ(value.GetDataType(), bftClob);
  // Nine stream bytes plus a one-byte terminator; the wide text below has four bytes plus a
  // two-byte terminator, which gives 6.
  ASSERT_EQ(value.GetDataSize(), 10);
  EXPECT_EQ(0, std::memcmp(value.GetPData(), "memo\0text\0", 10));

  cursor.GetFieldValue(value, 2, true, true);
  EXPECT_EQ(value.GetDataType(), bftWideClob);
  ASSERT_EQ(value.GetDataSize(), 6);
  EXPECT_EQ(0, std::memcmp(value.GetPData(), "w\0i\0\0\0", 6));
  // The empty BLOB is opened and closed as well: its null bit is clear, so only the stream can
  // show that it holds nothing.
  EXPECT_EQ(cursor.opened, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(cursor.closed, (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(CursorFixture, ABlobTooLargeForAValueRaisesAndIsClosed) {
  SetUpTable({{u"B", aftBlob, 0}}, {0});
  SetNullBit(Bytes(), 0, false);
  cursor.hugeBlob = true;
  TVDBVariant value;
  // The exception has to come from the size check, before any read, because HugeStream fails the
  // test when it is read.
  EXPECT_THROW(cursor.GetFieldValue(value, 0, true, true), platform::ERangeError);
  EXPECT_TRUE(value.GetIsNull());
  // The close must happen while the exception passes through, or the field's stream would stay
  // open.
  EXPECT_EQ(cursor.closed, (std::vector<int32_t>{0}));
}

TEST_F(CursorFixture, DiskRecordSizeFollowsTheDiskLayout) {
  SetUpTable({{u"ID", aftInteger, 0}}, {0});
  EXPECT_EQ(cursor.GetDiskRecordSize(), 5);  // one bitmap byte and four value bytes

  // The disk size depends on the field definitions alone, so this cursor needs no visible fields
  // and no record buffer.
  TestCursor layout;
  for (auto [name, type, size] : {FieldSpec{u"I", aftInteger, 0}, FieldSpec{u"V", aftString, 10},
                                  FieldSpec{u"B", aftBlob, 0}}) {
    TVDBFieldDef* def = layout.GetFieldDefs()->AddCreated();
    def->SetName(name);
    def->SetFieldDefDataType(type, size);
  }
  layout.GetFieldDefs()->RecalcFieldOffsets();
  EXPECT_EQ(layout.GetDiskRecordSize(), 17);

  TestCursor empty;
  EXPECT_EQ(ErrorTextOf([&] { empty.GetDiskRecordSize(); }),
            "Error creating table - no fields were specified - Native error: 11625");
}

TEST_F(CursorFixture, InternalRefreshGoesBeforeTheFirstRecordWhenNoReadSucceeds) {
  SetUpTable({{u"ID", aftInteger, 0}}, {0});
  struct Case {
    TVDBGetRecordResult current, next, prior;
    size_t expectedReads;
    bool expectedFirst;
  };
  // The reads are tried in the order current, next, prior and stop at the first grrOK. In the
  // third row current and next fail and prior succeeds: three reads, and the position stays where
  // that read left it. Any result other than grrOK counts as a failure, grrReloadCache included.
  const Case cases[] = {
      {grrOK, grrError, grrError, 1, false},
      {grrEOF, grrOK, grrError, 2, false},
      {grrError, grrEOF, grrOK, 3, false},
      {grrError, grrEOF, grrBOF, 3, true},
      {grrReloadCache, grrReloadCache, grrReloadCache, 3, true},
  };
  for (const Case& c : cases) {
    cursor.readResults[grmCurrent] = c.current;
    cursor.readResults[grmNext] = c.next;
    cursor.readResults[grmPrior] = c.prior;
    cursor.reads.clear();
    // Both flags start opposite to the state before the first record, so a move there shows in
    // both of them.
    cursor.FirstPosition = false;
    cursor.LastPosition = true;
    cursor.InternalRefresh();
    EXPECT_EQ(cursor.reads.size(), c.expectedReads);
    EXPECT_EQ(cursor.FirstPosition, c.expectedFirst);
    EXPECT_EQ(cursor.LastPosition, !c.expectedFirst);
  }
  // Neither a filter nor a dataset is set here, so the refresh had nothing to take off and apply
  // again.
  EXPECT_EQ(cursor.deactivations, 0);
}

TEST_F(CursorFixture, InternalRefreshReappliesFiltersThroughTheDataset) {
  SetUpTable({{u"ID", aftInteger, 0}}, {0});
  RecordingDataSet dataset;
  cursor.Dataset = &dataset;
  // Having a callback is what makes the filter count as applied, and so makes the refresh remove
  // it and activate it again.
  cursor.FilterRecord = [] { return true; };
  cursor.SetCurrentRecordBuffer(nullptr);  // no current record: straight before the first
  cursor.InternalRefresh();
  EXPECT_EQ(cursor.deactivations, 1);
  EXPECT_EQ(dataset.activations, 1);
  // Without a current buffer there is nowhere to read a record into, so none of the three reads
  // may be tried.
  EXPECT_TRUE(cursor.reads.empty());
  EXPECT_TRUE(cursor.FirstPosition);
  cursor.SetCurrentRecordBuffer(buffer);
  cursor.UpdateIndexDefinitions();
  // The cursor passes itself on, so that the dataset knows whose index definitions to take.
  EXPECT_EQ(dataset.updatedFrom, &cursor);
}

TEST_F(CursorFixture, BookmarkAndSavedPositionLayouts) {
  SetUpTable({{u"ID", aftInteger, 0}}, {0});
  // A record buffer with room for a bookmark behind the record part.
  const int32_t recordPart = cursor.GetRecordBufferSize();
  // The bookmark starts right behind the record part; the size has to grow by its 7 bytes before
  // the allocation below, since the fixture's buffer ends at the record part.
  cursor.SetBookmarkOffset(recordPart);
  cursor.SetRecordBufferSize(recordPart + CursorBookmarkSize);
  void* withBookmark = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(withBookmark);
  RecordingDataSet dataset;
  cursor.Dataset = &dataset;
  // Every byte of the two numbers differs, so a wrong byte order or field order cannot pass.
  cursor.CurrentRecordID = {0x01020304, 0x0506};
  // struct.pack('<iHB', 0x01020304, 0x0506, flag)
  const uint8_t inserted[7] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x03};
  const uint8_t stored[7] = {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x00};
  cursor.GetCalcFieldsAndBookMarkData(true);
  EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(withBookmark) + recordPart, inserted, 7));
  // The second call must overwrite the flag byte 3 with 0; only that byte differs between the two
  // expected arrays.
  cursor.GetCalcFieldsAndBookMarkData(false);
  EXPECT_EQ(0, std::memcmp(static_cast<uint8_t*>(withBookmark) + recordPart, stored, 7));
  EXPECT_EQ(dataset.calcBuffers, (std::vector<void*>{withBookmark, withBookmark}));

  // Page -2 is stored as FE FF FF FF and item 0xFFFE as FE FF. Reading them back checks that the
  // page number stays signed and the item number unsigned.
  cursor.CurrentRecordID = {-2, 0xFFFE};
  cursor.FirstPosition = false;
  cursor.LastPosition = true;
  void* saved = cursor.SavePosition();
  EXPECT_EQ(EngineMemoryManager->GetMemoryBufferSize(saved), CursorSavedPositionSize);
  const uint8_t expected[8] = {0x00, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF};
  EXPECT_EQ(0, std::memcmp(saved, expected, 8));
  // Together with the next line this changes both flags and the record number, so each part of the
  // saved block has to be restored.
  cursor.InternalFirst();
  cursor.CurrentRecordID = {5, 5};
  cursor.RestorePosition(saved);
  EXPECT_FALSE(cursor.FirstPosition);
  EXPECT_TRUE(cursor.LastPosition);
  EXPECT_EQ(cursor.CurrentRecordID.PageNo, -2);
  EXPECT_EQ(cursor.CurrentRecordID.PageItemNo, 0xFFFE);
  cursor.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);
  cursor.FreePosition(saved);  // nothing to free
  // The cursor must let go of the larger buffer before it is freed, or its current buffer would
  // point to released memory.
  cursor.SetCurrentRecordBuffer(buffer);
  cursor.FreeRecordBuffer(withBookmark);
}

TEST_F(CursorFixture, BuffersComeFromTheMemoryManager) {
  SetUpTable({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}}, {0, 1});
  ASSERT_NE(cursor.GetTempRecordBuffer(), nullptr);  // made with the first record buffer
  void* temp = cursor.GetTempRecordBuffer();
  // The first record buffer, made in the set-up, also created the cursor's spare one; a further
  // allocation must keep that spare buffer and not make a new one.
  void* second = cursor.AllocateRecordBuffer();
  EXPECT_EQ(cursor.GetTempRecordBuffer(), temp);
  EXPECT_EQ(EngineMemoryManager->GetMemoryBufferSize(second), cursor.GetRecordBufferSize());
  cursor.FreeRecordBuffer(second);
  EXPECT_EQ(second, nullptr);

  cursor.SetKeyBufferSize(12);
  void* key = cursor.AllocateKeyRecordBuffer();
  // A fill that is neither 0 nor 0xFF shows that all twelve bytes are written: the null bits of
  // the two fields fit in the first byte, which becomes 0xFF, and the other eleven become 0.
  std::memset(key, 0x77, 12);
  cursor.InternalInitKeyBuffer(key);
  const uint8_t expectedKey[12] = {0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(key, expectedKey, 12));
  // Key buffers belong to the caller like record buffers and are released by the same call.
  cursor.FreeRecordBuffer(key);
}

TEST_F(CursorFixture, RenameFieldChecksBothNames) {
  SetUpTable({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}}, {0});
  EXPECT_EQ(ErrorTextOf([&] { cursor.RenameField(u"X", u"Y"); }), "Field 'X' not found - Native error: 30345");
  // Names are compared without regard to case, so the new name b collides with the existing field
  // B.
  EXPECT_EQ(ErrorTextOf([&] { cursor.RenameField(u"A", u"b"); }),
            "Cannot rename field 'A'. Field 'b' already exists - Native error: 30346");
  cursor.RenameField(u"a", u"C");
  EXPECT_EQ(cursor.GetFieldDefs()->GetDef(0)->GetName(), u"C");
  // The lookup by name has to follow the rename: the new name finds the same definition and the
  // old one finds nothing.
  EXPECT_EQ(cursor.GetFieldDefs()->GetFieldDefByName(u"c"), cursor.GetFieldDefs()->GetDef(0));
  EXPECT_EQ(cursor.GetFieldDefs()->GetFieldDefByName(u"A"), nullptr);
}

TEST_F(CursorFixture, FieldNoReferencesAreReadInVisibleOrder) {
  SetUpTable({{u"A", aftInteger, 0}, {u"B", aftInteger, 0}}, {0, 1});
  TVDBMemoryStream stream;
  // The visible fields start as 0 and 1; the stream holds 1 and then 0, so a successful read swaps
  // them.
  const uint8_t refs[8] = {0x01, 0, 0, 0, 0x00, 0, 0, 0};  // struct.pack('<ii', 1, 0)
  stream.WriteBuffer(refs, 8);
  stream.Seek(0, soBeginning);
  cursor.ReceiveFieldNoReferences(stream);
  EXPECT_EQ(cursor.GetVisibleFieldDefs()->GetDef(0)->GetFieldNoReference(), 1);
  EXPECT_EQ(cursor.GetVisibleFieldDefs()->GetDef(1)->GetFieldNoReference(), 0);
  // From offset 4 only four bytes remain, enough for the first visible field; the read for the
  // second one runs out and gives the error.
  stream.Seek(4, soBeginning);  // one number for two fields
  EXPECT_EQ(NativeErrorOf([&] { cursor.ReceiveFieldNoReferences(stream); }), 11186);
}

TEST_F(CursorFixture, FilterRangeAndAbstractOperations) {
  SetUpTable({{u"A", aftInteger, 0}}, {0});
  EXPECT_FALSE(cursor.IsFilterApplied());
  EXPECT_FALSE(cursor.IsViewRestricted());
  // The callback rejects every record, yet the filter still counts as applied: the check looks at
  // whether a callback is set, not at what it answers.
  cursor.FilterRecord = [] { return false; };
  EXPECT_TRUE(cursor.IsFilterApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
  cursor.FilterRecord = nullptr;
  // One bound is enough for a range; the start buffer stays null.
  cursor.SetRangeEndBuffer(buffer);
  EXPECT_TRUE(cursor.IsRangeApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
  cursor.SetRangeEndBuffer(nullptr);
  // TestCursor overrides neither of these two operations, so the calls reach the base versions,
  // which raise.
  EXPECT_THROW(cursor.GetRecordCount(), platform::EAbstractError);
  EXPECT_THROW(cursor.CloseTable(), platform::EAbstractError);
  // Unlike the operations above, this one works in the base; it must give the same collection each
  // time, since callers add definitions through the returned pointer.
  EXPECT_EQ(cursor.GetIndexDefs(), cursor.GetIndexDefs());
}

}  // namespace
}  // namespace vdb
