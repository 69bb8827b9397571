// TVDBQuery: the dataset that runs SQL text. The text (SQL) is handled on every change: the query is
// closed and unprepared, "?" markers are rewritten into the named parameters :VDB_MS_Param0,
// :VDB_MS_Param1, ... and, while ParamCheck is on, Params is rebuilt from the ":name" markers
// (values of same-named parameters are kept). Prepare makes the statement (a TVDBLocalSQLProcessor
// holding the text); Open runs it for a result cursor, ExecSQL runs it without one. A master data
// source (DataSource) fills the parameters that were not set from the master's fields of the same
// name, and the query runs again whenever the master opens or moves to another record.
//
// Ownership: the query owns its SQL list, its parameters, its data link and its statement; the
// result cursor belongs to the statement (the query never frees it). A statement of a query with
// parameters outlives a Close while the query stays prepared (Prepare), so that the next Open only
// hands it new values; one without parameters is freed at every Close. While opened, prepared or
// executing, the query holds one use of its database component (the dataset flags 0, 1 and 2); the
// release of the last flag unprepares it.
//
// Errors: EVDBException 20034 (running without SQL lines), 30142 (preparing an empty text), 30141
// (preparing while open); database errors for misuse ("Circular datalinks are not allowed", the
// database's BeforeExecuteSQL refusing the run, ExecSQL on an open query); errors of the statement
// pass through, and ExecSQL releases the statement and the database in every case. One thread at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/core/VDBContainers.h"
#include "dbengine/dataset/DetailDataLink.h"
#include "dbengine/dataset/Params.h"

namespace vdb {

class TDataSource;
class TVDBQuery;
class TVDBSQLProcessor;

// The link through which a query follows its master data source: when the master becomes active or
// moves to another record, an open query refreshes its parameters (closes and opens again).
class TVDBQueryDataLink : public TDetailDataLink {
 public:
  explicit TVDBQueryDataLink(TVDBQuery* query) : FQuery(query) {}
  TDataSet* GetDetailDataSet() override;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void RecordChanged(TField* field) override;

 private:
  TVDBQuery* FQuery;
};

class TVDBQuery : public TVDBDataSet {
 public:
  explicit TVDBQuery(TComponent* owner);
  ~TVDBQuery() override;

  // ---- Properties ----
  // Every change of the list (Add, Clear, SetText, Assign) is handled at once (see above).
  TVDBWideStringList& GetSQL() { return *FSQL; }
  // Closes and takes the lines over when their text differs from the current one.
  void SetSQL(const TVDBWideStringList& value);
  TParams& GetParams() { return *FParams; }
  // Takes over the values of same-named parameters only.
  void SetParams(const TParams& value) { FParams->AssignValues(value); }
  TParam& ParamByName(std::u16string_view name) { return FParams->ParamByName(name); }
  uint16_t GetParamCount() const { return static_cast<uint16_t>(FParams->GetCount()); }
  // The SQL text as last handled.
  const String& GetText() const { return FText; }
  TVDBSQLProcessor* GetStmtHandle() const { return FStmtHandle.get(); }
  bool GetPrepared() const { return FPrepared; }
  // While prepared, the statement's count; else the count kept from the last run (-1 before any).
  int32_t GetRowsAffected() const;
  bool GetRequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool GetParamCheck() const { return FParamCheck; }
  void SetParamCheck(bool value) { FParamCheck = value; }
  TDataSource* GetDataSource() const override;
  // "Circular datalinks are not allowed" when the source's dataset follows this query.
  void SetDataSource(TDataSource* value);

  // ---- Running ----
  void Prepare();
  void UnPrepare();
  // Runs the text without a result cursor; the query must be closed.
  void ExecSQL();
  // The master fields named like a parameter, and the query's fields of those names.
  void GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields);

  // ---- Provider support ----
  // The table after the first FROM of the text (empty when there is none).
  String PSGetTableName();
  // A non-empty text becomes the SQL text.
  void PSSetCommandText(const String& commandText);
  void PSExecute() { ExecSQL(); }
  // The ORDER BY columns of the text as an index definition (descending ones in DescFields);
  // nullptr without ORDER BY or when a column is given by its number or an expression.
  std::unique_ptr<TIndexDef> PSGetDefaultOrder();
  TParams* PSGetParams() { return FParams.get(); }
  // A list with parameters replaces Params; the query is closed in either case.
  void PSSetParams(const TParams& params);

  // ---- TVDBDataSet ----
  void Disconnect() override;
  void SetDBFlag(int32_t flag, bool value) override;

 protected:
  TVDBCursor* CreateHandle() override;
  void DestroyHandle() override;
  bool EngineDatabaseStillExists() override;

 private:
  friend class TVDBQueryDataLink;

  void QueryChanged();
  void FixParam();
  void SetPrepared(bool value);
  void PrepareSQL(const String& value);
  // Runs the statement; the result cursor with one, nullptr for ExecSQL.
  TVDBCursor* Execute(bool withCursor);
  // The query's parameters as the statement's values.
  void PassParamsToStatement();
  void SetParamsFromCursor();
  void RefreshParams();
  // Forgets the statement, keeping its affected-row count when the last run had no cursor.
  void ReleaseStatement();

  std::unique_ptr<TVDBSQLProcessor> FStmtHandle;
  std::unique_ptr<TVDBWideStringList> FSQL;
  bool FPrepared = false;
  std::unique_ptr<TParams> FParams;
  String FText;
  std::unique_ptr<TVDBQueryDataLink> FDataLink;
  int32_t FRowsAffected = -1;
  bool FRequestLive = false;
  bool FParamCheck = true;
  bool FExecSQL = false;
  bool FCheckRowsAffected = false;
  bool FDoNotCallFixParam = false;
};

}  // namespace vdb
