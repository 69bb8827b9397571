#include "dbengine/ddl/VDBSQLTableStatements.h"

#include "dbengine/ddl/VDBSQLAlterTable.h"
#include "dbengine/ddl/VDBSQLCreateTable.h"
#include "dbengine/ddl/VDBSQLDropTable.h"
#include "dbengine/ddl/VDBSQLEmptyTable.h"

namespace vdb {

// The dispatch leaves the lexer on TABLE, or on the table name after RENAME [TABLE], which is where
// these statements start reading.
void InstallTableStatements() {
  using K = TVDBSQLStatementKind;
  InstallStatementFactory<TVDBDDLCreateTable>(K::CreateTable);
  InstallStatementFactory<TVDBDDLDropTable>(K::DropTable);
  InstallStatementFactory<TVDBDDLAlterTable>(K::AlterTable);
  InstallStatementFactory<TVDBDDLRenameTable>(K::RenameTable);
  InstallStatementFactory<TVDBDDLEmptyTable>(K::EmptyTable);
}

}  // namespace vdb
