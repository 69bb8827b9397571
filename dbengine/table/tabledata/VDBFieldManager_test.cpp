// Autoinc values: sequences made for autoinc fields, values drawn and reported, the per-session last
// value, and the ids SQLite hands out for the same inserts (Python's sqlite3 as the peer).
#include "dbengine/table/tabledata/VDBFieldManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <sstream>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {
namespace {

class AutoincFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  void TearDown() override {
    cursor.reset();
    table.reset();
    DoneEngineMemoryManager();
  }
  void Make(TVDBAdvancedFieldType idType = aftAutoIncInteger) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", idType);
    AddTestField(fields, u"V", aftInteger);
    table = TVDBTestTableData::Create(&db, u"T", fields);
    cursor = std::make_unique<TVDBTestCursor>(table.get(), &session);
    cursor->Open();
  }
  // Inserts a record with the id given (or NULL) and answers the id stored.
  int64_t Insert(const int64_t* id) {
    cursor->NewRecord();
    if (id != nullptr) cursor->SetInt(0, *id);
    cursor->SetInt(1, 0);
    cursor->Post();
    const TVDBFieldDef* field = table->GetFieldManager()->GetFieldDefs().GetDef(0);
    return ReadIntegerField(cursor->Record() + field->GetMemoryOffset(), field->GetBaseFieldType(),
                            field->GetMemoryDataSize());
  }
  int64_t InsertNull() { return Insert(nullptr); }
  int64_t InsertValue(int64_t v) { return Insert(&v); }
  int32_t SequenceID() { return table->GetFieldManager()->GetFieldDefs().GetDef(0)->GetSequenceDefObjectId(); }

  TVDBDatabaseData db;
  TVDBTestSession session{1};
  std::unique_ptr<TVDBTestTableData> table;
  std::unique_ptr<TVDBTestCursor> cursor;
};

TEST_F(AutoincFixture, NullDrawsTheNextValueAndAGivenValueMovesTheSequence) {
  Make();
  EXPECT_EQ(InsertNull(), 1);
  EXPECT_EQ(InsertNull(), 2);
  EXPECT_EQ(InsertValue(10), 10);
  EXPECT_EQ(InsertNull(), 11);
  // A given value below the sequence leaves it; a negative one is read with the field's sign.
  EXPECT_EQ(InsertValue(-5), -5);
  EXPECT_EQ(InsertNull(), 12);
  EXPECT_EQ(table->GetSequenceManager()->GetLastVal(&session, SequenceID()), 12);
}

TEST_F(AutoincFixture, TheSequenceIsNamedAfterTableAndColumn) {
  Make();
  TVDBSequenceDef* sequence = table->GetSequenceManager()->GetSequenceDef(SequenceID());
  EXPECT_EQ(sequence->GetName(), u"$S_Autoinc$T$ID");
  // A second sequence for the same column gets a different name.
  const String again = table->GetSequenceManager()->GenerateSequenceName(true, u"ID", u"T");
  EXPECT_NE(again, u"$S_Autoinc$T$ID");
  EXPECT_EQ(again.rfind(u"$S_Autoinc$T$ID", 0), 0u);
  EXPECT_EQ(table->GetSequenceManager()->GenerateSequenceName(false, u"C", u"X"), u"$S_Linked$X$C");
}

TEST_F(AutoincFixture, LastValueIsPerSession) {
  Make();
  InsertNull();
  TVDBTestSession fresh(2);
  EXPECT_EQ(NativeErrorOf([&] { table->GetSequenceManager()->GetLastVal(&fresh, SequenceID()); }), 30012);
  EXPECT_EQ(table->GetSequenceManager()->GetLastVal(&session, SequenceID()), 1);
  // Unknown sequence ids, each with its own code.
  auto* m = table->GetSequenceManager();
  EXPECT_EQ(NativeErrorOf([&] { m->GetLastVal(&session, 9999); }), 30011);
  EXPECT_EQ(NativeErrorOf([&] { m->GetNextVal(&session, 9999); }), 30010);
  EXPECT_EQ(NativeErrorOf([&] { m->GetNextVal(&session, 9999, 5); }), 12296);
  EXPECT_EQ(NativeErrorOf([&] { m->GetSequenceDef(9999); }), 30013);
}

TEST_F(AutoincFixture, AValueBeyondTheFieldRaisesInsteadOfWrapping) {
  Make(aftAutoIncSmallint);
  EXPECT_EQ(InsertValue(32766), 32766);
  EXPECT_EQ(InsertNull(), 32767);
  EXPECT_EQ(NativeErrorOf([&] { InsertNull(); }), 30009);
  EXPECT_EQ(NativeErrorOf([&] { InsertNull(); }), 30009);
  EXPECT_EQ(table->GetRecordManager()->GetRecordCount(), 2);
  // The refused value was never taken: neither the sequence nor the session moved.
  EXPECT_EQ(table->GetSequenceManager()->GetSequenceDef(SequenceID())->LastValue, 32767);
  EXPECT_EQ(table->GetSequenceManager()->GetLastVal(&session, SequenceID()), 32767);
  // A given value still moves it as before.
  EXPECT_EQ(InsertValue(-3), -3);
  EXPECT_EQ(table->GetSequenceManager()->GetLastVal(&session, SequenceID()), -3);
}

TEST_F(AutoincFixture, UnsignedFieldsReadGivenValuesUnsigned) {
  Make(aftAutoIncCardinal);
  EXPECT_EQ(InsertValue(4000000000LL), 4000000000LL);
  EXPECT_EQ(InsertNull(), 4000000001LL);
}

// The ids SQLite's INTEGER PRIMARY KEY AUTOINCREMENT gives for random given values (negative too)
// and NULLs, against ours.
TEST_F(AutoincFixture, IdsAgreeWithSQLite) {
  Make();
  const int scale = RandomTestScale();
  const unsigned seed = RandomTestSeed("autoinc peer");
  std::mt19937 rng(seed);
  std::set<int64_t> used;
  std::ostringstream script;
  std::vector<int64_t> ours;
  for (int i = 0; i < 300 * scale; ++i) {
    if (rng() % 3 == 0) {
      int64_t v;
      do v = static_cast<int64_t>(rng() % 4001) - 1000; while (used.count(v) != 0);
      script << v << "\n";
      ours.push_back(InsertValue(v));
    } else {
      script << "N\n";
      ours.push_back(InsertNull());
    }
    used.insert(ours.back());
  }
  const std::string input = ::testing::TempDir() + "autoinc_peer_input_" + std::to_string(::getpid()) + ".txt";
  WriteWholeFile(input, script.str());
  FILE* p = popen(("python3 testdata/autoinc_peer.py < " + input).c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::vector<int64_t> theirs;
  long long id;
  while (std::fscanf(p, "%lld", &id) == 1) theirs.push_back(id);
  const int status = pclose(p);
  std::remove(input.c_str());
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ours, theirs) << "seed " << seed;
}

}  // namespace
}  // namespace vdb
