/*
 * Works out at each open whether a query's parameter values differ from those kept from the last
 * open that had any.
 */
#include "dbengine/table/session/VDBSQLProcessor.h"

#include <cstring>

namespace vdb {

namespace {
bool SameValue(const TVDBVariant& a, const TVDBVariant& b) {
  if (a.GetDataType() != b.GetDataType() || a.IsNull() != b.IsNull()) return false;
  if (a.IsNull()) return true;
  // Strings outside BLOBs compare as text, other values by size and raw bytes.
  if (a.IsStringDataType() && !a.GetIsBlob()) return a.GetAsWideString() == b.GetAsWideString();
  return a.GetDataSize() == b.GetDataSize() &&
         std::memcmp(a.GetPData(), b.GetPData(), static_cast<size_t>(a.GetDataSize())) == 0;
}

bool SameValues(const TVDBSQLParams& a, const TVDBSQLParams& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (int32_t i = 0; i < a.GetCount(); ++i)
    if (!SameValue(*a.GetValue(i), *b.GetValue(i))) return false;
  return true;
}
}  // namespace

TVDBSQLProcessor::TVDBSQLProcessor() : FSQLParams(std::make_unique<TVDBSQLParams>()) {}

TVDBSQLProcessor::TVDBSQLProcessor(TVDBDataSetLink* query) : TVDBSQLProcessor() { FVDBQuery = query; }

TVDBSQLProcessor::~TVDBSQLProcessor() = default;

TVDBCursor* TVDBSQLProcessor::OpenQuery(TVDBWideStringList* /*tableNames*/) {
  FParamsChanged = false;
  if (FSQLParams->GetCount() > 0) {
    const uint32_t hash = FSQLParams->GetHashValue();
    // A different hash settles the matter early, and the null check must come before SameValues
    // dereferences the kept values.
    const bool changed = hash != FParamsHash || !FLastParamValues || !SameValues(*FSQLParams, *FLastParamValues);
    // A first open without parameters keeps no values, so parameters added later count as a
    // change.
    if (!FNeverOpened && changed) UpdateParams();
    FParamsHash = hash;
    if (!FLastParamValues) FLastParamValues = std::make_unique<TVDBSQLParams>();
    FLastParamValues->Assign(FSQLParams.get());
  }
  FNeverOpened = false;
  FRowsAffected = 0;
  return nullptr;
}

void TVDBSQLProcessor::UpdateParams() { FParamsChanged = true; }

}  // namespace vdb
