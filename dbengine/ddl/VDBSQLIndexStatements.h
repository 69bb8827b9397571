// CREATE [UNIQUE] INDEX and DROP INDEX: statements that add or remove one index of a table through a
// table component of their own (opened exclusively for the change, freed afterwards).
//
// CREATE [UNIQUE] INDEX [IF NOT EXISTS] name ON [MEMORY] table ( column [ASC|DESC|CASE|NOCASE]..., ... )
// DROP INDEX [IF EXISTS] [MEMORY] table.index
// The dispatch leaves the reader on UNIQUE or INDEX (CREATE) and on INDEX (DROP). Parse errors raise
// EVDBException with the codes listed at each reader; errors of the table component (an index that
// exists without IF NOT EXISTS, a missing index without IF EXISTS) pass on unchanged.
// One thread uses a statement at a time.
#pragma once

#include <vector>

#include "dbengine/ddl/VDBDDLTableManipulation.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBTable;

// A new table component (the caller owns it) on the statement's table: in memory when the runner's
// parameters or the statement say so, the statement's database (else the parameters' one), its
// session name.
TVDBTable* CreateStatementTableDataSet(const TVDBSQLCommand& statement);

class TVDBDDLCreateIndex : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBDDLCreateIndex"; }
  // 30266 no token; 30267/30268 no INDEX; 11236..11239 IF NOT EXISTS; 30269 index name; 30270/30271
  // ON; 30272/11301 table name; 30273 "("; 30274 column name; 30161 the command ends inside the list.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool Unique = false;
  bool IfNotExists = false;
  String IndexName;
  std::vector<TVDBIndexField> VDBIndexFields;
};

class TVDBDDLDropIndex : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBDDLDropIndex"; }
  // 30278 nothing after INDEX; 11241/11242 IF EXISTS, 11243 the end after it; 11302 table name after
  // MEMORY; 30279/30280 no "." after the table; 30281 no index name.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool IfExists = false;
  String IndexName;
};

}  // namespace vdb
