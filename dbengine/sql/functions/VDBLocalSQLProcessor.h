// TVDBLocalSQLProcessor: runs a SQL script command by command. Each command becomes a statement
// through the command parser and is executed at once; the result cursor of the last command is the
// script's result (nullptr when that command returns no rows), positioned at its start.
//
// A script that has parameters at its first opening is kept as prepared statements: later openings
// re-execute them (handing changed parameter values to them first) without parsing the text again.
// A script without parameters is parsed and run anew at each opening, and only the statement of its
// last command lives on.
//
// Ownership: the runner owns every statement it made. Errors: an empty command raises 30146; any
// error frees every statement and returns the runner to its never-opened state (effects of the
// commands completed before stay); statement errors pass through unchanged.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBLocalSQLProcessor : public TVDBBaseSQLProcessor {
 public:
  TVDBLocalSQLProcessor(const TVDBSQLDatabaseParams& databaseParams, bool caseInsensitive);
  ~TVDBLocalSQLProcessor() override;

  // Runs the script; tableNames is not filled yet (no statement reads tables so far).
  TVDBCursor* OpenQuery(TVDBWideStringList* tableNames) override;
  // Hands the parameter values to every prepared statement, then marks them changed.
  void UpdateParams() override;

  // The statement being run or the last one run outside the prepared list; nullptr otherwise.
  TVDBSQLCommand* GetQuery() const { return FQuery; }
  // The prepared statements, in script order; nullptr for a script without parameters.
  const std::vector<TVDBSQLCommand*>* GetQueryList() const { return FQueryList.get(); }

 private:
  void ParseAndRun();
  void RunPrepared();
  // Adds the statement's rows to RowsAffected and makes its cursor (if any) the result.
  void TakeResult(TVDBSQLCommand* statement);
  void FreeStatements();

  TVDBSQLCommand* FQuery = nullptr;  // owned unless it is an entry of FQueryList
  std::unique_ptr<std::vector<TVDBSQLCommand*>> FQueryList;  // owns its entries
};

}  // namespace vdb
