// TVDBSQLCursorCommand: the base of the statements that deliver rows (SELECT and query expressions).
// Execution builds the statement's relational operator tree (BuildAOTree), locks its tables, runs it
// and keeps it: the root operator's result dataset is the statement's result until the next
// execution. A reopened statement (FReopen) re-materialises the tree it has instead of rebuilding it.
// The class also holds the ORDER BY clause shared by SELECT and query expressions, the name-list
// reader, and the preparation and execution of sub-queries for the sub-query expression node.
//
// Ownership: the statement owns its operator tree (RootAO). Parameter nodes are those of the tree
// (the tree keeps them between runs). One thread at a time.
//
// Errors (EVDBException): ORDER BY 30186..30191, 11244; name lists 10406, 10408, 30161; a sub-query
// without a tree 12424/12426, without a result 12427; the operators' errors pass through. A failed lock
// frees the tree; a failed run still unlocks the tables.
#pragma once

#include <memory>
#include <vector>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/sql/functions/VDBSQLCommand.h"

namespace vdb {

class TVDBAO;
class TVDBExpression;

class TVDBSQLCursorCommand : public TVDBSQLCommand {
 public:
  TVDBSQLCursorCommand(TVDBLexer* lexer, const TVDBSQLDatabaseParams& databaseParams, TVDBStoredFunction* storedFunction);
  ~TVDBSQLCursorCommand() override;

  const char* ClassName() const override { return "TVDBSQLCursorCommand"; }

  // Stores the new values of the tree's parameter nodes (looked up by the CRC of their names).
  void UpdateParams(TVDBSQLParams* sqlParams) override;
  // Builds (or, when reopened, re-materialises) the tree, locks, runs and unlocks it. As root, readOnly
  // becomes true unless a live result was asked for and the result is a base table's cursor.
  void ExecSQL(bool isRoot, bool requestLive, bool& readOnly) override;
  TVDBCursor* GetResultCursor() const override;
  TDataSet* GetResultDataset() const override;
  // Frees the tree, copies the live request, the sub-query flag and the whole ORDER BY of source.
  void Assign(const TVDBSQLCommand* source) override;
  void GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames) override;
  void ResetRootAOCursorInResultDataset() override;

  // The statement's operator tree, owned by the caller.
  virtual std::unique_ptr<TVDBAO> BuildAOTree(TVDBBaseSession* session, TVDBSQLParams* params) = 0;

  // Builds the tree of a sub-query and answers whether it refers to columns of an outer query; an IN
  // sub-query is ordered by its first column.
  bool PrepareSubQuery(bool bIn);
  // Runs the prepared tree for the outer query's current values.
  void ExecuteSubQuery();

  TVDBAO* GetRootAO() const { return RootAO.get(); }
  bool GetSubQuery() const { return FSubQuery; }
  bool GetCorrelated() const { return FCorrelated; }
  bool GetLockTablesInWriteMode() const { return FLockTablesInWriteMode; }
  void SetLockTablesInWriteMode(bool value) { FLockTablesInWriteMode = value; }
  bool GetRequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  // The owner function, database parameters and call parameters a statement of a query expression
  // shares with the expression.
  void SetContext(TVDBStoredFunction* storedFunction, const TVDBSQLDatabaseParams& databaseParams,
                  TVDBSQLParams* params) {
    LStoredFunction = storedFunction;
    FDatabaseParams = databaseParams;
    LParams = params;
  }
  const std::vector<TVDBSortSpecification>& GetOrderBySpecs() const { return OrderBySpecs; }
  int32_t GetOrderBySpecsCount() const { return static_cast<int32_t>(OrderBySpecs.size()); }
  const String& GetOrderByIndex() const { return OrderByIndex; }
  const String& GetIntoTable() const { return IntoTable; }
  const AnsiString& GetIntoDatabase() const { return IntoDatabase; }

  // When the current token is ORDER: BY, then INDEX and a name, or ORDER BY items separated by
  // ","; answers whether ORDER was there.
  bool ParseOrderBy();
  // One ORDER BY item from the current token: [table "."] column, or a column number, then ASC,
  // DESC and NOCASE.
  void ParseSortSpecification(TVDBSortSpecification& spec);
  // The statement's ORDER BY on the root operator, when it has one.
  void ApplyOrderBy(TVDBAO* ao);
  // Takes the ORDER BY of source when it has ORDER BY items.
  void AssignOrderBy(const TVDBSQLCursorCommand* source);

 protected:
  // Names separated by "," from the current token into names (made when nullptr); stands on the first
  // token after the last name.
  void ParseNameList(std::unique_ptr<TVDBWideStringList>& names);
  // An expression made like every expression of the statement: session, parameters, component
  // parameters (unless withoutQueryParams), in-memory flag, names, case flag and stored function.
  std::unique_ptr<TVDBExpression> NewExpression(bool withoutQueryParams = false);
  // Sets the INTO target of the root operator as the statement's execution does.
  void SetIntoTarget();

  bool FLockTablesInWriteMode = false;
  bool FSubQuery = false;
  bool FCorrelated = false;
  std::unique_ptr<TVDBAO> RootAO;
  bool FRequestLive = false;
  std::vector<TVDBSortSpecification> OrderBySpecs;
  String OrderByIndex;
};

}  // namespace vdb
