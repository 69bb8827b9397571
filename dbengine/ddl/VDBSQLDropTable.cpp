/*
 * Reads a DROP TABLE statement into a table name and a cascade flag, then deletes the table
 * through a component that lives only for the call. ExecSQL works from stored fields, so Parse, or
 * Assign from a parsed statement, has to come first. Reading the table name and closing the
 * statement are left to the base class.
 */
#include "dbengine/ddl/VDBSQLDropTable.h"

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgDropError = 63882;
}  // namespace

void TVDBDDLDropTable::Parse() {
  if (!GetNextToken()) RaiseVDBError(30251, kMsgBlankCommand);
  // IF EXISTS is checked for its form but sets no flag, because ExecSQL passes over a missing
  // table either way.
  if (IsReservedWordToken(Token, rwIF)) {
    GetNextToken();
    if (!IsReservedWordToken(Token, rwEXISTS))
      RaiseVDBError(12463, kMsgTokenExpected, {String(u"EXISTS"), Token.Text, Token.LineNum, Token.ColumnNum});
    GetNextToken();
  }
  ParseTableName();
  if (IsReservedWordToken(Token, rwCASCADE)) {
    FCascade = true;
    GetNextToken();
  } else if (IsReservedWordToken(Token, rwRESTRICT)) {
    GetNextToken();
  }
  TVDBDDLTableManipulation::Parse();
}

void TVDBDDLDropTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TVDBTable> table = CreateTableDataSet();
  table->SetExclusive(true);
  try {
    if (table->GetExists()) table->DeleteTable(FCascade);
  } catch (const platform::Exception& e) {
    RaiseVDBError(30250, kMsgDropError, {e.Message()});
  }
}

TVDBSQLCommand* TVDBDDLDropTable::CreateCopy() const {
  return new TVDBDDLDropTable(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLDropTable::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  FCascade = static_cast<const TVDBDDLDropTable*>(source)->FCascade;
}

}  // namespace vdb
