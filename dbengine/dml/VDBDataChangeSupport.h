// What INSERT, UPDATE and DELETE share: their value expressions, made, copied and re-bound like every
// expression of the owning statement (its session, call parameters, stored function, the component's
// parameters, the in-memory flag, database and session names and case flag); the run of the live
// query that UPDATE and DELETE change rows through; the message numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "dbengine/sql/expr/VDBExpression.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBDataSet;
class TVDBSQLSelect;

constexpr int32_t kMsgParamOrCommaExpected = 63873;
constexpr int32_t kMsgLeftParenExpected = 63874;
constexpr int32_t kMsgParameterUndefined = 63863;
constexpr int32_t kMsgParameterParseError = 63864;
constexpr int32_t kMsgValueIsNull = 63950;
constexpr int32_t kMsgReadOnlyResult = 64005;
constexpr int32_t kMsgFieldNotInTable = 64179;
constexpr int32_t kMsgListsLength = 64187;
constexpr int32_t kMsgInsertSelectFailed = 64303;

// A new expression at the end of list, set up for statement (a link kept in the expression).
TVDBExpression* AddValueExpression(TVDBExpressions& list, TVDBSQLCommand& statement);
// dest := copies of source's expressions with their node trees, set up for statement.
void CopyValueExpressions(const TVDBExpressions& source, TVDBExpressions& dest, TVDBSQLCommand& statement);
// Hands statement's stored function, call parameters and session to every expression and re-binds it.
void UpdateValueExpressions(TVDBExpressions& list, const TVDBSQLCommand& statement);
// Whether the component's parameters hold any parameter (then the statement collects its parameter
// nodes and keeps its prepared parts between executions).
bool HasComponentParams(const TVDBSQLDatabaseParams& params);

// Replaces the tokens first..end-1 of the lexer's current command by tokens and moves the reader to
// first. The statements rewrite their command into a SELECT this way.
void ReplaceCommandTokens(TVDBLexer& lexer, int32_t first, int32_t end, const std::vector<TToken>& tokens);
// Tokens of a rewritten command, placed at the position of at.
TToken KeywordToken(TReservedWord word, const char16_t* text, const TToken& at);
TToken SymbolToken(const String& text, TTokenType type, const TToken& at);

// Runs query (re-materialised when reopen) as a live result with its tables locked for writing and
// returns the result dataset. A result that is not the table itself raises 12431 naming keyword and
// tableName (a sub-query's alias when empty) before any row is touched: a FROM sub-query before the
// query runs, a materialised copy (a join, a sort without an index) after. On the first run (not reopen) of a statement that keeps its
// parts (keepParamNodes), the tree's parameter nodes move into paramNodes.
TVDBDataSet& RunLiveQuery(TVDBSQLSelect& query, bool reopen, const char16_t* keyword, const String& tableName,
                          bool keepParamNodes, std::vector<TVDBExprNode*>& paramNodes);

// Runs change, which changes the rows of result one by one, as one transaction of the result's session
// when that session runs none: committed (without a flush, as a change outside a transaction is) when
// change returns, rolled back when it raises, so the statement is whole or absent. Inside the
// caller's transaction change simply runs.
void RunAsOneTransaction(TVDBDataSet& result, const std::function<void()>& change);

}  // namespace vdb
