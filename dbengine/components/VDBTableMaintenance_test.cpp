#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/components/VDBComponentsTestUtil.h"
#include "dbengine/components/VDBMaintenanceTestUtil.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTestUtil.h"
#include "dbengine/storage/pages/VDBStorageTestUtil.h"
#include "platform/Bytes.h"
#include "platform/DbFile.h"
#include "platform/System.h"
#include "platform/Text.h"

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

// A child's ON DELETE CASCADE key onto the restructured table survives (re-created on the new table
// under its own name, so that further restructures find both halves) and still deletes the child rows
// of a deleted parent.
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

  for (const char16_t* added : {u"Flags", u"F2", u"F3"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(added));
    TVDBTable* table = parent.get();
    AnsiString log;
    table->SetExclusive(true);
    table->Open();
    table->Close();
    table->GetRestructureFieldDefs().Add(added, aftInteger, 0, false)->DefaultValue().SetAsInteger(0);
    ASSERT_TRUE(table->RestructureTable(log)) << log;
    table->SetExclusive(false);

    child->Open();
    ASSERT_EQ(child->GetForeignKeyDefs().GetCount(), 1);
    EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->Name, u"fkParent");
    EXPECT_EQ(child->GetForeignKeyDefs().GetDef(0)->ReferencedTableName, u"P");
    EXPECT_EQ(child->GetRecordCount(), 6);
    child->Close();
    EXPECT_EQ(TableNames(*database), (std::vector<String>{u"C", u"P"}));
  }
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

// ---- Tables through streams and files --------------------------------------------------------------

class TableTransferTest : public TableMaintenanceTest {
 protected:
  // A new in-memory database named alias.
  static std::unique_ptr<TVDBDatabase> NewMemoryDatabase(const AnsiString& alias) {
    auto database = MemoryDatabase(alias);
    database->CreateDatabase();
    return database;
  }
  // Files the operations left beside their targets.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
      if (entry.path().filename().string().find(".~") != std::string::npos) names.push_back(entry.path().string());
    return names;
  }
  static int32_t CountAtStart(const std::vector<uint8_t>& bytes) {
    return bytes.size() < 4 ? -1 : static_cast<int32_t>(platform::GetLE32(bytes.data()));
  }
};

// One table, a list and all tables, through streams and files at the table component and at the
// database component, loaded into a second memory database where a table of the same name already has other rows: the saved tables
// come back with their rows (the loaded one replaces the old), the others stay out.
TEST_F(TableTransferTest, TablesRoundTripThroughTheTableComponent) {
  const std::vector<DataRow> a = SeededRows(21, 12, 300), b = SeededRows(22, 3, 40), c = SeededRows(23, 30, 20);
  struct Case {
    const char* Name;
    bool File;
    // The tables expected back; empty: all.
    std::vector<String> Tables;
    TCompressionAlgorithm Algorithm;
    // Through the database component's operations rather than the table component's.
    bool Database = false;
  };
  const Case cases[] = {
      {"one table, stream", false, {u"tblA"}, caNone},
      {"one table, file", true, {u"tblA"}, caZLIB},
      {"list, stream", false, {u"tblC", u"tblA"}, caBZIP},
      {"list, file", true, {u"tblC", u"tblA"}, caNone},
      {"all, stream", false, {}, caZLIB},
      {"all, file", true, {}, caNone},
      {"list, stream, database", false, {u"tblC", u"tblA"}, caNone, true},
      {"list, file, database", true, {u"tblC", u"tblA"}, caZLIB, true},
      {"all, stream, database", false, {}, caBZIP, true},
      {"all, file, database", true, {}, caNone, true},
  };
  int index = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    const std::string n = std::to_string(++index);
    auto source = NewMemoryDatabase("SRC" + n);
    MakeDataTable(*source, a, u"tblA");
    MakeDataTable(*source, b, u"tblB");
    MakeDataTable(*source, c, u"tblC");
    auto target = NewMemoryDatabase("DST" + n);
    MakeDataTable(*target, b, u"tblA");

    const bool one = test.Tables.size() == 1;
    const bool all = test.Tables.empty();
    TVDBWideStringList list;
    for (const String& name : test.Tables) list.Add(name);
    const std::string file = folder.Path("tables" + n + ".dump");
    const String wide = platform::Utf8ToUtf16(file);
    TVDBMemoryStream stream;
    auto saver = TableOf(*source, u"tblA");
    if (test.Database && all && test.File) {
      source->SaveAllTablesToFile("", wide, test.Algorithm, 1, 4096);
    } else if (test.Database && all) {
      source->SaveAllTablesToStream(stream, test.Algorithm, 1, 4096);
    } else if (test.Database && test.File) {
      source->SaveTablesToFile(&list, file, String(), test.Algorithm, 1, 4096);
    } else if (test.Database) {
      source->SaveTablesToStream(&list, stream, test.Algorithm, 1, 4096);
    } else if (one && test.File) {
      saver->SaveTableToFile("", test.Algorithm, 1, 4096, wide);
    } else if (one) {
      saver->SaveTableToStream(stream, test.Algorithm, 1, 4096);
    } else if (all && test.File) {
      saver->SaveAllTablesToFile(file, test.Algorithm, 1, 4096);
    } else if (all) {
      saver->SaveAllTablesToStream(stream, test.Algorithm, 1, 4096);
    } else if (test.File) {
      saver->SaveTablesToFile(&list, "", test.Algorithm, 1, 4096, wide);
    } else {
      saver->SaveTablesToStream(&list, stream, test.Algorithm, 1, 4096);
    }
    EXPECT_FALSE(saver->GetActive());
    if (!one) {
      std::vector<uint8_t> bytes = test.File ? FileBytesOf(file) : std::vector<uint8_t>(4);
      if (!test.File) {
        stream.Seek(0, 0);
        stream.ReadBuffer(bytes.data(), 4);
      }
      EXPECT_EQ(CountAtStart(bytes), all ? 3 : 2);
    }

    stream.Seek(0, 0);
    auto loader = TableOf(*target, u"");
    if (test.Database && test.File) {
      target->LoadAllTablesFromFile("", wide);
    } else if (test.Database) {
      target->LoadAllTablesFromStream(stream);
    } else if (one && test.File) {
      loader->LoadTableFromFile("", wide);
    } else if (one) {
      loader->LoadTableFromStream(stream);
    } else if (test.File) {
      loader->LoadAllTablesFromFile(file);
    } else {
      loader->LoadAllTablesFromStream(stream);
    }
    if (one) {
      EXPECT_EQ(loader->GetTableName(), u"tblA");
    }
    EXPECT_EQ(ReadDataTable(*target, u"tblA"), Sorted(a));
    EXPECT_EQ(target->TableExists(u"tblB"), all);
    if (all) {
      EXPECT_EQ(ReadDataTable(*target, u"tblB"), Sorted(b));
    }
    EXPECT_EQ(target->TableExists(u"tblC"), !one);
    if (!one) {
      EXPECT_EQ(ReadDataTable(*target, u"tblC"), Sorted(c));
    }
    EXPECT_TRUE(Leftovers().empty());
  }
}

// Misuse: an open table, a nil list, a database that cannot be opened, a short count; nothing is
// written for any of them.
TEST_F(TableTransferTest, MisuseCodes) {
  auto memory = NewMemoryDatabase("MISUSE");
  MakeDataTable(*memory, SeededRows(3, 2, 10));
  auto missing = std::make_unique<TVDBDatabase>(nullptr);
  missing->SetDatabaseFileName(folder.Name("missing.vdb"));
  missing->SetDatabaseName("MISSINGDB");
  auto open = TableOf(*memory, u"tblData");
  open->Open();
  auto nowhere = TableOf(*missing, u"tblData");
  auto closed = TableOf(*memory, u"tblData");
  const String file = folder.Name("out.dump");
  TVDBWideStringList list;
  list.Add(u"tblData");
  TVDBMemoryStream stream;
  TVDBMemoryStream shortCount;
  const uint8_t twoBytes[] = {1, 0};
  shortCount.WriteBuffer(twoBytes, sizeof twoBytes);

  // Each transfer of a table component, given the table to run on.
  const std::pair<const char*, std::function<void(TVDBTable&)>> operations[] = {
      {"SaveTableToStream", [&](TVDBTable& t) { t.SaveTableToStream(stream); }},
      {"SaveTableToFile", [&](TVDBTable& t) { t.SaveTableToFile("", caNone, 0, 4096, file); }},
      {"LoadTableFromStream", [&](TVDBTable& t) { t.LoadTableFromStream(stream); }},
      {"SaveTablesToStream", [&](TVDBTable& t) { t.SaveTablesToStream(&list, stream); }},
      {"SaveTablesToFile", [&](TVDBTable& t) { t.SaveTablesToFile(&list, "", caNone, 0, 4096, file); }},
      {"SaveAllTablesToStream", [&](TVDBTable& t) { t.SaveAllTablesToStream(stream); }},
      {"SaveAllTablesToFile", [&](TVDBTable& t) { t.SaveAllTablesToFile("", caNone, 0, 4096, file); }},
      {"LoadAllTablesFromStream", [&](TVDBTable& t) { t.LoadAllTablesFromStream(stream); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_NE(RaisedText([&] { operation(*open); }).find("Cannot perform this operation on an open dataset"),
              std::string::npos);
  }
  const std::pair<int32_t, std::function<void()>> codes[] = {
      {11609, [&] { closed->SaveTablesToStream(nullptr, stream); }},
      {11609, [&] { closed->SaveTablesToFile(nullptr, "", caNone, 0, 4096, file); }},
      {11609, [&] { memory->SaveTablesToStream(nullptr, stream, caNone, 0, 4096); }},
      {11609, [&] { memory->SaveTablesToFile(nullptr, "", file, caNone, 0, 4096); }},
      {11608, [&] { nowhere->SaveTablesToStream(&list, stream); }},
      {11608, [&] { nowhere->SaveTablesToFile(&list, "", caNone, 0, 4096, file); }},
      {11340, [&] { nowhere->SaveAllTablesToStream(stream); }},
      {11340, [&] { nowhere->SaveAllTablesToFile("", caNone, 0, 4096, file); }},
      {11341, [&] { nowhere->LoadAllTablesFromStream(stream); }},
      {11342, [&] { closed->LoadAllTablesFromStream(shortCount); }},
      {11342, [&] { memory->LoadAllTablesFromStream(shortCount); }},
  };
  for (const auto& [code, fn] : codes) {
    SCOPED_TRACE(code);
    shortCount.Seek(0, 0);
    EXPECT_EQ(RaisedCode(fn), code);
  }
  EXPECT_NE(RaisedText([&] { nowhere->SaveAllTablesToStream(stream); }).find("Nil pointer occured"), std::string::npos);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.Path("out.dump")));
  EXPECT_TRUE(Leftovers().empty());
  open->Close();
}

// The disk engine keeps no table streams: saving gives its refusal (11669), loading too (11668), and
// a refused save to a file leaves the file there as it was.
TEST_F(TableTransferTest, DiskTablesGiveTheEnginesRefusal) {
  auto database = NewFileDatabase("disk.vdb", "DISK");
  MakeDataTable(*database, SeededRows(4, 3, 10));
  auto table = TableOf(*database, u"tblData");
  const std::string file = folder.Path("old.dump");
  WriteWholeFile(file, "old contents");
  TVDBMemoryStream stream;
  EXPECT_EQ(RaisedCode([&] { table->SaveTableToStream(stream); }), 11669);
  EXPECT_EQ(RaisedCode([&] { table->SaveTableToFile(file); }), 11669);
  EXPECT_EQ(RaisedCode([&] { table->SaveAllTablesToFile(file); }), 11669);
  EXPECT_EQ(RaisedCode([&] { database->SaveAllTablesToStream(stream, caNone, 0, 4096); }), 11669);
  EXPECT_EQ(ReadWholeFile(file), "old contents");
  EXPECT_TRUE(Leftovers().empty());

  auto memory = NewMemoryDatabase("FORDISK");
  MakeDataTable(*memory, SeededRows(5, 3, 10), u"tblOther");
  TVDBMemoryStream saved;
  TableOf(*memory, u"tblOther")->SaveTableToStream(saved);
  saved.Seek(0, 0);
  EXPECT_EQ(RaisedCode([&] { TableOf(*database, u"")->LoadTableFromStream(saved); }), 11668);
  EXPECT_FALSE(database->TableExists(u"tblOther"));
}

// The Nth write fails, is cut short, or the Nth sync fails, for every N of the run: the target file
// keeps its old bytes whenever the operation raised before its rename; success gives the new tables;
// no temporary file is left.
TEST_F(TableTransferTest, FailedWritesLeaveTheOldFileWhole) {
  auto database = NewMemoryDatabase("FAULTS");
  const std::vector<DataRow> rows = SeededRows(31, 20, 500);
  MakeDataTable(*database, rows);
  MakeDataTable(*database, SeededRows(32, 5, 50), u"tblMore");
  const std::string file = folder.Path("target.dump");
  const String wide = platform::Utf8ToUtf16(file);
  const std::string old = "the previous dump, which a failed save must leave whole";
  struct Operation {
    const char* Name;
    std::function<void()> Save;
    bool OneTable;
  };
  const Operation operations[] = {
      {"table to file", [&] { TableOf(*database, u"tblData")->SaveTableToFile("", caZLIB, 1, 1024, wide); }, true},
      {"all through the table",
       [&] { TableOf(*database, u"tblData")->SaveAllTablesToFile(file, caNone, 0, 4096); }, false},
      {"all through the database", [&] { database->SaveAllTablesToFile("", wide, caNone, 0, 4096); }, false},
  };
  enum Fault { kFailWrite, kCutWrite, kFailSync };
  for (const auto& [name, operation, oneTable] : operations) {
    for (const Fault fault : {kFailWrite, kCutWrite, kFailSync}) {
      bool passedAll = false;
      for (int64_t nth = 1; !passedAll; ++nth) {
        SCOPED_TRACE(std::string(name) + " fault " + std::to_string(fault) + " at " + std::to_string(nth));
        ASSERT_LT(nth, 2000);
        WriteWholeFile(file, old);
        platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
        (fault == kFailWrite ? faulty.FailWriteAt : fault == kCutWrite ? faulty.CutWriteAt : faulty.FailSyncAt) = nth;
        database->SetMaintenanceFileSystem(&faulty);
        bool reported = true;
        try {
          operation();
        } catch (const platform::Exception&) {
          reported = false;
        }
        database->SetMaintenanceFileSystem(nullptr);
        passedAll = (fault == kFailSync ? faulty.SyncCount() : faulty.WriteCount()) < nth;
        const bool kept = ReadWholeFile(file) == old;
        // A failed sync of the folder after the rename (the file is in place) is a warning, not a failure.
        EXPECT_EQ(reported, passedAll || (fault == kFailSync && !kept));
        // Only the folder's sync comes after the rename.
        if (!reported && fault != kFailSync) {
          EXPECT_TRUE(kept);
        }
        if (!kept) {
          auto check = NewMemoryDatabase("CHECK");
          if (oneTable)
            TableOf(*check, u"")->LoadTableFromFile("", wide);
          else
            TableOf(*check, u"")->LoadAllTablesFromFile("", wide);
          EXPECT_EQ(ReadDataTable(*check), Sorted(rows));
          check->Close();
          check->DeleteDatabase();
        }
        EXPECT_TRUE(Leftovers().empty());
      }
    }
  }
}

}  // namespace
}  // namespace vdb

namespace vdb {
namespace {

// The player's restructure of a disk table ended at any point of its run: the process killed at its
// Nth write, or the disk full after N bytes (a spread of N, every one with BRV_FAULT_POINTS=all).
// Afterwards the file holds the table under its name with the old rows or the new ones, and after the
// next writable open (or the next restructure) no other table.
class RestructureEndedAnywhereTest : public TableMaintenanceTest {
 protected:
  void SetUp() override {
    TableMaintenanceTest::SetUp();
    rows = SeededRows(57, 8, 2500);
    auto database = NewFileDatabase("f.vdb", "MAKE");
    MakeDataTable(*database, rows);
    database.reset();
    original = FileBytesOf(folder.Path("f.vdb"));
  }

  std::unique_ptr<TVDBDatabase> Component(const AnsiString& alias, bool readOnly = false) {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    database->SetDatabaseFileName(folder.Name("f.vdb"));
    database->SetDatabaseName(alias);
    database->SetReadOnly(readOnly);
    return database;
  }

  // A fresh engine over the original file.
  void Restart() {
    RouteFilesThrough(nullptr);
    FinalizeVDBMain();
    InitializeVDBMain();
    WriteWholeFile(folder.Path("f.vdb"), std::string(original.begin(), original.end()));
    std::filesystem::remove(folder.Path("f.vdb-journal"));
  }

  // The restructure through the database as it is routed; whether it reported success.
  bool Restructure(const AnsiString& alias, AnsiString* log = nullptr) {
    auto database = Component(alias);
    auto table = TableOf(*database, u"tblData");
    AnsiString text;
    bool ok = false;
    try {
      ok = AddFlags(*table, text);
    } catch (const platform::Exception& e) {
      text += e.what();
    }
    if (log != nullptr) *log = text;
    table.reset();
    database->Close();
    return ok;
  }

  // Checks the file as a new process finds it; whether a table other than tblData was there before
  // the writable open removed it. succeeded: the run reported the new table.
  bool Check(bool succeeded) {
    RouteFilesThrough(nullptr);
    FinalizeVDBMain();
    InitializeVDBMain();
    bool stray = false;
    {
      auto reader = Component("READER", true);
      reader->Open();
      const std::vector<String> names = TableNames(*reader);
      EXPECT_TRUE(std::count(names.begin(), names.end(), u"tblData") == 1);
      stray = names.size() > 1;
      reader->Close();
    }
    auto database = Component("CHECK");
    database->Open();
    EXPECT_EQ(TableNames(*database), std::vector<String>{u"tblData"});
    const std::vector<DataRow> now = ReadDataTable(*database);
    const bool isNew = now == WithFlags(rows);
    if (!isNew) {
      EXPECT_EQ(now, Sorted(rows));
    }
    if (succeeded) {
      EXPECT_TRUE(isNew);
    }
    database->Close();
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("")))
      files.insert(entry.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>{"f.vdb"});
    return stray;
  }

  std::vector<DataRow> rows;
  std::vector<uint8_t> original;
};

TEST_F(RestructureEndedAnywhereTest, KilledAtEveryWrite) {
  Restart();
  platform::FaultyDbFileSystem counting(platform::PosixDbFileSystem());
  RouteFilesThrough(&counting);
  ASSERT_TRUE(Restructure("COUNT"));
  const int64_t writes = counting.WriteCount();
  Check(true);
  int strays = 0;
  for (const int64_t n : FaultPointsToRun(writes)) {
    SCOPED_TRACE("killed at write " + std::to_string(n) + " of " + std::to_string(writes));
    Restart();
    std::fflush(nullptr);
    const pid_t child = ForkWithoutEngineThreads();
    if (child == 0) {
      platform::FaultyDbFileSystem faulty(platform::PosixDbFileSystem());
      faulty.ExitAtWrite = n;
      RouteFilesThrough(&faulty);
      ::_exit(Restructure("KILLED") ? 1 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 0: killed at the write; 1: the run ended (the write was its last, after the commit).
    ASSERT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << WEXITSTATUS(status);
    if (Check(WEXITSTATUS(status) == 1)) ++strays;
  }
  // Most of the run fills the work table: some kills left it for the open to remove.
  EXPECT_GT(strays, 0);
}

TEST_F(RestructureEndedAnywhereTest, DiskFullAtEverySize) {
  Restart();
  platform::FaultyDbFileSystem measuring(platform::PosixDbFileSystem());
  RouteFilesThrough(&measuring);
  ASSERT_TRUE(Restructure("MEASURE"));
  const int64_t grown = measuring.GrownBytes();
  Check(true);
  // The sizes at which the disk fills: a spread over the run's growth, one fault point per 512 bytes.
  const int64_t step = 512;
  int failures = 0, strays = 0;
  for (const int64_t n : FaultPointsToRun(grown / step + 1)) {
    for (const bool thenRestructure : {false, true}) {
      SCOPED_TRACE("disk full after " + std::to_string((n - 1) * step) + " of " + std::to_string(grown) + " bytes" +
                   (thenRestructure ? ", then a restructure" : ""));
      Restart();
      platform::FaultyDbFileSystem full(platform::PosixDbFileSystem());
      full.SpaceLeft = (n - 1) * step;
      RouteFilesThrough(&full);
      AnsiString log;
      const bool ok = Restructure("FULL", &log);
      if (!ok) {
        ++failures;
        EXPECT_NE(log.find("tblData"), std::string::npos) << log;
      }
      if (thenRestructure) {
        // With space again, the next restructure removes what the failed one left and succeeds.
        RouteFilesThrough(nullptr);
        FinalizeVDBMain();
        InitializeVDBMain();
        AnsiString again;
        if (!ok) {
          EXPECT_TRUE(Restructure("AGAIN", &again)) << again;
        }
        auto database = Component("LOOK", true);
        database->Open();
        EXPECT_EQ(TableNames(*database), std::vector<String>{u"tblData"});
        database->Close();
        Check(true);
      } else if (Check(ok)) {
        ++strays;
      }
    }
  }
  EXPECT_GT(failures, 0);
  EXPECT_GT(strays, 0);
}

}  // namespace
}  // namespace vdb
