/*
 * Gives table cursors their common behaviour: moving field values in and out of record buffers,
 * saving and restoring the position and refreshing the current record. Storage operations raise an
 * abstract error until a derived cursor overrides them. A visible field number is first turned
 * into a table field number, whose definition gives the type, offset and size within the record. A
 * record buffer begins with a bitmap of null bits, and a field's bytes count only while its bit is
 * clear. Buffers and saved positions come from the shared engine memory manager, which the
 * constructor initialises and the destructor gives up, so its use belongs between the two.
 */
#include "dbengine/table/session/VDBCursor.h"

#include <string.h>

#include <algorithm>
#include <limits>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/values/VDBVariantUtil.h"
#include "dbengine/table/definitions/VDBBase.h"
#include "dbengine/table/session/VDBBaseSession.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgFieldNotFound = 63902;
constexpr int32_t kMsgFieldExists = 63861;
constexpr int32_t kMsgNoFields = 64169;
constexpr int32_t kMsgInvalidFieldNo = 64188;
constexpr int32_t kMsgSettingBlob = 64320;

// Dereferences the shared pointer without a test, so it relies on the InitEngineMemoryManager call
// in the constructor.
TVDBMemoryManager& Memory() { return *EngineMemoryManager; }
}  // namespace

TVDBCursor::TVDBCursor()
    : FFieldDefs(std::make_unique<TVDBFieldDefs>()),
      FVisibleFieldDefs(std::make_unique<TVDBFieldDefs>()),
      FIndexDefs(std::make_unique<TVDBIndexDefs>()),
      FConstraintDefs(std::make_unique<TVDBConstraintDefs>()) {
  InitEngineMemoryManager();
}

TVDBCursor::~TVDBCursor() {
  // This must come before the memory manager is given up below. Buffers handed out by
  // AllocateRecordBuffer, AllocateKeyRecordBuffer and SavePosition are not freed here; their
  // callers give them back.
  if (FTempRecordBuffer != nullptr) {
    try {
      Memory().FreeAndNilMem(FTempRecordBuffer);
    } catch (...) {
      // A damaged guard is reported by the memory manager; a destructor never raises.
    }
  }
  DoneEngineMemoryManager();
}

// ---- Operations left to the implementing cursor ----

void TVDBCursor::CreateTable(TVDBFieldDefs*, TVDBIndexDefs*, TVDBConstraintDefs*) { RaiseAbstractError(); }
// Like the other operations down to UnlockTable, this raises at run time, so a missing override
// shows up only when the operation is called. Those with a result need no return statement because
// the call ends in an exception.
void TVDBCursor::DeleteTable(bool) { RaiseAbstractError(); }
void TVDBCursor::EmptyTable() { RaiseAbstractError(); }
void TVDBCursor::RenameTable(const String&) { RaiseAbstractError(); }
bool TVDBCursor::RepairTable(String&, TVDBBaseSession*, TVDBConstraintDefs*) { RaiseAbstractError(); }
void TVDBCursor::AddForeignKey(TVDBConstraintDef*) { RaiseAbstractError(); }
void TVDBCursor::DeleteConstraint(const String&, bool, bool) { RaiseAbstractError(); }
void TVDBCursor::LoadTableFromStream(TStream&) { RaiseAbstractError(); }
void TVDBCursor::SaveTableToStream(TStream&, TVDBCompressionAlgorithm, uint8_t, int32_t, bool, bool) {
  RaiseAbstractError();
}
String TVDBCursor::ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) { RaiseAbstractError(); }
void TVDBCursor::InternalInitFieldDefs() { RaiseAbstractError(); }
void TVDBCursor::OpenTableByFieldDefs(TVDBFieldDefs*, TVDBIndexDefs*, TVDBConstraintDefs*) { RaiseAbstractError(); }
void TVDBCursor::CloseTable() { RaiseAbstractError(); }
void TVDBCursor::AddIndex(TVDBIndexDef*) { RaiseAbstractError(); }
void TVDBCursor::DeleteIndex(const String&) { RaiseAbstractError(); }
void TVDBCursor::DeleteAllIndexes() { RaiseAbstractError(); }
String TVDBCursor::FindIndex(TVDBWideStringList*, TVDBWideStringList*, TVDBWideStringList*) { RaiseAbstractError(); }
bool TVDBCursor::IsTemporaryTable() { RaiseAbstractError(); }
bool TVDBCursor::IsMemoryTable() { RaiseAbstractError(); }
bool TVDBCursor::IsRecordExists() { RaiseAbstractError(); }
int64_t TVDBCursor::GetRecordCount() { RaiseAbstractError(); }
// InternalRefresh is built on this method and IsRecordExists, so a cursor that can be refreshed
// has to override both.
TVDBGetRecordResult TVDBCursor::GetRecordBuffer(TVDBGetRecordMode) { RaiseAbstractError(); }
void TVDBCursor::SetRecNo(int64_t) { RaiseAbstractError(); }
int64_t TVDBCursor::GetRecNo() { RaiseAbstractError(); }
void TVDBCursor::InternalEdit() { RaiseAbstractError(); }
void TVDBCursor::InternalCancel(bool) { RaiseAbstractError(); }
void TVDBCursor::InternalPost(bool) { RaiseAbstractError(); }
void TVDBCursor::InternalDelete() { RaiseAbstractError(); }
void TVDBCursor::DeleteVisibleRecords() { RaiseAbstractError(); }
void TVDBCursor::UpdateVisibleRecords(TVDBWideStringList&, const std::vector<TVDBVariant*>&, bool) {
  RaiseAbstractError();
}
void TVDBCursor::DisableRecordBitmap() { RaiseAbstractError(); }
void TVDBCursor::ApplyProjection(TVDBWideStringList*, TVDBWideStringList*) { RaiseAbstractError(); }
void TVDBCursor::ActivateFilters(const String&, bool, bool) { RaiseAbstractError(); }
void TVDBCursor::DeactivateFilters() { RaiseAbstractError(); }
bool TVDBCursor::Locate(const String&, const std::vector<TVDBVariant*>&, bool, bool) { RaiseAbstractError(); }
bool TVDBCursor::FindKey(TVDBSearchCondition) { RaiseAbstractError(); }
void TVDBCursor::ResetRange() { RaiseAbstractError(); }
void TVDBCursor::ApplyRange(void*, void*, int32_t, int32_t, bool, bool) { RaiseAbstractError(); }
void TVDBCursor::SetSQLFilter(TVDBExpression*) { RaiseAbstractError(); }
// GetBLOBValue is built on this method and InternalCloseBLOB. It takes a null stream as an empty
// BLOB.
TVDBStream* TVDBCursor::InternalCreateBlobStream(bool, int32_t, TVDBBLOBOpenMode) { RaiseAbstractError(); }
void TVDBCursor::InternalCloseBLOB(int32_t) { RaiseAbstractError(); }
int64_t TVDBCursor::InternalSaveBlobToStream(int32_t, TStream&) { RaiseAbstractError(); }
void TVDBCursor::ClearBLOBStreams(bool) { RaiseAbstractError(); }
int64_t TVDBCursor::LastAutoincValue(int32_t) { RaiseAbstractError(); }
void TVDBCursor::SetLastAutoincValue(int64_t, int32_t) { RaiseAbstractError(); }
TVDBTableState TVDBCursor::GetTableState() { RaiseAbstractError(); }
void TVDBCursor::LockTable(bool) { RaiseAbstractError(); }
void TVDBCursor::UnlockTable(bool) { RaiseAbstractError(); }

// ---- Definitions ----

TVDBIndexDefs* TVDBCursor::GetIndexDefs() { return FIndexDefs.get(); }

void TVDBCursor::SetIndexName(const String& name) {
  FIndexName = name;
  // A name without a definition raises no error: it is stored all the same and the ID becomes -1.
  // The ID is looked up only here, so definitions changed later do not alter it.
  TVDBMetaObjectDef* def = FIndexDefs->GetDefByName(name);
  FIndexID = def != nullptr ? def->GetObjectID() : -1;
}

void TVDBCursor::RenameField(const String& fieldName, const String& newFieldName) {
  TVDBFieldDef* def = FFieldDefs->GetFieldDefByName(fieldName);
  if (def == nullptr) RaiseVDBError(30345, kMsgFieldNotFound, {fieldName});
  // Both tests come before the change, so a refused call leaves the definitions as they were.
  // Renaming a field to its present name is refused as well, because this lookup finds the field
  // itself.
  if (FFieldDefs->GetFieldDefByName(newFieldName) != nullptr)
    RaiseVDBError(30346, kMsgFieldExists, {fieldName, newFieldName});
  def->SetName(newFieldName);
}

void TVDBCursor::ReceiveFieldNoReferences(TStream& stream) {
  // The stream carries no count, so the visible definitions must already be in place, in the order
  // in which the numbers were written. Each number takes 4 bytes, low byte first: 03 00 00 00
  // makes the field refer to table field 3. The range is checked on use, in TableFieldNoOf.
  const int32_t count = FVisibleFieldDefs->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, stream, 11186);
    FVisibleFieldDefs->GetDef(i)->SetFieldNoReference(static_cast<int32_t>(platform::GetLE32(bytes)));
  }
}

// ---- Field access ----

int32_t TVDBCursor::TableFieldNoOf(int32_t visibleFieldNo, int32_t rangeErrorCode) const {
  // Numbers start at 0: with three visible fields, 0 to 2 pass and 3 raises the caller's code. If
  // visible field 1 refers to table field 4, the result is 4, provided the table has at least five
  // fields.
  const int32_t visibleCount = FVisibleFieldDefs->GetCount();
  if (visibleFieldNo < 0 || visibleFieldNo >= visibleCount)
    RaiseVDBError(rangeErrorCode, kMsgInvalidFieldNo, {visibleFieldNo, visibleCount});
  // The reference may come from a stream: it must name a table field before it is used.
  const int32_t tableFieldNo = FVisibleFieldDefs->GetDef(visibleFieldNo)->GetFieldNoReference();
  const int32_t tableCount = FFieldDefs->GetCount();
  // A bad reference raises the same code as a bad visible number; the reported number and count
  // are those of the table instead.
  if (tableFieldNo < 0 || tableFieldNo >= tableCount)
    RaiseVDBError(rangeErrorCode, kMsgInvalidFieldNo, {tableFieldNo, tableCount});
  return tableFieldNo;
}

// With direct access the number already is a table field number and only its range is checked;
// otherwise it is a visible number and is mapped. Separate codes tell from an error which way the
// caller came.
int32_t TVDBCursor::ResolveFieldNo(int32_t fieldNo, bool directAccess, int32_t directCode, int32_t visibleCode) const {
  if (!directAccess) return TableFieldNoOf(fieldNo, visibleCode);
  const int32_t count = FFieldDefs->GetCount();
  if (fieldNo < 0 || fieldNo >= count) RaiseVDBError(directCode, kMsgInvalidFieldNo, {fieldNo, count});
  return fieldNo;
}

// The result is false for a null field. Unlike GetFieldValue, this reads the buffer the caller
// passes, not the current record.
bool TVDBCursor::GetFieldData(int32_t fieldNo, void* destination, const void* recordBuffer) {
  const int32_t tableFieldNo = TableFieldNoOf(fieldNo, 10005);
  const auto* record = static_cast<const uint8_t*>(recordBuffer);
  return GetFieldDataFromRecordBuffer(tableFieldNo, *FFieldDefs, destination, record);
}

// A null source marks the field as null, which is how SetFieldValue stores nulls.
void TVDBCursor::SetFieldData(int32_t fieldNo, const void* source, void* recordBuffer) {
  const int32_t tableFieldNo = TableFieldNoOf(fieldNo, 10006);
  SetFieldDataToRecordBuffer(tableFieldNo, *FFieldDefs, source, static_cast<uint8_t*>(recordBuffer));
}

void TVDBCursor::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool directAccess, bool copyData) {
  const int32_t tableFieldNo = ResolveFieldNo(fieldNo, directAccess, 10317, 10737);
  TVDBFieldDef* def = FFieldDefs->GetDef(tableFieldNo);
  // A null test only (no destination): reads the null bit and nothing else.
  const auto* record = static_cast<const uint8_t*>(FCurrentRecordBuffer);
  if (!GetFieldDataFromRecordBuffer(tableFieldNo, *FFieldDefs, nullptr, record)) {
    // The value becomes null but still takes on the field's type.
    value.Clear(def->GetBaseFieldType());
    return;
  }
  // BLOB contents are read through a stream, not from the field's bytes in the record. As the null
  // test comes first, no stream is opened for a null BLOB.
  if (IsBLOBBaseFieldType(def->GetBaseFieldType())) {
    GetBLOBValue(value, tableFieldNo);
    return;
  }
  // The size passed on is the field's full width; in a shorter text the terminator marks the end.
  auto* field = static_cast<uint8_t*>(FCurrentRecordBuffer) + def->GetMemoryOffset();
  value.SetData(field, def->GetMemoryDataSize(), def->GetBaseFieldType(), copyData);
}

void TVDBCursor::GetBLOBValue(TVDBVariant& value, int32_t tableFieldNo) {
  const TVDBBaseFieldType baseType = FFieldDefs->GetDef(tableFieldNo)->GetBaseFieldType();
  value.Clear(baseType);
  // Opened outside the try block: if opening raises, there is nothing to close. Once it returns,
  // the BLOB is closed on success and on failure, even when the stream is null.
  TVDBStream* stream = InternalCreateBlobStream(false, tableFieldNo, bomRead);
  try {
    const int64_t size = stream != nullptr ? stream->GetSize() : 0;
    if (size > 0) {
      // Every type but the wide one gets a single zero byte. A wide text of 6 bytes takes 8, with
      // bytes 6 and 7 zero. Subtracting from the limit keeps the test itself from overflowing; the
      // largest sizes accepted are 2147483645 bytes for wide text and 2147483646 for the rest.
      const int32_t terminatorSize = baseType == bftWideClob ? 2 : 1;
      // A value holds at most an Integer of bytes: a larger BLOB is refused, never cut short.
      if (size > std::numeric_limits<int32_t>::max() - terminatorSize)
        throw platform::ERangeError(u"Range check error");
      const int32_t byteCount = static_cast<int32_t>(size);
      value.SetDataSize(byteCount + terminatorSize);
      auto* data = static_cast<uint8_t*>(value.GetPData());
      stream->Seek(0, soBeginning);
      stream->ReadBuffer(data, byteCount);
      memset(data + byteCount, 0, static_cast<size_t>(terminatorSize));
    }
  } catch (...) {
    // Drops a partly read value, so the caller never gets half a BLOB along with the exception.
    value.Clear(baseType);
    InternalCloseBLOB(tableFieldNo);
    throw;
  }
  InternalCloseBLOB(tableFieldNo);
}

namespace {

// The two most common conversions on the way into a record, written straight into it with the
// bytes the general way (a converted copy of the value, then stored) gives: a signed integer into
// an integer field (its low bytes, unchecked, as the conversion stores a signed source) and a
// non-empty UTF-16 text into an 8-bit text field (each unit as its Windows-1252 byte, cut to the
// field and terminated). False, with nothing written, for every other value.
bool StoreConvertedDirectly(const TVDBVariant& value, const TVDBFieldDef& def, int32_t fieldNo, uint8_t* record) {
  if (value.GetIsBlob() || value.GetMaxStrLen() != 0) return false;
  const TVDBBaseFieldType from = value.GetDataType(), to = def.GetBaseFieldType();
  const int32_t size = def.GetMemoryDataSize();
  uint8_t* at = record + def.GetMemoryOffset();
  const auto* data = static_cast<const uint8_t*>(value.GetPData());
  switch (from) {
    case bftSignedInt8: case bftSignedInt16: case bftSignedInt32: case bftSignedInt64: {
      // The size must match the type because the loads below read exactly 1, 2, 4 or 8 bytes.
      if (!IsIntegerBaseFieldType(to) || value.GetDataSize() != detail::FixedSizeOf(from)) return false;
      int64_t v = 0;
      switch (from) {
        case bftSignedInt8: v = static_cast<int8_t>(data[0]); break;
        case bftSignedInt16: v = static_cast<int16_t>(platform::GetLE16(data)); break;
        case bftSignedInt32: v = static_cast<int32_t>(platform::GetLE32(data)); break;
        default: v = static_cast<int64_t>(platform::GetLE64(data)); break;
      }
      // Limits the write to the narrower of type and field. The test for a negative size comes
      // before the null bit is touched, so that false still means an unchanged record.
      const int32_t n = std::min(detail::FixedSizeOf(to), size);
      if (n < 0) return false;
      SetNullBit(record, fieldNo, false);
      // The source was widened with its sign, so a 16-bit -2 fills a 4-byte field with FE FF FF
      // FF. A narrower field keeps the low bytes: 300 is 0x12C and leaves 0x2C, which is 44, in
      // one byte.
      for (int32_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
      return true;
    }
    case bftWideChar: case bftWideVarchar: {
      // A field of fewer than 2 bytes has no room for a character and its terminator.
      if ((to != bftChar && to != bftVarchar) || size < 2) return false;
      const int32_t units = GetStringDataLength(data, aftWideString, static_cast<size_t>(value.GetDataSize())) / 2;
      if (units <= 0) return false;
      // Each unit becomes one byte and one byte is kept for the terminator: 10 units going into a
      // 6-byte field give 5 characters and a zero at index 5.
      const int32_t length = std::min(units, size - 1);
      SetNullBit(record, fieldNo, false);
      for (int32_t i = 0; i < length; ++i) {
        const auto unit = static_cast<char16_t>(platform::GetLE16(data + 2 * i));
        // ASCII is the same byte in Windows-1252: only other units need the table.
        at[i] = static_cast<uint8_t>(unit < 0x80 ? unit : platform::Utf16UnitToWin1252(unit));
      }
      at[length] = 0;
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// Writes to the given buffer or, when that is null, to the current record. The value itself is not
// changed: a conversion works on a typed copy, unless the direct store has already done the job.
void TVDBCursor::SetFieldValue(const TVDBVariant& value, int32_t fieldNo, bool directAccess, void* recordBuffer) {
  const int32_t tableFieldNo = ResolveFieldNo(fieldNo, directAccess, 10318, 10738);
  void* buffer = recordBuffer != nullptr ? recordBuffer : FCurrentRecordBuffer;
  TVDBFieldDef* def = FFieldDefs->GetDef(tableFieldNo);
  // Tested before the BLOB refusal, so a BLOB field can be set to null here although it cannot be
  // given contents.
  if (value.GetIsNull()) {
    SetFieldDataToRecordBuffer(tableFieldNo, *FFieldDefs, nullptr, static_cast<uint8_t*>(buffer));
    return;
  }
  const TVDBBaseFieldType baseType = def->GetBaseFieldType();
  // Refused before anything changes: the field keeps its null bit.
  if (IsBLOBBaseFieldType(baseType))
    RaiseVDBError(directAccess ? 11589 : 11591, kMsgSettingBlob, {fieldNo, FTableName});

  if (StoreConvertedDirectly(value, *def, tableFieldNo, static_cast<uint8_t*>(buffer))) return;
  TVDBVariant typed(baseType);
  typed.Assign(&value, true);
  // The type is compared after the assignment, since the copy may have taken on the type of its
  // source. Only direct access with a matching type skips the cast.
  if (!directAccess || typed.GetDataType() != baseType) typed.Cast(baseType);
  // Nullness is tested again because it is the converted copy that gets stored; a null result must
  // set the null bit, not write bytes.
  if (typed.GetIsNull()) {
    SetFieldDataToRecordBuffer(tableFieldNo, *FFieldDefs, nullptr, static_cast<uint8_t*>(buffer));
  } else if (IsTextBaseFieldType(baseType)) {
    // Measured within the value's own bytes, then cut to the field and terminated, as every text in a
    // record buffer is.
    const bool wide = IsWideBaseFieldType(baseType);
    const int32_t terminatorSize = wide ? 2 : 1;
    const int32_t length = GetStringDataLength(typed.GetPData(), wide ? aftWideString : aftString,
                                               static_cast<size_t>(typed.GetDataSize()));
    // The length is in bytes: a wide text of two characters gives 4, so the copy has 6 with the
    // last two zero. The source need not end in a terminator of its own.
    std::vector<uint8_t> text(static_cast<size_t>(length) + terminatorSize, 0);
    memcpy(text.data(), typed.GetPData(), static_cast<size_t>(length));
    SetFieldDataToRecordBuffer(tableFieldNo, *FFieldDefs, text.data(), static_cast<uint8_t*>(buffer));
  } else {
    auto* bytes = static_cast<uint8_t*>(buffer);
    // The copy below writes only the field's bytes, so without this a field that was null would go
    // on reading as null.
    SetNullBit(bytes, tableFieldNo, false);
    typed.CopyDataToAddress(bytes + def->GetMemoryOffset(), def->GetMemoryDataSize());
  }
}

// ---- Buffers ----

void* TVDBCursor::AllocateRecordBuffer() {
  void* buffer = Memory().AllocMem(FRecordBufferSize);
  // The first call also creates the cursor's own scratch buffer of the same size, which lives
  // until the destructor. FRecordBufferSize must therefore be set before the first call.
  if (FTempRecordBuffer == nullptr) {
    try {
      FTempRecordBuffer = Memory().AllocMem(FRecordBufferSize);
    } catch (...) {
      // The caller never receives this block if the second allocation fails, so it has to be freed
      // here.
      Memory().FreeAndNilMem(buffer);
      throw;
    }
  }
  return buffer;
}

void TVDBCursor::FreeRecordBuffer(void*& buffer) { Memory().FreeAndNilMem(buffer); }

void* TVDBCursor::AllocateKeyRecordBuffer() { return Memory().AllocMem(FKeyBufferSize); }

void TVDBCursor::InternalInitKeyBuffer(void* buffer) {
  // The order matters: the zeros cover the whole buffer, then the bitmap at its start is set to
  // null. The other way round, every field would count as holding a value. Passing false for
  // insert mode keeps default values out of the key.
  memset(buffer, 0, static_cast<size_t>(FKeyBufferSize));
  InternalInitRecord(buffer, false);
}

void TVDBCursor::InternalInitRecord(void* recordBuffer, bool insertMode) {
  const int32_t fieldCount = FFieldDefs->GetCount();
  // Sets every null bit and leaves the field bytes as they were, so they must not be read until a
  // field is set. Default values come afterwards because the fill would mark them null again;
  // temporary tables get none.
  memset(recordBuffer, 0xFF, static_cast<size_t>(GetNullBitmapSize(fieldCount)));
  if (!FTemporary && insertMode) FFieldDefs->ApplyDefaultValuesToRecordBuffer(static_cast<uint8_t*>(recordBuffer));
}

// ---- Position ----

void TVDBCursor::InternalFirst() {
  // Only the flags change: no record is read and CurrentRecordID keeps its old value.
  // InternalRefresh skips its test for a vanished record while either flag is set.
  FirstPosition = true;
  LastPosition = false;
}

void TVDBCursor::InternalLast() {
  FirstPosition = false;
  LastPosition = true;
}

// The block belongs to the caller, who returns it through FreePosition.
void* TVDBCursor::SavePosition() {
  auto* block = static_cast<uint8_t*>(Memory().GetMem(CursorSavedPositionSize));
  SavePositionTo(block);
  return block;
}

void TVDBCursor::SavePositionTo(uint8_t* block) const {
  // Fills 8 bytes: the two flags, the page number in bytes 2 to 5 and the item number in bytes 6
  // and 7, low byte first. Page 258 is stored as 02 01 00 00. RestorePosition reads the same
  // offsets, so the two must change together.
  block[0] = FirstPosition ? 1 : 0;
  block[1] = LastPosition ? 1 : 0;
  platform::PutLE32(block + 2, static_cast<uint32_t>(CurrentRecordID.PageNo));
  platform::PutLE16(block + 6, CurrentRecordID.PageItemNo);
}

// Brings back the flags and record ID without reading the record. The block must not be null and
// is not freed, so it can be restored more than once.
void TVDBCursor::RestorePosition(const void* savedPosition) {
  const auto* block = static_cast<const uint8_t*>(savedPosition);
  FirstPosition = block[0] != 0;
  LastPosition = block[1] != 0;
  CurrentRecordID.PageNo = static_cast<int32_t>(platform::GetLE32(block + 2));
  CurrentRecordID.PageItemNo = platform::GetLE16(block + 6);
}

void TVDBCursor::FreePosition(void*& savedPosition) {
  if (savedPosition != nullptr) Memory().FreeAndNilMem(savedPosition);
}

void TVDBCursor::GetCalcFieldsAndBookMarkData(bool insert) {
  // Takes 7 bytes from FBookmarkOffset: page number, item number and flag. They are written before
  // the dataset is called, so its calculated fields are worked out on a buffer that already
  // identifies the record.
  auto* bookmark = static_cast<uint8_t*>(FCurrentRecordBuffer) + FBookmarkOffset;
  platform::PutLE32(bookmark, static_cast<uint32_t>(CurrentRecordID.PageNo));
  platform::PutLE16(bookmark + 4, CurrentRecordID.PageItemNo);
  bookmark[6] = insert ? BookmarkFlagInserted : 0;
  if (Dataset != nullptr) Dataset->ClearAndGetCalcFields(FCurrentRecordBuffer);
}

void TVDBCursor::InternalRefresh() {
  // Filters are renewed before any record is read, so the reads below already follow the renewed
  // filter.
  if (IsFilterApplied()) {
    DeactivateFilters();
    if (Dataset != nullptr) Dataset->ActivateFilters();
  }
  if (FCurrentRecordBuffer == nullptr) {
    InternalFirst();
    return;
  }
  // A current record that no longer exists (deleted by another session, or added by a transaction
  // that was rolled back) is not read again: a disk table raises on reading it. In physical order its
  // neighbours are still found from its place; along an index they are found from its key, which
  // cannot be read any more, so the cursor goes to the first record.
  if (!FirstPosition && !LastPosition && !IsRecordExists()) {
    // An applied index goes straight to the first record without a read. Otherwise the next record
    // is tried, then the prior one, and the first record is the last resort.
    if (IsIndexApplied() || (GetRecordBuffer(grmNext) != grrOK && GetRecordBuffer(grmPrior) != grrOK)) InternalFirst();
    return;
  }
  // The chain stops at the first read that succeeds, so a neighbour is fetched only when the
  // current record cannot be read.
  if (GetRecordBuffer(grmCurrent) != grrOK && GetRecordBuffer(grmNext) != grrOK &&
      GetRecordBuffer(grmPrior) != grrOK)
    InternalFirst();
}

// ---- Queries ----

int32_t TVDBCursor::GetDiskRecordSize() {
  const int32_t count = FFieldDefs->GetCount();
  // Without this test an empty list would ask for definition -1 below.
  if (count < 1) RaiseVDBError(11625, kMsgNoFields);
  // The record ends where its last field ends, which relies on the definitions being in disk
  // order. A last field at offset 120 with 8 bytes gives 128.
  TVDBFieldDef* last = FFieldDefs->GetDef(count - 1);
  int32_t size = 0;
  if (__builtin_add_overflow(last->GetDiskOffset(), last->GetDiskDataSize(), &size))
    throw platform::EIntOverflow(u"Integer overflow");
  return size;
}

bool TVDBCursor::IsFilterApplied() const {
  // Any one of the three is enough: a filter expression, a FilterRecord callback or a filter set
  // by SQL.
  return FFilterExpression != nullptr || static_cast<bool>(FilterRecord) || FSQLFilterExpression != nullptr;
}

void TVDBCursor::UpdateIndexDefinitions() {
  // The work is left to the dataset; a cursor without one does nothing here.
  if (Dataset != nullptr) Dataset->UpdateIndexDefinitions(this);
}

}  // namespace vdb
