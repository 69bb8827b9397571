// Test helpers of the stored-function tests: a session of the kind that keeps stored functions,
// forwarding to one manager, a script runner over the command parser and an expression evaluator.
#pragma once

#include <memory>
#include <stdexcept>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

class SFTestSession : public TVDBBaseSession {
 public:
  explicit SFTestSession(TVDBStoredFunctionManager* manager) : M(manager) {
    SetSessionVariables(new TVDBSQLParams());
  }
  bool SupportsTransactions() const override { return true; }
  void CreateStoredFunction(const String& sqlScript) override { M->CreateStoredFunction(this, sqlScript); }
  void CreateStoredFunction(TVDBStoredFunction* f, const String& sqlScript) override {
    M->CreateStoredFunction(f, sqlScript);
  }
  void ParseStoredFunction(TVDBLexer* lexer, TToken*& token, TVDBStoredFunction*& f, String& sqlScript) override {
    M->ParseStoredFunction(this, lexer, token, f, sqlScript);
  }
  void DropStoredFunction(const String& name) override { M->DropStoredFunction(this, name); }
  void AlterStoredFunction(const String& name, const String& text) override { M->AlterStoredFunction(this, name, text); }
  void AlterStoredFunctionRename(const String& name, const String& newName) override {
    M->AlterStoredFunctionRename(this, name, newName);
  }
  bool ExecuteStoredFunction(const String& name, TVDBVariant* result, TVDBSQLParams* params) override {
    return M->ExecuteStoredFunction(this, name, result, params);
  }
  String FindStoredFunction(const String& name) override { return M->FindStoredFunction(name); }
  TVDBStoredFunction* GetStoredFunctionByName(const String& name) override {
    return M->GetStoredFunctionByName(name, this);
  }
  TVDBStoredFunction* ParseStoredFunctionParams(TVDBLexer* lexer, TVDBStoredFunction* parent, TToken*& token,
                                                TVDBExpressions*& params) override {
    return M->ParseStoredFunctionParams(this, lexer, parent, token, params);
  }
  void ExportStoredFunctionsToSQL(String& sql) override { M->ExportStoredFunctionsToSQL(sql); }
  TVDBStoredFunction* AcquireStoredFunction(const String& name) override { return M->AcquireStoredFunction(name, this); }

  TVDBStoredFunctionManager* M;
};

// Runs every command of the script through the command parser, as the SQL runner does.
inline void RunScript(TVDBBaseSession* session, const String& script) {
  TVDBLexer lexer(script, nullptr);
  TVDBSQLDatabaseParams params;
  session->SetDatabaseParams(params);
  TVDBBaseSQLProcessor processor(nullptr, params);
  for (;;) {
    lexer.StartSaveScript();
    if (!lexer.GetNextCommand()) break;
    TToken token;
    std::unique_ptr<TVDBSQLCommand> command(processor.ParseSQLCommand(&lexer, token));
    lexer.StopSaveScript(false);
    if (!command) throw std::runtime_error("command not understood");
    bool readOnly = false;
    command->ExecSQL(true, true, readOnly);
  }
}

// The value of an expression evaluated in the session, as a new value the caller owns.
inline std::unique_ptr<TVDBVariant> Evaluate(TVDBBaseSession* session, const String& text) {
  TVDBLexer lexer(text, nullptr);
  lexer.GetNextCommand();
  TVDBExpression e(session, nullptr);
  e.ParseForValueExpression(&lexer);
  auto result = std::make_unique<TVDBVariant>();
  TVDBVariant* v = e.GetValue(true);
  if (v != nullptr) result->Assign(v, true);
  return result;
}

}  // namespace vdb
