// The procedural statements of stored-function bodies and scripts: assignment, BEGIN ... END block,
// IF ... THEN ... ELSE, and CREATE, DROP, ALTER and EXECUTE of a FUNCTION or PROCEDURE. The command
// parser (TVDBBaseSQLProcessor) makes them and calls Parse; a function's body statements are
// copied for each call (MakeCopy) and the copies run.
//
// CREATE, DROP, ALTER and EXECUTE need a session of the data-access layer. EXECUTE keeps only the
// name it parsed and looks the function up again, with a use held, each time it runs, so a DROP or
// ALTER in between never leaves it with a released function.
//
// Errors: EVDBException with the codes given at each class in the .cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBExpression;
class TVDBExpressions;
class TVDBExprNodeVariable;

class TVDBSQLAssign : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBSQLAssign() override;
  const char* ClassName() const override { return "TVDBSQLAssign"; }
  // The values reach the parameter nodes of the expression, those of its sub-queries included.
  void UpdateParams(TVDBSQLParams* sqlParams) override;
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  TVDBExprNodeVariable* GetVariable() const { return FVariable.get(); }
  TVDBExpression* GetExpression() const { return FExpression.get(); }

 private:
  std::unique_ptr<TVDBExpression> FExpression;
  std::unique_ptr<TVDBExprNodeVariable> FVariable;  // its parent expression is FExpression
};

class TVDBRSQLBeginEndCommandsBlock : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBRSQLBeginEndCommandsBlock() override;
  const char* ClassName() const override { return "TVDBRSQLBeginEndCommandsBlock"; }
  void UpdateParams(TVDBSQLParams* sqlParams) override;
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;
  // The reader stands after END.
  bool ReadsWholeCommand() const override { return true; }

  const std::vector<TVDBSQLCommand*>& GetCommands() const { return FCommands; }

 private:
  void FreeCommands();
  std::vector<TVDBSQLCommand*> FCommands;  // owned
};

class TVDBSQLIfThenElse : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBSQLIfThenElse() override;
  const char* ClassName() const override { return "TVDBSQLIfThenElse"; }
  // The values reach the condition's parameter nodes (its sub-queries' included) and both branches.
  void UpdateParams(TVDBSQLParams* sqlParams) override;
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;
  // As its last branch does.
  bool ReadsWholeCommand() const override;

  TVDBSQLCommand* GetThenCommand() const { return FThenCommand.get(); }
  TVDBSQLCommand* GetElseCommand() const { return FElseCommand.get(); }

 private:
  std::unique_ptr<TVDBExpression> FIfCondition;
  std::unique_ptr<TVDBSQLCommand> FThenCommand;
  std::unique_ptr<TVDBSQLCommand> FElseCommand;
};

class TVDBCreateStoredFunction : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBCreateStoredFunction() override;
  const char* ClassName() const override { return "TVDBCreateStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  // A copy parses the copied text again, so that each statement owns its own parsed function.
  void Assign(const TVDBSQLCommand* source) override;

  const String& GetSQLScript() const { return FSQLScript; }
  TVDBStoredFunction* GetCreatedFunction() const { return LCreateStoredFunction.get(); }

 private:
  std::unique_ptr<TVDBStoredFunction> LCreateStoredFunction;  // owned until the statement runs
  String FSQLScript;
};

class TVDBDropStoredFunction : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBDropStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  const String& GetFunctionName() const { return FFunctionName; }

 private:
  String FFunctionName;
};

enum TAlterType : uint8_t { atNone, atModifyFunction, atRenameFunction };

class TVDBAlterStoredFunction : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  const char* ClassName() const override { return "TVDBAlterStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  TAlterType GetAlterType() const { return FAlterType; }
  const String& GetNewScript() const { return FNewScript; }
  const String& GetNewFunctionName() const { return FNewFunctionName; }

 private:
  String FFunctionName;
  String FNewScript;
  String FNewFunctionName;
  TAlterType FAlterType = atNone;
  int32_t FErrLine = 0;
  int32_t FErrColumn = 0;
};

class TVDBExecuteStoredFunction : public TVDBSQLCommand {
 public:
  using TVDBSQLCommand::TVDBSQLCommand;
  ~TVDBExecuteStoredFunction() override;
  const char* ClassName() const override { return "TVDBExecuteStoredFunction"; }
  void Parse() override;
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  void UpdateExpressionParams() override;
  TVDBSQLCommand* CreateCopy() const override;
  void Assign(const TVDBSQLCommand* source) override;

  const String& GetFunctionName() const { return FFunctionName; }

 private:
  String FFunctionName;                      // looked up again at each run
  std::unique_ptr<TVDBExpressions> FParams;  // argument expressions; nullptr without arguments
};

}  // namespace vdb
