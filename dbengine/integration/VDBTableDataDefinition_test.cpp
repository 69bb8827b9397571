// Table definition changes: the checks before a table is created, renaming fields and tables,
// adding and dropping indexes, deleting tables and constraints, and the foreign-key pair kept on
// both sides through these changes.
#include "dbengine/integration/VDBForeignKeyTestUtil.h"
#include "dbengine/table/definitions/VDBTableTestUtil.h"

namespace vdb {
namespace {

using namespace fktest;

// Starts the engine memory manager before each test and shuts it down after. Locals of a test body
// are gone before TearDown runs, but fixture members are not, so a derived fixture that holds
// engine objects must release them before calling this TearDown.
class DefinitionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineMemoryManager();
    InstallBTreeIndexFactory();
  }
  void TearDown() override { DoneEngineMemoryManager(); }
};

// A memory table that notes every table-state step.
class LoggingMemoryTable : public TVDBMemoryTableData {
 public:
  using TVDBMemoryTableData::TVDBMemoryTableData;
  // Noted before the base call, so a step is on record even if the base class throws. Steps is
  // never cleared: it covers the table's whole life, creation included.
  void IncTableState(TVDBLastTableOperation operation) override {
    Steps.push_back(operation);
    TVDBMemoryTableData::IncTableState(operation);
  }
  std::vector<TVDBLastTableOperation> Steps;
};

// Adds the names as given, empty and repeated ones too, and leaves judging them to CheckFieldDefs.
void AddIntFields(TVDBFieldDefs& fields, const std::vector<const char16_t*>& names) {
  for (const char16_t* name : names) AddTestField(fields, name, aftInteger);
}

// Each faulty case carries a single fault, so the expected code can come from just one of the
// three checks. Code 0 means that nothing was thrown.
TEST_F(DefinitionFixture, ChecksBeforeCreateTable) {
  struct Case {
    const char* name;
    std::vector<const char16_t*> fields;
    std::vector<std::pair<const char16_t*, std::vector<String>>> indexes;  // name, columns
    // Runs parallel to indexes: primary[i] belongs to indexes[i] and is read without a bounds
    // check, so a new case needs one entry per index.
    std::vector<bool> primary;
    std::vector<const char16_t*> constraints;
    int32_t code;
  };
  // The duplicates differ in letter case (A/a, IX/ix, C1/c1), so their codes are reached only when
  // names are compared without regard to case.
  const Case cases[] = {
      {"no fields", {}, {}, {}, {}, 11429},
      {"unnamed field", {u"A", u""}, {}, {}, {}, 11432},
      {"duplicate field, other case", {u"A", u"a"}, {}, {}, {}, 11430},
      {"unnamed index", {u"A"}, {{u"", {u"A"}}}, {false}, {}, 11433},
      {"index without columns", {u"A"}, {{u"IX", {}}}, {false}, {}, 11434},
      {"duplicate index", {u"A"}, {{u"IX", {u"A"}}, {u"ix", {u"A"}}}, {false, false}, {}, 11428},
      {"two primary indexes", {u"A", u"B"}, {{u"PK1", {u"A"}}, {u"PK2", {u"B"}}}, {true, true}, {}, 11427},
      {"duplicate constraint", {u"A"}, {}, {}, {u"C1", u"c1"}, 11431},
      {"sound", {u"A", u"B"}, {{u"PK", {u"A"}}, {u"IX", {u"B"}}}, {true, false}, {u"C1", u"C2"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVDBDatabaseData db;
    TVDBTableData table(&db);
    table.SetTableName(u"T");
    TVDBFieldDefs fields;
    AddIntFields(fields, c.fields);
    TVDBIndexDefs indexes;
    for (size_t i = 0; i < c.indexes.size(); ++i)
      AddTestIndex(indexes, c.indexes[i].first, c.indexes[i].second, false, c.primary[i]);
    TVDBConstraintDefs constraints;
    // All constraints are NOT NULL on the same column A. The sound case shows that this is
    // accepted as long as the names differ; only C1 with c1 is refused.
    for (const char16_t* name : c.constraints) {
      TVDBConstraintDefNotNull* def = constraints.AddNotNull();
      def->SetName(name);
      def->ColumnName = u"A";
    }
    EXPECT_EQ(NativeErrorOf([&] {
                table.CheckFieldDefs(fields);
                table.CheckIndexDefs(indexes);
                table.CheckConstraintDefs(constraints);
              }),
              c.code);
  }
}

// A table is made only with sizes its stored definition reads back: a text or byte field of at most
// kMaxStoredFieldSize, a record buffer of at most kMaxStoredRecordBufferSize; what is accepted
// saves and loads.
TEST_F(DefinitionFixture, FieldAndRecordSizesThatWouldNotReadBackAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<TVDBAdvancedFieldType, int32_t>> fields;
    int32_t code;
  };
  // The widest text field that is accepted on its own. One of these plus an integer passes, while
  // seventeen exceed the record limit although each field alone is within bounds.
  const std::pair<TVDBAdvancedFieldType, int32_t> widest{aftString, kMaxStoredFieldSize};
  const Case cases[] = {
      {"text at the limit", {widest, {aftInteger, 0}}, 0},
      {"text past the limit", {{aftString, kMaxStoredFieldSize + 1}}, 11435},
      {"bytes past the limit", {{aftBytes, kMaxStoredFieldSize + 1}}, 11435},
      {"record past the limit", std::vector<std::pair<TVDBAdvancedFieldType, int32_t>>(17, widest), 11435},
      {"BLOB of any size", {{aftBlob, kMaxStoredFieldSize + 1}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVDBDatabaseData db;
    TVDBTableData table(&db);
    table.SetTableName(u"T");
    TVDBFieldDefs fields;
    // Fields are named F0, F1 and so on, so the seventeen-field case fails for its record size and
    // not with the duplicate-field code 11430.
    for (size_t i = 0; i < c.fields.size(); ++i)
      AddTestField(fields, u"F" + platform::IntToStr(static_cast<int64_t>(i)), c.fields[i].first, c.fields[i].second);
    EXPECT_EQ(NativeErrorOf([&] { table.CheckFieldDefs(fields); }), c.code);
    // Refused definitions end here; accepted ones go on to the save and load round trip.
    if (c.code != 0) continue;
    TVDBMemoryStream stream;
    fields.SaveToStream(stream);
    // Saving leaves the position at the end of the data, so without the rewind the load would find
    // nothing to read.
    stream.SetPosition(0);
    TVDBFieldDefs back;
    EXPECT_EQ(NativeErrorOf([&] { back.LoadFromStream(stream); }), 0);
    EXPECT_EQ(back.GetCount(), fields.GetCount());
  }
}

// CreateTable runs the definition checks itself, so callers need not call them first. A refusal
// must leave the table as if creation had never been tried.
TEST_F(DefinitionFixture, TwoPrimaryIndexesAreRefusedBeforeStorageIsTouched) {
  TVDBDatabaseData db;
  TVDBTestSession session(1, &db);
  auto* table = new LoggingMemoryTable(&db, 8);
  db.AddTableData(table);
  table->SetTableName(u"T");
  TVDBTestCursor cursor(table, &session);
  TVDBFieldDefs fields;
    AddIntFields(fields, {u"A", u"B"});
  TVDBIndexDefs indexes;
  AddTestIndex(indexes, u"PK1", {u"A"}, true, true);
  AddTestIndex(indexes, u"PK2", {u"B"}, true, true);
  const std::string text = ErrorTextOf([&] { table->CreateTable(&cursor, &fields, &indexes, nullptr); });
  EXPECT_NE(text.find("Cannot create table 'T'. Error in indexes definition - multiple primary indexes are not "
                      "allowed"),
            std::string::npos)
      << text;
  // The second attempt runs on the same table object and gets the same refusal, so the first one
  // left nothing behind that changes the outcome.
  EXPECT_EQ(NativeErrorOf([&] { table->CreateTable(&cursor, &fields, &indexes, nullptr); }), 11427);
  // No manager exists and no table-state step was noted: the index check comes before any of these
  // are built, even though the field definitions were sound.
  EXPECT_EQ(table->GetFieldManager(), nullptr);
  EXPECT_EQ(table->GetIndexManager(), nullptr);
  EXPECT_EQ(table->GetRecordManager(), nullptr);
  EXPECT_TRUE(table->Steps.empty());
}

TEST_F(DefinitionFixture, DeleteAllIndexesDropsEachIndexAsItsOwnStep) {
  TVDBDatabaseData db;
  TVDBTestSession session(1, &db);
  // With 0 indexes the call must do nothing: no steps, no metadata change and no error. With 3
  // there is one step for each index.
  for (const int indexCount : {0, 3}) {
    SCOPED_TRACE(indexCount);
    auto* table = new LoggingMemoryTable(&db, 8);
    db.AddTableData(table);
    table->SetTableName(indexCount == 0 ? u"PLAIN" : u"INDEXED");
    TVDBTestCursor cursor(table, &session);
    TVDBFieldDefs fields;
    AddIntFields(fields, {u"A", u"B", u"C"});
    TVDBIndexDefs indexes;
    if (indexCount > 0) {
      AddTestIndex(indexes, u"PK", {u"A"}, true, true);
      AddTestIndex(indexes, u"UX", {u"B"}, true);
      AddTestIndex(indexes, u"IX", {u"C", u"B"}, false);
    }
    table->CreateTable(&cursor, &fields, &indexes, nullptr);
    // A reference to the table's own list, not to the local indexes, so the count checked after
    // the deletion is the live one.
    TVDBIndexDefs& created = table->GetIndexManager()->GetIndexDefs();
    for (int32_t i = 0; i < created.GetCount(); ++i)
      table->GetConstraintManager()->AddConstraintFromIndex(*created.GetIndexDef(i));
    table->GetIndexManager()->CreateAllIndexes(1);
    cursor.Open();
    // The counter is one byte and may wrap, which is why the difference is cast back to uint8_t
    // below: going from 254 to 1 still counts as 3.
    const uint8_t metaBefore = table->GetTableState().TableMetaDataState;
    table->DeleteAllIndexes(&cursor);
    // Compares the full log, so it also shows that creating the table, adding constraints and
    // opening the cursor noted no steps, and that dropping the constraints added none beyond those
    // of the indexes.
    EXPECT_EQ(table->Steps, std::vector<TVDBLastTableOperation>(static_cast<size_t>(indexCount),
                                                                TVDBLastTableOperation::ltoDeleteIndex));
    EXPECT_EQ(static_cast<uint8_t>(table->GetTableState().TableMetaDataState - metaBefore), indexCount);
    EXPECT_EQ(created.GetCount(), 0);
    // The primary-key and unique constraints went with their indexes.
    EXPECT_EQ(table->GetConstraintManager()->GetConstraintDefs().GetCount(), 0);
    // The open cursor has an index list of its own to look at, and it must be empty as well.
    EXPECT_EQ(cursor.GetIndexDefs()->GetCount(), 0);
  }
}

// P(ID, VAL) with an index on VAL <- C(ID, PID); G(ID, CID) stands alone.
class ReferencedTables : public DefinitionFixture {
 protected:
  // Rows go in before the foreign key, so AddForeignKey has existing data to check: C 1 names P 1,
  // which exists. Inserting a C row without a parent here would make the setup itself fail with
  // 11586.
  void SetUp() override {
    DefinitionFixture::SetUp();
    e = std::make_unique<Engine>(Storage::Memory);
    e->Create({u"P", {u"ID", u"VAL"}, std::nullopt});
    e->Create({u"C", {u"ID", u"PID"}, std::nullopt});
    e->Create({u"G", {u"ID", u"CID"}, std::nullopt});
    TVDBIndexDefs indexes;
    TVDBIndexDef* index = AddTestIndex(indexes, u"IX_VAL", {u"VAL"}, false);
    P()->AddIndex(index, e->Cursor(u"P"));
    e->Insert(u"P", {1, 10});
    e->Insert(u"C", {1, 1});
    e->AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, cfkaCascade, cfkaDefault);
  }
  void TearDown() override {
    // The engine goes first, while the memory manager is still running. Left to the fixture's
    // destructor, it would be destroyed after DoneEngineMemoryManager.
    e.reset();
    DefinitionFixture::TearDown();
  }
  TVDBTableData* P() { return e->Table(u"P"); }
  TVDBTableData* C() { return e->Table(u"C"); }
  TVDBConstraintDefs& Constraints(TVDBTableData* t) { return t->GetConstraintManager()->GetConstraintDefs(); }
  // Gives nullptr when the table has no constraint of that name. The cast is unchecked, so pass
  // only the name of a foreign key or of its mirror action, not that of a primary key.
  TVDBConstraintDefForeignKeyAction* Pair(TVDBTableData* t, const String& name) {
    return static_cast<TVDBConstraintDefForeignKeyAction*>(Constraints(t).GetDefByName(name));
  }

  std::unique_ptr<Engine> e;
};

// One AddForeignKey makes two definitions: the key in C and an action in P. The test does not
// choose the action's name but reads it from the key's ReferencedFKName, then follows the link
// back by name and by object ID.
TEST_F(ReferencedTables, AddForeignKeyKeepsThePairNamingEachOther) {
  TVDBConstraintDefForeignKeyAction* fk = Pair(C(), u"FK_C_P");
  ASSERT_NE(fk, nullptr);
  EXPECT_EQ(fk->GetConstraintType(), ctFK);
  TVDBConstraintDefForeignKeyAction* action = Pair(P(), fk->ReferencedFKName);
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->GetConstraintType(), ctFKAction);
  EXPECT_EQ(action->ReferencedTableName, u"C");
  EXPECT_EQ(action->ReferencedFKName, u"FK_C_P");
  EXPECT_EQ(action->ReferencedFKObjectID, fk->GetObjectID());
  EXPECT_EQ(fk->ReferencedFKObjectID, action->GetObjectID());
  EXPECT_EQ(C()->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoAddForeignKey);
  EXPECT_EQ(P()->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoAddForeignKey);
  EXPECT_EQ(e->Delete(u"P", 1), 0);  // cascades
  EXPECT_TRUE(e->Read(u"C").empty());
}

TEST_F(ReferencedTables, AddForeignKeyRefusals) {
  const size_t actionsBefore = static_cast<size_t>(Constraints(P()).GetCount());
  // This row is there for the last refusal: the definition of that key is sound and only the data
  // breaks it.
  e->Insert(u"G", {1, 7});
  EXPECT_EQ(NativeErrorOf([&] { e->AddForeignKey(u"C", u"fk_c_p", u"P", {u"PID"}, cfkaCascade, cfkaDefault); }),
            11588);
  EXPECT_EQ(NativeErrorOf([&] { e->AddForeignKey(u"G", u"FK_G", u"P", {u"NOPE"}, cfkaCascade, cfkaDefault); }),
            11587);
  // Two columns are offered against P's primary key, which has ID alone, so the column counts do
  // not match.
  EXPECT_EQ(NativeErrorOf([&] { e->AddForeignKey(u"G", u"FK_G", u"P", {u"ID", u"CID"}, cfkaCascade, cfkaDefault); }),
            11443);
  // G 1 names P 7, which does not exist.
  EXPECT_EQ(NativeErrorOf([&] { e->AddForeignKey(u"G", u"FK_G", u"P", {u"CID"}, cfkaCascade, cfkaDefault); }), 11586);
  // None of the four refusals may leave half a pair: P gains no action and G gains no key.
  EXPECT_EQ(static_cast<size_t>(Constraints(P()).GetCount()), actionsBefore);
  EXPECT_FALSE(Constraints(e->Table(u"G")).GetForeignKeysExists());
}

TEST_F(ReferencedTables, RenameFieldRefusals) {
  TVDBCursor* cursor = e->Cursor(u"P");
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameField(cursor, u"VAL", u"VAL"); }), 30344);
  // A change of letter case alone counts as the same name and is refused like an identical one.
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameField(cursor, u"VAL", u"val"); }), 30344);
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameField(cursor, u"NOPE", u"X"); }), 30343);
  // VAL is only in a plain index, ID in the primary one.
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameField(cursor, u"VAL", u"V2"); }), 11489);
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameField(cursor, u"ID", u"I2"); }), 11489);
  // PID is a foreign-key column, which has a code of its own, apart from the 11489 for indexed
  // columns.
  EXPECT_EQ(NativeErrorOf([&] { C()->RenameField(e->Cursor(u"C"), u"PID", u"PARENT"); }), 11488);
  TVDBTableData* g = e->Table(u"G");
  const uint8_t meta = g->GetTableState().TableMetaDataState;
  // CID is in no index and no key, so this rename goes through, as one step that moves the
  // metadata counter by exactly 1.
  g->RenameField(e->Cursor(u"G"), u"CID", u"C2");
  EXPECT_NE(g->GetFieldManager()->GetFieldDefs().GetFieldDefByName(u"C2"), nullptr);
  EXPECT_EQ(g->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoRenameField);
  EXPECT_EQ(static_cast<uint8_t>(g->GetTableState().TableMetaDataState - meta), 1);
}

TEST_F(ReferencedTables, FindIndexByLeadingColumns) {
  // The asc and kase lists run parallel to the column list, one entry per column. A column that no
  // index covers gives an empty name, not an error.
  const std::vector<String> val{u"VAL"}, none{u"NAME"}, asc{u"ASC"}, kase{u"CASE"};
  EXPECT_EQ(P()->FindIndex(e->Cursor(u"P"), &val, &asc, &kase), u"IX_VAL");
  EXPECT_EQ(P()->FindIndex(e->Cursor(u"P"), &none, &asc, &kase), u"");
}

TEST_F(ReferencedTables, DeleteConstraintKeepsBothSidesInStep) {
  TVDBCursor* cursor = e->Cursor(u"P");
  EXPECT_EQ(NativeErrorOf([&] { P()->DeleteConstraint(cursor, u"NOPE", false, false); }), 11482);
  // FK_C_P relies on this primary key, so without Cascade the delete is refused and the pair stays
  // whole.
  EXPECT_EQ(NativeErrorOf([&] { P()->DeleteConstraint(cursor, u"PK_P", false, false); }), 11483);
  EXPECT_NE(Pair(C(), u"FK_C_P"), nullptr);
  // With Cascade the primary key goes with every foreign key that needs it.
  P()->DeleteConstraint(cursor, u"PK_P", true, false);
  // Zero means that the mirror action for FK_C_P went too, not just the primary key. The index
  // behind the key is dropped with it.
  EXPECT_EQ(Constraints(P()).GetCount(), 0);
  EXPECT_EQ(P()->GetIndexManager()->GetIndexDefs().FindPrimaryIndex(), nullptr);
  EXPECT_EQ(Pair(C(), u"FK_C_P"), nullptr);
  EXPECT_FALSE(Constraints(C()).GetForeignKeysExists());
  EXPECT_FALSE(Constraints(P()).GetForeignKeysActionsExists());
}

// Dropping the key from C's side needs no Cascade, and P's action goes in the same call. Were it
// left behind, deleting P 1 would still act on C.
TEST_F(ReferencedTables, DeletingTheForeignKeyDeletesItsMirror) {
  C()->DeleteConstraint(e->Cursor(u"C"), u"FK_C_P", false, false);
  EXPECT_FALSE(Constraints(P()).GetForeignKeysActionsExists());
  EXPECT_EQ(C()->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoDeleteConstraint);
  EXPECT_EQ(e->Delete(u"P", 1), 0);
  EXPECT_EQ(e->Read(u"C").size(), 1u);  // nothing cascades any more
}

TEST_F(ReferencedTables, DeleteTableNeedsCascadeAndTakesItsMirrorsAlong) {
  // The definition layer's part of the delete, on the test storage (a memory table's own delete
  // goes on to free the table object).
  e = std::make_unique<Engine>(Storage::Test);
  e->Create({u"P", {u"ID", u"VAL"}, std::nullopt});
  e->Create({u"C", {u"ID", u"PID"}, std::nullopt});
  e->AddForeignKey(u"C", u"FK_C_P", u"P", {u"PID"}, cfkaCascade, cfkaDefault);
  e->Cursor(u"C");
  // Both flags must be true. Either one being false is refused with its own code, and P's action
  // is still there after both refusals.
  EXPECT_EQ(NativeErrorOf([&] { C()->DeleteTable(&e->Session(), true, false); }), 20017);
  EXPECT_EQ(NativeErrorOf([&] { C()->DeleteTable(&e->Session(), false, true); }), 11481);
  EXPECT_TRUE(Constraints(P()).GetForeignKeysActionsExists());
  C()->DeleteTable(&e->Session(), true, true);
  EXPECT_FALSE(Constraints(P()).GetForeignKeysActionsExists());
  EXPECT_FALSE(Constraints(C()).GetForeignKeysExists());
}

TEST_F(ReferencedTables, RenameTableTellsTheOtherSide) {
  e->Cursor(u"P");
  // An open cursor on P blocks its rename. That is why C's cursor is passed in and P's is closed
  // before the second try.
  EXPECT_EQ(NativeErrorOf([&] { P()->RenameTable(e->Cursor(u"C"), u"P2"); }), 10150);
  e->CloseCursor(u"P");
  P()->RenameTable(e->Cursor(u"C"), u"P2");
  // The test engine still finds the table under the name it was created with, so P() keeps working
  // after the rename.
  EXPECT_EQ(P()->GetTableName(), u"P2");
  EXPECT_EQ(P()->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoRename);
  EXPECT_EQ(Pair(C(), u"FK_C_P")->ReferencedTableName, u"P2");
  EXPECT_EQ(C()->GetTableState().LastTableOperation, TVDBLastTableOperation::ltoRenameReferencedTableName);
  // The key is checked against the renamed table.
  EXPECT_EQ(NativeErrorOf([&] { e->Insert(u"C", {2, 1}); }), 0);
  // P has row 1 but no row 4, so the insert before this one passes and this one is refused: the
  // key is looked up in P2, not just skipped.
  EXPECT_EQ(NativeErrorOf([&] { e->Insert(u"C", {3, 4}); }), 11420);
}

TEST_F(ReferencedTables, RenamingASelfReferencingTableKeepsItsKeyWorking) {
  e->Create({u"S", {u"ID", u"PARENT"}, std::nullopt});
  // A null PARENT names no row, so this root row does not stand in the way of adding the key.
  e->Insert(u"S", {1, std::nullopt});
  e->AddForeignKey(u"S", u"FK_S", u"S", {u"PARENT"}, cfkaCascade, cfkaCascade);
  TVDBTableData* s = e->Table(u"S");
  e->CloseCursor(u"S");
  s->RenameTable(e->Cursor(u"C"), u"S2");
  // S holds both halves of the pair, the key and the action, and each names S as the other table.
  // Both must follow the rename, or checking and cascading would part ways.
  for (int32_t i = 0; i < Constraints(s).GetCount(); ++i) {
    TVDBConstraintDef* def = Constraints(s).GetDef(i);
    if (def->GetConstraintType() == ctFK || def->GetConstraintType() == ctFKAction) {
      EXPECT_EQ(static_cast<TVDBConstraintDefForeignKeyAction*>(def)->ReferencedTableName, u"S2");
    }
  }
  EXPECT_EQ(NativeErrorOf([&] { e->Insert(u"S", {2, 1}); }), 0);
  EXPECT_EQ(NativeErrorOf([&] { e->Insert(u"S", {3, 9}); }), 11420);
  // Row 2 has row 1 as its parent and goes with it; row 3 was refused and never stored, so the
  // table ends up empty.
  EXPECT_EQ(e->Delete(u"S", 1), 0);
  EXPECT_TRUE(e->Read(u"S").empty());
}

TEST_F(ReferencedTables, TemporaryForeignKeyNamesLoseTheirPrefix) {
  e->Insert(u"G", {1, 1});
  e->AddForeignKey(u"G", u"VDBFKTNP_FK_G", u"P", {u"CID"}, cfkaCascade, cfkaCascade);
  TVDBTableData* g = e->Table(u"G");
  const String actionName = Pair(g, u"VDBFKTNP_FK_G")->ReferencedFKName;
  // Old and new table name are the same here, so the calls change no table name and serve only to
  // strip the prefix. They are made on both tables because each side stores its own name and that
  // of its partner.
  g->RenameReferenceTableName(e->Cursor(u"G"), u"P", u"P");
  P()->RenameReferenceTableName(e->Cursor(u"P"), u"P", u"P");
  ASSERT_NE(Pair(g, u"FK_G"), nullptr);
  // The prefix VDBFKTNP_ is 9 characters long and the action's name carries it too, hence
  // substr(9) on both sides.
  EXPECT_EQ(Pair(g, u"FK_G")->ReferencedFKName, actionName.substr(9));
  ASSERT_NE(Pair(P(), actionName.substr(9)), nullptr);
  EXPECT_EQ(Pair(P(), actionName.substr(9))->ReferencedFKName, u"FK_G");
  // A name that is the prefix alone cannot lose it: nothing changes.
  Pair(g, u"FK_G")->SetName(u"vdbfktnp_");
  // The lookup uses the new name, since SetName has just replaced FK_G. The lower-case spelling
  // shows that the prefix is matched without regard to case.
  Pair(g, u"vdbfktnp_")->ReferencedTableName = u"OLD";
  EXPECT_EQ(NativeErrorOf([&] { g->RenameReferenceTableName(e->Cursor(u"G"), u"OLD", u"NEW"); }), 11585);
  // The name is checked before the table name is replaced, so the failed call leaves OLD in place.
  EXPECT_EQ(Pair(g, u"vdbfktnp_")->ReferencedTableName, u"OLD");
}

}  // namespace
}  // namespace vdb
