// TDataLink: a user of a data source's dataset that sees a window of BufferCount rows of the
// dataset's buffer list, starting at FirstRecord. The link is Active while its source is enabled and
// its dataset open, and is told of every data event through the virtual operations below:
// ActiveChanged (active flag changed), EditingChanged (edit or insert state entered or left),
// RecordChanged (a field, or the record when field is nullptr), DataSetChanged (the rows changed;
// by default RecordChanged(nullptr)), DataSetScrolled (the window moved; by default DataSetChanged),
// LayoutChanged (fields changed; by default DataSetChanged), CheckBrowseMode (the dataset is about
// to leave edit or insert) and UpdateData (the dataset posts: write pending values).
//
// Asking for more buffers grows the dataset's window. The link does not own its source; freeing
// the link detaches it, freeing the source detaches the link. One thread at a time.
#pragma once

#include <cstdint>

#include "dbengine/dataset/DBTypes.h"

namespace vdb {

class TDataSource;
class TDataSet;
class TField;

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* GetDataSource() const { return FDataSource; }
  void SetDataSource(TDataSource* dataSource);
  TDataSet* GetDataSet() const;
  bool GetActive() const { return FActive; }
  bool GetEditing() const { return FEditing; }
  int32_t GetBufferCount() const { return FBufferCount; }
  void SetBufferCount(int32_t value);
  // The active row's place in the link's window, and the rows the window holds.
  int32_t GetActiveRecord() const;
  void SetActiveRecord(int32_t value);
  int32_t GetRecordCount() const;
  int32_t GetFirstRecord() const { return FFirstRecord; }
  // Puts the dataset into edit state; false when it cannot be edited.
  bool Edit();
  void UpdateRecord();

  // The dataset that follows this link's source (detail links), nullptr for plain links.
  virtual TDataSet* GetDetailDataSet() { return nullptr; }

  void DataEvent(TDataEvent event, intptr_t info);

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(TField*) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t) { DataSetChanged(); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void CheckBrowseMode() {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  friend class TDataSet;

  void UpdateState();
  void UpdateRange();

  TDataSource* FDataSource = nullptr;
  int32_t FFirstRecord = 0;
  int32_t FBufferCount = 1;
  bool FActive = false;
  bool FEditing = false;
  bool FUpdating = false;
};

}  // namespace vdb
