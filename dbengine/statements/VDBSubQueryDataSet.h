// TVDBSubQueryDataSet: the dataset of a FROM sub-query. Its cursor is the result of the sub-query's
// text run alone through an SQL runner of its own, in the dataset's database, with its own copy of the
// query component's parameters. The dataset owns the result cursor, taken over from the runner's
// statement; the runner lives until the dataset closes.
// One thread at a time.
#pragma once

#include <memory>

#include "dbengine/components/VDBDataSet.h"
#include "dbengine/dataset/Params.h"

namespace vdb {

class TVDBLocalSQLProcessor;

class TVDBSubQueryDataSet : public TVDBDataSet {
 public:
  explicit TVDBSubQueryDataSet(const String& sql);
  ~TVDBSubQueryDataSet() override;

  // The live-result request and a copy of params (nullptr: none).
  void Configure(bool requestLive, const TParams* params);
  const String& GetSQL() const { return FSQL; }

 protected:
  TVDBCursor* CreateHandle() override;
  void DestroyHandle() override;

 private:
  String FSQL;
  bool FRequestLive = false;
  TParams FParams;
  std::unique_ptr<TVDBLocalSQLProcessor> FProcessor;
};

}  // namespace vdb
