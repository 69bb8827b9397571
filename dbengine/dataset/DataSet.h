// TDataSet: the base of every dataset. It keeps the window of record buffers that the user and the
// data links see, the dataset state, the fields, and runs open, close, navigation, editing,
// bookmarks, calculated and lookup fields and events; a descendant supplies the records through the
// virtual operations below. The contract of each operation is in DB.h.
//
// The buffer window: BufferCount buffers (the largest count a data link asks for, at least 1) plus
// one temporary buffer, all from AllocRecordBuffer. RecordCount of them hold records; ActiveRecord
// is the current one; the cursor stands on the record of buffer CurrentRecord (-1: unknown). Moving
// reorders the pointers only: a buffer keeps its address from AllocRecordBuffer to FreeRecordBuffer.
//
// Ownership: the dataset owns its fields, field definitions and buffers; data sources register
// themselves and are told when the dataset goes. One thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dbengine/dataset/Component.h"
#include "dbengine/dataset/DBTypes.h"
#include "dbengine/dataset/Field.h"
#include "dbengine/dataset/FieldDefs.h"
#include "dbengine/dataset/OleVariant.h"
#include "platform/Stream.h"

namespace vdb {

class TDataSource;
class TDataLink;
class TIndexDefs;

using TRecordBuffer = uint8_t*;
using TBookmark = std::vector<uint8_t>;
using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // ---- State and opening ----
  TDataSetState GetState() const { return FState; }
  // Open and not opening.
  bool GetActive() const { return FState != dsInactive && FState != dsOpening; }
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool GetBof() const { return FBOF; }
  bool GetEof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool GetModified() const { return FModified; }
  bool GetCanModify() { return DoGetCanModify(); }
  void CheckActive() const;
  void CheckInactive() const;

  // ---- Navigation ----
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t distance);
  void Refresh();
  void Resync(TResyncMode mode);
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNo(int32_t) {}
  virtual int32_t GetRecordCount() { return -1; }

  // ---- Editing ----
  void Insert();
  void Append();
  void Edit();
  virtual void Post();
  virtual void Cancel();
  void Delete();
  // A new record with the given values (field by position; Null or Unassigned clear), posted through
  // InternalAddRecord without entering dsInsert for the user.
  void InsertRecord(const std::vector<TOleVariant>& values) { InternalInsertRecord(values, false); }
  void AppendRecord(const std::vector<TOleVariant>& values) { InternalInsertRecord(values, true); }
  void CheckBrowseMode();
  void UpdateRecord();

  // ---- Bookmarks ----
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  bool BookmarkAvailable();
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int32_t CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2);
  int32_t GetBookmarkSize() const { return FBookmarkSize; }

  // ---- Fields ----
  TFieldDefs& GetFieldDefs() { return *FFieldDefs; }
  int32_t GetFieldCount() const { return static_cast<int32_t>(FFields.size()); }
  TField* GetField(int32_t index) const { return FFields.at(static_cast<size_t>(index)).get(); }
  TField* FindField(std::u16string_view name) const;
  // Raises "Field '%s' not found".
  TField& FieldByName(std::u16string_view name) const;
  // Adds a persistent field (the dataset must be closed); returns it.
  TField& AddField(std::unique_ptr<TField> field);
  // The fields of a ";"-separated list, in list order; raises for an unknown name.
  void GetFieldList(std::vector<TField*>& list, std::u16string_view fieldNames) const;
  // One field's value, or a variant array for several.
  TOleVariant GetFieldValues(std::u16string_view fieldNames) const;
  int32_t GetCalcFieldsSize() const { return FCalcFieldsSize; }
  bool GetDefaultFields() const { return FDefaultFields; }
  bool AutoCalcFields = true;

  // ---- Filters and searching ----
  const String& GetFilter() const { return FFilterText; }
  virtual void SetFilterText(const String& value) { FFilterText = value; }
  bool GetFiltered() const { return FFiltered; }
  virtual void SetFiltered(bool value) { FFiltered = value; }
  TFilterOptions GetFilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(TFilterOptions value) { FFilterOptions = value; }
  const TFilterRecordEvent& GetOnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(const TFilterRecordEvent& value) { FOnFilterRecord = value; }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool GetFound() const { return FFound; }
  virtual bool Locate(const String& keyFields, const TOleVariant& keyValues, TLocateOptions options);
  virtual TOleVariant Lookup(const String& keyFields, const TOleVariant& keyValues, const String& resultFields);

  // ---- Controls and links ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount != 0; }
  // The data source this dataset follows (a master), nullptr when none.
  virtual TDataSource* GetDataSource() const { return nullptr; }
  // Whether following dataSource's chain of masters leads back to this dataset.
  bool IsLinkedTo(TDataSource* dataSource) const;
  virtual void DataEvent(TDataEvent event, intptr_t info);

  // ---- Field values (TField calls these) ----
  // The field's value in the native form; false when null. buffer may be nullptr (null test only).
  virtual bool GetFieldData(TField* field, void* buffer) = 0;
  // Writes the native value (nullptr writes null).
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // With conversion between the native form and the field's own (date and time types).
  bool ReadFieldData(TField* field, void* buffer, bool nativeFormat);
  void WriteFieldData(TField* field, const void* buffer, bool nativeFormat);
  virtual void DataConvert(TField* field, const void* source, void* dest, bool toNative);
  virtual std::unique_ptr<platform::TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);
  virtual void CloseBlob(TField*) {}
  virtual bool GetCurrentRecord(TRecordBuffer) { return false; }
  virtual bool GetIsIndexField(TField*) { return false; }

  // ---- Definitions (the collections call these) ----
  virtual void InitFieldDefs();
  virtual void UpdateIndexDefs() {}
  virtual void DefChanged(const void* /*sender*/) {}

  // ---- Cursor position ----
  void CursorPosChanged() { FCurrentRecord = -1; }
  void UpdateCursorPos();

  // ---- The buffer window ----
  int32_t GetBufferCount() const { return FBufferCount; }
  int32_t GetRecordsInWindow() const { return FRecordCount; }
  int32_t GetActiveRecord() const { return FActiveRecord; }
  // Data links read other rows of their window by moving the active record for a moment.
  void SetActiveRecord(int32_t index);
  TRecordBuffer ActiveBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FActiveRecord)]; }
  TRecordBuffer TempBuffer() const { return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FRecordCount)]; }
  TRecordBuffer CalcBuffer() const { return FCalcBuffer; }
  // Sets the buffer count to the largest that a data link of this dataset asks for (at least 1).
  void UpdateBufferCount();

  // ---- Events ----
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete,
      BeforeScroll, AfterScroll, BeforeRefresh, AfterRefresh, OnNewRecord, OnCalcFields;

 protected:
  // ---- The operations a descendant supplies (see DB.h for when each runs) ----
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, void* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const void* data) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode getMode, bool doCheck) = 0;
  virtual int32_t GetRecordSize() = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  virtual void InternalClose() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalGotoBookmark(const void* bookmark) = 0;
  virtual void InternalHandleException() {}
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalLast() = 0;
  virtual void InternalOpen() = 0;
  virtual void InternalPost() = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalRefresh() {}
  virtual void ClearCalcFields(TRecordBuffer) {}
  virtual bool DoGetCanModify() { return true; }
  virtual bool FindRecord(bool /*restart*/, bool /*goForward*/) { return false; }
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void OpenCursor(bool infoQuery);
  virtual void CloseCursor();
  virtual void DoOnNewRecord();

  // ---- Helpers for descendants ----
  void SetBookmarkSize(int32_t size) { FBookmarkSize = size; }
  void SetFound(bool value) { FFound = value; }
  void SetModified(bool value) { FModified = value; }
  void SetState(TDataSetState value);
  // A state for an internal step (no events); give the returned state to RestoreState.
  TDataSetState SetTempState(TDataSetState value);
  void RestoreState(TDataSetState value);
  // Default fields from FieldDefs, binding to the definitions and the calculated-field layout, and
  // removing the default fields.
  void CreateFields();
  void BindFields(bool binding);
  void DestroyFields();
  // Runs the calculated and lookup fields of buffer in dsCalcFields.
  void GetCalcFields(TRecordBuffer buffer);
  void CalculateFields(TRecordBuffer buffer);
  // Raises "Field '%s' must have a value" for the first required data field that is null.
  void CheckRequiredFields();
  TRecordBuffer GetBuffer(int32_t index) const { return FBuffers.at(static_cast<size_t>(index)); }
  int32_t GetCurrentRecordIndex() const { return FCurrentRecord; }
  void DoBeforeScroll() { Fire(BeforeScroll); }
  void DoAfterScroll() { Fire(AfterScroll); }

 private:
  friend class TDataSource;

  void Fire(const TDataSetNotifyEvent& event) {
    if (event) event(this);
  }
  void SetBufListSize(int32_t value);
  void SetBufferCount(int32_t value);
  void MoveBuffer(int32_t curIndex, int32_t newIndex);
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  int32_t GetNextRecords();
  int32_t GetPriorRecords();
  void SetCurrentRecord(int32_t index);
  void DoInternalOpen();
  void OpenCursorComplete();
  void BeginInsertAppend();
  void EndInsertAppend();
  void InternalInsertRecord(const std::vector<TOleVariant>& values, bool append);
  void AddDataSource(TDataSource* dataSource);
  void RemoveDataSource(TDataSource* dataSource);
  std::vector<TDataLink*> AllDataLinks() const;

  TDataSetState FState = dsInactive;
  std::vector<TRecordBuffer> FBuffers;
  int32_t FBufferCount = 0;
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  TRecordBuffer FCalcBuffer = nullptr;
  bool FBOF = false;
  bool FEOF = false;
  bool FModified = false;
  bool FFound = false;
  bool FInternalOpenComplete = false;
  bool FDefaultFields = false;
  int32_t FBookmarkSize = 0;
  int32_t FCalcFieldsSize = 0;
  int32_t FDisableCount = 0;
  TDataEvent FEnableEvent = deDataSetChange;
  std::unique_ptr<TFieldDefs> FFieldDefs;
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<TDataSource*> FDataSources;
  String FFilterText;
  bool FFiltered = false;
  TFilterOptions FFilterOptions = TFilterOptions::None;
  TFilterRecordEvent FOnFilterRecord;
};

}  // namespace vdb
