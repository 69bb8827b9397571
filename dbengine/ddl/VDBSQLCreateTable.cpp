/*
 * Turns the text of a CREATE TABLE statement into a new table in two phases. Parse gathers the
 * name, columns, keys and comment in the statement's members, and ExecSQL hands them to a table
 * component whose CreateTable call comes last. CreateCopy and Assign duplicate a statement,
 * including its IF NOT EXISTS flag.
 */
#include "dbengine/ddl/VDBSQLCreateTable.h"

#include "dbengine/components/VDBTable.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {
constexpr int32_t kMsgBlankCommand = 63915;
constexpr int32_t kMsgTokenExpected = 63905;
constexpr int32_t kMsgTableExists = 63880;
constexpr int32_t kMsgCreateError = 63881;
}  // namespace

void TVDBDDLCreateTable::Parse() {
  if (!GetNextToken()) RaiseVDBError(30249, kMsgBlankCommand);
  if (IsReservedWordToken(Token, rwIF)) {
    GetNextToken();
    if (!IsReservedWordToken(Token, rwNOT))
      RaiseVDBError(12464, kMsgTokenExpected, {String(u"NOT EXISTS"), Token.Text, Token.LineNum, Token.ColumnNum});
    GetNextToken();
    if (!IsReservedWordToken(Token, rwEXISTS))
      RaiseVDBError(12465, kMsgTokenExpected, {String(u"EXISTS"), Token.Text, Token.LineNum, Token.ColumnNum});
    FIfNotExists = true;
    GetNextToken();
  }
  ParseTableName();
  ParseColumnDefinitions();
  ParseComment();
  TVDBDDLTableManipulation::Parse();
}

void TVDBDDLCreateTable::ExecSQL(bool, bool, bool&) {
  std::unique_ptr<TVDBTable> table = CreateTableDataSet();
  // Tested outside the try block, so that 30247 reaches the caller as it is instead of being
  // wrapped as 30248. With IF NOT EXISTS the columns are not compared: an existing table stays,
  // even if its definition differs.
  if (table->GetExists()) {
    if (FIfNotExists) return;
    RaiseVDBError(30247, kMsgTableExists, {TableName});
  }
  try {
    AddPrimaryKeyIndexDef(*table);
    AddUniqueIndexDefs(*table);
    if (FForeignKeyDefs && FForeignKeyDefs->GetCount() > 0) table->GetForeignKeyDefs().Assign(*FForeignKeyDefs);
    table->SetComment(FComment);
    table->CreateTable();
  } catch (const platform::Exception& e) {
    RaiseVDBError(30248, kMsgCreateError, {e.Message()});
  }
}

TVDBSQLCommand* TVDBDDLCreateTable::CreateCopy() const {
  return new TVDBDDLCreateTable(nullptr, FDatabaseParams, LStoredFunction);
}

void TVDBDDLCreateTable::Assign(const TVDBSQLCommand* source) {
  TVDBDDLTableManipulation::Assign(source);
  // The cast is unchecked: source must be a TVDBDDLCreateTable.
  FIfNotExists = static_cast<const TVDBDDLCreateTable*>(source)->FIfNotExists;
}

}  // namespace vdb
