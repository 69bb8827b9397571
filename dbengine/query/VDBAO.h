// TVDBAO: the relational operator base. A query runs as a tree of operators built by the statement
// layer; Execute runs it bottom-up, each operator reading its children row by row (First, Next, Eof,
// GetFieldValue) and copying the rows it accepts into its own result table, which its links then
// point at. The root of a main query keeps its result table: the caller reads ResultDataset.
//
// The operator is the row source its expressions' field nodes read (TVDBRowSource) and the plan node
// the condition splitting works on (TVDBPlanAO: filter, inputs, source cursor).
//
// Files: VDBAO.cpp (execution, result table, DISTINCT, TOP, INTO, release, values),
// VDBAOSelectList.cpp (field look-up, select list, names, ORDER BY), VDBAOParameters.cpp (the walk
// over the tree's expressions, parameter nodes, re-execution, outer references of correlated
// sub-queries).
//
// Ownership: an operator owns its children (FLeftAO, FRightAO), its filter, its result dataset, its
// links' expressions (for a tree that runs again: the saved copy of the links owns them) and the
// outer-reference field nodes it extracted. Temporary result tables live in the database "TEMP_" +
// the running thread's id. Datasets and operators are links elsewhere.
//
// A tree that holds any parameter node keeps every operator's source and children between runs (all
// its operators are parametrized), so a reopened tree reads its sources again everywhere.
//
// Errors: EVDBException with the native codes of each operation; nothing is caught except an
// exception while freeing a link's expression. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/query/VDBFieldLink.h"
#include "dbengine/query/VDBRecordComparison.h"
#include "dbengine/sql/expr/VDBConditionSplitting.h"

namespace vdb {

class TVDBAdvFieldDefs;
class TVDBBaseSession;
class TVDBCursor;
class TVDBDataSet;
class TVDBExprNode;
class TVDBTable;
class TParams;

using TVDBExprNodeVector = std::vector<TVDBExprNode*>;

class TVDBAO : public TVDBPlanAO {
  friend class TVDBAOGroupBy;  // asks its child for rows in grouping order

 public:
  // Children are taken over (either may be nullptr). The result dataset starts as a new TVDBTable,
  // or for a non-empty subQuerySQL the dataset QueryOperatorHooks().CreateQueryDataset makes.
  TVDBAO(TVDBBaseSession* session, TVDBSQLParams* params, TVDBAO* leftAO, TVDBAO* rightAO, const String& tableName,
         const String& tableAlias, const String& subQuerySQL);
  ~TVDBAO() override;
  TVDBAO(const TVDBAO&) = delete;
  TVDBAO& operator=(const TVDBAO&) = delete;

  // ---- Iteration: the operator's own rows until it is materialized, then its result table ----
  virtual void InternalFirst() {}
  virtual void InternalNext() {}
  virtual bool InternalEof() { return false; }
  virtual int64_t InternalRecordCount();
  virtual void First();
  virtual void Next();
  virtual bool GetEof();
  virtual int64_t GetRecordCount();

  // ---- Execution (VDBAO.cpp) ----
  virtual void Execute(bool isRootAO);
  virtual void CreateResultTable();
  virtual bool IsRecordAccepted();
  virtual bool IsTopRequested() const { return FTopRowCount > -1 || FFirstRowNo > -1; }
  virtual void PrepareMaterialization();
  virtual void Materialize();
  virtual void FreeDistinctValues();
  virtual void RootExecutionHook() {}
  virtual bool NeedsRecordComparison() const {
    return FDistinctAlgorithm == adaBySourceIndex || FDistinctAlgorithm == adaByRecordHash;
  }
  virtual void SetDistinctByRecordHash() { FDistinctAlgorithm = adaByRecordHash; }
  virtual bool IsNewRecordByHash();
  virtual void LockTable(bool writeMode);
  virtual void UnlockTable();
  virtual void GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames);
  virtual void ResetRootAOCursorInResultDataset();

  void SetResultTable(bool inMemory, const String& tableName, const AnsiString& databaseName);
  void SetTopRowCount(int64_t firstRowNo, int64_t topRowCount);
  void ApplyDistinct() { FDistinctApplied = true; }
  // Takes the expression over; its case flag becomes the operator's.
  void SetFilter(std::unique_ptr<TVDBExpression> filterExpr) override;
  int32_t GetFirstResultFieldNo() const;
  int32_t GetFirstResultDatasetFieldNo() const;

  // ---- Values (TVDBRowSource) ----
  // 10307 bad number, 10309 link without source, 10310 hidden link read without accessToHidden.
  void GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) override;
  TVDBAdvancedFieldType GetFieldType(int32_t fieldNo) override;  // 10376
  int32_t GetFieldSize(int32_t fieldNo) override;                // 10377
  int32_t GetFieldPrecision(int32_t fieldNo) override;           // 10378

  // ---- Select list, look-up and ordering (VDBAOSelectList.cpp) ----
  int32_t FieldExists(const String& fieldName, const String& tableName, bool unhide,
                      std::vector<int32_t>& fieldNumbers, bool unhideChildrenOnly) override;
  // 10305 for a field reference that matches nothing.
  virtual void SetResultFields(std::vector<TVDBSelectListItem>& items, bool distinct);
  String GetFieldName(int32_t fieldNo, bool applyOrderBy);  // 10306
  String GetResultFieldName(int32_t fieldNo) const;
  // 11666 column number out of range, 30195 unknown column.
  virtual void SetOrderBy(const std::vector<TVDBSortSpecification>& items, int32_t count, const String& indexName);
  // Asks for an index over link fieldNo (result column name) in the result table, ascending and
  // case-sensitive, built with the table (a join's request to its probe side).
  void AddResultIndexField(int32_t fieldNo, const String& name);

  // ---- Parameters and correlated sub-queries (VDBAOParameters.cpp) ----
  // The expression at position index of the subtree (nullptr past the end); index moves past it and
  // ownerAO names the operator that holds it. Children are walked without their link expressions.
  virtual TVDBExpression* GetNextExpression(int32_t& index, bool skipLinkExpressions, TVDBAO*& ownerAO);
  // Positions of this operator's own block (links unless skipped, the filter, and what a subclass
  // adds) and of its whole subtree.
  virtual int32_t OwnExpressionPositions(bool skipLinkExpressions) const;
  // The expression at one of this operator's own positions (nullptr when that position has none).
  virtual TVDBExpression* OwnExpressionAt(int32_t position, bool skipLinkExpressions);
  int32_t SubtreeExpressionPositions(bool skipLinkExpressions) const;
  void MoveParamNodes(TVDBExprNodeVector& nodeList);
  void SetupSubQuery();
  // Collects the outer references of the subtree's expressions (owned, each with its constant) and
  // those of the sub-queries inside that this tree does not supply (passed on to the enclosing
  // query); true when there is any.
  bool FindExternalFieldNodes();
  // The outer references that the query enclosing this sub-query's root binds: its own and those it
  // passes on from deeper sub-queries, less those it leaves to a query further out.
  TVDBExprNodeVector OuterReferences() const;
  // The enclosing query does not supply node: a query further out binds it.
  void LeaveToQueryFurtherOut(TVDBExprNode* node) { FOuterReferencesFurtherOut.push_back(node); }
  // Binds subQueryAO's outer references to this operator. 12432 when a table operator has no such
  // field, 12433 when its cursor refuses the binding; an operator of a sub-query leaves a name it
  // cannot supply to its own enclosing query.
  virtual void AssignExternalFieldNodes(TVDBAO* subQueryAO);
  void SetExternalFieldNodesCursor(TVDBCursor* cursor);
  void SetExternalFieldNodesCursorBuffer(void* buffer);
  void SetExternalFieldValues();
  virtual void SetRestartMaterialization(bool value);
  virtual void SaveMaterializationData();
  virtual void RestoreMaterializationData();

  // ---- Properties ----
  bool GetIsRootAO() const { return FIsRootAO; }
  TVDBExpression* GetFilterExpr() const { return FFilterExpr.get(); }
  int32_t GetFieldCount() const { return FFieldCount; }
  TVDBDataSet* GetResultDataset() const { return FResultDataset; }
  bool GetRequestLive() const { return FRequestLive; }
  const String& GetTableName() const { return FTableName; }
  const String& GetTableAlias() const { return FTableAlias; }
  TVDBBaseSession* GetSession() const { return LSession; }
  TVDBSQLParams* GetParams() const { return LParams; }
  TVDBExprNodeVector* GetParamNodes() const { return FParamNodes.get(); }
  bool GetParametrized() const { return FParametrized; }
  void SetParametrized(bool value) { FParametrized = value; }
  TVDBExprNodeVector* GetExternalFieldNodes() const { return FExternalFieldNodes.get(); }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }
  bool GetIsMaterialized() const { return FIsMaterialized; }
  // The operator belongs to a sub-query's tree (set by the statement that builds it): a table
  // qualifier names a source that has an alias by that alias only, and an outer reference this
  // operator cannot supply is left to the queries further out.
  void SetInSubQuery(bool value) { FInSubQuery = value; }
  bool GetInSubQuery() const { return FInSubQuery; }
  TVDBAO* LeftAO() const { return static_cast<TVDBAO*>(FLeftAO); }
  TVDBAO* RightAO() const { return static_cast<TVDBAO*>(FRightAO); }
  const TVDBFieldLink& GetFieldLink(int32_t fieldNo) const { return FFieldLinks.at(static_cast<size_t>(fieldNo)); }
  const std::vector<int32_t>& GetResultFieldsOrder() const { return FResultFieldsOrder; }
  int32_t GetResultFieldCount() const { return FResultFieldCount; }
  // The requested result ordering's field names (empty when none is requested).
  const TVDBWideStringList* GetResultIndexFieldsList() const { return FResultIndexFieldsList.get(); }

 protected:
  // Appends the current row (one DISTINCT or plain row); true when a row was written.
  bool AppendRow();
  void FinishMaterialization();
  // Copies the rows of the current result from FFirstRowNo, at most FTopRowCount of them, into a new
  // table (the INTO target or a temporary one) that becomes the result.
  void TopCopy();
  // Copies rows of the current result into a new table (the INTO target or a temporary one) that
  // becomes the result: visit positions the result on each row to copy, in order, and calls copyRow.
  void CopyResult(bool intoTarget, const std::function<void(const std::function<void()>& copyRow)>& visit);
  // The ordering index's columns, descending and case-insensitive columns, each list joined by ";".
  struct ResultOrdering {
    String Names, Descending, CaseInsensitive;
  };
  ResultOrdering ResultOrderingLists() const;
  // Whether the ordering index's key fits no page of the result table (so the rows are sorted by
  // SortCopy instead of an index).
  bool OrderingKeyExceedsPages(const TVDBAdvFieldDefs& fields, const ResultOrdering& ordering) const;
  // Sorts the result table's rows in memory by the ordering (the rules of an index over it: NULL
  // first, collation, DESC; ties in the order written) and copies them in that order into a new
  // temporary table that becomes the result.
  void SortCopy();
  // Defines the result table (or the INTO target) as step 3 of CreateResultTable says.
  void SetResultTableTarget(TVDBTable& table, bool intoTarget) const;
  // On a re-run, empties the kept temporary result table of the last run so that it takes the new
  // rows; false when there is none to reuse (the table is then made anew).
  bool EmptyKeptResultTable(TVDBTable& table);
  bool ResultOrderingRequested() const {
    return FResultIndexFieldsList != nullptr && FResultIndexFieldsList->GetCount() > 0;
  }
  void FreeResultOrdering();
  // Frees the links' expressions that the operator owns (not the saved links' ones).
  void FreeLinkExpressions(bool forgetOnly);
  void Release(bool releaseLinks, bool full);
  // Marks this operator and all its descendants parametrized.
  void SetParametrizedTree();
  // Every expression of the subtree, link expressions of every operator included.
  void ForEachExpression(const std::function<void(TVDBExpression*, TVDBAO*)>& fn);
  // The name a dataset gives its field fieldNo.
  static String DatasetFieldName(TVDBDataSet* dataset, int32_t fieldNo);
  // Appends a copy of link linkNo (its expression copied too) and answers its number.
  int32_t DuplicateLink(int32_t linkNo);
  int32_t AddLink(const TVDBFieldLink& link);

  bool FIsRootAO = false;
  bool FIsAOTable = false;
  bool FIsAOGroupBy = false;
  int64_t FTopRowCount = -1;
  int64_t FFirstRowNo = -1;
  std::unique_ptr<TVDBRecordComparison> FRecordComparison;
  bool FParametrized = false;
  std::unique_ptr<TVDBExprNodeVector> FParamNodes;
  bool FRestartMaterialization = false;
  bool FMaterializationDataSaved = false;
  bool FRequestLive = false;
  bool FResultInMemory = false;
  String FResultTableName;
  AnsiString FResultDatabaseName;
  String FTableName;
  String FTableAlias;
  bool FIsMaterialized = false;
  TVDBDataSet* FResultDataset = nullptr;  // owned (see the table operator for its source)
  std::vector<int32_t> FResultFieldsOrder;
  int32_t FFieldCount = 0;
  bool FLeftAONull = false;
  bool FRightAONull = false;
  int32_t FResultFieldCount = 0;
  std::unique_ptr<TVDBVariant> FFieldValue;
  bool FDistinctApplied = false;
  TVDBDistinctAlgorithm FDistinctAlgorithm = adaNone;
  std::vector<std::unique_ptr<TVDBVariant>> FDistinctFieldValues;
  std::unique_ptr<TVDBWideStringList> FResultIndexFieldsList;
  std::unique_ptr<TVDBWideStringList> FResultIndexAscDescFieldsList;
  std::unique_ptr<TVDBWideStringList> FResultIndexCaseInsFieldsList;
  std::vector<int32_t> FResultIndexFieldNumbers;
  String FResultIndexName;
  bool FExpressionsExists = false;
  bool FAggregateExpressionsExists = false;
  bool FActivateIndexAfterMaterialize = false;
  bool FAllFieldsNull = false;
  bool FApplyTopWillCopyToResultTable = false;
  bool FTopApplied = false;
  bool FTopInside = false;
  std::vector<TVDBFieldLink> FSavedFieldLinks;
  TVDBExpression* FSavedSourceDatasetFilter = nullptr;  // owned by the source cursor
  std::unique_ptr<TVDBExprNodeVector> FExternalFieldNodes;  // the nodes are owned
  std::unique_ptr<TVDBExprNodeVector> FExternalConstNodes;  // owned by their expressions
  std::unique_ptr<TVDBExprNodeVector> FExternalFieldNodesLinkedToSubQueryAO;  // not owned
  // Outer references of deeper sub-queries that this tree passes on (owned by their sub-queries'
  // roots), and the references (own or passed on) that a query further out binds.
  TVDBExprNodeVector FPassedOnFieldNodes;
  TVDBExprNodeVector FOuterReferencesFurtherOut;
  bool FSubQuery = false;
  bool FInSubQuery = false;
  std::vector<TVDBFieldLink> FFieldLinks;
  int64_t FTopCandidates = 0;  // rows counted towards FFirstRowNo while copying
  // The result dataset is the temporary table CreateResultTable made for the current links, still
  // open: a re-run of a parametrized tree empties and refills it instead of dropping and creating it.
  bool FResultTableKept = false;
  // The result table has no ordering index: its key is too wide for a page, SortCopy orders the rows.
  bool FSortResultInMemory = false;
};

// What the operators need of the statement layer above them, installed by it.
struct TVDBQueryOperatorHooks {
  // A query dataset running subQuerySQL (the FROM sub-query's source and result), or nullptr.
  std::function<TVDBDataSet*(const String& subQuerySQL)> CreateQueryDataset;
  // Sets a query dataset's live-result request and its parameters (params may be nullptr).
  std::function<void(TVDBDataSet* query, bool requestLive, TParams* params)> ConfigureQueryDataset;
  // Appends to outerNodes the outer references of the sub-queries in expression that owner does not
  // supply (they name a query further out, which binds them); each such sub-query's root leaves them
  // to that query (LeaveToQueryFurtherOut). The nodes stay their sub-queries' roots'.
  std::function<void(TVDBExpression* expression, TVDBAO* owner, TVDBExprNodeVector& outerNodes)>
      PassOnDeeperOuterReferences;
};
TVDBQueryOperatorHooks& QueryOperatorHooks();

}  // namespace vdb
