/*
 * Reads an EMPTY TABLE statement and removes the rows through a table component made for the call.
 * Parse records the table name and whether IF EXISTS was written; ExecSQL first tests for the
 * table, then uses that flag to choose between an error and doing nothing.
 */
#include "dbengine/ddl/VDBSQLEmptyTable.h"

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgTableMissing = 64247;
constexpr int32_t kMsgEmptyError = 64006;
}  // namespace

void TVDBDDLEmptyTable::Parse() {
  if (!GetNextToken()) RaiseVDBError(12461, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwIF)) {
    GetNextToken();
    if (!IsReservedWordToken(Token, rwEXISTS))
      RaiseVDBError(12462, kMsgTokenExpected, {String(u"EXISTS"), Token.Text, Token.LineNum, Token.ColumnNum});
    FIfExists = true;
    GetNextToken();
  }
  ParseTableName();
  TVDBDDLTableManipulation::Parse();
}

void TVDBDDLEmptyTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TVDBTable> table = CreateTableDataSet();
  bool exists = false;
  try {
    exists = table->GetExists();
  } catch (const platform::Exception& e) {
    RaiseVDBError(12458, kMsgEmptyError, {e.Message()});
  }
  // Raised between the two try blocks, so this error keeps its own code 12457 and cannot be
  // wrapped as 12458. With IF EXISTS a missing table gets past here and the exists test below
  // skips the emptying.
  if (!exists && !FIfExists) RaiseVDBError(12457, kMsgTableMissing, {TableName});
  try {
    table->SetExclusive(true);
    if (exists) table->EmptyTable();
  } catch (const platform::Exception& e) {
    RaiseVDBError(12458, kMsgEmptyError, {e.Message()});
  }
}

TVDBSQLCommand* TVDBDDLEmptyTable::CreateCopy() const {
  return new TVDBDDLEmptyTable(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLEmptyTable::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  FIfExists = static_cast<const TVDBDDLEmptyTable*>(source)->FIfExists;
}

}  // namespace vdb
