// START TRANSACTION, COMMIT [FLUSH] and ROLLBACK: each calls the transaction operation of the session
// in its database parameters. Transactions are the session's: the data statements run between START
// TRANSACTION and COMMIT or ROLLBACK belong to it; these statements start or end nothing by themselves.
// The session's errors (a transaction already started or not started, no database) pass on; a
// statement without a session raises 10813 / 10815 / 10817 "Nil pointer occured", as the session does
// when it is not attached. The dispatch leaves the reader on the statement's first word.
#pragma once

#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBStartTransaction : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBStartTransaction"; }
  // 10845 nothing after START, 10846 a word other than TRANSACTION; later tokens are not read.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
};

class TVDBCommit : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBCommit"; }
  // FLUSH right after COMMIT asks the session to flush the file buffers; any other token is not read.
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  bool FFlushFileBuffers = false;
};

class TVDBRollback : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBRollback"; }
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
};

}  // namespace vdb
