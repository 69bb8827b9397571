/*
 * Deletes rows by way of a query: the command becomes a SELECT over the same table and conditions,
 * and the rows of its live result are removed. Parse builds the query, ExecSQL runs it, and
 * UpdateExpressionParams re-binds it between runs when it is kept. Without component parameters
 * the query is gone after one run, and a further ExecSQL removes nothing.
 */
#include "dbengine/dml/VDBSQLDelete.h"

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/dml/VDBDataChangeSupport.h"
#include "dbengine/sql/lexer/VDBReservedWords.h"
#include "dbengine/statements/VDBSQLSelect.h"
#include "dbengine/statements/VDBStatementMessages.h"

namespace vdb {

TVDBSQLDelete::TVDBSQLDelete(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams,
                             TVDBStoredFunction* storedFunction)
    : TVDBSQLCommand(lexer, databaseParams, storedFunction) {}

// Defined here because the header only forward-declares TVDBSQLSelect, and the unique_ptr needs
// the full type to delete it.
TVDBSQLDelete::~TVDBSQLDelete() = default;

void TVDBSQLDelete::Parse() {
  FKeepPrepared = HasComponentParams(FDatabaseParams);
  if (!GetCurrentToken()) RaiseVDBError(30224, kMsgUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  // DELETE FROM ... is read as SELECT * FROM ...
  const int32_t start = LLex->GetCurrentTokenNo();
  ReplaceCommandTokens(*LLex, start, start + 1,
                       {KeywordToken(rwSELECT, u"SELECT", Token), SymbolToken(u"*", tktString, Token)});
  // Token still holds DELETE; reading again loads the new SELECT.
  GetCurrentToken();
  InternalSelecter = std::make_unique<TVDBSQLSelect>(LLex, FDatabaseParams, LStoredFunction, false, false);
  InternalSelecter->Parse();
}

void TVDBSQLDelete::ExecSQL(bool /*isRoot*/, bool /*requestLive*/, bool& /*readOnly*/) {
  RowsAffected = 0;
  FLastRunInBulk = false;
  if (!InternalSelecter) return;
  // A destructor does the release, so the query is also freed when the run raises.
  struct Finish {
    TVDBSQLDelete& statement;
    ~Finish() {
      if (!statement.FKeepPrepared) statement.InternalSelecter.reset();
    }
  } finish{*this};
  const String table = InternalSelecter->FromTables.empty() ? String() : InternalSelecter->FromTables[0]->TableName;
  TVDBDataSet& result = RunLiveQuery(*InternalSelecter, FReopen, u"DELETE", table, FKeepPrepared, LParamExprNodes);
  if (result.IsBeforeDeleteRecordAssigned() || result.IsAfterDeleteRecordAssigned()) {
    RunAsOneTransaction(result, [&] {
      // There is no Next: Delete leaves the cursor on the following row, and stepping as well
      // would skip every second row.
      for (result.First(); !result.GetEof();) {
        result.Delete();
        ++RowsAffected;
      }
    });
  } else {
    FLastRunInBulk = true;
    // Read before the bulk call, while the rows are still there to count.
    RowsAffected = result.GetRecordCount();
    result.DeleteVisibleRecords();
  }
}

void TVDBSQLDelete::UpdateExpressionParams() {
  if (!InternalSelecter) return;
  InternalSelecter->SetContext(LStoredFunction, FDatabaseParams, LParams);
  InternalSelecter->UpdateExpressionParams();
}

void TVDBSQLDelete::Assign(const TVDBSQLCommand* source) {
  TVDBSQLCommand::Assign(source);
  const auto* s = static_cast<const TVDBSQLDelete*>(source);
  FullDelete = s->FullDelete;
  FKeepPrepared = HasComponentParams(FDatabaseParams);
  InternalSelecter.reset();
  if (s->InternalSelecter) {
    InternalSelecter = std::make_unique<TVDBSQLSelect>(nullptr, FDatabaseParams, LStoredFunction, false, false);
    InternalSelecter->Assign(s->InternalSelecter.get());
  }
}

// The new statement has no query until Assign fills it.
TVDBSQLCommand* TVDBSQLDelete::CreateCopy() const { return new TVDBSQLDelete(nullptr, FDatabaseParams, LStoredFunction); }

}  // namespace vdb
