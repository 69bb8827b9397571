#include "dbengine/dml/VDBSQLDataChangeStatements.h"

#include "dbengine/dml/VDBSQLDelete.h"
#include "dbengine/dml/VDBSQLInsert.h"
#include "dbengine/dml/VDBSQLUpdate.h"

namespace vdb {

// The dispatch leaves the lexer on INSERT, UPDATE or DELETE, where these statements start reading.
void InstallDataChangeStatements() {
  using K = TVDBSQLStatementKind;
  InstallStatementFactory<TVDBSQLInsert>(K::Insert);
  InstallStatementFactory<TVDBSQLUpdate>(K::Update);
  InstallStatementFactory<TVDBSQLDelete>(K::Delete);
}

}  // namespace vdb
