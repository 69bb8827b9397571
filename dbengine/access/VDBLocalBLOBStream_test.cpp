/*
 * Exercises the cursor's BLOB streams on an in-memory table with one row, whose BLOB field holds
 * "old value". SetUp posts that row; a test then calls ReadRow for its record buffers, opens
 * streams with Open, and may ask Stored what the table holds in the end. Stored rereads the row
 * and closes all streams of the field, so it belongs after a test has finished with its own.
 */
#include "dbengine/access/VDBLocalBLOBStream.h"

#include <gtest/gtest.h>

#include "dbengine/access/VDBLocalEngineTestUtil.h"

namespace vdb {
namespace {

// The field is number 2 both among the visible fields and in the table, so the tests can compare
// it directly with GetFieldNo.
constexpr int32_t kBLOB = 2;

// A user-side stream as the dataset layer makes one: it reads through the local stream until the
// cursor drops that, and raises afterwards.
class UserStream : public TVDBStream, public TVDBUserBLOBStreamLink {
 public:
  // Registers itself so that the local stream's destructor can reach it. It never unregisters, so
  // it has to outlive the local stream.
  explicit UserStream(TVDBLocalBLOBStream* local) : FLocal(local) { local->SetUserBLOBStream(this); }
  void LocalBLOBStreamDropped() override { FLocal = nullptr; }
  void SetSize(int64_t n) override { Local().SetSize(n); }
  int32_t Read(void* b, int32_t n) override { return Local().Read(b, n); }
  int32_t Write(const void* b, int32_t n) override { return Local().Write(b, n); }
  int64_t Seek(int64_t o, int origin) override { return Local().Seek(o, origin); }
  bool Loose() const { return FLocal == nullptr; }

 private:
  // Reading, writing, seeking and resizing all pass through here, so a dropped stream is noticed
  // before the pointer is used.
  TVDBLocalBLOBStream& Local() {
    if (FLocal == nullptr) throw EVDBException(10113, u"Nil pointer occured");
    return *FLocal;
  }
  TVDBLocalBLOBStream* FLocal;
};

class BLOBStreamTest : public LocalEngineFixture {
 protected:
  void SetUp() override {
    LocalEngineFixture::SetUp();
    TVDBFieldDefs fields;
    AddLocalTestFields(fields);
    cursor = std::make_unique<TVDBLocalCursor>(memory.get(), u"Blobs");
    cursor->SetInMemory(true);
    cursor->OpenTableByFieldDefs(&fields, nullptr, nullptr);
    cursor->NewRecord();
    cursor->SetFieldValue(*IntValue(1), 0, true);
    // 9 is the length of the text without its terminating zero.
    cursor->SetBLOBBytes(kBLOB, "old value", 9);
    cursor->InternalPost(true);
    ASSERT_EQ(cursor->GetErrorCode(), 0);
  }
  void TearDown() override {
    // The cursor was built on the fixture's memory object, so it goes before the fixture is torn
    // down.
    cursor.reset();
    LocalEngineFixture::TearDown();
  }
  // Reads the stored row into a buffer of its own and makes it the current and the edit record.
  void ReadRow() {
    current.assign(static_cast<size_t>(cursor->GetRecordBufferSize()), 0);
    cursor->SetCurrentRecordBuffer(current.data());
    cursor->InternalFirst();
    ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
    // The copy has to follow GetRecordBuffer, which fetches the row. Editing then works on a
    // buffer apart from the current one.
    edit = current;
    cursor->SetEditRecordBuffer(edit.data());
  }
  static std::string Contents(TVDBStream& stream) {
    std::string bytes(static_cast<size_t>(stream.GetSize()), '\0');
    // Starts from the beginning whatever the position was, and leaves it at the end, so a later
    // write to the same stream appends.
    stream.Seek(0, 0);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  std::string Stored() {
    ReadRow();
    TVDBStream* s = cursor->InternalCreateBlobStream(false, kBLOB, bomRead);
    // Copied out before the close below, which frees the stream.
    const std::string bytes = Contents(*s);
    cursor->InternalCloseBLOB(kBLOB);
    return bytes;
  }
  TVDBLocalBLOBStream* Open(TVDBBLOBOpenMode mode) {
    // The cast holds only with the hook installed; without it the cursor returns the bare field
    // stream.
    return static_cast<TVDBLocalBLOBStream*>(cursor->InternalCreateBlobStream(false, kBLOB, mode));
  }

  std::unique_ptr<TVDBLocalCursor> cursor;
  std::vector<uint8_t> current, edit;
};

TEST_F(BLOBStreamTest, ReadersWritersAndTheirRefusals) {
  ReadRow();
  TVDBLocalBLOBStream* r1 = Open(bomRead);
  TVDBLocalBLOBStream* r2 = Open(bomRead);
  EXPECT_NE(r1, r2);
  EXPECT_EQ(Contents(*r1), "old value");
  EXPECT_EQ(Contents(*r2), "old value");
  TVDBLocalBLOBStream* w = Open(bomWrite);
  EXPECT_EQ(w->GetFieldNo(), kBLOB);
  EXPECT_EQ(cursor->GetBLOBStreams().GetCount(), 3);
  // Both modes count as writing, so each is refused while w is open. A refused call adds nothing
  // to the list.
  for (TVDBBLOBOpenMode mode : {bomWrite, bomReadWrite}) {
    const TLocalRaised second = LocalRaisedBy([&] { Open(mode); });
    EXPECT_EQ(second.Code, 10115);
    EXPECT_NE(second.Text.find("BLOB field already opened. FieldNo = 2, FieldName = DATA"), std::string::npos);
  }
  const TLocalRaised write = LocalRaisedBy([&] { r1->WriteBuffer("x", 1); });
  EXPECT_EQ(write.Code, 10115);
  // Code 10115 also stands for a second writer, so the text is what tells the two refusals apart.
  EXPECT_NE(write.Text.find("Cannot write to read only stream"), std::string::npos);
  EXPECT_EQ(LocalRaisedBy([&] { r1->SetSize(0); }).Code, 10116);
  // The nearest values outside the valid range 0 to 2.
  for (int32_t bad : {-1, 3}) {
    const TLocalRaised r = LocalRaisedBy([&] { cursor->InternalCreateBlobStream(false, bad, bomRead); });
    EXPECT_EQ(r.Code, 10110);
    EXPECT_NE(r.Text.find("Invalid field number - FieldNo = " + std::to_string(bad) + ", FieldCount = 3"),
              std::string::npos);
    EXPECT_EQ(LocalRaisedBy([&] { cursor->InternalCloseBLOB(bad); }).Code, 10118);
  }
  // A write stream starts empty although the field holds data.
  EXPECT_EQ(w->GetSize(), 0);
  EXPECT_EQ(Contents(*w), "");
  // Drops w alone; the two readers keep their places in the list.
  cursor->ClearBLOBStreams(true);
  ASSERT_EQ(cursor->GetBLOBStreams().GetCount(), 2);
  EXPECT_EQ(cursor->GetBLOBStreams().GetItem(0), r1);
  EXPECT_EQ(cursor->GetBLOBStreams().GetItem(1), r2);
  cursor->ClearBLOBStreams(false);
  EXPECT_EQ(cursor->GetBLOBStreams().GetCount(), 0);
}

TEST_F(BLOBStreamTest, CloseThenCancelKeepsTheRowCloseThenPostStores) {
  // Cancel runs first because it must find "old value" still stored; after the post the row holds
  // "new".
  for (bool post : {false, true}) {
    ReadRow();
    cursor->InternalEdit();
    TVDBLocalBLOBStream* w = Open(bomWrite);
    w->WriteBuffer("new", 3);
    // Moves the three bytes into the record buffer only, so the cancel can still discard them.
    cursor->InternalCloseBLOB(kBLOB);
    EXPECT_EQ(cursor->GetBLOBStreams().GetCount(), 0);
    if (post) {
      cursor->InternalPost(false);
      EXPECT_EQ(cursor->GetErrorCode(), 0) << platform::Utf16ToUtf8(cursor->GetErrorMessage());
    } else {
      cursor->InternalCancel(false);
      EXPECT_EQ(cursor->GetErrorCode(), 0);
    }
    EXPECT_EQ(Stored(), post ? "new" : "old value");
  }
}

TEST_F(BLOBStreamTest, AWriterLeftOpenAtPostStoresNothing) {
  ReadRow();
  cursor->InternalEdit();
  TVDBLocalBLOBStream* w = Open(bomReadWrite);
  // Unlike bomWrite, bomReadWrite starts with the field's present contents.
  EXPECT_EQ(Contents(*w), "old value");
  w->WriteBuffer("lost", 4);
  Open(bomRead);
  // w was never closed through InternalCloseBLOB, so its bytes are not in the record buffer when
  // the post stores it. The post also drops the writer.
  cursor->InternalPost(false);
  EXPECT_EQ(cursor->GetErrorCode(), 0);
  EXPECT_EQ(cursor->GetBLOBStreams().GetCount(), 1);  // the reader stays
  cursor->ClearBLOBStreams(false);
  EXPECT_EQ(Stored(), "old value");
}

TEST_F(BLOBStreamTest, DroppingAStreamCutsItsUserSideStreamLoose) {
  ReadRow();
  UserStream reader(Open(bomRead));
  UserStream writer(Open(bomWrite));
  writer.WriteBuffer("abc", 3);
  EXPECT_EQ(Contents(reader), "old value");
  // Both streams are on the same field, so only the open mode decides that the writer goes and the
  // reader stays usable.
  cursor->ClearBLOBStreams(true);
  EXPECT_TRUE(writer.Loose());
  EXPECT_FALSE(reader.Loose());
  EXPECT_EQ(LocalRaisedBy([&] { writer.WriteBuffer("x", 1); }).Code, 10113);
  cursor->CloseTable();  // drops the reader with the rest
  EXPECT_TRUE(reader.Loose());
  char c;
  EXPECT_EQ(LocalRaisedBy([&] { reader.Read(&c, 1); }).Code, 10113);
  // A closed table has no visible fields, so the range check refuses number 2 before the missing
  // table data is noticed.
  EXPECT_EQ(LocalRaisedBy([&] { cursor->InternalCreateBlobStream(false, kBLOB, bomRead); }).Code, 10110);
}

}  // namespace
}  // namespace vdb
