// The command dispatch's factories for the index, transaction, database and view statements
// (CREATE/DROP INDEX, START TRANSACTION, COMMIT, ROLLBACK, CREATE/DROP DATABASE, CREATE/DROP VIEW).
// The statement layer's InstallSQLStatements calls this; installing again changes nothing.
#pragma once

namespace vdb {

void InstallIndexTransactionDatabaseViewStatements();

}  // namespace vdb
