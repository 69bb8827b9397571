// TVDBSQLInsert: INSERT INTO table [( column, ... )] { VALUES ( value, ... ) | query-expression }.
// The statement works through a table component (TVDBTable) on the target table, made and opened for
// each execution: a VALUES row is written into the component's fields and posted; the rows of a
// query expression are appended by the record-copy routine (CopyRecords), result column i going to
// the i-th named column, or without a name to the target's column i (surplus result columns are not
// copied). A refused value or row of INSERT ... SELECT does not stop the copy: the rows before and
// after it stay appended and the copy log is raised afterwards (11350).
//
// AssignVariantToField stores an engine value into a dataset field by the field's type; UPDATE uses
// it too. Text goes into a memo in the memo's own character form (8-bit for ftMemo/ftFmtMemo).
//
// Ownership: the statement owns its column names, value expressions and query; the component is
// open only during ExecSQL. Between runs the statement keeps the closed component (it holds no table
// and no database) with the definitions it read, so that the next run on an unchanged table opens
// without reading them again. One thread at a time.
//
// Errors (EVDBException): parsing 30204 (no command), 30205 (nothing after INSERT), 30206 (no INTO),
// 2156 (a column that is no name), 30212 (neither ")" nor "," after a column or a value), 30213 (the
// command ends after the column list), 30214 (no "(" after VALUES), 30203 (the command ends inside
// the values), 30357 (an empty value), 30207 (the number of values differs from the number of named
// columns, or exceeds the table's fields); executing 30356 (a parameter without a value), 11350 (rows
// or values of INSERT ... SELECT refused), 30359 (AssignVariantToField without a value); the
// component's errors pass on, a failed VALUES row is cancelled first.
#pragma once

#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TField;
class TVDBExpressions;
class TVDBSQLCursorCommand;
class TVDBTable;

// Stores value into field: a null value clears it; dates, times and date-times go through the
// field's date-time value, bytes as the field's data, BLOB and memo fields through a BLOB stream of
// the field's dataset, 64-bit integers as such, every other type (ftWideMemo included) as the
// value's Variant. nullptr raises 30359.
void AssignVariantToField(const TVDBVariant* value, TField* field);

class TVDBSQLInsert : public TVDBSQLCommand {
 public:
  TVDBSQLInsert(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction);
  ~TVDBSQLInsert() override;

  const char* ClassName() const override { return "TVDBSQLInsert"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  void Assign(const TVDBSQLCommand* source) override;
  TVDBSQLCommand* CreateCopy() const override;
  bool ReadsWholeCommand() const override { return true; }

  const TVDBWideStringList& GetFieldNames() const { return *FieldNames; }
  const TVDBExpressions& GetFieldValues() const { return *FieldValues; }
  TVDBSQLCursorCommand* GetInternalSelecter() const { return InternalSelecter.get(); }

 private:
  void ParseColumnList();
  void ParseValues();
  void InsertSelected(bool& readOnly);
  void InsertValues();
  // The table component of the statement's table (database, session and memory flag as read): the
  // one kept closed from the last run when it was made with the same settings, else a new one.
  std::unique_ptr<TVDBTable> CreateTableDataSet();
  // After a run: the component stays open when the run succeeded inside a transaction of its session
  // (until that transaction ends), else it is closed and kept for the next run.
  void EndRun(bool succeeded);
  void CloseTable() noexcept;

  std::unique_ptr<TVDBWideStringList> FieldNames;
  std::unique_ptr<TVDBExpressions> FieldValues;
  std::unique_ptr<TVDBSQLCursorCommand> InternalSelecter;
  std::unique_ptr<TVDBTable> FTable;
  std::unique_ptr<TVDBTable> FClosedTable;  // the last run's component, closed
  TVDBBaseSession* FKeptFor = nullptr;      // the session whose transaction end closes FTable
  uint64_t FKeptTicket = 0;
};

}  // namespace vdb
