/*
 * Fills the statement dispatch and the query hooks by assignment, after calling the installers of
 * the index and view, table and data-change statements.
 */
#include "dbengine/statements/VDBSQLStatements.h"

#include "dbengine/ddl/VDBSQLIndexViewStatements.h"
#include "dbengine/ddl/VDBSQLTableStatements.h"
#include "dbengine/dml/VDBSQLDataChangeStatements.h"
#include "dbengine/query/VDBAO.h"
#include "dbengine/statements/VDBExprNodeSubQuery.h"
#include "dbengine/statements/VDBSQLUnion.h"
#include "dbengine/statements/VDBSubQueryDataSet.h"

namespace vdb {

void InstallSQLStatements() {
  InstallIndexTransactionDatabaseViewStatements();
  InstallTableStatements();
  InstallDataChangeStatements();
  InstallSubQueryHook();
  SQLStatementFactories()[static_cast<size_t>(TVDBSQLStatementKind::QueryExpression)] =
      [](TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction) {
        // If Parse raises, the unique_ptr frees the half-parsed statement; release hands the
        // finished one to the caller as a raw pointer.
        auto statement = std::make_unique<TVDBSQLUnion>(lexer, databaseParams, storedFunction, false);
        statement->Parse();
        return static_cast<TVDBSQLCommand*>(statement.release());
      };
  QueryOperatorHooks().CreateQueryDataset = [](const String& subQuerySQL) -> TVDBDataSet* {
    return new TVDBSubQueryDataSet(subQuerySQL);
  };
  QueryOperatorHooks().ConfigureQueryDataset = [](TVDBDataSet* query, bool requestLive, TParams* params) {
    // A dataset of another class, or null, fails the cast and is left unconfigured.
    if (auto* subQuery = dynamic_cast<TVDBSubQueryDataSet*>(query)) subQuery->Configure(requestLive, params);
  };
}

namespace {
// The comma expression drops the void result and yields true, so the call can serve as an
// initializer.
[[maybe_unused]] const bool kInstalled = (InstallSQLStatements(), true);
}  // namespace

}  // namespace vdb
