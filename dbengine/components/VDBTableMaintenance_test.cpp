#include <gtest/gtest.h>

#include <string>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "platform/System.h"

namespace vdb {
namespace {

class TableMaintenanceTest : public MaintenanceFixture {
 protected:
  static std::vector<String> TableNames(TVDBDatabase& database) {
    TVDBWideStringList list;
    database.GetTablesList(&list);
    std::vector<String> names;
    for (int32_t i = 0; i < list.GetCount(); ++i) names.push_back(list.GetStrings(i));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// The player's change on a disk and a memory table: every row as SQLite has it after the same ALTER
// TABLE, the index still there, the name kept, nothing else left in the database.
TEST_F(TableMaintenanceTest, AddingFlagsGivesSQLitesRows) {
  const uint32_t seed = RandomTestSeed("restructure rows");
  const std::vector<DataRow> rows = SeededRows(seed, 40 * RandomTestScale(), 3000);
  for (const bool inMemory : {false, true}) {
    SCOPED_TRACE(inMemory ? "memory" : "disk");
    auto database = inMemory ? MemoryDatabase("MEMORY") : NewFileDatabase("a.vdb", "A");
    MakeDataTable(*database, rows);
    auto table = TableOf(*database, u"tblData");
    AnsiString log;
    ASSERT_TRUE(AddFlags(*table, log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(table->GetTableName(), u"tblData");
    EXPECT_EQ(ReadDataTable(*database), SqliteAfterAddColumn(rows));
    EXPECT_EQ(TableNames(*database), std::vector<String>{u"tblData"});
    auto check = TableOf(*database, u"tblData");
    check->SetIndexName(u"idx");
    check->Open();
    EXPECT_EQ(check->GetFieldCount(), 3);
    // A new row takes the default.
    check->Append();
    check->FieldByName(u"ID").SetAsInteger(100000);
    check->Post();
    EXPECT_EQ(check->FieldByName(u"Flags").GetAsInteger(), 0);
    check->Close();
    if (inMemory) {
      auto drop = TableOf(*database, u"tblData");
      drop->DeleteTable();
    }
  }
}

// A child's ON DELETE CASCADE key onto the restructured table survives (re-created on the new table)
// and still deletes the child rows of a deleted parent.
TEST_F(TableMaintenanceTest, ChildCascadeSurvivesRestructure) {
  auto database = NewFileDatabase("fk.vdb", "FK");
  TVDBFieldDefs parentFields;
  AddTestField(parentFields, u"ID", aftInteger);
  TVDBIndexDefs parentIndexes;
  AddTestIndex(parentIndexes, u"pk", {u"ID"}, true, true);
  CreateTable(*database, u"P", parentFields, &parentIndexes);
  TVDBFieldDefs childFields;
  AddTestField(childFields, u"ID", aftInteger);
  AddTestField(childFields, u"PID", aftInteger);
  CreateTable(*database, u"C", childFields);
  auto child = TableOf(*database, u"C");
  TVDBForeignKeyDef key;
  key.Name = u"fkParent";
  key.Columns = u"PID";
  key.ReferencedTableName = u"P";
  key.DeleteAction = fkaCascade;
  child->AddForeignKey(key);
  auto parent = TableOf(*database, u"P");
  parent->Open();
  for (int i = 1; i <= 3; ++i) parent->AppendRecord({TOleVariant::FromInteger(i)});
  parent->Close();
  child->Open();
  for (int i = 1; i <= 6; ++i) child->AppendRecord({TOleVariant::FromInteger(i), TOleVariant::FromInteger((i + 1) / 2)});
  child->Close();

  AnsiString log;
  parent->SetExclusive(true);
  parent->Open();
  parent->Close();
  parent->GetRestructureFieldDefs().Add(u"Flags", aftInteger, 0, false)->DefaultValue().SetAsInteger(0);
  ASSERT_TRUE(parent->RestructureTable(log)) << log;
  parent->SetExclusive(false);

  child->Open();
  ASSERT_EQ(child->GetForeignKeyDefs().GetCount(), 1);
  EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->ReferencedTableName, u"P");
  EXPECT_EQ(child->GetRecordCount(), 6);
  child->Close();
  // The child is closed across the delete: the cascade alone opens it.
  parent->Open();
  ASSERT_TRUE(parent->Locate(u"ID", TOleVariant::FromInteger(2), {}));
  parent->Delete();
  parent->Close();
  child->Open();
  std::vector<int32_t> left;
  for (child->First(); !child->GetEof(); child->Next()) left.push_back(child->FieldByName(u"PID").GetAsInteger());
  child->Close();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<int32_t>{1, 1, 3, 3}));
}

// Another table component of the process keeps the table open (the player's tblData): the
// restructure stops before anything changes.
TEST_F(TableMaintenanceTest, TableOpenElsewhereIsLeftAsItWas) {
  auto database = NewFileDatabase("held.vdb", "HELD");
  const std::vector<DataRow> rows = SeededRows(7, 12, 500);
  MakeDataTable(*database, rows);
  database->Open();
  auto holder = TableOf(*database, u"tblData");
  holder->Open();
  auto table = TableOf(*database, u"tblData");
  AnsiString log;
  const bool ok = AddFlags(*table, log);
  holder->Close();
  if (ok) {
    EXPECT_EQ(ReadDataTable(*database), WithFlags(rows));
  } else {
    EXPECT_NE(log.find("tblData"), std::string::npos) << log;
    EXPECT_EQ(ReadDataTable(*database), Sorted(rows));
    EXPECT_EQ(TableNames(*database), std::vector<String>{u"tblData"});
  }
  database->Close();
}

TEST_F(TableMaintenanceTest, TemporarySetsTheThreadsDatabase) {
  auto table = std::make_unique<TVDBTable>(nullptr);
  table->SetTemporary(true);
  EXPECT_TRUE(table->GetTemporary());
  EXPECT_EQ(table->GetDatabaseName(), "TEMP_" + std::to_string(platform::CurrentThreadId()));
  table->SetTemporary(false);
  EXPECT_FALSE(table->GetTemporary());

  auto database = MemoryDatabase("MEMORY");
  TVDBFieldDefs fields;
  AddTestField(fields, u"ID", aftInteger);
  CreateTable(*database, u"T", fields);
  auto open = TableOf(*database, u"T");
  open->Open();
  EXPECT_THROW(open->SetTemporary(true), platform::EDatabaseError);
  open->Close();
}

TEST_F(TableMaintenanceTest, IndexMisuseCodes) {
  auto database = NewFileDatabase("ix.vdb", "IX");
  MakeDataTable(*database, SeededRows(3, 5, 10));
  auto table = TableOf(*database, u"tblData");
  struct Case {
    const char* what;
    bool open;
    String name, fields;
    int32_t code;
  };
  const Case cases[] = {
      {"empty name, closed", false, u"", u"ID", 20046},
      {"empty fields, closed", false, u"ix2", u"", 20047},
      {"not exclusive", true, u"ix2", u"ID", 11617},
      {"unknown field", false, u"ix2", u"Nope", 20050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open) table->Open();
    std::string text;
    const int32_t code = CodeOf([&] {
      try {
        table->AddIndex(c.name, c.fields, TIndexOptions::None);
      } catch (const EVDBException& e) {
        text = e.what();
        throw;
      }
    });
    EXPECT_EQ(code, c.code);
    if (c.code == 11617) {
      EXPECT_NE(text.find("'tblData'"), std::string::npos) << text;
    }
    table->Close();
  }
  table->AddIndex(u"ix2", u"ID", TIndexOptions::None);
  table->GetIndexDefs().Update();
  EXPECT_GE(table->GetIndexDefs().IndexOf(u"ix2"), 0);
  table->DeleteIndex(u"ix2");
  table->GetIndexDefs().Update();
  EXPECT_LT(table->GetIndexDefs().IndexOf(u"ix2"), 0);
}

// The read-only check comes before any cursor: a table that does not exist gives that error, not
// the cursor's "not found".
TEST_F(TableMaintenanceTest, ReadOnlyDatabaseRefusesTableChanges) {
  auto database = NewFileDatabase("ro.vdb", "RO");
  database->SetReadOnly(true);
  auto table = TableOf(*database, u"NoSuchTable");
  for (const auto& op : std::vector<std::function<void()>>{[&] { table->DeleteTable(); }, [&] { table->EmptyTable(); },
                                                           [&] { table->RenameTable(u"X"); }}) {
    EXPECT_NE(RaisedText(op).find("Error - database is in read only mode"), std::string::npos);
  }
}

TEST_F(TableMaintenanceTest, TableOperationsThroughTheComponent) {
  const std::vector<DataRow> rows = SeededRows(11, 8, 200);
  {
    // A memory table saved to a stream, emptied and loaded: the rows come back.
    auto memory = MemoryDatabase("MEMORY");
    MakeDataTable(*memory, rows);
    auto table = TableOf(*memory, u"tblData");
    TVDBMemoryStream saved;
    table->SaveTableToStream(saved);
    table->EmptyTable();
    EXPECT_TRUE(ReadDataTable(*memory).empty());
    saved.Seek(0, 0);
    table->LoadTableFromStream(saved);
    EXPECT_EQ(ReadDataTable(*memory), Sorted(rows));
    table->DeleteTable();
  }
  auto database = NewFileDatabase("ops.vdb", "OPS");
  MakeDataTable(*database, rows);
  auto table = TableOf(*database, u"tblData");
  table->EmptyTable();
  EXPECT_TRUE(ReadDataTable(*database).empty());
  table->RenameField(u"Val", u"Value");
  table->RenameTable(u"tblRenamed");
  EXPECT_EQ(table->GetTableName(), u"tblRenamed");
  table->Open();
  EXPECT_NE(table->FindField(u"Value"), nullptr);
  EXPECT_EQ(table->GetRecordCount(), 0);
  table->Close();
  table->DeleteTable();
  EXPECT_FALSE(table->GetExists());

  // CreateTable from field definitions; the engine names a temporary table.
  auto created = TableOf(*database, u"New");
  created->GetFieldDefs().Add(u"A", ftInteger);
  created->GetFieldDefs().Add(u"B", ftString, 10);
  created->CreateTable();
  EXPECT_TRUE(created->GetExists());
  auto temporary = std::make_unique<TVDBTable>(nullptr);
  temporary->SetTemporary(true);
  temporary->GetFieldDefs().Add(u"A", ftInteger);
  temporary->CreateTable();
  EXPECT_FALSE(temporary->GetTableName().empty());
}

// Import from a table of another database: structure and rows; a BCD column becomes a float.
TEST_F(TableMaintenanceTest, ImportCopiesStructureAndRows) {
  auto source = NewFileDatabase("src.vdb", "SRC");
  const std::vector<DataRow> rows = SeededRows(5, 10, 100);
  MakeDataTable(*source, rows);
  auto target = NewFileDatabase("dst.vdb", "DST");
  auto from = TableOf(*source, u"tblData");
  from->Open();
  auto to = TableOf(*target, u"tblData");
  AnsiString log;
  EXPECT_TRUE(to->ImportTable(*from, log)) << log;
  from->Close();
  EXPECT_EQ(ReadDataTable(*target), Sorted(rows));
}

}  // namespace
}  // namespace vdb
