// SqlConnection: how the SQL test runner hands a script to the engine and reads its rows back. Each
// Run is a fresh statement over one database component (as a new query would be): the script's last
// result cursor is read from its first row to its end, every value in the canonical text form of
// FormatValue, the values of a row joined by tabs.
//
// The connection works through the query component: a new TVDBQuery on the database's name per run,
// Open for a query (rows read through the dataset), ExecSQL for a statement (prepared first when its
// count is wanted, so that the statement can still be asked after the run). Errors: engine errors
// pass through as EVDBException.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/sql/SqlTestFile.h"

namespace vdb {
class TVDBDatabase;
class TVDBVariant;
}  // namespace vdb

namespace sqltest {

// How a script runs: without a result, for its rows, or for its affected-row count.
enum class RunMode { Exec, Rows, Count };

struct RunResult {
  bool hasCursor = false;
  std::vector<std::string> rows;
  int64_t rowsAffected = -1;  // Count: the rows the script inserted, changed or deleted
};

class SqlConnection {
 public:
  virtual ~SqlConnection() = default;
  // Rows: the script is a query whose rows are read. Exec and Count run it without a result; Count
  // keeps the statement for the run to read back whether the script left a cursor and its count.
  virtual RunResult Run(const std::string& sql, const std::vector<Param>& params, RunMode mode) = 0;
};

// A connection through the query component over database (connected or not).
std::unique_ptr<SqlConnection> MakeQueryConnection(vdb::TVDBDatabase& database);

// NULL as "NULL"; texts as UTF-8; whole numbers in decimal; other numbers as printf's "%.15g";
// booleans as 1 or 0 (as SQLite gives them).
std::string FormatValue(const vdb::TVDBVariant& value);

}  // namespace sqltest
