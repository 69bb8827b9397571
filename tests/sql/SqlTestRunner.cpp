// Runs data-driven SQL test files (README.md beside this file) against the engine:
//   sql_test_runner disk|memory FILE...
// For each file the fixture tables are made through the table component on a fresh database (a new
// file in a private folder, or the "MEMORY" database, whose tables are dropped afterwards), then every
// record runs as its own script through a new query component. Prints each failure with its file and
// line and a closing count line; exits 0 when every record passed, else 1.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbengine/components/VDBDatabase.h"
#include "dbengine/components/VDBMain.h"
#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/FieldDefs.h"
#include "dbengine/statements/VDBSQLStatements.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "tests/sql/SqlConnection.h"
#include "tests/sql/SqlTestFile.h"

using namespace vdb;
using namespace sqltest;

namespace {

// A private folder (mode 0700) for the disk databases, removed at the end.
class PrivateFolder {
 public:
  // mkdtemp replaces the XXXXXX in the buffer it is given, so the path is stored only after the
  // call.
  PrivateFolder() {
    std::string pattern = platform::TempDirectory() + "/sqltest-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~PrivateFolder() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the same folder a second time, possibly while the other object still uses
  // it.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Gives a table component that is bound to the database by name but not opened, used both to
// create a fixture and to delete it.
std::unique_ptr<TVDBTable> TableOf(TVDBDatabase& database, const std::string& name) {
  auto table = std::make_unique<TVDBTable>(nullptr);
  if (database.GetInMemory()) table->SetInMemory(true);
  table->SetDatabaseName(database.GetDatabaseName());
  table->SetTableName(platform::Utf8ToUtf16(name));
  return table;
}

TFieldType FieldTypeOf(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return ftInteger;
    case ColumnType::LargeInt: return ftLargeint;
    case ColumnType::Float: return ftFloat;
    case ColumnType::String: return ftString;
    case ColumnType::Boolean: return ftBoolean;
  }
  // Reached only for a value outside the enumeration.
  return ftUnknown;
}

// Creates the table from the fixture's columns, then appends and posts one record per row,
// converting each text according to its column's declared type.
void MakeTable(TVDBDatabase& database, const Table& fixture) {
  auto table = TableOf(database, fixture.name);
  for (const Column& c : fixture.columns)
    table->GetFieldDefs().Add(platform::Utf8ToUtf16(c.name), FieldTypeOf(c.type), c.size);
  table->CreateTable();
  table->Open();
  for (const std::vector<Cell>& row : fixture.rows) {
    table->Append();
    for (size_t i = 0; i < row.size(); ++i) {
      // A null cell is not assigned at all, so the field keeps the state Append gave it.
      if (!row[i]) continue;
      // The reader refuses rows whose length differs from the column count, so i is a valid column
      // index as well.
      const Column& c = fixture.columns[i];
      TField& field = table->FieldByName(platform::Utf8ToUtf16(c.name));
      const std::string& v = *row[i];
      switch (c.type) {
        case ColumnType::Integer: field.SetAsInteger(static_cast<int32_t>(std::strtol(v.c_str(), nullptr, 10))); break;
        case ColumnType::LargeInt: field.SetAsLargeInt(std::strtoll(v.c_str(), nullptr, 10)); break;
        case ColumnType::Float: field.SetAsFloat(std::strtod(v.c_str(), nullptr)); break;
        case ColumnType::String: field.SetAsString(platform::Utf8ToUtf16(v)); break;
        // Only "1" means true; other text gives false.
        case ColumnType::Boolean: field.SetAsBoolean(v == "1"); break;
      }
    }
    table->Post();
  }
  table->Close();
}

std::string JoinRows(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& r : rows) text += "    " + r + "\n";
  return text.empty() ? "    (no rows)\n" : text;
}

// The code a message names at its end ("... Native error: N"), 0 when it names none.
int NamedNativeError(const std::string& text) {
  static const std::string kMark = "Native error: ";
  // The last mention is the one that counts, and digits must follow it to the very end: "Native
  // error: 30147" gives 30147, while the same text with a closing full stop gives 0. The reader
  // accepts only positive codes for a record, so 0 cannot match an expected one.
  const size_t at = text.rfind(kMark);
  if (at == std::string::npos) return 0;
  const std::string digits = text.substr(at + kMark.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::atoi(digits.c_str());
}

// Runs one record; an empty answer means it passed, else the failure's description.
std::string RunRecord(SqlConnection& connection, const Record& r) {
  try {
    // An expected error runs in Exec mode like a plain statement; the two differ only in how the
    // outcome is judged.
    const RunMode mode = r.kind == RecordKind::Query            ? RunMode::Rows
                         : r.kind == RecordKind::StatementCount ? RunMode::Count
                                                                : RunMode::Exec;
    RunResult result = connection.Run(r.sql, r.params, mode);
    // Getting this far means that Run did not throw, which is itself the failure for this kind.
    if (r.kind == RecordKind::StatementError)
      return "expected error " + std::to_string(r.errorCode) + ", the statement succeeded";
    if (r.kind == RecordKind::StatementOk) return std::string();
    if (r.kind == RecordKind::StatementCount) {
      // Checked before the count, so a script that ends in a query fails even if its number of
      // rows would match.
      if (result.hasCursor) return "the script left a result cursor";
      if (result.rowsAffected == r.rowsAffected) return std::string();
      return "expected " + std::to_string(r.rowsAffected) + " affected rows, got " +
             std::to_string(result.rowsAffected);
    }
    if (!result.hasCursor) return "the query gave no result cursor";
    std::vector<std::string> expected = r.rows;
    // Sorting both sides compares them as multisets, so duplicates still matter: a, a, b does not
    // equal a, b, b. The expected rows are copied first because the record is const.
    if (!r.ordered) {
      std::sort(expected.begin(), expected.end());
      std::sort(result.rows.begin(), result.rows.end());
    }
    if (expected == result.rows) return std::string();
    return std::string("rows differ") + (r.ordered ? "" : " (sorted)") + "\n  expected:\n" + JoinRows(expected) +
           "  got:\n" + JoinRows(result.rows);
  } catch (const EVDBException& e) {
    // An engine error is a pass only if one was expected and its code is equal; otherwise it
    // becomes the failure text.
    if (r.kind == RecordKind::StatementError && e.NativeError == r.errorCode) return std::string();
    return "error " + std::to_string(e.NativeError) + ": " + platform::Utf16ToUtf8(e.Message());
  } catch (const platform::Exception& e) {
    // A component's error carries the engine's code at the end of its text.
    const std::string text = platform::Utf16ToUtf8(e.Message());
    if (r.kind == RecordKind::StatementError && NamedNativeError(text) == r.errorCode) return std::string();
    return text;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Totals over all files of the run. They count records, so a file that stops with an exception is
// tracked separately in main.
struct Counts {
  int passed = 0;
  int failed = 0;
};

// Loading comes first, so a malformed file fails before a database is made for it. fileNo keeps
// the disk databases apart: it is the argument index, so the first file gets file2.vdb and the
// name SQLTEST2.
void RunFile(const std::string& path, bool inMemory, PrivateFolder& folder, int fileNo, Counts& counts) {
  const TestFile file = LoadTestFile(path);
  auto database = std::make_unique<TVDBDatabase>(nullptr);
  if (inMemory) {
    database->SetInMemory(true);
    database->SetDatabaseName("MEMORY");
  } else {
    database->SetDatabaseFileName(
        platform::Utf8ToUtf16(folder.Path() + "/file" + std::to_string(fileNo) + ".vdb"));
    database->SetDatabaseName("SQLTEST" + std::to_string(fileNo));
    database->Options().SetPageSize(4096);
    database->CreateDatabase();
  }
  std::unique_ptr<SqlConnection> connection = MakeQueryConnection(*database);
  for (const Table& t : file.tables) MakeTable(*database, t);
  // Records run in file order on the same database, so a later one sees what earlier ones changed.
  // A failed record does not stop the rest.
  for (const Record& r : file.records) {
    const std::string failure = RunRecord(*connection, r);
    if (failure.empty()) {
      ++counts.passed;
      continue;
    }
    ++counts.failed;
    std::printf("FAIL %s:%d (%s): %s\n  sql: %s\n", path.c_str(), r.line, inMemory ? "memory" : "disk",
                failure.c_str(), r.sql.c_str());
  }
  // The connection refers to the database, so it goes first.
  connection.reset();
  if (inMemory) {
    // Files of one run share the name MEMORY, so a fixture left behind could clash with a table of
    // the same name in the next file. This covers the fixtures only, not tables that records
    // create.
    for (const Table& t : file.tables) TableOf(*database, t.name)->DeleteTable();
  }
  database->Close();
}

}  // namespace

int main(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when it exists. Wrong usage exits with 2,
  // apart from the 1 for failures.
  if (argc < 3 || (std::string(argv[1]) != "disk" && std::string(argv[1]) != "memory")) {
    std::fprintf(stderr, "usage: %s disk|memory FILE...\n", argv[0]);
    return 2;
  }
  const bool inMemory = std::string(argv[1]) == "memory";
  InitializeVDBMain();
  InstallSQLStatements();
  Counts counts;
  // Becomes 1 when a whole file fails, for example because it cannot be read; such a failure is
  // not in counts and would otherwise leave the exit code at 0.
  int status = 0;
  {
    // The inner block makes the folder go away before FinalizeVDBMain; by then each RunFile has
    // already destroyed its own database object.
    PrivateFolder folder;
    for (int i = 2; i < argc; ++i) {
      try {
        // An exception ends only this file, and the loop goes on with the next.
        RunFile(argv[i], inMemory, folder, i, counts);
      } catch (const std::exception& e) {
        std::printf("FAIL %s: %s\n", argv[i], e.what());
        status = 1;
      }
    }
  }
  FinalizeVDBMain();
  std::printf("%d passed, %d failed\n", counts.passed, counts.failed);
  return counts.failed > 0 ? 1 : status;
}
