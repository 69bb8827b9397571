// TVDBSQLDelete: DELETE FROM table [WHERE condition ...].
//
// Parsing rewrites the command in the lexer's token array into SELECT * FROM ..., so DELETE accepts
// everything a SELECT accepts after its select list, and parses that as the internal query.
// Executing runs the query as a live result standing on the table (its tables locked for writing)
// and deletes the rows of the result: in one bulk call (the dataset's DeleteVisibleRecords), or row
// by row when the database component has delete-record events, so that they fire. A result that is
// a copy instead of the table (a join, an ORDER BY without an index) is refused with 12431 before
// any row is touched, as is a FROM sub-query (before it runs).
//
// A statement whose component parameters hold parameters keeps its query and the operator tree's
// parameter nodes for the next execution with new values; otherwise the query is freed after the
// execution and the statement runs once.
//
// Ownership: the statement owns its internal query. One thread at a time.
// Errors (EVDBException): 30224 (no command); 12431 (read-only result); the query's and the
// dataset's errors pass on, rows deleted before an error stay deleted.
#pragma once

#include <memory>

#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBSQLSelect;

class TVDBSQLDelete : public TVDBSQLCommand {
 public:
  TVDBSQLDelete(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction);
  ~TVDBSQLDelete() override;

  const char* ClassName() const override { return "TVDBSQLDelete"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  void Assign(const TVDBSQLCommand* source) override;
  TVDBSQLCommand* CreateCopy() const override;
  bool ReadsWholeCommand() const override { return true; }

  TVDBSQLSelect* GetInternalSelecter() const { return InternalSelecter.get(); }
  bool GetLastRunInBulk() const { return FLastRunInBulk; }

  bool FullDelete = false;

 private:
  std::unique_ptr<TVDBSQLSelect> InternalSelecter;
  bool FKeepPrepared = false;
  bool FLastRunInBulk = false;
};

}  // namespace vdb
