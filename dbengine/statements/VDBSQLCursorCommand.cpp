/*
 * Runs statements that deliver rows through an operator tree, RootAO, which a derived class builds
 * in BuildAOTree. ExecSQL builds that tree or restarts the kept one, locks its tables, sets the
 * INTO target and executes it; the result getters then read from the same tree. Sub-queries take a
 * path of their own: PrepareSubQuery builds the tree once, and ExecuteSubQuery can then run it
 * repeatedly. The parsing methods work on the shared current token and stop on the first token
 * they do not use, while OrderBySpecs and OrderByIndex carry the parsed clause to ApplyOrderBy.
 */
#include "dbengine/statements/VDBSQLCursorCommand.h"

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/sql/expr/VDBExprNodeField.h"
#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBExprNodeSubQuery.h"
#include "dbengine/statements/VDBStatementMessages.h"
#include "dbengine/table/session/VDBCursor.h"

namespace vdb {

namespace {
// Unlocks the tables of a tree on every way out of a run, a failed one included.
struct TableUnlock {
  TVDBAO* ao;
  // An exception leaving a destructor during unwinding would end the program, so an unlock error
  // is dropped and the error already under way goes on.
  ~TableUnlock() {
    try {
      ao->UnlockTable();
    } catch (...) {
    }
  }
};
}  // namespace

TVDBSQLCursorCommand::TVDBSQLCursorCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                                           TVDBStoredFunction* storedFunction)
    : TVDBSQLCommand(lexer, databaseParams, storedFunction) {
  // PrepareSubQuery builds its tree with this starting value, whereas ExecSQL replaces it with its
  // own argument.
  FRequestLive = FDatabaseParams.RequestLive;
}

// Defined here because the header only declares TVDBAO, and unique_ptr needs the complete type to
// delete RootAO.
TVDBSQLCursorCommand::~TVDBSQLCursorCommand() = default;

void TVDBSQLCursorCommand::UpdateParams(TVDBSQLParams* sqlParams) {
  const std::vector<TVDBExprNode*>* nodes = &LParamExprNodes;
  if (nodes->empty() && RootAO && RootAO->GetParamNodes() != nullptr) nodes = RootAO->GetParamNodes();
  StoreParamValues(*nodes, sqlParams);
}

void TVDBSQLCursorCommand::SetIntoTarget() {
  // INTO MEMORY m gets the database "MEMORY", and a plain INTO x gets the statement's own
  // database. The name is stored, so later calls find it set and keep it.
  if (!IntoTable.empty() && IntoDatabase.empty()) IntoDatabase = IntoMemory ? AnsiString("MEMORY") : GetDatabaseName();
  RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase);
}

void TVDBSQLCursorCommand::ExecSQL(bool isRoot, bool requestLive, bool& readOnly) {
  RowsAffected = 0;
  FRequestLive = requestLive;
  BeginStatementExecution();  // uncorrelated sub-queries run once per execution
  // Only a tree with parameters keeps its sources and conditions for the next run; any other tree
  // (one reading session variables, say) let them go after its run and is built again.
  if (FReopen && RootAO && RootAO->GetParametrized()) {
    RootAO->SetRestartMaterialization(true);
  } else {
    // The old tree goes before the new one is built, so the two do not exist side by side.
    RootAO.reset();
    RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  }
  try {
    // The unlock guard does not exist yet, so a failed lock leads to no unlock from here. Dropping
    // the tree makes the next execution build a new one even when FReopen is set.
    RootAO->LockTable(FLockTablesInWriteMode);
  } catch (...) {
    RootAO.reset();
    throw;
  }
  // The guard holds a plain pointer, so RootAO must not be reset or replaced before this method
  // ends.
  const TableUnlock unlock{RootAO.get()};
  SetIntoTarget();
  RootAO->Execute(isRoot);
  if (isRoot) {
    TVDBCursor* cursor = GetResultCursor();
    // A live request alone is not enough: a result held in a temporary table, or no cursor at all,
    // still gives true. A run that is not the root leaves the caller's readOnly as it was.
    readOnly = !requestLive || cursor == nullptr || cursor->IsTemporaryTable();
    if (cursor != nullptr) cursor->SetReadOnly(readOnly);
  }
}

TVDBCursor* TVDBSQLCursorCommand::GetResultCursor() const {
  TVDBDataSet* dataset = RootAO ? RootAO->GetResultDataset() : nullptr;
  return dataset != nullptr ? dataset->GetHandle() : nullptr;
}

TDataSet* TVDBSQLCursorCommand::GetResultDataset() const { return RootAO ? RootAO->GetResultDataset() : nullptr; }

void TVDBSQLCursorCommand::Assign(const TVDBSQLCommand* source) {
  if (source == nullptr) return;
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLCursorCommand*>(source);
  // The copy starts without a tree, so its first ExecSQL builds one from the copied clauses
  // instead of restarting.
  RootAO.reset();
  FRequestLive = s->FRequestLive;
  FSubQuery = s->FSubQuery;
  // The whole ORDER BY, an ORDER BY INDEX alone included (AssignOrderBy passes that over).
  OrderBySpecs = s->OrderBySpecs;
  OrderByIndex = s->OrderByIndex;
}

void TVDBSQLCursorCommand::GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames) {
  if (RootAO) RootAO->GetTableNames(session, tableNames);
}

void TVDBSQLCursorCommand::ResetRootAOCursorInResultDataset() {
  if (RootAO) RootAO->ResetRootAOCursorInResultDataset();
}

// ---- Sub-queries ----------------------------------------------------------------------------------

bool TVDBSQLCursorCommand::PrepareSubQuery(bool bIn) {
  RootAO.reset();
  RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
  if (!RootAO) RaiseVDBError(12424, kMsgNilPointer);
  RootAO->SetupSubQuery();
  const bool correlated = RootAO->FindExternalFieldNodes();
  SetIntoTarget();
  if (bIn) {
    // This passes one sort item, column number 1, and an empty index name.
    TVDBSortSpecification first;
    first.ColumnNumber = 1;
    RootAO->SetOrderBy({first}, 1, String());
  }
  return correlated;
}

void TVDBSQLCursorCommand::ExecuteSubQuery() {
  // PrepareSubQuery must have run before, since no tree is built here.
  if (!RootAO) RaiseVDBError(12426, kMsgNilPointer);
  RootAO->LockTable(false);
  const TableUnlock unlock{RootAO.get()};
  RootAO->SetExternalFieldValues();
  // From the second run on, the tree still has the rows of the previous outer values and has to
  // fill its result again. The new outer values are set beforehand so that Execute works with
  // them.
  if (RootAO->GetIsMaterialized()) RootAO->SetRestartMaterialization(true);
  RootAO->Execute(true);
  if (RootAO->GetResultDataset() == nullptr) RaiseVDBError(12427, kMsgNilPointer);
}

// ---- Expressions ----------------------------------------------------------------------------------

std::unique_ptr<TVDBExpression> TVDBSQLCursorCommand::NewExpression(bool withoutQueryParams) {
  auto expression = std::make_unique<TVDBExpression>(FDatabaseParams.Session, LParams, nullptr, this, LStoredFunction);
  if (!withoutQueryParams) expression->SetParams(FDatabaseParams.Params);
  expression->SetInMemory(ParamsInMemory());
  expression->SetDatabaseName(GetDatabaseName());
  expression->SetSessionName(GetSessionName());
  expression->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  return expression;
}

// ---- ORDER BY and name lists ----------------------------------------------------------------------

bool TVDBSQLCursorCommand::ParseOrderBy() {
  // When ORDER is absent the token stays unread, and the caller goes on with it.
  if (!IsReservedWordToken(Token, rwORDER)) return false;
  GetNextTokenOfType({}, -1, 0);
  if (!IsReservedWordToken(Token, rwBY)) RaiseExpected(30188, u"BY", Token);
  const TToken by = Token;
  if (!GetNextToken()) RaiseAt(30191, kMsgSortSpecExpected, by);
  if (IsReservedWordToken(Token, rwINDEX)) {
    GetNextTokenOfType(kNameTypes, 11244, kMsgUnexpectedToken);
    OrderByIndex = Token.Text;
    GetNextToken();
    return true;
  }
  OrderBySpecs.clear();
  for (;;) {
    TVDBSortSpecification spec;
    ParseSortSpecification(spec);
    OrderBySpecs.push_back(spec);
    if (Token.TokenType != tktComma) break;
    // The comma is kept for the error position: "ORDER BY a," has no further token to point at, so
    // 30190 is raised at the comma.
    const TToken comma = Token;
    if (!GetNextToken()) RaiseAt(30190, kMsgSortSpecExpected, comma);
    if (!IsTokenOfType(Token, kSortTypes)) RaiseAt(30189, kMsgUnexpectedToken, Token);
  }
  return true;
}

void TVDBSQLCursorCommand::ParseSortSpecification(TVDBSortSpecification& spec) {
  if (!IsTokenOfType(Token, kSortTypes)) RaiseAt(30187, kMsgFieldNameExpected, Token);
  if (Token.TokenType == tktInt) {
    spec.ColumnNumber = TokenInt(Token);
  } else {
    spec.ColumnName = Token.Text;
    spec.ColumnNumber = -1;
  }
  GetNextToken();
  if (Token.TokenType == tktDot) {
    GetNextTokenOfType({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktBackQuotedString}, 30186,
                       kMsgUnexpectedToken);
    // Whether the first name was a table shows only at the dot. For "t.a", t is first stored as
    // the column, then moved to TableName, and a takes its place.
    spec.TableName = spec.ColumnName;
    spec.ColumnName = Token.Text;
    spec.ColumnNumber = -1;
    GetNextToken();
  }
  // The order of the words is fixed: "a DESC NOCASE" is read whole, but after "a NOCASE DESC" the
  // word DESC is left for the caller.
  if (IsReservedWordToken(Token, rwASC) || IsReservedWordToken(Token, rwDESC)) {
    spec.Descending = IsReservedWordToken(Token, rwDESC);
    GetNextToken();
  }
  if (IsReservedWordToken(Token, rwNOCASE)) {
    spec.CaseInsensitive = true;
    GetNextToken();
  }
}

void TVDBSQLCursorCommand::ApplyOrderBy(TVDBAO* ao) {
  if (ao != nullptr && (!OrderBySpecs.empty() || !OrderByIndex.empty()))
    ao->SetOrderBy(OrderBySpecs, static_cast<int32_t>(OrderBySpecs.size()), OrderByIndex);
}

void TVDBSQLCursorCommand::AssignOrderBy(const TVDBSQLCursorCommand* source) {
  if (source == nullptr || source->OrderBySpecs.empty()) return;
  OrderBySpecs = source->OrderBySpecs;
  OrderByIndex = source->OrderByIndex;
}

void TVDBSQLCursorCommand::ParseNameList(std::unique_ptr<TVDBWideStringList>& names) {
  if (!names) names = std::make_unique<TVDBWideStringList>(0, 10, 100);
  if (!IsNameToken(Token)) RaiseAt(10408, kMsgFieldNameExpected, Token);
  names->Add(Token.Text);
  GetNextToken();
  while (Token.TokenType == tktComma) {
    GetNextTokenOfType(kNameTypes, 10406, kMsgUnexpectedToken);
    names->Add(Token.Text);
    GetNextToken();
  }
}

}  // namespace vdb
