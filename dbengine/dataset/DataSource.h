// TDataSource: connects one dataset to the data links that show or follow it. It passes the
// dataset's data events to its links (the last linked first) while Enabled, and keeps its State
// equal to the dataset's (dsInactive without a dataset or while disabled).
//
// Ownership: links and dataset are not owned. Freeing the source detaches every link and leaves the
// dataset; a dataset that goes detaches itself. One thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/DBTypes.h"

namespace vdb {

class TDataSet;
class TDataLink;
class TField;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* GetDataSet() const { return FDataSet; }
  // Raises "Circular datalinks are not allowed" when dataSet already follows this source.
  void SetDataSet(TDataSet* dataSet);
  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);
  TDataSetState GetState() const { return FState; }
  // Whether dataSet follows this source through its chain of masters.
  bool IsLinkedTo(TDataSet* dataSet) const;
  int32_t GetDataLinkCount() const { return static_cast<int32_t>(FDataLinks.size()); }

  std::function<void(TDataSource*)> OnStateChange;
  std::function<void(TDataSource*, TField*)> OnDataChange;
  std::function<void(TDataSource*)> OnUpdateData;

  void DataEvent(TDataEvent event, intptr_t info);

 private:
  friend class TDataSet;
  friend class TDataLink;

  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void NotifyState();

  TDataSet* FDataSet = nullptr;
  std::vector<TDataLink*> FDataLinks;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
};

}  // namespace vdb
