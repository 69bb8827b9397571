// Test helpers of the stored-function tests: a session of the kind that keeps stored functions,
// forwarding to one manager, a script runner and an expression evaluator.
#pragma once

#include <memory>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBLocalSQLProcessor.h"
#include "dbengine/sql/functions/VDBStoredFunction.h"
#include "dbengine/sql/functions/VDBStoredFunctionManager.h"
#include "dbengine/table/session/VDBBaseSession.h"

namespace vdb {

// Passes itself as the session wherever the manager's operation takes one, so calls made by a
// running body come back to the same manager. The manager is not owned and must outlive the
// session.
class SFTestSession : public TVDBBaseSession {
 public:
  explicit SFTestSession(TVDBStoredFunctionManager* manager) : M(manager) {
    // Starts with an empty variable list, in which scripts and expressions can create their
    // @names.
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

// Runs the script in the session through the SQL runner.
inline void RunScript(TVDBBaseSession* session, const String& script) {
  // The session reaches the runner only through these parameters: SetDatabaseParams fills them
  // from the session and the runner is built on them, so the order matters.
  TVDBSQLDatabaseParams params;
  session->SetDatabaseParams(params);
  TVDBLocalSQLProcessor runner(params, params.CaseInsensitive);
  runner.SetRequestLive(true);
  runner.PrepareStatement(script);
  runner.ExecuteQuery();
}

// The value of an expression evaluated in the session, as a new value the caller owns.
inline std::unique_ptr<TVDBVariant> Evaluate(TVDBBaseSession* session, const String& text) {
  TVDBLexer lexer(text, nullptr);
  // The expression parser reads from a current command, so the lexer must be moved onto the first
  // one before it is called.
  lexer.GetNextCommand();
  TVDBExpression e(session, nullptr);
  e.ParseForValueExpression(&lexer);
  auto result = std::make_unique<TVDBVariant>();
  // The value is copied into a variant of its own because the expression is destroyed on return. A
  // null pointer leaves the result as it was constructed, so callers can always dereference the
  // answer.
  TVDBVariant* v = e.GetValue(true);
  if (v != nullptr) result->Assign(v, true);
  return result;
}

}  // namespace vdb
