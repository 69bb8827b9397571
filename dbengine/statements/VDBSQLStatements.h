// The installation of this layer's statements: the command dispatch's factories for query
// expressions (SELECT, GET TABLES, "("), the table statements and INSERT, UPDATE and DELETE, and the
// operators' hooks that make the dataset of a FROM sub-query (TVDBSubQueryDataSet). Programs call
// InstallSQLStatements at start-up; a static initializer of this file calls it as well. Installing
// again changes nothing.
#pragma once

namespace vdb {

void InstallSQLStatements();

}  // namespace vdb
