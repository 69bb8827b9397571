// TVDBSQLUpdate: UPDATE table SET column = value {, column = value} [WHERE condition ...].
//
// The statement does not search the table itself. Parsing rewrites the command in the lexer's token
// array into SELECT * FROM [MEMORY] [database.]table [alias] followed by the original WHERE clause
// and whatever else a SELECT accepts after its FROM list, and parses that as the internal query.
// Executing runs the query as a live result standing on the table (its tables locked for writing)
// and changes the rows of the result:
//  - in bulk (the dataset's UpdateVisibleRecords) when every SET value is a constant (NULL, or any
//    constant for a non-BLOB column) and the database component has no update-record events;
//  - else row by row (Edit/Post), so the record events fire: every row of the result is noted first
//    and each noted row is then changed exactly once, whatever the change does to the row's place in
//    the result or its membership; all values of a row are evaluated before any is stored.
// A result that is a copy instead of the table (a join, an ORDER BY without an index) is refused
// with 12431 before any row is touched. The rewrite keeps the table's database.
//
// A statement whose component parameters hold parameters keeps its query, its value expressions and
// the operator tree's parameter nodes for the next execution with new values; otherwise the query
// is freed after the execution and the statement runs once.
//
// Ownership: the statement owns its internal query and its SET lists. One thread at a time.
//
// Errors (EVDBException): UPDATE parsing 30216 (no command), 30217 (no table name), 30220 (no SET),
// 30221 (no "="), 30357 (an empty value), 30222 (neither "," nor WHERE nor the end after a value),
// 30223 (the command ends after ","); executing 11590 (a SET column the table lacks), 12431
// (read-only result). The query's and the dataset's errors pass on; rows changed before an error
// stay changed.
#pragma once

#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBExpressions;
class TVDBSQLSelect;
class TVDBDataSet;

class TVDBSQLUpdate : public TVDBSQLCommand {
 public:
  TVDBSQLUpdate(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction);
  ~TVDBSQLUpdate() override;

  const char* ClassName() const override { return "TVDBSQLUpdate"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  void Assign(const TVDBSQLCommand* source) override;
  TVDBSQLCommand* CreateCopy() const override;
  bool ReadsWholeCommand() const override { return true; }
  // Empties the SET lists.
  void Clear();

  const TVDBWideStringList& GetFieldNames() const { return *FieldNames; }
  const TVDBExpressions& GetFieldValues() const { return *FieldValues; }
  TVDBSQLSelect* GetInternalSelecter() const { return InternalSelecter.get(); }
  // Whether the last execution changed the rows in one bulk call.
  bool GetLastRunInBulk() const { return FLastRunInBulk; }

 private:
  void ParseAssignments();
  // Replaces the tokens from start (UPDATE) to where (WHERE or the end) by SELECT * FROM and the table.
  void RewriteAsSelect(int32_t start, int32_t where);
  // Binds the values to the result and answers whether the bulk path may be taken.
  bool BindValues(TVDBDataSet& result);
  void UpdateInBulk(TVDBDataSet& result);
  void UpdateRowByRow(TVDBDataSet& result);

  std::unique_ptr<TVDBWideStringList> FieldNames;
  std::unique_ptr<TVDBExpressions> FieldValues;
  std::unique_ptr<TVDBSQLSelect> InternalSelecter;
  bool FKeepPrepared = false;  // the statement has parameters: its parts stay between executions
  bool FLastRunInBulk = false;
};

}  // namespace vdb
