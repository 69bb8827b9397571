// TVDBSQLCommand: the base of every SQL statement. A statement is parsed once from a lexer (Parse,
// called by the command parser right after construction) and run with ExecSQL. Statements inside
// a stored function are parsed with the function as owner and copied for each call (MakeCopy), so
// that every call runs on its own copies bound to its own parameter list.
//
// Ownership: a statement owns its expressions and sub-statements; the lexer, the owning stored
// function, the call's parameter list and the session are links it does not own. A copy has no
// lexer. One thread uses a statement at a time.
//
// Token readers: every read copies the lexer's current token into Token. GetNextTokenOfType raises
// 30161 at the end of the command and the given code for a token of another kind (both unless the
// code is -1, which turns them into a false answer).
//
// Errors: Assign raises 12184 for no source and 12185 for a source of another class.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/sql/lexer/VDBLexer.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "dbengine/table/session/VDBSQLProcessor.h"

namespace vdb {

class TVDBBaseSession;
class TVDBStoredFunction;
class TVDBExprNode;
class TVDBExpression;
class TVDBCursor;
class TDataSet;

class TVDBSQLCommand {
 public:
  TVDBSQLCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction);
  virtual ~TVDBSQLCommand();
  TVDBSQLCommand(const TVDBSQLCommand&) = delete;
  TVDBSQLCommand& operator=(const TVDBSQLCommand&) = delete;

  virtual const char* ClassName() const { return "TVDBSQLCommand"; }

  // ---- Virtual operations, in slot order ----
  // Runs ExecSQL again as root with FReopen set for the call.
  virtual void Reopen(bool requestLive, bool& readOnly);
  // Stores a copy of each parameter's value (found by the CRC of its name) into the statement's
  // parameter nodes.
  virtual void UpdateParams(TVDBSQLParams* sqlParams) { StoreParamValues(LParamExprNodes, sqlParams); }
  virtual void Parse() {}
  virtual void ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) {}
  // The rows of the last execution; nullptr for statements without a result.
  virtual TVDBCursor* GetResultCursor() const { return nullptr; }
  // The dataset holding those rows; nullptr for statements without a result.
  virtual TDataSet* GetResultDataset() const { return nullptr; }
  virtual void UpdateExpressionParams() {}
  // A new statement of the same class without a lexer, same owner and database parameters; nullptr
  // for a statement that cannot be copied.
  virtual TVDBSQLCommand* CreateCopy() const { return nullptr; }
  // Copies the base fields: the owner function, the current token, the INTO target (IntoMemory,
  // IntoDatabase, IntoTable) and the statement's table (DatabaseName, TableName), not its alias nor
  // the parameters. Every statement class extends this one copy with its own fields. See the class
  // comment for errors.
  virtual void Assign(const TVDBSQLCommand* source);
  // Row-returning statements add the names of the tables they read (nothing in the base).
  virtual void GetTableNames(TVDBBaseSession* /*session*/, TVDBWideStringList& /*tableNames*/) {}
  // Row-returning statements point their result dataset at the result cursor again.
  virtual void ResetRootAOCursorInResultDataset() {}
  // Whether the statement is a query expression (the only kind a single-query runner accepts).
  virtual bool IsQueryExpression() const { return false; }
  // Whether the statement's parser reads it to the end of its command (SELECT, INSERT, UPDATE,
  // DELETE, a block, an IF over one of these): any token the reader stands on afterwards is surplus,
  // which the runner refuses (RaiseIfSurplusToken).
  virtual bool ReadsWholeCommand() const { return false; }

  // A copy for one call: its LParams is localParams, its database parameters come from session (or,
  // without one, from this statement). nullptr when the statement cannot be copied.
  std::unique_ptr<TVDBSQLCommand> MakeCopy(TVDBBaseSession* session, TVDBSQLParams* localParams) const;
  // MakeCopy; 12186 (naming the class) when the statement cannot be copied.
  std::unique_ptr<TVDBSQLCommand> MakeCopyOrRaise(TVDBBaseSession* session, TVDBSQLParams* localParams) const;

  TVDBLexer* GetLexer() const { return LLex; }
  const TToken& GetToken() const { return Token; }
  TVDBStoredFunction* GetStoredFunction() const { return LStoredFunction; }
  TVDBSQLParams* GetLocalParams() const { return LParams; }
  void SetLocalParams(TVDBSQLParams* p) { LParams = p; }
  const TVDBSQLDatabaseParams& GetDatabaseParams() const { return FDatabaseParams; }
  TVDBBaseSession* GetSession() const { return FDatabaseParams.Session; }
  const std::vector<TVDBExprNode*>& GetParamExprNodes() const { return LParamExprNodes; }
  int32_t GetRowsAffected() const { return RowsAffected; }

  // The statement's table (or INTO target) as read by ParseTableName.
  bool GetIntoMemory() const { return IntoMemory; }
  const AnsiString& GetDatabaseNameField() const { return DatabaseName; }
  const String& GetTableName() const { return TableName; }
  const String& GetTableAlias() const { return TableAlias; }
  // Whether the database parameters come from a query component that works in memory.
  bool ParamsInMemory() const { return FDatabaseParams.ParamsSet && FDatabaseParams.InMemory; }
  // DatabaseName, or the parameters' database when it is empty and the parameters are set.
  AnsiString GetDatabaseName() const;
  // The parameters' session name when they are set, else empty.
  AnsiString GetSessionName() const;
  // Gives an expression of the statement what a query's expressions take from it: the query
  // parameters, the in-memory flag, the database and session names and the case flag (a sub-query
  // inside opens its tables with them).
  void SetUpExpression(TVDBExpression& expression) const;

 protected:
  // Token := the lexer's current token; false when the command has none left.
  bool GetCurrentToken();
  // Moves the lexer one token on and reloads Token; false at the end of the command.
  bool GetNextToken();
  // GetNextToken, then checks the token's kind against types (an empty list accepts any kind); a
  // wrong kind raises errorCode with message messageId (token text, line, column).
  bool GetNextTokenOfType(std::initializer_list<TTokenType> types, int32_t errorCode, int32_t messageId);
  // Reads [MEMORY] [database "."] table [[AS] alias] from the current token into IntoMemory,
  // DatabaseName, TableName and TableAlias, and stands on the token after it. Errors: 30230 when the
  // current token is neither a name nor a keyword, 30231 when MEMORY is not followed by a name, 12430
  // when AS is not, 30161 when the command ends after MEMORY or AS.
  void ParseTableName();
  // Stores the values of sqlParams into the parameter nodes whose names they carry (nothing for no
  // list); a null value clears the node to the parameter's type.
  static void StoreParamValues(const std::vector<TVDBExprNode*>& nodes, TVDBSQLParams* sqlParams);
  // Whether the session is one of the data-access layer (the kind that keeps stored functions).
  bool HasLocalSession() const;

  TVDBLexer* LLex;  // not owned; nullptr in copies
  TToken Token;
  TVDBStoredFunction* LStoredFunction;  // not owned
  TVDBSQLParams* LParams = nullptr;     // not owned
  std::vector<TVDBExprNode*> LParamExprNodes;
  TVDBSQLDatabaseParams FDatabaseParams;
  int32_t RowsAffected = 0;  // rows changed by the last execution
  bool IntoMemory = false;     // the statement's table (or INTO target) is in memory
  AnsiString IntoDatabase;     // database of an INTO target
  String IntoTable;            // table of an INTO target
  AnsiString DatabaseName;     // database of the statement's table
  String TableName;
  String TableAlias;
  bool FReopen = false;      // set while Reopen runs ExecSQL
};

using TVDBSQLCommandPtr = std::unique_ptr<TVDBSQLCommand>;

// Frees every statement of the list, ignoring exceptions of their destructors; the entries are left
// dangling for the caller to clear.
void FreeListObjects(std::vector<TVDBSQLCommand*>& list);

// After statement was parsed from lexer: when it reads its whole command and a token is left in the
// command, raises 30246 naming that token (only ";" or the end of the text may follow a statement).
void RaiseIfSurplusToken(const TVDBSQLCommand& statement, const TVDBLexer& lexer);

// The statements of the dispatch table that live above this layer. The statement layer installs one
// factory per kind (InstallSQLStatements); a factory makes the statement over the lexer, which stands
// on the statement's first word for QueryExpression and on the word after the leading object word
// otherwise, and parses it. A kind without a factory is refused like an unknown keyword (30153).
enum class TVDBSQLStatementKind : uint8_t {
  QueryExpression,  // SELECT, GET TABLES, a command starting with "("
  Insert,
  Update,
  Delete,
  CreateTable,
  CreateView,
  CreateIndex,
  CreateDatabase,
  DropTable,
  DropView,
  DropIndex,
  DropDatabase,
  AlterTable,
  RenameTable,
  EmptyTable,
  StartTransaction,
  Commit,
  Rollback,
  Count
};
using TVDBSQLStatementFactory =
    std::function<TVDBSQLCommand*(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                                  TVDBStoredFunction* storedFunction)>;
std::array<TVDBSQLStatementFactory, static_cast<size_t>(TVDBSQLStatementKind::Count)>& SQLStatementFactories();

// Installs the factory of kind: a Statement (constructor taking the lexer, the database parameters
// and the stored function) made over the lexer and parsed.
template <typename Statement>
void InstallStatementFactory(TVDBSQLStatementKind kind) {
  SQLStatementFactories()[static_cast<size_t>(kind)] =
      [](TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction) {
        auto statement = std::make_unique<Statement>(lexer, databaseParams, storedFunction);
        statement->Parse();
        return static_cast<TVDBSQLCommand*>(statement.release());
      };
}

// The command parser: makes the statement for the command that starts at the lexer's current token.
// Every statement gets the stored function and a copy of the default database parameters.
class TVDBBaseSQLProcessor : public TVDBSQLProcessor {
 public:
  // The processor's case flag starts as the parameters' one.
  TVDBBaseSQLProcessor(TVDBStoredFunction* storedFunction, const TVDBSQLDatabaseParams& databaseParams)
      : LStoredFunction(storedFunction), FDefaultDatabaseParams(databaseParams) {
    FCaseInsensitive = databaseParams.CaseInsensitive;
  }

  // The parsed statement (the caller owns it), the lexer left after it and token reloaded; nullptr
  // only when the command has no token. The command's leading words choose the statement:
  //   a non-keyword or RESULT followed by ":=": assignment; BEGIN, IF: their blocks;
  //   CREATE/DROP/ALTER/EXECUTE FUNCTION|PROCEDURE: the stored-function statements;
  //   SELECT, GET, "(", INSERT, UPDATE, DELETE, the table, index, view, database and transaction
  //   statements: the factory of their kind (SQLStatementFactories).
  // A statement whose factory is not installed raises 30153 like an unknown keyword. Other errors:
  //   30154  a non-keyword that starts neither an assignment nor "("
  //   30147/30149/30151/12459/12176  an unknown object word after CREATE/DROP/ALTER/EMPTY/EXECUTE
  //   30148/30150/30152/30353/12460/12177  the command ends after CREATE/DROP/ALTER/RENAME/EMPTY/
  //   EXECUTE
  // The processor's case flag goes into the default parameters first.
  TVDBSQLCommand* ParseSQLCommand(TVDBLexer* lexer, TToken& token);

  const TVDBSQLDatabaseParams& GetDefaultDatabaseParams() const { return FDefaultDatabaseParams; }

 protected:
  TVDBStoredFunction* LStoredFunction;
  TVDBSQLDatabaseParams FDefaultDatabaseParams;
};

}  // namespace vdb
