/*
 * Resolves the master's field names into field pointers and turns the master's events into
 * OnMasterChange or OnMasterDisable. ActiveChanged rebuilds the pointers, and RecordChanged relies
 * on them to tell whether a change concerns the detail.
 */
#include "dbengine/dataset/MasterDataLink.h"

#include <algorithm>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DataSource.h"

namespace vdb {

void TMasterDataLink::SetFieldNames(const String& value) {
  if (value == FFieldNames) return;
  FFieldNames = value;
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (GetActive()) {
    try {
      GetDataSet()->GetFieldList(FFields, FFieldNames);
    } catch (...) {
      // A partly filled list must not pass for a resolved link; the rethrow also skips both
      // callbacks.
      FFields.clear();
      throw;
    }
  }
  // A closed or dying detail has nothing to refresh, but the fields above are resolved regardless.
  if (FDataSet->GetActive() && !FDataSet->IsDestroying()) {
    if (GetActive() && !FFields.empty()) {
      if (OnMasterChange) OnMasterChange(this);
    } else if (OnMasterDisable) {
      OnMasterDisable(this);
    }
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (FDataSet->GetActive()) FDataSet->CheckBrowseMode();
}

void TMasterDataLink::RecordChanged(TField* field) {
  // A null field stands for the whole record and counts as a change of the link fields.
  if (GetDataSource()->GetState() != dsSetKey && FDataSet->GetActive() && !FFields.empty() &&
      (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) && OnMasterChange)
    OnMasterChange(this);
}

}  // namespace vdb
