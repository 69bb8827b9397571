/*
 * Fills slots of the table that SQLStatementFactories returns, indexed by statement kind, with
 * factories for these statements. A factory builds its statement over the lexer, parses it at once
 * and returns a raw pointer that the caller owns. Filling a slot is a plain assignment, so a later
 * installation for the same kind replaces the earlier one.
 */
#include "dbengine/ddl/VDBSQLIndexViewStatements.h"

#include <memory>

#include "dbengine/ddl/VDBSQLDatabaseStatements.h"
#include "dbengine/ddl/VDBSQLIndexStatements.h"
#include "dbengine/ddl/VDBSQLTransactionStatements.h"
#include "dbengine/ddl/VDBSQLViewStatements.h"

namespace vdb {

namespace {
// Makes a Statement over the lexer and parses it.
template <typename Statement>
void Install(TVDBSQLStatementKind kind) {
  SQLStatementFactories()[static_cast<size_t>(kind)] =
      [](TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction) {
        auto statement = std::make_unique<Statement>(lexer, databaseParams, storedFunction);
        // If this throws, the unique_ptr still owns the statement and frees it; ownership is
        // released after a successful parse.
        statement->Parse();
        return static_cast<TVDBSQLCommand*>(statement.release());
      };
}
}  // namespace

void InstallIndexTransactionDatabaseViewStatements() {
  using K = TVDBSQLStatementKind;
  Install<TVDBDDLCreateIndex>(K::CreateIndex);
  Install<TVDBDDLDropIndex>(K::DropIndex);
  Install<TVDBStartTransaction>(K::StartTransaction);
  Install<TVDBCommit>(K::Commit);
  Install<TVDBRollback>(K::Rollback);
  Install<TVDBCreateDatabase>(K::CreateDatabase);
  Install<TVDBDropDatabase>(K::DropDatabase);
  Install<TVDBDDLCreateView>(K::CreateView);
  Install<TVDBDDLDropView>(K::DropView);
}

}  // namespace vdb
