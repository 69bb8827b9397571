// Constraint names, links and the check of a new record against NOT NULL, CHECK, unique and
// primary-key constraints, through the in-memory test storage.
#include "dbengine/table/tabledata/VDBConstraintManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"
#include "dbengine/table/testing/VDBTestStorage.h"
#include "platform/Text.h"

namespace vdb {
namespace {

// The values are positions in the order Make adds the fields, so kAge is 2 and means AGE. A field
// inserted in the middle there must be inserted here too, or the tests fill the wrong column.
enum Field { kID, kName, kAge, kCount, kNote };

// Holds one table and one open cursor at a time. The database and session are plain members, so
// they outlive the table and cursor that TearDown releases.
class ConstraintFixture : public ::testing::Test {
 protected:
  void SetUp() override { InitEngineMemoryManager(); }
  void TearDown() override {
    // The cursor holds a bare pointer to the table, so it goes first, and both go before the
    // engine memory manager is shut down.
    cursor.reset();
    table.reset();
    DoneEngineMemoryManager();
  }
  // Builds the five-field table and opens a cursor on it. A definition that cannot be linked or
  // named raises from here, which UnnamedKeysAndUnknownNamesAreRefused depends on.
  void Make(TVDBConstraintDefs& constraints, TVDBIndexDefs* indexes = nullptr) {
    TVDBFieldDefs fields;
    AddTestField(fields, u"ID", aftInteger);
    AddTestField(fields, u"NAME", aftString, 4);
    AddTestField(fields, u"AGE", aftInteger);
    AddTestField(fields, u"COUNT", aftCardinal);
    AddTestField(fields, u"NOTE", aftWideString, 8);
    table = TVDBTestTableData::Create(&db, u"PEOPLE", fields, indexes, &constraints);
    cursor = std::make_unique<TVDBTestCursor>(table.get(), &session);
    cursor->Open();
  }
  // These are the definitions the table's manager holds, with generated names and linked ids, not
  // the collection handed to Make.
  TVDBConstraintDefs& Defs() { return table->GetConstraintManager()->GetConstraintDefs(); }

  TVDBDatabaseData db;
  TVDBTestSession session{1};
  std::unique_ptr<TVDBTestTableData> table;
  std::unique_ptr<TVDBTestCursor> cursor;
};

// Returns the new definition so that the caller can set just the bound its case needs.
TVDBConstraintDefCheck* AddCheck(TVDBConstraintDefs& defs, const String& column) {
  TVDBConstraintDefCheck* check = defs.AddCheck();
  check->ColumnName = column;
  return check;
}

// Define runs before the table is made. Fill runs on a new record that already has its ID, so it
// sets only the field under test.
struct CheckCase {
  const char* What;
  std::function<void(TVDBConstraintDefs&)> Define;
  std::function<void(TVDBTestCursor&)> Fill;
  int32_t Code;              // 0: accepted
  const char* TextContains;  // checked when not null
};

// Each case gets its own table with a single constraint, so an error code can come only from that
// constraint.
TEST_F(ConstraintFixture, TableOfChecks) {
  const CheckCase cases[] = {
      {"NOT NULL refused, named after its column",
       [](TVDBConstraintDefs& d) { d.AddNotNull()->ColumnName = u"NAME"; }, [](TVDBTestCursor&) {}, 30026,
       "Constraint '$C_NotNull$NAME' violated. Value in field 'NAME' cannot be null"},
      {"NOT NULL satisfied", [](TVDBConstraintDefs& d) { d.AddNotNull()->ColumnName = u"NAME"; },
       [](TVDBTestCursor& c) { c.SetText(kName, u"ann"); }, 0, nullptr},
      {"Min 0 passes 0", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMinValue()->SetAsInteger(0); },
       [](TVDBTestCursor& c) { c.SetInt(kAge, 0); }, 0, nullptr},
      {"Min 0 passes 5", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMinValue()->SetAsInteger(0); },
       [](TVDBTestCursor& c) { c.SetInt(kAge, 5); }, 0, nullptr},
      {"Min 0 passes NULL", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMinValue()->SetAsInteger(0); },
       [](TVDBTestCursor&) {}, 0, nullptr},
      {"Min 0 refuses -1", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMinValue()->SetAsInteger(0); },
       [](TVDBTestCursor& c) { c.SetInt(kAge, -1); }, 30029, "cannot be lower then '0'"},
      {"Max 10 refuses 11", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMaxValue()->SetAsInteger(10); },
       [](TVDBTestCursor& c) { c.SetInt(kAge, 11); }, 30030, "cannot be greater then '10' - Native error: 30030"},
      {"Max 10 passes 10", [](TVDBConstraintDefs& d) { AddCheck(d, u"AGE")->GetMaxValue()->SetAsInteger(10); },
       [](TVDBTestCursor& c) { c.SetInt(kAge, 10); }, 0, nullptr},
      {"a text bound without a common type with an integer",
       [](TVDBConstraintDefs& d) {
         // The array is static so that its bytes outlive the lambda, whatever SetData does with
         // the pointer. The length 4 counts the three letters and the closing zero.
         static char text[] = "abc";
         AddCheck(d, u"AGE")->GetMinValue()->SetData(text, 4, bftClob, true);
       },
       [](TVDBTestCursor& c) { c.SetInt(kAge, 3); }, 30044, "Cannot compare Incompatible DataTypes"},
      {"Min 0 on an unsigned field passes 2^31",
       [](TVDBConstraintDefs& d) { AddCheck(d, u"COUNT")->GetMinValue()->SetAsInteger(0); },
       [](TVDBTestCursor& c) { c.SetInt(kCount, 2147483648LL); }, 0, nullptr},
      {"Min 5 on an unsigned field refuses 4",
       [](TVDBConstraintDefs& d) { AddCheck(d, u"COUNT")->GetMinValue()->SetAsInteger(5); },
       [](TVDBTestCursor& c) { c.SetInt(kCount, 4); }, 30029, nullptr},
      {"text bounds compare case-sensitively: 'b' > 'a'",
       [](TVDBConstraintDefs& d) { AddCheck(d, u"NAME")->GetMinValue()->SetAsString("b"); },
       [](TVDBTestCursor& c) { c.SetText(kName, u"a"); }, 30029, nullptr},
      {"wide text bound passes a larger text",
       [](TVDBConstraintDefs& d) { AddCheck(d, u"NOTE")->GetMinValue()->SetAsWideString(u"b"); },
       [](TVDBTestCursor& c) { c.SetText(kNote, u"c\u00e9"); }, 0, nullptr},
      {"a text filling its whole field is read within the field",
       [](TVDBConstraintDefs& d) { AddCheck(d, u"NAME")->GetMinValue()->SetAsString("a"); },
       [](TVDBTestCursor& c) {
         const TVDBFieldDef* f = c.GetFieldDefs()->GetDef(kName);
         // Fills the field to its last byte and leaves no terminating zero, so only the field's
         // size can end the text. The leading 'z' is above the bound 'a', so the record is
         // accepted.
         std::memset(c.Record() + f->GetMemoryOffset(), 'z', static_cast<size_t>(f->GetMemoryDataSize()));
         // The bytes were written directly, so the null bit has to be cleared by hand. Left set,
         // the field would count as NULL, which passes a CHECK, and the text would not be compared
         // at all.
         SetNullBit(c.Record(), kName, false);
       },
       0, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.What);
    TVDBConstraintDefs constraints;
    c.Define(constraints);
    Make(constraints);
    cursor->NewRecord();
    cursor->SetInt(kID, 1);
    c.Fill(*cursor);
    // Post runs twice, first for the message and then for the code. A violation writes nothing, so
    // the second call meets the same record and the same constraint.
    const std::string text = ErrorTextOf([&] { cursor->Post(); });
    EXPECT_EQ(NativeErrorOf([&] { cursor->Post(); }), c.Code);
    if (c.TextContains != nullptr) {
      EXPECT_NE(text.find(c.TextContains), std::string::npos) << text;
    }
    // Make assigns the new table before the new cursor. Without this reset the old table would be
    // destroyed while the old cursor still pointed to it.
    cursor.reset();
    table.reset();
  }
}

TEST_F(ConstraintFixture, UniqueAndPrimaryIndexesRefuseDuplicates) {
  TVDBIndexDefs indexes;
  // The two flags make this index unique and primary; UQ_NAME below sets only the first.
  AddTestIndex(indexes, u"PK_ID", {u"ID"}, true, true);
  AddTestIndex(indexes, u"UQ_NAME", {u"NAME"}, true);
  TVDBConstraintDefs none;
  Make(none, &indexes);
  // No constraints were passed in, so both definitions are mirrors of the indexes, in index order.
  ASSERT_EQ(Defs().GetCount(), 2);
  EXPECT_EQ(Defs().GetDef(0)->GetConstraintType(), ctPK);
  EXPECT_EQ(Defs().GetDef(0)->GetName(), u"PK_ID");
  // Tries one record and returns the native error code, 0 when it was stored. A null name leaves
  // NAME as NULL.
  auto insert = [&](int64_t id, const char16_t* name) {
    cursor->NewRecord();
    cursor->SetInt(kID, id);
    if (name != nullptr) cursor->SetText(kName, name);
    return NativeErrorOf([&] { cursor->Post(); });
  };
  EXPECT_EQ(insert(1, u"a"), 0);
  EXPECT_EQ(insert(1, u"b"), 30319);
  // ID 2 is still free here, so only the repeated name "a" can be refused. The code differs from
  // the primary key's 30319.
  EXPECT_EQ(insert(2, u"a"), 30320);
  // ID 2 is accepted now because the refused attempt above stored nothing.
  EXPECT_EQ(insert(2, nullptr), 0);
  EXPECT_EQ(insert(3, nullptr), 0);  // NULL keys never collide
  // ID stays NULL. A unique key lets NULL through, but a primary key refuses it with a code of its
  // own.
  cursor->NewRecord();
  EXPECT_EQ(NativeErrorOf([&] { cursor->Post(); }), 30330);
  // Six records were posted and three refused, which leaves IDs 1, 2 and 3.
  EXPECT_EQ(table->GetRecordManager()->GetRecordCount(), 3);
}

TEST_F(ConstraintFixture, GeneratedNames) {
  TVDBConstraintDefs constraints;
  constraints.AddNotNull()->ColumnName = u"NAME";
  // The second NOT NULL on the same column finds the plain name taken and so needs a suffix.
  constraints.AddNotNull()->ColumnName = u"NAME";
  AddCheck(constraints, u"AGE");
  TVDBConstraintDefForeignKey* fk = constraints.AddFK();
  // The object id starts as 0 and is filled in from the field named ID when the table links its
  // constraints.
  fk->Columns.push_back({u"ID", 0});
  Make(constraints);
  EXPECT_EQ(Defs().GetDef(0)->GetName(), u"$C_NotNull$NAME");
  EXPECT_NE(Defs().GetDef(1)->GetName(), u"$C_NotNull$NAME");
  // A find that may match only at position 0 is a prefix test, used because the suffix is random.
  EXPECT_EQ(Defs().GetDef(1)->GetName().rfind(u"$C_NotNull$NAME", 0), 0u);
  EXPECT_EQ(Defs().GetDef(2)->GetName(), u"$C_Check$AGE");
  EXPECT_EQ(Defs().GetDef(3)->GetName().rfind(u"FOREIGN_KEY_", 0), 0u);
  // Links: the columns' object ids are the fields'.
  TVDBFieldDefs& fields = table->GetFieldManager()->GetFieldDefs();
  EXPECT_EQ(static_cast<TVDBConstraintDefNotNull*>(Defs().GetDef(0))->ColumnObjectID, fields.GetDef(kName)->GetObjectID());
  EXPECT_EQ(static_cast<TVDBConstraintDefForeignKey*>(Defs().GetDef(3))->Columns[0].ColumnObjectID,
            fields.GetDef(kID)->GetObjectID());
  // A skipped foreign-key check passes a key that points nowhere.
  cursor->NewRecord();
  cursor->SetInt(kID, 99);
  // NAME has to be filled because two NOT NULL constraints cover it. AGE can stay NULL, since its
  // CHECK lets NULL pass.
  cursor->SetText(kName, u"x");
  EXPECT_EQ(NativeErrorOf([&] {
              table->CheckConstraints(cursor.get(), 1, cursor->Record(), nullptr, true, cursor->CurrentRecordID, true);
            }),
            0);
}

// The codes also show the order of work: a primary key with neither name nor index fails in
// linking with 30325, before naming could raise 30038.
TEST_F(ConstraintFixture, UnnamedKeysAndUnknownNamesAreRefused) {
  struct Case {
    const char* What;
    std::function<void(TVDBConstraintDefs&)> Define;
    int32_t Code;
  } cases[] = {
      {"unnamed primary key", [](TVDBConstraintDefs& d) { d.AddPK(); }, 30325},
      {"unnamed primary key on a known index",
       [](TVDBConstraintDefs& d) {
         // The index and the field both exist, so linking succeeds and the missing name is what
         // gets refused.
         TVDBConstraintDefPrimary* pk = d.AddPK();
         pk->IndexName = u"IX";
         pk->Columns.push_back({u"ID", 0});
       },
       30038},
      {"NOT NULL on an unknown field", [](TVDBConstraintDefs& d) { d.AddNotNull()->ColumnName = u"NOPE"; }, 30027},
      {"unique on an unknown field",
       [](TVDBConstraintDefs& d) {
         TVDBConstraintDefUnique* u = d.AddUnique();
         // A known index gets the lookup past the index, so the code is the one for the unknown
         // field.
         u->IndexName = u"IX";
         u->Columns.push_back({u"NOPE", 0});
       },
       30332},
      {"foreign key on an unknown field",
       [](TVDBConstraintDefs& d) { d.AddFK()->Columns.push_back({u"NOPE", 0}); }, 11419},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TVDBConstraintDefs constraints;
    c.Define(constraints);
    TVDBIndexDefs indexes;
    // IX is not unique, so it adds no mirrored constraint of its own to the case.
    AddTestIndex(indexes, u"IX", {u"AGE"}, false);
    EXPECT_EQ(NativeErrorOf([&] { Make(constraints, &indexes); }), c.Code);
    cursor.reset();
    table.reset();
  }
}

TEST_F(ConstraintFixture, ForeignKeyActionsAndIndexMirrors) {
  TVDBConstraintDefs none;
  Make(none);
  TVDBBaseConstraintManager* m = table->GetConstraintManager();
  EXPECT_TRUE(m->GetEmpty());
  TVDBConstraintDefs source;
  TVDBConstraintDefForeignKey* fk = source.AddFK();
  fk->SetName(u"FK1");
  // The ids 77, 5 and 12 all differ, so a mix-up of key, column and table ids would show in the
  // checks below.
  fk->SetObjectID(77);
  fk->Columns.push_back({u"PARENT", 5});
  fk->DeleteAction = cfkaCascade;
  fk->MatchType = cfkmtFull;
  TVDBConstraintDefForeignKeyAction* first = m->AddForeignKeyAction(*fk, u"CHILD", 12);
  EXPECT_EQ(first->GetName(), u"FK1_Action");
  EXPECT_EQ(first->ReferencedTableName, u"CHILD");
  EXPECT_EQ(first->ReferencedTableObjectID, 12);
  EXPECT_EQ(first->ReferencedFKName, u"FK1");
  EXPECT_EQ(first->ReferencedFKObjectID, 77);
  EXPECT_EQ(first->Columns, fk->Columns);
  EXPECT_EQ(first->DeleteAction, cfkaCascade);
  EXPECT_EQ(first->MatchType, cfkmtFull);
  // The same key again finds "FK1_Action" taken, so it gets a longer name and a separate object
  // id.
  TVDBConstraintDefForeignKeyAction* second = m->AddForeignKeyAction(*fk, u"CHILD", 12);
  EXPECT_EQ(second->GetName().rfind(u"FK1_Action_", 0), 0u);
  EXPECT_NE(second->GetName(), first->GetName());
  EXPECT_NE(second->GetObjectID(), first->GetObjectID());

  TVDBIndexDefs indexes;
  TVDBIndexDef* plain = AddTestIndex(indexes, u"IX_AGE", {u"AGE"}, false);
  TVDBIndexDef* unique = AddTestIndex(indexes, u"UQ_AGE", {u"AGE"}, true);
  table->GetIndexManager()->CreateIndexDefs(indexes);
  // Counted after the indexes are created, so the difference shows only what
  // AddConstraintFromIndex adds.
  const int32_t before = Defs().GetCount();
  m->AddConstraintFromIndex(*plain);
  EXPECT_EQ(Defs().GetCount(), before);
  // UQ_AGE was added second, so the table's own definition is at position 1. Taking over its
  // object id makes the mirror refer to an index the table knows.
  unique->SetObjectID(table->GetIndexManager()->GetIndexDefs().GetIndexDef(1)->GetObjectID());
  m->AddConstraintFromIndex(*unique);
  ASSERT_EQ(Defs().GetCount(), before + 1);
  auto* mirror = static_cast<TVDBConstraintDefUnique*>(Defs().GetDef(before));
  EXPECT_EQ(mirror->GetName(), u"UQ_AGE");
  EXPECT_EQ(mirror->Columns[0].ColumnObjectID, table->GetFieldManager()->GetFieldDefs().GetDef(kAge)->GetObjectID());
  // The mirror is found by the id of its index, not by its own object id.
  m->DeleteConstraintForIndexID(mirror->IndexObjectID);
  EXPECT_EQ(Defs().GetCount(), before);
}

}  // namespace
}  // namespace vdb
