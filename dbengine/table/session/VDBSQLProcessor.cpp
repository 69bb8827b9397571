#include "dbengine/table/session/VDBSQLProcessor.h"

namespace vdb {

TVDBSQLProcessor::TVDBSQLProcessor() : FSQLParams(std::make_unique<TVDBSQLParams>()) {}

TVDBSQLProcessor::TVDBSQLProcessor(TVDBDataSetLink* query) : TVDBSQLProcessor() { FVDBQuery = query; }

TVDBSQLProcessor::~TVDBSQLProcessor() = default;

TVDBCursor* TVDBSQLProcessor::OpenQuery(TVDBWideStringList* /*tableNames*/) {
  FParamsChanged = false;
  if (FSQLParams->GetCount() > 0) {
    const uint32_t hash = FSQLParams->GetHashValue();
    if (!FNeverOpened && hash != FParamsHash) UpdateParams();
    FParamsHash = hash;
  }
  FNeverOpened = false;
  FRowsAffected = 0;
  return nullptr;
}

void TVDBSQLProcessor::UpdateParams() { FParamsChanged = true; }

}  // namespace vdb
