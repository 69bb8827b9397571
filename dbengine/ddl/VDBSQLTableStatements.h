// The command dispatch's factories for the table statements (CREATE, DROP, ALTER and EMPTY TABLE,
// RENAME [TABLE]). The statement layer's InstallSQLStatements calls this; installing again changes
// nothing.
#pragma once

namespace vdb {

void InstallTableStatements();

}  // namespace vdb
