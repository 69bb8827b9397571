/*
 * Keeps a link's window, a run of FBufferCount rows from FFirstRecord, lying over the dataset's
 * own buffer window. Data events arrive from the source: the state event recomputes the active and
 * editing flags, the others first realign the window where rows may have moved and then call the
 * virtual hook. Row numbers are translated between the link's and the dataset's counting by adding
 * or subtracting FFirstRecord.
 */
#include "dbengine/dataset/DataLink.h"

#include <algorithm>

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DataSource.h"

namespace vdb {

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* dataSource) {
  if (dataSource == FDataSource) return;
  if (FDataSource != nullptr) FDataSource->RemoveDataLink(this);
  if (dataSource != nullptr) dataSource->AddDataLink(this);
}

TDataSet* TDataLink::GetDataSet() const { return FDataSource != nullptr ? FDataSource->GetDataSet() : nullptr; }

void TDataLink::SetBufferCount(int32_t value) {
  value = std::max(value, 1);
  if (value == FBufferCount) return;
  FBufferCount = value;
  if (TDataSet* ds = GetDataSet(); ds != nullptr && ds->GetActive()) {
    ds->UpdateBufferCount();
    if (FActive) UpdateRange();
  }
}

int32_t TDataLink::GetActiveRecord() const {
  TDataSet* ds = GetDataSet();
  if (!FActive || ds == nullptr) return 0;
  return ds->GetActiveRecord() - FFirstRecord;
}

void TDataLink::SetActiveRecord(int32_t value) {
  if (TDataSet* ds = GetDataSet(); FActive && ds != nullptr) ds->SetActiveRecord(value + FFirstRecord);
}

int32_t TDataLink::GetRecordCount() const {
  TDataSet* ds = GetDataSet();
  if (!FActive || ds == nullptr) return 0;
  // With 12 rows in the dataset's window, FFirstRecord 5 and 4 buffers, 7 rows remain and the
  // clamp gives 4.
  return std::clamp(ds->GetRecordsInWindow() - FFirstRecord, 0, FBufferCount);
}

bool TDataLink::Edit() {
  TDataSet* ds = GetDataSet();
  if (ds == nullptr || !FActive) return false;
  if (!FEditing) ds->Edit();
  // FEditing is not set here: the dataset's state event reaches UpdateState during Edit, so the
  // flag shows whether editing really began.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While set, DataEvent drops field and record changes, so values written by UpdateData do not
  // come back as RecordChanged.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::UpdateState() {
  const bool active = FDataSource != nullptr && FDataSource->GetState() != dsInactive;
  if (active != FActive) {
    FActive = active;
    if (active) {
      FFirstRecord = 0;
      UpdateRange();
    }
    ActiveChanged();
  }
  const bool editing = active && (FDataSource->GetState() == dsEdit || FDataSource->GetState() == dsInsert);
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

// Keeps the active row inside the window and the window inside the rows the dataset holds.
void TDataLink::UpdateRange() {
  TDataSet* ds = GetDataSet();
  if (ds == nullptr) return;
  const int32_t active = ds->GetActiveRecord();
  const int32_t rows = ds->GetRecordsInWindow();
  if (active < FFirstRecord) FFirstRecord = active;
  // Scrolls just far enough: active row 9, first 3 and 5 buffers give first 5, which shows rows 5
  // to 9.
  if (active >= FFirstRecord + FBufferCount) FFirstRecord = active - FBufferCount + 1;
  if (FFirstRecord + FBufferCount > rows) FFirstRecord = std::min(FFirstRecord, std::max(0, rows - FBufferCount));
  FFirstRecord = std::max(FFirstRecord, 0);
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  // Handled before the FActive test, because this is the event that makes an inactive link active.
  if (event == deUpdateState) return UpdateState();
  if (!FActive) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deDataSetChange:
      UpdateRange();
      DataSetChanged();
      break;
    case deDataSetScroll:
      // The dataset's rows have shifted by info places, so the same shift keeps the window on the
      // same records; UpdateRange then corrects it at the edges.
      FFirstRecord += static_cast<int32_t>(info);
      UpdateRange();
      DataSetScrolled(static_cast<int32_t>(info));
      break;
    case deLayoutChange:
      UpdateRange();
      LayoutChanged();
      break;
    case deUpdateRecord: UpdateRecord(); break;
    case deCheckBrowseMode: CheckBrowseMode(); break;
    default: break;
  }
}

}  // namespace vdb
