// SqlTestFile: the data-driven SQL test files of tests/sql (README.md there describes the format),
// read into fixture tables and records. The reader checks the form only; it knows nothing of the
// engine. Errors: a malformed file raises std::runtime_error naming the file and the line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sqltest {

enum class ColumnType { Integer, LargeInt, Float, String, Boolean };

struct Column {
  std::string name;
  ColumnType type = ColumnType::Integer;
  int size = 0;  // characters of a string column
};

// One fixture value: nullopt is NULL, otherwise the text as written.
using Cell = std::optional<std::string>;

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<Cell>> rows;
  int line = 0;
};

// A named parameter of a record: type "integer", "float", "string" or "null".
struct Param {
  std::string name;
  std::string type;
  std::string value;
};

enum class RecordKind { StatementOk, StatementError, StatementCount, Query };

struct Record {
  RecordKind kind = RecordKind::StatementOk;
  int line = 0;               // line of the record's header
  int errorCode = 0;          // statement error
  int rowsAffected = 0;       // statement count: the rows the script inserted, changed or deleted
  bool ordered = false;       // query: rows compared in order, else as multisets
  std::string differs;        // why SQLite answers otherwise (empty: it agrees)
  std::vector<Param> params;
  std::string sql;            // the engine's text
  std::string sqliteSql;      // SQLite's form (empty: the same text)
  std::vector<std::string> rows;  // query: expected rows, values separated by tabs
};

struct TestFile {
  std::string path;
  std::vector<Table> tables;
  std::vector<Record> records;
};

// Reads a file's text; path only names it in errors.
TestFile ParseTestFile(const std::string& text, const std::string& path);
// Reads the file at path.
TestFile LoadTestFile(const std::string& path);

// Splits a line at tabs.
std::vector<std::string> SplitTabs(const std::string& line);

}  // namespace sqltest
