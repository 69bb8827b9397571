// The command dispatch's factories for INSERT, UPDATE and DELETE. The statement layer's
// InstallSQLStatements calls this; installing again changes nothing.
#pragma once

namespace vdb {

void InstallDataChangeStatements();

}  // namespace vdb
