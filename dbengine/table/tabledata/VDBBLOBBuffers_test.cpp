// In-memory BLOB values of record buffers: writing streams into fields, reading them back with each
// compression, markers, cancelling, releasing, and refusing unknown handles.
#include "dbengine/table/tabledata/VDBBLOBBuffers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"

namespace vdb {
namespace {

// The enumerators serve as field numbers, so their order has to match the AddTestField calls in
// SetUp: ID is 0, Z is 1, B is 2 and R is 3.
enum Field { kID, kZlib, kBzip, kRaw };

class BLOBFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    // Both baselines are taken once the memory manager exists but before the table and cursor
    // allocate, so TearDown can demand exactly the same figures after both are gone.
    memoryBefore = EngineMemoryManager->TotalMemAllocated();
    valuesBefore = TVDBBLOBValueTable::Count();
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    TVDBFieldDef* z = AddTestField(fields, u"Z", aftBlob);
    z->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaZLIB);
    z->SetBLOBCompressionMode(6);
    // The block sizes of 1000, 700 and 512 bytes are all well below the 5000-byte sample, so a
    // large value exceeds one block in every BLOB field while a 10-byte one fits.
    z->SetBLOBBlockSize(1000);
    TVDBFieldDef* b = AddTestField(fields, u"B", aftMemo);
    b->SetBLOBCompressionAlgorithm(TVDBCompressionAlgorithm::acaBZIP);
    b->SetBLOBCompressionMode(9);
    b->SetBLOBBlockSize(700);
    AddTestField(fields, u"R", aftBlob)->SetBLOBBlockSize(512);
    table = TVDBTestTableData::Create(&db, u"FILES", fields);
    cursor = std::make_unique<TVDBTestCursor>(table.get(), &session);
    cursor->Open();
    cursor->NewRecord();
  }
  // The cursor was built on the table's pointer, so it goes first. The memory total has to be read
  // before DoneEngineMemoryManager, while the manager can still be asked.
  void TearDown() override {
    cursor.reset();
    table.reset();
    // Every value block went back to the memory manager and left the table of values.
    EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
    EXPECT_EQ(EngineMemoryManager->TotalMemAllocated(), memoryBefore);
    DoneEngineMemoryManager();
  }
  void Write(int32_t fieldNo, const std::string& bytes) {
    std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), true, fieldNo, bomWrite));
    if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // The table ignores a stream that is not marked modified. Setting the flag by hand makes an
    // empty string count as a write too, which turns the field NULL.
    s->SetModified(true);
    table->WriteBLOBFieldToRecordBuffer(cursor.get(), fieldNo, s.get());
  }
  std::string Read(int32_t fieldNo) {
    std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), false, fieldNo, bomRead));
    std::string out(static_cast<size_t>(s->GetSize()), '\0');
    // The size comes from the stream itself, so a NULL field gives 0 and the read is skipped.
    if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  const TVDBFieldDef& Def(int32_t fieldNo) { return *table->GetFieldManager()->GetFieldDefs().GetDef(fieldNo); }
  uint8_t* Rec() { return cursor->Record(); }
  bool IsNull(int32_t fieldNo) { return IsNullBitSet(Rec(), fieldNo); }
  // Marks each non-NULL field as in-memory before clearing, whatever marker the test left there,
  // so that its value leaves the table of values and TearDown finds the old count.
  void ClearAll() {
    for (int32_t f : {kZlib, kBzip, kRaw}) {
      if (!IsNull(f)) TVDBTableData::SetBLOBModified(true, Rec(), Def(f));
    }
    table->ClearBLOBFieldsInRecordBuffer(Rec());
  }

  int64_t memoryBefore = 0;
  int32_t valuesBefore = 0;
  // Members are destroyed in reverse order, so the database and session outlive the table and
  // cursor that were given their addresses.
  TVDBDatabaseData db;
  TVDBTestSession session{1};
  std::unique_ptr<TVDBTestTableData> table;
  std::unique_ptr<TVDBTestCursor> cursor;
};

// Repeats a 9-character text and shifts its letters by 0, 1 or 2, changing every 97 bytes.
// Position 97 takes index 7, 'e', plus 1 and so gives 'f'. The result depends only on n, and a
// shorter sample is a prefix of a longer one.
std::string Sample(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>("brelvane "[i % 9] + (i / 97) % 3));
  return s;
}

TEST_F(BLOBFixture, ValuesReadBackAsWrittenWithEachCompression) {
  const std::string big = Sample(5000), small = Sample(10);
  for (int32_t f : {kZlib, kBzip, kRaw}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(IsNull(f));
    EXPECT_EQ(Read(f), "");  // a NULL field reads empty
    Write(f, big);
    EXPECT_FALSE(IsNull(f));
    EXPECT_TRUE(TVDBTableData::IsBLOBModified(Rec(), Def(f)));
    EXPECT_EQ(Read(f), big);
    Write(f, small);  // replaces the value, releasing the old block
    EXPECT_EQ(Read(f), small);
  }
  // Six writes went into three fields, so only three entries may remain: each second write must
  // have taken the first value out of the table.
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore + 3);
  // The value block: NumBlocks, the uncompressed size, then the chain.
  void* block = nullptr;
  int64_t size = 0;
  // The first 4 bytes of the field are the handle, which only the table of values can turn into a
  // block.
  ASSERT_TRUE(TVDBBLOBValueTable::Find(platform::GetLE32(Rec() + Def(kZlib).GetMemoryOffset()), block, size));
  // The last value written to Z was the 10-byte sample, which fits one block of 1000 bytes, hence
  // 1 block and an uncompressed size of 10.
  EXPECT_EQ(platform::GetLE32(static_cast<uint8_t*>(block)), 1u);
  EXPECT_EQ(platform::GetLE64(static_cast<uint8_t*>(block) + 4), 10u);
  EXPECT_EQ(size, EngineMemoryManager->GetMemoryBufferSize(block));
  ClearAll();
}

TEST_F(BLOBFixture, AnOpenReadStreamKeepsTheValueItWasOpenedWith) {
  const std::string before = Sample(4000), after = Sample(70);
  for (int32_t f : {kZlib, kBzip, kRaw}) {
    SCOPED_TRACE(f);
    Write(f, before);
    std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), false, f, bomRead));
    Write(f, after);  // the value the stream was opened on is released here
    EXPECT_EQ(Read(f), after);
    // By now the replacement is gone as well, so the 4000 bytes read below can only come from the
    // stream's own copy.
    ClearAll();
    std::string out(static_cast<size_t>(s->GetSize()), '\0');
    s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    EXPECT_EQ(out, before);
  }
}

TEST_F(BLOBFixture, AnEmptyStreamFreesTheValueAndLeavesNull) {
  Write(kZlib, Sample(300));
  Write(kZlib, "");
  EXPECT_TRUE(IsNull(kZlib));
  EXPECT_EQ(TVDBBLOBValueTable::Count(), valuesBefore);
  // An unmodified stream changes nothing.
  Write(kRaw, "keep");
  // Opened for writing but never marked modified, so handing it back must not be mistaken for an
  // emptied value.
  std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), false, kRaw, bomWrite));
  table->WriteBLOBFieldToRecordBuffer(cursor.get(), kRaw, s.get());
  EXPECT_EQ(Read(kRaw), "keep");
  ClearAll();
}

TEST_F(BLOBFixture, CancelFreesOnlyUnsavedValues) {
  Write(kZlib, "unsaved");
  Write(kRaw, "stored");
  // Only the marker is switched here, which is enough for cancelling to treat the value as one
  // that is already stored.
  TVDBTableData::SetBLOBModified(false, Rec(), Def(kRaw));
  // The marker follows the field's disk data, which takes 6 bytes here.
  EXPECT_EQ(platform::GetLE16(Rec() + Def(kRaw).GetMemoryOffset() + 6), BLOBMarkerStored);
  table->CancelRecord(cursor.get(), true);
  EXPECT_TRUE(IsNull(kZlib));
  EXPECT_FALSE(IsNull(kRaw));
  EXPECT_EQ(Read(kRaw), "stored");
  // SetBLOBValuesModified marks every non-NULL BLOB field.
  table->SetBLOBValuesModified(true, cursor.get());
  EXPECT_TRUE(TVDBTableData::IsBLOBModified(Rec(), Def(kRaw)));
  // Field R counts as unsaved again after the call above, so this releases the value that the
  // cancel had to leave alone.
  table->ClearTemporaryBLOBValues(cursor.get());
  EXPECT_TRUE(IsNull(kRaw));
}

TEST_F(BLOBFixture, UnknownHandlesAndZeroBlockSizeAreRefused) {
  uint8_t* field = Rec() + Def(kZlib).GetMemoryOffset();
  // Handle, marker and NULL bit are all forged by hand, so the field claims an in-memory value
  // that was never registered. Reading and clearing it report different codes, 10112 and 10118.
  platform::PutLE32(field, 0xDEADBEEF);
  TVDBTableData::SetBLOBModified(true, Rec(), Def(kZlib));
  SetNullBit(Rec(), kZlib, false);
  EXPECT_EQ(NativeErrorOf([&] { Read(kZlib); }), 10112);
  EXPECT_EQ(NativeErrorOf([&] { table->ClearBLOBFieldInRecordBuffer(Rec(), kZlib); }), 10118);
  // Zero is never given out as a handle, so it has to fail like any other unknown one.
  platform::PutLE32(field, 0);
  EXPECT_EQ(NativeErrorOf([&] { Read(kZlib); }), 10112);
  // The field becomes NULL again so that nothing later takes the forged bytes for a value.
  SetNullBit(Rec(), kZlib, true);
  // B is still NULL and would otherwise read as empty, yet a block size of 0 is refused for
  // reading as well as for writing.
  table->GetFieldManager()->GetFieldDefs().GetDef(kBzip)->SetBLOBBlockSize(0);
  EXPECT_EQ(NativeErrorOf([&] { Read(kBzip); }), 10420);
  EXPECT_EQ(NativeErrorOf([&] { Write(kBzip, "x"); }), 10420);
}

// A chain store that, once armed, delivers only its first 4 bytes.
class ShortReadStream : public TVDBMemoryStream {
 public:
  int32_t Read(void* buffer, int32_t count) override {
    if (!armed) return TVDBMemoryStream::Read(buffer, count);
    // The limit counts from the start of the stream, not per call: a read of 10 bytes at position
    // 0 gives 4, and the next one gives 0.
    const int64_t left = 4 - GetPosition();
    return left <= 0 ? 0 : TVDBMemoryStream::Read(buffer, count < left ? count : static_cast<int32_t>(left));
  }
  bool armed = false;
};

TEST_F(BLOBFixture, AFailedWriteKeepsTheOldValue) {
  Write(kRaw, "old value");
  auto data = std::make_unique<ShortReadStream>();
  // The field stream takes ownership below. This pointer stays valid because that stream lives
  // until the end of the test.
  ShortReadStream* raw = data.get();
  TVDBBLOBDescriptor d;
  d.BlockSize = 512;
  TVDBBLOBFieldStream s(std::move(data), d, true);
  const std::string fresh = Sample(100);
  s.WriteBuffer(fresh.data(), static_cast<int32_t>(fresh.size()));
  s.SetModified(true);
  // Armed only after the chain has been written in full, so the failure falls into the copying of
  // the chain to the record buffer.
  raw->armed = true;
  EXPECT_EQ(NativeErrorOf([&] { table->WriteBLOBFieldToRecordBuffer(cursor.get(), kRaw, &s); }), 10117);
  raw->armed = false;
  EXPECT_EQ(Read(kRaw), "old value");
  ClearAll();
}

TEST_F(BLOBFixture, TheHookWrapsTheStream) {
  // The wrapper's own memory stream stays empty. The table can reach the written bytes only
  // through GetBLOBFieldStream.
  struct Wrapper : TVDBMemoryStream, TVDBBLOBFieldStreamOwner {
    std::unique_ptr<TVDBBLOBFieldStream> Inner;
    TVDBBLOBFieldStream* GetBLOBFieldStream() override { return Inner.get(); }
  };
  int32_t seenField = -1;
  LocalBLOBStreamHook = [&](std::unique_ptr<TVDBBLOBFieldStream> stream, int32_t fieldNo, TVDBBLOBOpenMode,
                            TVDBCursor*) -> TVDBStream* {
    seenField = fieldNo;
    auto w = std::make_unique<Wrapper>();
    w->Inner = std::move(stream);
    return w.release();
  };
  std::unique_ptr<TVDBStream> s(table->InternalCreateBlobStream(cursor.get(), true, kZlib, bomWrite));
  // The hook is process-wide and its lambda refers to a local variable, so it is removed as soon
  // as the stream has been made.
  LocalBLOBStreamHook = nullptr;
  EXPECT_EQ(seenField, kZlib);
  auto* w = dynamic_cast<Wrapper*>(s.get());
  ASSERT_NE(w, nullptr);
  w->Inner->WriteBuffer("abc", 3);
  // The bytes went to the inner stream, but the flag is set on the wrapper, the stream that is
  // handed to the table.
  w->SetModified(true);
  table->WriteBLOBFieldToRecordBuffer(cursor.get(), kZlib, s.get());
  EXPECT_EQ(Read(kZlib), "abc");
  ClearAll();
}

// Readers' copies live side by side, small ones in blocks a freed copy hands on: each one keeps its
// own bytes whatever the others do, read in pieces from any position, against a model.
TEST(BLOBValueCopy, CopiesKeepTheirBytesWhileOthersComeAndGo) {
  std::mt19937 random(RandomTestSeed("BLOBValueCopy"));
  const int rounds = 400 * RandomTestScale();
  struct Live {
    std::unique_ptr<TVDBBLOBValueCopy> Copy;
    std::string Model;
  };
  std::vector<Live> live;
  for (int round = 0; round < rounds; ++round) {
    // At most six copies live at once. With room left, two rounds in three add one; the others
    // check a random copy, or do nothing if there is none.
    if (live.size() < 6 && random() % 3 != 0) {
      // Mostly sizes of small values (all in blocks of one size), sometimes a larger one.
      const size_t size = random() % 8 == 0 ? 8000 + random() % 30000 : random() % 3000;
      Live l;
      l.Model.resize(size);
      for (char& c : l.Model) c = static_cast<char>(random());
      l.Copy = TVDBBLOBValueCopy::Create(size, random() % 2 == 0);
      if (size > 0) std::memcpy(l.Copy->Data(), l.Model.data(), size);
      live.push_back(std::move(l));
    } else if (!live.empty()) {
      const size_t k = random() % live.size();
      Live& l = live[k];
      const int64_t size = static_cast<int64_t>(l.Model.size());
      ASSERT_EQ(l.Copy->GetSize(), size);
      // The start may equal the size, in which case the read has to give 0 bytes.
      const int64_t from = size > 0 ? static_cast<int64_t>(random() % static_cast<uint32_t>(size + 1)) : 0;
      ASSERT_EQ(l.Copy->Seek(from, soBeginning), from);
      // The buffer is 5 bytes longer than what is left, so the read must stop at the end: with
      // size 100 and start 40 it asks for 65 and gets 60.
      std::string out(static_cast<size_t>(size - from) + 5, '\0');
      const int32_t got = l.Copy->Read(out.data(), static_cast<int32_t>(out.size()));
      ASSERT_EQ(got, size - from);
      out.resize(static_cast<size_t>(got));
      ASSERT_EQ(out, l.Model.substr(static_cast<size_t>(from)));
      // Half of the checked copies stay alive and may be checked again after others were freed.
      // The reference l must not be used after the erase.
      if (random() % 2 == 0) live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
}

TEST(BLOBValueCopy, IsReadOnlyAndAWipedCopyLeavesNothingBehind) {
  std::unique_ptr<TVDBBLOBValueCopy> copy = TVDBBLOBValueCopy::Create(100, true);
  std::memset(copy->Data(), 0xA5, 100);
  EXPECT_THROW(copy->Write("x", 1), platform::EStreamError);
  EXPECT_THROW(copy->SetSize(10), platform::EStreamError);
  EXPECT_EQ(copy->GetSize(), 100);
  const uint8_t* was = copy->Data();
  copy.reset();
  // A block handed on to the next copy no longer holds the secret bytes.
  std::unique_ptr<TVDBBLOBValueCopy> next = TVDBBLOBValueCopy::Create(100, false);
  // Whether the freed block is handed out again is not certain, so the bytes are checked only when
  // the address is the same.
  if (next->Data() == was) {
    for (int i = 0; i < 100; ++i) ASSERT_EQ(next->Data()[i], 0) << i;
  }
}

}  // namespace
}  // namespace vdb
