/*
 * Relays a dataset's events to the attached links and then to the event handlers. NotifyState
 * works out the state from FEnabled and the dataset, and DataEvent passes other events on only
 * while that state is not dsInactive. FDataSet is only read here: SetDataSet asks the old and new
 * datasets to detach and attach this source.
 */
#include "dbengine/dataset/DataSource.h"

#include <algorithm>

#include "dbengine/dataset/DataLink.h"
#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DatabaseError.h"

namespace vdb {

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  while (!FDataLinks.empty()) RemoveDataLink(FDataLinks.back());
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == FDataSet) return;
  // Checked before detaching, so a refused dataset leaves the old connection in place.
  if (IsLinkedTo(dataSet)) DatabaseError(dbconsts::SCircularDataLink, this);
  if (FDataSet != nullptr) FDataSet->RemoveDataSource(this);
  if (dataSet != nullptr) dataSet->AddDataSource(this);
}

bool TDataSource::IsLinkedTo(TDataSet* dataSet) const {
  // The hop limit ends the walk when a chain of masters loops without passing through this source.
  for (int32_t hops = 0; dataSet != nullptr && hops < 100000; ++hops) {
    TDataSource* source = dataSet->GetDataSource();
    if (source == nullptr) break;
    if (source == this) return true;
    dataSet = source->GetDataSet();
  }
  return false;
}

void TDataSource::SetEnabled(bool value) {
  FEnabled = value;
  NotifyState();
}

void TDataSource::NotifyState() {
  const TDataSetState state = FEnabled && FDataSet != nullptr ? FDataSet->GetState() : dsInactive;
  if (state == FState) return;
  // Stored before the links are told, so they read the new state and a nested call with the same
  // state stops above.
  FState = state;
  // The size is tested again because a link may detach others: if three links shrink to one during
  // i = 2, index 1 is skipped.
  for (size_t i = FDataLinks.size(); i-- > 0;)
    if (i < FDataLinks.size()) FDataLinks[i]->DataEvent(deUpdateState, 0);
  if (OnStateChange) OnStateChange(this);
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  if (event == deUpdateState) return NotifyState();
  if (FState == dsInactive) return;
  for (size_t i = FDataLinks.size(); i-- > 0;)
    if (i < FDataLinks.size()) FDataLinks[i]->DataEvent(event, info);
  switch (event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
    case deLayoutChange:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case deUpdateRecord:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  link->FDataSource = this;
  if (FDataSet != nullptr) FDataSet->UpdateBufferCount();
  link->UpdateState();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  // Cleared first, so UpdateState runs on a link that no longer has a source.
  link->FDataSource = nullptr;
  FDataLinks.erase(std::find(FDataLinks.begin(), FDataLinks.end(), link));
  link->UpdateState();
  if (FDataSet != nullptr && !IsDestroying()) FDataSet->UpdateBufferCount();
}

}  // namespace vdb
