// TVDBSQLProcessor: the base of the engine's SQL processors, which run the SQL text of a query
// dataset. The base keeps the text, the parameters and the detection of changed parameter values
// between two opens; the processors of the data-access layer parse, run and return result cursors.
//
// A processor belongs to one thread at a time and owns its parameter list; the query it serves and
// the result cursor are links it does not own.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/values/VDBVariant.h"
#include "dbengine/table/session/VDBAccessServices.h"
#include "platform/Types.h"

namespace vdb {

class TVDBCursor;

class TVDBSQLProcessor {
 public:
  TVDBSQLProcessor();
  explicit TVDBSQLProcessor(TVDBDataSetLink* query);
  virtual ~TVDBSQLProcessor();
  TVDBSQLProcessor(const TVDBSQLProcessor&) = delete;
  TVDBSQLProcessor& operator=(const TVDBSQLProcessor&) = delete;

  // ---- Virtual operations, in slot order ----
  // Notes whether the parameter values changed since the last open (calling UpdateParams when they
  // did, never on the first open), sets RowsAffected to 0 and answers nullptr; the processors above
  // return their result cursor. Values are compared themselves (type, null-ness and content), not
  // only through their hash, so that two value sets with one hash still count as a change.
  virtual TVDBCursor* OpenQuery(TVDBWideStringList* tableNames);
  // Marks the parameters as changed.
  virtual void UpdateParams();

  void PrepareStatement(const String& sqlText) { FSqlText = sqlText; }
  void ExecuteQuery() { OpenQuery(nullptr); }

  TVDBDataSetLink* GetVDBQuery() const { return FVDBQuery; }
  void SetVDBQuery(TVDBDataSetLink* value) { FVDBQuery = value; }
  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  bool GetRequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool GetInMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  int64_t GetRowsAffected() const { return FRowsAffected; }
  const String& GetSQLText() const { return FSqlText; }
  TVDBSQLParams* GetSQLParams() const { return FSQLParams.get(); }
  TVDBCursor* GetCursor() const { return FCursor; }
  bool GetNeverOpened() const { return FNeverOpened; }
  bool GetParamsChanged() const { return FParamsChanged; }
  uint32_t GetParamsHash() const { return FParamsHash; }
  bool GetCaseInsensitive() const { return FCaseInsensitive; }
  void SetCaseInsensitive(bool value) { FCaseInsensitive = value; }

 protected:
  TVDBDataSetLink* FVDBQuery = nullptr;  // not owned
  bool FReadOnly = false;
  bool FRequestLive = false;
  bool FInMemory = false;
  int64_t FRowsAffected = 0;
  String FSqlText;
  std::unique_ptr<TVDBSQLParams> FSQLParams;
  TVDBCursor* FCursor = nullptr;  // not owned
  bool FNeverOpened = true;
  uint32_t FParamsHash = 0;
  std::unique_ptr<TVDBSQLParams> FLastParamValues;  // the values of the last open
  bool FParamsChanged = false;
  bool FCaseInsensitive = false;
};

}  // namespace vdb
