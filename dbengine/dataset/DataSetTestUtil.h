// TVectorDataSet: a dataset over rows kept in a std::vector, for tests of the dataset library. Each
// row has an id that is never reused (its bookmark, 4 bytes); a record buffer holds one null byte
// per field, the fields' native values, the calculated-field area and the bookmark (id and flag).
// It counts its live buffers and its InternalPost / InternalAddRecord calls, and can be told to fail
// in InternalOpen or in the n-th buffer allocation.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "dbengine/dataset/DB.h"
#include "platform/Bytes.h"

namespace vdb::testing {

// Keeps its table in FRows and plays the storage side of TDataSet. The base class calls the
// protected overrides to allocate buffers, move FCursor, fill a buffer through GetRecord and write
// one back through InternalPost or InternalAddRecord. Field access goes through RecordBuffer,
// which picks a buffer by dataset state, and Locate, which finds the field's bytes in it. The
// direct row methods use the same path by switching to dsFilter with a scratch buffer, so they
// need the field objects that opening creates or binds. Rows are found by id and not by position,
// because inserts and deletes shift positions.
class TVectorDataSet : public TDataSet {
 public:
  struct Column {
    String Name;
    TFieldType Type;
    int32_t Size;
  };
  struct Row {
    uint32_t Id;
    std::vector<uint8_t> Data;  // null bytes, then values
  };

  TVectorDataSet(TComponent* owner, std::vector<Column> columns) : TDataSet(owner), FColumns(std::move(columns)) {}
  // Closes here and not in the base destructor, because once this body ends virtual calls no
  // longer reach the overrides that free the buffers and fields.
  ~TVectorDataSet() override {
    Destroying();
    Close();
  }

  // ---- Test controls ----
  int32_t LiveBuffers = 0;
  int32_t InternalPostCalls = 0;
  int32_t InternalAddRecordCalls = 0;
  bool LastAddAppend = false;
  bool FailOpen = false;
  int32_t FailAllocationAt = -1;  // the n-th AllocRecordBuffer (from 0) raises
  std::vector<Row>& Rows() { return FRows; }
  int32_t Cursor() const { return FCursor; }

  // Appends a row directly (as another user would), values by column, Null for none.
  void AddRowDirect(const std::vector<TOleVariant>& values) {
    // The row starts as all zero bytes, which means every column is null, so columns beyond the
    // given values stay null.
    Row row{FNextId++, std::vector<uint8_t>(static_cast<size_t>(RowSize()), 0)};
    for (size_t i = 0; i < FColumns.size(); ++i) row.Data[i] = 0;
    FRows.push_back(std::move(row));
    WriteRowDirect(FRows.size() - 1, values);
  }
  // Replaces the values of a row directly.
  void WriteRowDirect(size_t index, const std::vector<TOleVariant>& values) {
    // Uses a field object of each column over a scratch buffer in dsFilter.
    std::vector<uint8_t> scratch(static_cast<size_t>(BufferSize()), 0);
    // Only the row's own bytes are copied; the calculated area and bookmark of the scratch buffer
    // stay zero.
    std::memcpy(scratch.data(), FRows[index].Data.data(), FRows[index].Data.size());
    // In dsFilter, RecordBuffer gives FFilterBuffer and SetFieldData sends no change event, so the
    // active record is left alone.
    const TDataSetState saved = SetTempState(dsFilter);
    FFilterBuffer = scratch.data();
    for (size_t i = 0; i < values.size() && i < FColumns.size(); ++i) ColumnField(i).SetValue(values[i]);
    RestoreState(saved);
    FFilterBuffer = nullptr;
    std::memcpy(FRows[index].Data.data(), scratch.data(), FRows[index].Data.size());
  }
  // Reads the stored row and not the record buffer, so during an edit it still gives the value
  // from before the post.
  TOleVariant ReadRowDirect(size_t index, size_t column) {
    std::vector<uint8_t> scratch(static_cast<size_t>(BufferSize()), 0);
    std::memcpy(scratch.data(), FRows[index].Data.data(), FRows[index].Data.size());
    const TDataSetState saved = SetTempState(dsFilter);
    FFilterBuffer = scratch.data();
    TOleVariant v = ColumnField(column).GetValue();
    RestoreState(saved);
    FFilterBuffer = nullptr;
    return v;
  }

  // ---- Overrides ----
  int32_t GetRecNo() override {
    if (IsEmpty()) return 0;
    // A row being inserted has no position yet, so its number is -1.
    if (GetBookmarkFlag(ActiveBuffer()) != bfCurrent) return -1;
    // The position comes from the id in the active buffer, since FCursor may stand on another row
    // after the window was filled.
    return IndexOfId(BookmarkId(ActiveBuffer())) + 1;
  }
  int32_t GetRecordCount() override { return static_cast<int32_t>(FRows.size()); }
  bool BookmarkValid(const TBookmark& bookmark) override {
    return bookmark.size() == 4 && IndexOfId(platform::GetLE32(bookmark.data())) >= 0;
  }
  // Orders by present position and not by id: a row inserted at the top has the highest id but
  // comes first. An id that is gone counts as position -1, before all rows.
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) override {
    const int32_t x = IndexOfId(platform::GetLE32(a.data())), y = IndexOfId(platform::GetLE32(b.data()));
    return x == y ? 0 : (x < y ? -1 : 1);
  }

  bool GetFieldData(TField* field, void* buffer) override {
    uint8_t* rec = RecordBuffer();
    if (rec == nullptr) return false;
    uint8_t* nullByte;
    uint8_t* data;
    Locate(field, rec, nullByte, data);
    if (*nullByte == 0) return false;
    // A null buffer asks only whether the field has a value.
    if (buffer != nullptr) std::memcpy(buffer, data, static_cast<size_t>(field->GetDataSize()));
    return true;
  }
  void SetFieldData(TField* field, const void* buffer) override {
    const TDataSetState s = GetState();
    if (s != dsEdit && s != dsInsert && s != dsCalcFields && s != dsFilter)
      DatabaseError(dbconsts::SNotEditing, this);
    uint8_t* rec = RecordBuffer();
    if (rec == nullptr) DatabaseError(u"No record", this);
    // Validation runs before any byte is written, so a handler that raises leaves the old value in
    // place.
    if (field->GetFieldKind() == fkData) field->Validate(buffer);
    uint8_t* nullByte;
    uint8_t* data;
    Locate(field, rec, nullByte, data);
    *nullByte = buffer != nullptr ? 1 : 0;
    if (buffer != nullptr)
      std::memcpy(data, buffer, static_cast<size_t>(field->GetDataSize()));
    else
      std::memset(data, 0, static_cast<size_t>(field->GetDataSize()));
    // Calculated results and direct writes are not announced as changes; only edits and inserts
    // are.
    if (s != dsCalcFields && s != dsFilter) DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
  }
  // Takes keyFields and resultFields as one column name each and returns the result of the first
  // matching row, or Null when no row or no key column matches.
  TOleVariant Lookup(const String& keyFields, const TOleVariant& keyValues, const String& resultFields) override {
    for (size_t i = 0; i < FRows.size(); ++i) {
      const int32_t key = FindColumn(keyFields);
      if (key >= 0 && ReadRowDirect(i, static_cast<size_t>(key)) == keyValues)
        return ReadRowDirect(i, static_cast<size_t>(FindColumn(resultFields)));
    }
    return TOleVariant::Null();
  }

 protected:
  TRecordBuffer AllocRecordBuffer() override {
    // Counts down to the refusal: with 3, three allocations succeed and the fourth raises. The
    // value then stays 0, so later allocations are refused too until a test resets it. Raising
    // before the increment keeps LiveBuffers exact.
    if (FailAllocationAt == 0) throw std::runtime_error("allocation refused");
    if (FailAllocationAt > 0) --FailAllocationAt;
    ++LiveBuffers;
    // The trailing parentheses zero the buffer. Its size includes the calculated fields, so that
    // size must be settled before buffers are allocated.
    return new uint8_t[static_cast<size_t>(BufferSize())]();
  }
  void FreeRecordBuffer(TRecordBuffer& buffer) override {
    delete[] buffer;
    buffer = nullptr;
    --LiveBuffers;
  }
  void GetBookmarkData(TRecordBuffer buffer, void* data) override { std::memcpy(data, buffer + BookmarkOffset(), 4); }
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override {
    return static_cast<TBookmarkFlag>(buffer[BookmarkOffset() + 4]);
  }
  void SetBookmarkData(TRecordBuffer buffer, const void* data) override {
    // Null data leaves the stored id as it was.
    if (data != nullptr) std::memcpy(buffer + BookmarkOffset(), data, 4);
  }
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) override { buffer[BookmarkOffset() + 4] = value; }
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck) override {
    const auto n = static_cast<int32_t>(FRows.size());
    switch (mode) {
      case gmNext:
        // Running off the end parks the cursor one past the last row, so a following gmPrior gives
        // the last row again: with 3 rows, 2 becomes 3, then 2.
        if (FCursor >= n - 1) {
          FCursor = n;
          return grEOF;
        }
        ++FCursor;
        break;
      case gmPrior:
        // The mirror case parks at -1, from where gmNext gives row 0.
        if (FCursor <= 0) {
          FCursor = -1;
          return grBOF;
        }
        --FCursor;
        break;
      case gmCurrent:
        if (FCursor < 0 || FCursor >= n) {
          if (doCheck) DatabaseError(dbconsts::SRecordNotFound, this);
          return grError;
        }
        break;
    }
    const Row& row = FRows[static_cast<size_t>(FCursor)];
    std::memcpy(buffer, row.Data.data(), row.Data.size());
    platform::PutLE32(buffer + BookmarkOffset(), row.Id);
    buffer[BookmarkOffset() + 4] = bfCurrent;
    // Must come after the copy, because calculated fields are worked out from the data fields in
    // this buffer.
    GetCalcFields(buffer);
    return grOK;
  }
  int32_t GetRecordSize() override { return RowSize(); }
  void InternalAddRecord(TRecordBuffer buffer, bool append) override {
    ++InternalAddRecordCalls;
    LastAddAppend = append;
    InsertRow(buffer, append);
  }
  void InternalClose() override {
    // Rows and FNextId are not touched, so the data outlives a close and a reopen.
    BindFields(false);
    DestroyFields();
    FOpen = false;
  }
  void InternalDelete() override {
    if (FCursor < 0 || FCursor >= static_cast<int32_t>(FRows.size())) DatabaseError(dbconsts::SRecordNotFound, this);
    // FCursor keeps its number and so names the row that followed, or one past the end if the last
    // row was deleted.
    FRows.erase(FRows.begin() + FCursor);
  }
  // Stands before the first row, not on it, so the next gmNext reads row 0.
  void InternalFirst() override { FCursor = -1; }
  void InternalGotoBookmark(const void* bookmark) override {
    // An id that no longer exists leaves the cursor at -1, before the first row.
    FCursor = IndexOfId(platform::GetLE32(static_cast<const uint8_t*>(bookmark)));
  }
  void InternalInitFieldDefs() override {
    // Without clearing, a second open would add every column again.
    GetFieldDefs().Clear();
    for (const Column& c : FColumns) GetFieldDefs().Add(c.Name, c.Type, c.Size);
  }
  // Zero null bytes make every column null; the calculated area and bookmark are left alone.
  void InternalInitRecord(TRecordBuffer buffer) override { std::memset(buffer, 0, static_cast<size_t>(RowSize())); }
  void InternalLast() override { FCursor = static_cast<int32_t>(FRows.size()); }
  void InternalOpen() override {
    FOpen = true;  // the cursor exists from here on; InternalClose forgets it
    GetFieldDefs().SetUpdated(false);
    GetFieldDefs().Update();
    if (GetDefaultFields()) CreateFields();
    BindFields(true);
    // Raises after the fields were created and bound, so the cleanup has something to undo.
    if (FailOpen) throw std::runtime_error("open refused");
    SetBookmarkSize(4);
    FCursor = -1;
  }
  void InternalPost() override {
    ++InternalPostCalls;
    CheckRequiredFields();
    TRecordBuffer buffer = ActiveBuffer();
    if (GetState() == dsEdit) {
      // An edit overwrites the row found by id, which keeps its id and so its bookmarks.
      const int32_t i = IndexOfId(BookmarkId(buffer));
      if (i < 0) DatabaseError(dbconsts::SRecordNotFound, this);
      std::memcpy(FRows[static_cast<size_t>(i)].Data.data(), buffer, static_cast<size_t>(RowSize()));
      FCursor = i;
      return;
    }
    const TBookmarkFlag flag = GetBookmarkFlag(buffer);
    // An inserted buffer carries the id of the row it goes in front of. Inserting before the
    // second row sets FCursor to 1, and the new row takes index 1. bfBOF puts it first and bfEOF
    // last.
    if (flag == bfInserted) InternalSetToRecord(buffer);
    if (flag == bfBOF) FCursor = 0;
    InsertRow(buffer, flag == bfEOF);
  }
  void InternalSetToRecord(TRecordBuffer buffer) override { InternalGotoBookmark(buffer + BookmarkOffset()); }
  bool IsCursorOpen() const override { return FOpen; }
  void ClearCalcFields(TRecordBuffer buffer) override {
    // Zero is also the null byte's value for no data, so this makes the calculated fields null.
    std::memset(buffer + RowSize(), 0, static_cast<size_t>(GetCalcFieldsSize()));
  }

 private:
  // One null byte per column plus the value sizes, asked of a temporary TField. For an integer and
  // a string of size 10 this is 2 + 4 + 11 = 17.
  int32_t RowSize() const {
    int32_t size = static_cast<int32_t>(FColumns.size());
    for (const Column& c : FColumns) size += TField(c.Name, c.Type, c.Size).GetDataSize();
    return size;
  }
  int32_t BookmarkOffset() const { return RowSize() + GetCalcFieldsSize(); }
  // Five more bytes: the four of the id and one for the flag.
  int32_t BufferSize() const { return BookmarkOffset() + 5; }
  uint32_t BookmarkId(TRecordBuffer buffer) const { return platform::GetLE32(buffer + BookmarkOffset()); }
  int32_t IndexOfId(uint32_t id) const {
    for (size_t i = 0; i < FRows.size(); ++i)
      if (FRows[i].Id == id) return static_cast<int32_t>(i);
    return -1;
  }
  int32_t FindColumn(std::u16string_view name) const {
    for (size_t i = 0; i < FColumns.size(); ++i)
      if (SameName(FColumns[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  TField& ColumnField(size_t column) { return FieldByName(FColumns[column].Name); }
  // Null means there is no record to read or write; GetFieldData then reports the field as null
  // and SetFieldData raises.
  uint8_t* RecordBuffer() {
    switch (GetState()) {
      case dsBrowse: return IsEmpty() ? nullptr : ActiveBuffer();
      case dsEdit:
      case dsInsert: return ActiveBuffer();
      case dsCalcFields: return CalcBuffer();
      case dsFilter: return FFilterBuffer;
      default: return nullptr;
    }
  }
  void Locate(TField* field, uint8_t* rec, uint8_t*& nullByte, uint8_t*& data) {
    if (field->IsCalculated()) {
      // A calculated field's null byte stands right before its value, whereas those of the data
      // columns are gathered at the front of the record.
      nullByte = rec + RowSize() + field->GetOffset();
      data = nullByte + 1;
      return;
    }
    // Field numbers start at 1. For the second of the columns integer and string, the null byte is
    // at 1 and the value at 2 + 4 = 6.
    const int32_t column = field->GetFieldNo() - 1;
    int32_t offset = static_cast<int32_t>(FColumns.size());
    for (int32_t i = 0; i < column; ++i) offset += TField(FColumns[i].Name, FColumns[i].Type, FColumns[i].Size).GetDataSize();
    nullByte = rec + column;
    data = rec + offset;
  }
  void InsertRow(TRecordBuffer buffer, bool append) {
    Row row{FNextId++, std::vector<uint8_t>(buffer, buffer + RowSize())};
    // Clamping lets an insert work from either parked position: -1 becomes 0, and one past the end
    // appends.
    int32_t at = append ? static_cast<int32_t>(FRows.size()) : std::clamp(FCursor, 0, static_cast<int32_t>(FRows.size()));
    FRows.insert(FRows.begin() + at, std::move(row));
    FCursor = at;
  }

  std::vector<Column> FColumns;
  std::vector<Row> FRows;
  // Starts at 1, so the id in a zeroed bookmark matches no row.
  uint32_t FNextId = 1;
  // Ranges from -1, before the first row, to the row count, after the last.
  int32_t FCursor = -1;
  bool FOpen = false;
  // Borrowed from the running direct read or write, whose scratch vector owns the memory; null
  // otherwise.
  uint8_t* FFilterBuffer = nullptr;
};

}  // namespace vdb::testing
