// TMasterDataLink: the link by which a detail dataset follows its master. FieldNames (";"-separated)
// name the master's fields; while the link is active and they resolve, OnMasterChange runs when the
// master opens, scrolls, changes its rows or changes one of those fields (not in key entry), and
// OnMasterDisable when the master closes or the fields no longer resolve. CheckBrowseMode of the
// master makes the detail leave edit or insert first.
//
// The link belongs to the detail dataset (which must outlive it); the master's fields are looked up
// again on every activation. One thread at a time.
#pragma once

#include <functional>
#include <vector>

#include "dbengine/dataset/DetailDataLink.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;

class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* dataSet) : FDataSet(dataSet) {}

  TDataSet* GetDetailDataSet() override { return FDataSet; }
  const String& GetFieldNames() const { return FFieldNames; }
  void SetFieldNames(const String& value);
  // The master's fields named by FieldNames (empty while inactive).
  const std::vector<TField*>& GetFields() const { return FFields; }

  std::function<void(TMasterDataLink*)> OnMasterChange;
  std::function<void(TMasterDataLink*)> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override { ActiveChanged(); }
  void RecordChanged(TField* field) override;

 private:
  TDataSet* FDataSet;
  String FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace vdb
