// TVDBAOTable: the leaf operator over one table of a database (or one FROM sub-query), read through a
// dataset component, the source dataset. It offers one link per source field, hands the part of its
// filter that concerns only its source to the source cursor, and decides whether its rows must be
// copied into a result table or whether the source itself, filtered and projected, serves as the
// result (a live result: the updatable result of a query that asked for one). It also builds the
// system table "TABLES" (the tables of a database) and locks its source table for the statement.
//
// Ownership: the source dataset is the result dataset until a result table replaces it; from then on
// the operator owns both, and frees the source once the rows are copied (a tree that runs again keeps
// it). The source cursor owns the filter handed to it. The lock taken by LockTable is released by
// UnlockTable, when a materialized operator releases its source, or on destruction.
//
// Errors: 10303 (the source cannot be opened; the text carries the opening error), 11505 (a MEMORY
// table that does not exist), 11667 (ORDER BY INDEX names no index of the table), 11498 and 11500 (a
// live result with a hidden or unnamed output column). One thread at a time.
#pragma once

#include <memory>

#include "dbengine/query/VDBAO.h"

namespace vdb {

class TVDBAOTable : public TVDBAO {
 public:
  TVDBAOTable(TVDBBaseSession* session, TVDBSQLParams* params, const AnsiString& databaseName,
              const AnsiString& sessionName, const String& tableName, const String& tableAlias,
              const String& subQuerySQL, TParams* queryParams, bool inMemory, bool requestLive, bool systemTable);
  ~TVDBAOTable() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void CreateResultTable() override;
  void Materialize() override;
  void LockTable(bool writeMode) override;
  void UnlockTable() override;
  void SetOrderBy(const std::vector<TVDBSortSpecification>& items, int32_t count, const String& indexName) override;
  int32_t OwnExpressionPositions(bool skipLinkExpressions) const override;
  TVDBExpression* OwnExpressionAt(int32_t position, bool skipLinkExpressions) override;
  void GetTableNames(TVDBBaseSession* session, TVDBWideStringList& tableNames) override;
  void ResetRootAOCursorInResultDataset() override;
  void SetRestartMaterialization(bool value) override;
  void SaveMaterializationData() override;
  void RestoreMaterializationData() override;

  // TVDBPlanAO / TVDBRowSource
  TVDBCursor* GetSourceDatasetCursor() override;
  bool SourceDatasetHasField(const String& fieldName) override;

  // Points the outer references bound to this operator at the source's current record.
  void SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();

  TVDBDataSet* GetSourceDataset() const { return FSourceDataset; }
  bool GetLive() const { return FLive; }
  bool GetSystemTable() const { return FSystemTable; }
  bool GetTableLocked() const { return FTableLocked; }

 private:
  // Makes the source the temporary table of the database's tables.
  void FillSystemTable();
  bool IsMaterializationRequired();
  // Hands the operator's filter to the source cursor.
  void InstallFilter();
  void MaterializeLive();
  // Releases the lock and, unless the tree runs again, the source and the filter.
  void ReleaseSource();
  TVDBDataSet* CurrentDataset() const { return FSourceDataset != nullptr ? FSourceDataset : FResultDataset; }

  TVDBDataSet* FSourceDataset = nullptr;
  std::unique_ptr<TVDBDataSet> FOwnedSource;  // the source once it is not the result
  bool FLive = false;
  bool FSystemTable = false;
  bool FTableLocked = false;
  bool FTableLockedInWriteMode = false;
  bool FMaterializationRequired = false;
  bool FInMemory = false;
  AnsiString FSessionName;
  AnsiString FDatabaseName;
};

}  // namespace vdb
