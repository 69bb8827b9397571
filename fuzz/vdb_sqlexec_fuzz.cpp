// SQL scripts from outside bytes run (not only parsed) through the query component against a small
// fixture database made fresh for every input. Input: a flags byte, then the script as Windows-1252
// text. Bit 0 of the flags runs it on the "MEMORY" database, else on a new disk database file. The
// fixture tables carry the names and columns the seeds (the records of tests/sql) use most: t, s, p,
// emp, dept and item, t and emp with a unique index on id; the script may create, change and drop
// more tables, views, indexes and stored functions, and run transactions. A script that starts with
// SELECT (after blanks) is opened and its rows read, others run with ExecSQL. Every failure must be
// an exception of the platform family; a crash, a sanitizer report or anything else escaping fails
// the run.
#include <stdio.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VdbFuzzCommon.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBQuery.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/FieldDefs.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/Text.h"

using namespace vdb;
using vdbfuzz::Guard;

namespace {

// Rows read from a result at most, so that a cross join of the fixtures ends quickly.
constexpr int32_t kMaxRows = 2000;

const std::string& ScratchFile() { return vdbfuzz::ScratchFile("vdb_sqlexec_fuzz", "fixture.vdb"); }

// Removes what an input left in the scratch folder (the database file, its journal, moved-aside
// journals, files a script wrote beside it).
void ClearScratchFolder() {
  std::error_code ignored;
  const std::filesystem::path folder = std::filesystem::path(ScratchFile()).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry.path(), ignored);
}

struct FixtureColumn {
  const char16_t* name;
  TFieldType type;
  int32_t size;
};
struct FixtureTable {
  const char16_t* name;
  std::vector<FixtureColumn> columns;
  std::vector<std::vector<const char*>> rows;  // nullptr: NULL
  const char16_t* uniqueIndexField;            // or nullptr
};

const std::vector<FixtureTable>& Fixtures() {
  static const std::vector<FixtureTable> tables = {
      {u"t",
       {{u"id", ftInteger, 0}, {u"name", ftString, 10}, {u"a", ftInteger, 0}, {u"s", ftString, 10},
        {u"f", ftFloat, 0}, {u"b", ftBoolean, 0}},
       {{"1", "x", "1", "one", "1.5", "1"}, {"2", "yy", "2", nullptr, nullptr, "0"}, {"3", nullptr, nullptr, "c", "-2", nullptr}},
       u"id"},
      {u"s", {{u"id", ftInteger, 0}, {u"r", ftString, 6}, {u"n", ftInteger, 0}}, {{"1", "x", "5"}, {"2", "y", "7"}},
       nullptr},
      {u"p",
       {{u"id", ftInteger, 0}, {u"name", ftString, 8}, {u"score", ftInteger, 0}, {u"grp", ftInteger, 0}},
       {{"1", "kim", "70", "1"}, {"2", "lee", "95", "2"}, {"3", "max", nullptr, "1"}},
       nullptr},
      {u"emp",
       {{u"id", ftInteger, 0}, {u"name", ftString, 12}, {u"dept", ftInteger, 0}, {u"salary", ftFloat, 0},
        {u"pay", ftInteger, 0}, {u"boss", ftInteger, 0}},
       {{"1", "ann", "10", "5000", "50", nullptr}, {"2", "bob", "20", "4000", "40", "1"}, {"3", "cy", nullptr, nullptr, nullptr, "1"}},
       u"id"},
      {u"dept",
       {{u"dept", ftInteger, 0}, {u"title", ftString, 12}, {u"city", ftString, 12}, {u"budget", ftInteger, 0}},
       {{"10", "sales", "rome", "100"}, {"30", "ops", nullptr, nullptr}},
       nullptr},
      {u"item",
       {{u"id", ftInteger, 0}, {u"name", ftString, 10}, {u"qty", ftInteger, 0}, {u"price", ftFloat, 0},
        {u"cat", ftString, 4}},
       {{"1", "pen", "3", "1.25", "a"}, {"2", "ink", nullptr, "9", "b"}},
       nullptr},
  };
  return tables;
}

std::unique_ptr<TVDBTable> TableOf(TVDBDatabase& database, const String& name) {
  auto table = std::make_unique<TVDBTable>(nullptr);
  if (database.GetInMemory()) table->SetInMemory(true);
  table->SetDatabaseName(database.GetDatabaseName());
  table->SetTableName(name);
  return table;
}

void MakeFixture(TVDBDatabase& database, const FixtureTable& fixture) {
  auto table = TableOf(database, fixture.name);
  for (const FixtureColumn& c : fixture.columns) table->GetFieldDefs().Add(c.name, c.type, c.size);
  if (fixture.uniqueIndexField != nullptr)
    table->GetIndexDefs().Add(u"ix_" + String(fixture.uniqueIndexField), fixture.uniqueIndexField,
                              TIndexOptions::ixUnique);
  table->CreateTable();
  table->Open();
  for (const auto& row : fixture.rows) {
    table->Append();
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == nullptr) continue;
      TField& field = table->FieldByName(fixture.columns[i].name);
      const std::string v = row[i];
      switch (fixture.columns[i].type) {
        case ftInteger: field.SetAsInteger(std::stoi(v)); break;
        case ftFloat: field.SetAsFloat(std::stod(v)); break;
        case ftBoolean: field.SetAsBoolean(v == "1"); break;
        default: field.SetAsString(platform::Utf8ToUtf16(v)); break;
      }
    }
    table->Post();
  }
  table->Close();
}

bool IsQuery(const String& sql) {
  size_t i = 0;
  while (i < sql.size() && sql[i] < 0x80 && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  return platform::UpperCase(std::u16string_view(sql).substr(i, 6)) == u"SELECT";
}

void RunScript(TVDBDatabase& database, const String& sql) {
  TVDBQuery query(nullptr);
  if (database.GetInMemory()) query.SetInMemory(true);
  query.SetDatabaseName(database.GetDatabaseName());
  query.GetSQL().SetText(sql);
  if (!IsQuery(sql)) {
    query.ExecSQL();
    return;
  }
  query.Open();
  const int32_t count = query.GetHandle()->GetVisibleFieldDefs()->GetCount();
  TVDBVariant value;
  int32_t rows = 0;
  for (query.First(); !query.GetEof() && rows < kMaxRows; query.Next(), ++rows) {
    for (int32_t i = 0; i < count; ++i) {
      query.GetFieldValue(value, i, false, true);
      (void)value.IsNull();
      value.SetNull();
    }
  }
  query.Close();
}

// Every table the script left in the MEMORY database goes, the fixtures among them.
void DropMemoryTables(TVDBDatabase& database) {
  TVDBWideStringList names;
  if (!Guard([&] { database.GetTablesList(&names); })) return;
  for (int32_t i = 0; i < names.GetCount(); ++i)
    Guard([&] { TableOf(database, names.GetStrings(i))->DeleteTable(true); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const bool ready = (InitializeVDBMain(), InstallSQLStatements(), true);
  (void)ready;
  const bool inMemory = (data[0] & 1) != 0;
  const String sql = platform::Win1252ToUtf16(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  ClearScratchFolder();
  {
    auto database = std::make_unique<TVDBDatabase>(nullptr);
    if (inMemory) {
      database->SetInMemory(true);
      database->SetDatabaseName("MEMORY");
    } else {
      database->SetDatabaseFileName(platform::Utf8ToUtf16(ScratchFile()));
      database->SetDatabaseName("FUZZ");
      database->Options().SetPageSize(4096);
      database->CreateDatabase();
    }
    if (inMemory) DropMemoryTables(*database);
    for (const FixtureTable& t : Fixtures()) MakeFixture(*database, t);
    Guard([&] { RunScript(*database, sql); });
    Guard([&] {
      if (database->GetConnected() && database->GetInTransaction()) database->Rollback();
    });
    if (inMemory) DropMemoryTables(*database);
    Guard([&] { database->Close(); });
  }
  ClearScratchFolder();
  return 0;
}
