// The table object's state counters, manager builders, sequence stream, cursor list and record
// caches, uniqueness look-up, and the index manager it owns, over the in-memory test storage.
#include "dbengine/table/tabledata/VDBTableData.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Bytes.h"

namespace vdb {
namespace {

// Runs a table object over an in-memory database and checks it from outside: what it returns, what
// it writes to streams and which native error numbers it raises. Tests that need a table call
// Make, then Open for cursors that the fixture owns; records go in through a cursor with
// NewRecord, the setters and Post, and are looked at again through the table and its managers.
// TearDown drops cursors and table and SetUp starts the engine's memory manager again, so one test
// leaves no table or cursor to the next.
class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  // The order goes from users to what they use: the cursors were built on the raw table pointer,
  // so they go first, and both must be gone before the memory manager shuts down.
  void TearDown() override {
    cursors.clear();
    table.reset();
    DoneEngineMemoryManager();
  }
  // The tests address fields by number, in the order added here: ID is 0, CODE 1, SERIAL 2 and
  // NAME 3. Adding a field anywhere but at the end would shift the numbers in SetInt, SetText and
  // GetDef calls below.
  void Make(TVDBIndexDefs* indexes = nullptr) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftAutoIncInteger);
    AddTestField(fields, u"CODE", aftInteger);
    AddTestField(fields, u"SERIAL", aftAutoIncLargeint);
    AddTestField(fields, u"NAME", aftString, 10);
    table = TVDBTestTableData::Create(&db, u"T", fields, indexes);
  }
  // The returned pointer stays good while more cursors are opened: the vector may move its
  // unique_ptr elements, but the cursors they own stay where they are.
  TVDBTestCursor* Open(TVDBBaseSession* s) {
    cursors.push_back(std::make_unique<TVDBTestCursor>(table.get(), s));
    cursors.back()->Open();
    return cursors.back().get();
  }

  // Declared before the table, so it is destroyed after it; the table holds its address.
  TVDBDatabaseData db;
  TVDBTestSession session{1};
  TVDBTestSession other{2};
  std::unique_ptr<TVDBTestTableData> table;
  std::vector<std::unique_ptr<TVDBTestCursor>> cursors;
};

TEST_F(TableFixture, StateCountersWrap) {
  Make();
  TVDBTableState s;
  // Both counters start at their top value so that one step shows the wrap: 4294967295 becomes 0
  // and the next insert makes 1, while the metadata state, a byte, goes from 255 to 0.
  s.TableState = 0xFFFFFFFFu;
  s.TableMetaDataState = 255;
  table->SetTableState(s);
  table->IncTableState(TVDBLastTableOperation::ltoDelete);
  EXPECT_EQ(table->GetTableState().TableState, 0u);
  EXPECT_EQ(table->GetLastTableOperation(), TVDBLastTableOperation::ltoDelete);
  table->IncTableState(TVDBLastTableOperation::ltoInsert);
  EXPECT_EQ(table->GetTableState().TableState, 1u);
  table->IncTableMetaDataState(TVDBLastTableOperation::ltoAddIndex);
  EXPECT_EQ(table->GetTableState().TableMetaDataState, 0);
  EXPECT_EQ(table->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoAddIndex);
  EXPECT_GT(table->GetTableState().LastModificationDate, 0);
  table->SetTableFailureFlag(true, 0);
  // The call with 3 must leave the flags alone: setting bit 3 as well would give 9, but the value
  // expected after both calls is 1.
  table->SetTableFailureFlag(true, 3);
  EXPECT_EQ(table->GetTableState().TableFailureFlags, 1);
  table->SetTableFailureFlag(false, 0);
  EXPECT_EQ(table->GetTableState().TableFailureFlags, 0);
  // Every metadata state is a byte, and over many draws more than a handful of values occur.
  std::set<int> seen;
  // If the draws are even, 2000 of them hit nearly all of the 256 values, so the bound of 50
  // catches a stuck generator without failing by chance.
  for (int i = 0; i < 2000; ++i) seen.insert(TVDBTableData::GenerateMetaDataState());
  EXPECT_GT(seen.size(), 50u);
  for (int v : seen) EXPECT_LE(v, 255);
}

TEST_F(TableFixture, FieldManagerRefusesBadDefinitions) {
  TVDBTestTableData t(&db, u"B");
  t.CreateSequenceManager();
  TVDBFieldDefs fields;
  // The record size is refused in two states with the same error: before there is a field manager,
  // and after one was made from an empty definition list.
  EXPECT_EQ(NativeErrorOf([&] { t.GetMemoryRecordSize(); }), 10131);
  t.CreateFieldManager(fields);
  EXPECT_EQ(NativeErrorOf([&] { t.GetMemoryRecordSize(); }), 10131);
  AddTestField(fields, u"ID", aftInteger);
  AddTestField(fields, u"PICTURE", aftBlob)->SetBLOBBlockSize(0);
  const std::string text = ErrorTextOf([&] { t.CreateFieldManager(fields); });
  EXPECT_NE(text.find("BLOB block size should be > 0 for field PICTURE - Native error: 10421"), std::string::npos) << text;
  fields.GetDef(1)->SetBLOBBlockSize(4096);
  // The refused call has not spoiled the table object: with the block size put right, the same
  // object takes the same definitions.
  t.CreateFieldManager(fields);
  EXPECT_TRUE(t.GetBLOBFieldsPresent());
  // Null bitmap (1 byte), the integer (4), the BLOB reference with its marker (8).
  EXPECT_EQ(t.GetMemoryRecordSize(), 13);
  // New object ids, distinct.
  EXPECT_NE(t.GetFieldManager()->GetFieldDefs().GetDef(0)->GetObjectID(),
            t.GetFieldManager()->GetFieldDefs().GetDef(1)->GetObjectID());
}

TEST_F(TableFixture, SequenceStreamHoldsEachAutoincSequenceOnce) {
  Make();
  TVDBMemoryStream s;
  table->SaveSequencesToStream(s);
  const Bytes saved = ContentsOf(s);
  ASSERT_GE(saved.size(), 4u);
  // Of the four fields only ID and SERIAL are autoincrement, so the leading little-endian count is
  // 2.
  EXPECT_EQ(platform::GetLE32(saved.data()), 2u);
  // Two definitions follow: the stream is the count and the two definitions' own forms.
  TVDBBaseSequenceManager& m = *table->GetSequenceManager();
  const int32_t id0 = table->GetFieldManager()->GetFieldDefs().GetDef(0)->GetSequenceDefObjectId();
  const int32_t id2 = table->GetFieldManager()->GetFieldDefs().GetDef(2)->GetSequenceDefObjectId();
  Bytes expected = {2, 0, 0, 0};
  for (int32_t id : {id0, id2}) {
    const Bytes one = SavedBytes(*m.GetSequenceDef(id));
    expected.insert(expected.end(), one.begin(), one.end());
  }
  EXPECT_EQ(saved, expected);
  // An independent reader (Python's struct) finds the count and both sequences, every byte used.
  const std::string file = ::testing::TempDir() + "sequence_section_" + std::to_string(::getpid()) + ".bin";
  WriteBytesFile(file, saved);
  // The single quotes keep the shell from expanding the dollar signs in the sequence names. The
  // path is relative, so the test has to run from the directory that holds testdata, with python3
  // on the path.
  EXPECT_EQ(std::system(("python3 testdata/sequence_section.py " + file + " '$S_Autoinc$T$ID' '$S_Autoinc$T$SERIAL' >/dev/null").c_str()), 0);
  std::remove(file.c_str());
  // Read back into another table and written again: the same bytes.
  TVDBTestTableData copy(&db, u"C");
  copy.CreateSequenceManager();
  TVDBMemoryStream in;
  FillStream(in, saved);
  copy.LoadSequencesFromStream(in);
  EXPECT_EQ(copy.GetSequenceManager()->GetSequenceDefs().GetCount(), 2);
  TVDBFieldDefs fields;
  fields.Assign(table->GetFieldManager()->GetFieldDefs());
  copy.CreateFieldManager(fields);
  // Saving picks sequences through the fields' sequence ids, as the shared case below shows, so
  // the copy's fields must point at the loaded sequences, which carry the original table's ids.
  for (int32_t i : {0, 2})
    copy.GetFieldManager()->GetFieldDefs().GetDef(i)->SetSequenceDefObjectId(
        table->GetFieldManager()->GetFieldDefs().GetDef(i)->GetSequenceDefObjectId());
  TVDBMemoryStream again;
  copy.SaveSequencesToStream(again);
  EXPECT_EQ(ContentsOf(again), saved);
  // A short count and a count beyond the stream.
  for (const Bytes& bad : {Bytes{2, 0}, Bytes{0xFF, 0xFF, 0xFF, 0x7F}, Bytes{1, 0, 0, 0, 5}}) {
    // The second input claims 2147483647 definitions and ends there; the third promises one and
    // supplies a single byte. Any native error will do here; the exact number for a short count is
    // checked at the end of the test.
    TVDBMemoryStream b;
    FillStream(b, bad);
    EXPECT_NE(NativeErrorOf([&] { copy.LoadSequencesFromStream(b); }), 0);
  }
  // Two autoinc fields drawing from one sequence: the count says one, as one definition follows.
  table->GetFieldManager()->GetFieldDefs().GetDef(2)->SetSequenceDefObjectId(id0);
  TVDBMemoryStream shared;
  table->SaveSequencesToStream(shared);
  const Bytes one = SavedBytes(*m.GetSequenceDef(id0));
  EXPECT_EQ(platform::GetLE32(ContentsOf(shared).data()), 1u);
  EXPECT_EQ(ContentsOf(shared).size(), 4 + one.size());
  TVDBMemoryStream shortCount;
  FillStream(shortCount, Bytes{2, 0});
  EXPECT_EQ(NativeErrorOf([&] { copy.LoadSequencesFromStream(shortCount); }), 10218);
}

TEST_F(TableFixture, RecordCachesLiveFromFirstOpenToLastClose) {
  Make();
  EXPECT_EQ(table->GetRecordBufferCache(), nullptr);
  TVDBTestCursor* a = Open(&session);
  TVDBRecordBufferCache* pool = table->GetRecordBufferCache();
  ASSERT_NE(pool, nullptr);
  EXPECT_NE(table->GetFindRecordCache(), nullptr);
  EXPECT_EQ(pool->GetBufferSize(), table->GetMemoryRecordSize());
  EXPECT_TRUE(a->GetIsOpen());
  EXPECT_EQ(a->GetRecordSize(), table->GetMemoryRecordSize());
  TVDBTestCursor* b = Open(&other);
  EXPECT_EQ(table->GetRecordBufferCache(), pool);
  // One buffer is taken and not given back, so the last close below has to drop the pool even
  // though a buffer is still out.
  pool->GetBuffer();
  a->Close();
  EXPECT_EQ(table->GetRecordBufferCache(), pool);
  b->Close();
  EXPECT_EQ(table->GetRecordBufferCache(), nullptr);
  EXPECT_EQ(table->GetFindRecordCache(), nullptr);
  EXPECT_TRUE(table->GetCursorList().empty());
  a->Open();
  EXPECT_NE(table->GetRecordBufferCache(), nullptr);
  // A cursor without a session cannot close.
  TVDBTestCursor orphan(table.get(), nullptr);
  orphan.Open();
  EXPECT_EQ(NativeErrorOf([&] { table->CloseTable(&orphan); }), 11631);
  // CloseTable refuses this cursor, so its open flag is cleared by hand before it goes out of
  // scope.
  orphan.SetIsOpen(false);
}

TEST_F(TableFixture, ExclusiveOpening) {
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"IX", {u"CODE"}, false);
  Make(&indexes);
  TVDBTestCursor* a = Open(&session);
  EXPECT_FALSE(table->CheckCannotOpenExclusive(nullptr));
  TVDBTestCursor probe(table.get(), &session);
  EXPECT_FALSE(table->CheckCannotOpenExclusive(&probe));
  probe.SetExclusive(true);
  // Cursor a is open, but in the same session as the probe, so it does not stand in the way. Once
  // b opens in the other session the same question is answered with true.
  EXPECT_FALSE(table->CheckCannotOpenExclusive(&probe));
  TVDBTestCursor* b = Open(&other);
  EXPECT_TRUE(table->CheckCannotOpenExclusive(&probe));
  probe.SetExclusive(false);
  EXPECT_FALSE(table->CheckCannotOpenExclusive(&probe));
  b->SetExclusive(true);
  TVDBTestCursor* c = Open(&session);
  c->Close();
  // Closing c must not clear the table's exclusive state while b, which is exclusive, is still
  // open.
  EXPECT_TRUE(table->GetExclusive());
  b->Close();
  a->Close();
  EXPECT_FALSE(table->GetExclusive());
}

TEST_F(TableFixture, UniqueLookUp) {
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"UQ", {u"CODE"}, true);
  Make(&indexes);
  TVDBTestCursor* c = Open(&session);
  const int32_t index = table->GetIndexManager()->GetIndexDefs().GetIndexDef(0)->GetObjectID();
  c->NewRecord();
  c->SetInt(1, 7);
  EXPECT_FALSE(table->IsUniqueConstraintFailed(1, index, c->Record(), nullptr, true, c->CurrentRecordID));
  c->Post();
  // A copy is needed because the cursor reuses its record buffer: SetInt below overwrites the 7 in
  // place.
  std::vector<uint8_t> old(c->Record(), c->Record() + table->GetMemoryRecordSize());
  // With the flag true and no old record, the stored 7 counts as a clash although the id passed is
  // that record's own. With the old record given and the flag false, an unchanged key is no clash.
  EXPECT_TRUE(table->IsUniqueConstraintFailed(1, index, c->Record(), nullptr, true, c->CurrentRecordID));
  EXPECT_FALSE(table->IsUniqueConstraintFailed(1, index, c->Record(), old.data(), false, c->CurrentRecordID));
  c->SetInt(1, 8);
  EXPECT_FALSE(table->IsUniqueConstraintFailed(1, index, c->Record(), nullptr, true, c->CurrentRecordID));
}

TEST_F(TableFixture, IndexManagerKeepsDefinitionsAndOpenIndexes) {
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"A", {u"CODE"}, false);
  AddTestIndex(indexes, u"B", {u"NAME"}, false);
  AddTestIndex(indexes, u"C", {u"CODE", u"NAME"}, false);
  Make(&indexes);
  TVDBBaseIndexManager* m = table->GetIndexManager();
  TVDBTestCursor* c = Open(&session);
  for (int i = 0; i < 3; ++i) {
    c->NewRecord();
    // CODE gets 10, 9 and 8 in slots 0, 1 and 2, so key order is the reverse of storage order.
    // NAME is x in all three, which makes the unique index DUP fail later.
    c->SetInt(1, 10 - i);
    c->SetText(3, u"x");
    c->Post();
  }
  const int32_t a = m->GetIndexDefs().GetIndexDef(0)->GetObjectID();
  EXPECT_EQ(static_cast<TVDBTestIndex*>(m->OpenIndex(a))->EntryCount(), 3);
  EXPECT_EQ(m->OpenIndex(a), m->FindOpenIndex(a));
  EXPECT_EQ(NativeErrorOf([&] { m->OpenIndex(123456); }), 20018);
  EXPECT_EQ(NativeErrorOf([&] { m->CompareRecordBuffersByIndex(123456, c->Record(), c->Record(), 0); }), 11497);
  // Count 0 compares over every column: CODE equal, NAME differs.
  const int32_t both = m->GetIndexDefs().GetIndexDef(2)->GetObjectID();
  // Inside this test the name hides the fixture's second session.
  std::vector<uint8_t> other(c->Record(), c->Record() + table->GetMemoryRecordSize());
  c->SetText(3, u"y");
  EXPECT_EQ(m->CompareRecordBuffersByIndex(both, other.data(), c->Record(), 1), 0);
  EXPECT_LT(m->CompareRecordBuffersByIndex(both, other.data(), c->Record(), 0), 0);
  // A build that fails (duplicates for a unique index) leaves no definition behind.
  TVDBIndexDef dup;
  dup.SetName(u"DUP");
  dup.AssignByNames({u"NAME"}, {u"ASC"}, {u"CASE"});
  dup.SetUnique(true);
  EXPECT_EQ(NativeErrorOf([&] { m->CreateIndex(c, dup); }), 30320);
  EXPECT_EQ(m->GetIndexDefs().GetCount(), 3);
  EXPECT_EQ(m->GetIndexDefs().GetIndexDef(2)->GetName(), u"C");
  // A build that succeeds stores the definition as the build left it.
  dup.SetUnique(false);
  const int32_t id = m->CreateIndex(c, dup);
  EXPECT_EQ(m->GetIndexDefs().GetCount(), 4);
  EXPECT_EQ(m->GetIndexDefs().GetIndexDef(3)->GetObjectID(), id);
  EXPECT_EQ(m->GetIndexDefs().GetIndexDef(3)->GetRootPageNo(), 0);
  EXPECT_EQ(static_cast<TVDBTestIndex*>(m->OpenIndex(id))->EntryCount(), 3);
  // Navigation through an index: CODE order is 8, 9, 10 (slots 2, 1, 0).
  TVDBNavigationInfo info;
  info.SessionID = 1;
  info.IndexID = a;
  info.RecordBuffer = c->Record();
  info.FirstPosition = true;
  info.GetRecordMode = grmNext;
  std::vector<int32_t> order;
  // Each call moves info.RecordID to the record found and the next call goes on from there; the
  // loop ends at the first result other than grrOK, which must be the end of the index.
  for (m->GetRecordBuffer(1, info); info.GetRecordResult == grrOK; m->GetRecordBuffer(1, info))
    order.push_back(info.RecordID.PageNo);
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 0}));
  EXPECT_EQ(info.GetRecordResult, grrEOF);
  // A current record that is gone stops the navigation before the index is asked.
  info.RecordID = {57, 0};
  info.GetRecordMode = grmPrior;
  m->GetRecordBuffer(1, info);
  EXPECT_EQ(info.GetRecordResult, grrEOF);
  // Root pages come from the table object, one per index.
  EXPECT_EQ(m->GetIndexDefs().GetIndexDef(0)->GetRootPageNo(), 0);
  EXPECT_EQ(m->GetIndexDefs().GetIndexDef(2)->GetRootPageNo(), 2);
  // Deleting a record takes it out of every index.
  c->CurrentRecordID = {1, 0};
  ASSERT_TRUE(table->DeleteRecord(c));
  EXPECT_EQ(static_cast<TVDBTestIndex*>(m->OpenIndex(a))->EntryCount(), 2);
  // Emptying takes the entries and keeps the definition, so the index can still be opened by its
  // id; DropAllIndexes then removes definitions and open indexes alike.
  m->EmptyIndex(1, a);
  EXPECT_EQ(static_cast<TVDBTestIndex*>(m->OpenIndex(a))->EntryCount(), 0);
  m->DropAllIndexes(1);
  EXPECT_EQ(m->GetIndexDefs().GetCount(), 0);
  EXPECT_EQ(m->GetOpenIndexCount(), 0);
}

TEST_F(TableFixture, OperationsOfLaterLayersAreAbstract) {
  Make();
  // A bare base object, apart from the table that the cursor is open on. Its record count of 0 is
  // a real answer and not an abstract error, and it makes FindRecord return false at once.
  TVDBTableData base(&db);
  TVDBTestCursor* c = Open(&session);
  EXPECT_THROW(base.GetPageManager(), platform::EAbstractError);
  EXPECT_THROW(base.CreateRecordManager(), platform::EAbstractError);
  EXPECT_THROW(base.InternalGetRecNo(c), platform::EAbstractError);
  EXPECT_THROW(base.AddPage(1, dbstData, 0, false), platform::EAbstractError);
  EXPECT_EQ(base.GetTableID(), -1);
  EXPECT_EQ(base.InternalGetRecordCount(), 0);
}

}  // namespace
}  // namespace vdb
