// TVDBLocalSQLProcessor: runs a SQL script command by command. Each command becomes a statement
// through the command parser and is executed at once; the result cursor of the last command is the
// script's result (nullptr when that command returns no rows), positioned at its start.
//
// A script that has parameters at its first opening is kept as prepared statements: later openings
// re-execute them (handing changed parameter values to them first) without parsing the text again.
// A script without parameters is parsed and run anew at each opening, and only the statement of its
// last command lives on.
//
// A statement that reads its whole command (SELECT, INSERT, UPDATE, DELETE) may be followed only by
// ";" or the end of the text: a token left after it raises 30246 naming that token, before the
// statement runs.
//
// In single-query mode the script must be one query expression (SELECT, GET TABLES or "(" ...) that
// only reads: another statement, an INTO anywhere in the command, a token left after the expression
// or a second command raises 30156 naming that token, before anything runs. Views' stored text runs
// this way.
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

  // Runs the script; every command that returns rows adds the names of the tables it reads to
  // tableNames (when given).
  TVDBCursor* OpenQuery(TVDBWideStringList* tableNames) override;
  // Hands the parameter values to every prepared statement, then marks them changed.
  void UpdateParams() override;

  // Points the result dataset of the statement that gave the result at its cursor again (after the
  // cursor served another dataset).
  void ResetRootAOCursorInResultDataset();
  bool GetSingleQuery() const { return FSingleQuery; }
  void SetSingleQuery(bool value) { FSingleQuery = value; }

  // The statement being run or the last one run outside the prepared list; nullptr otherwise.
  TVDBSQLCommand* GetQuery() const { return FQuery; }
  // The prepared statements, in script order; nullptr for a script without parameters.
  const std::vector<TVDBSQLCommand*>* GetQueryList() const { return FQueryList.get(); }

 private:
  void ParseAndRun(TVDBWideStringList* tableNames);
  void RunPrepared(TVDBWideStringList* tableNames);
  // Adds the statement's rows to RowsAffected and makes its cursor (if any) the result, adding the
  // tables it read to tableNames.
  void TakeResult(TVDBSQLCommand* statement, TVDBWideStringList* tableNames);
  void FreeStatements();

  TVDBSQLCommand* FQuery = nullptr;  // owned unless it is an entry of FQueryList
  std::unique_ptr<std::vector<TVDBSQLCommand*>> FQueryList;  // owns its entries
  bool FSingleQuery = false;
};

}  // namespace vdb
