// TVDBDataSet: field values between the cursor's record form and the dataset library's native form,
// BLOB streams, filters, searching and the operations the SQL layer calls.
#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/components/VDBBlobStream.h"
#include "dbengine/components/VDBDataSet.h"
#include "dbengine/components/VDBDatabase.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/SQLTimeStamp.h"
#include "dbengine/table/definitions/VDBFieldDefs.h"
#include "dbengine/table/session/VDBCursor.h"
#include "platform/DateTime.h"
#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Moves field values between a record buffer and callers, and drives the cursor behind FHandle for
// BLOBs, filters, searches and bulk operations. Reads and writes start from GetActiveRecBuf, and
// many methods first hand that buffer to the cursor so that both work on the same record.
// Filtering and searching swap the dataset state and FFilterBuffer for the time of a call and put
// both back, also when an exception passes through. LocateRecord and FindRecord move the cursor
// first; the dataset's own buffers follow through Resync once a record is found. Most failures
// surface as EVDBException with a numeric code.
constexpr char16_t kNilPointer[] = u"Nil pointer occured";
constexpr double kMSecsPerDay = 86400000.0;
// Integer form of the same day length, so the carry in MSecsToEngineDateTime is exact.
constexpr int32_t kMSecsPerDayInt = 86400000;

// The code tells the call sites apart, for example 10050 for GetFieldData and 10315 for
// GetFieldValue. As it never returns, callers may dereference the checked pointer on the next
// line.
[[noreturn]] void NilPointer(int32_t code) { throw EVDBException(code, kNilPointer); }

// True for fields whose value lives in the calculated area of the record buffer rather than among
// the engine's fields. GetFieldData and SetFieldData both branch on this, so the two must keep
// using the same test.
bool IsCalculated(const TField* field) {
  return field->GetFieldNo() < 0 || field->GetFieldKind() == fkCalculated || field->GetFieldKind() == fkLookup;
}

// The string types of the dataset library, and whether they hold UTF-16 text.
bool IsStringField(TFieldType type, bool& wide) {
  switch (type) {
    case ftString: case ftFixedChar: case ftGuid: wide = false; return true;
    case ftWideString: case ftFixedWideChar: wide = true; return true;
    // Leaves wide as it was, so callers initialise it before the call.
    default: return false;
  }
}

// The engine's date-time as the dataset library's milliseconds, and back.
double EngineDateTimeToMSecs(const TVDBDateTime& value) {
  // Day 2 with 1000 ms gives 2 * 86400000 + 1000 = 172801000. The day is widened to double before
  // multiplying, because a 32-bit product would overflow from day 25 on.
  return static_cast<double>(value.Date) * kMSecsPerDay + value.Time;
}
TVDBDateTime MSecsToEngineDateTime(double msecs) {
  // Rounding down rather than toward zero keeps the time part non-negative: -1 ms becomes day -1
  // with time 86399999, not day 0 with time -1.
  const double days = std::floor(msecs / kMSecsPerDay);
  // Tested before the casts below, since converting a NaN, an infinity or an out-of-range double
  // to int32_t is undefined.
  if (!std::isfinite(days) || days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max())
    throw platform::ERangeError(u"Range check error");
  const auto time = static_cast<int32_t>(std::llround(msecs - days * kMSecsPerDay));
  TVDBDateTime result{static_cast<int32_t>(days), time};
  // Rounding can fill up the day: a remainder of 86399999.6 rounds to 86400000, which is carried
  // to the next day with time 0. Time therefore stays below one full day.
  if (result.Time >= kMSecsPerDayInt) {
    ++result.Date;
    result.Time -= kMSecsPerDayInt;
  }
  return result;
}

// The date goes through the platform's date decoding, while the time is split with integer
// arithmetic: 3723004 ms gives hour 1, minute 2, second 3 and Fractions 4. Fractions counts
// milliseconds here, and SQLTimeStampToEngineDateTime relies on the same unit.
TSQLTimeStamp EngineDateTimeToSQLTimeStamp(const TVDBDateTime& value) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(VDBDateToDateTime(value.Date), year, month, day);
  TSQLTimeStamp stamp;
  stamp.Year = static_cast<int16_t>(year);
  stamp.Month = static_cast<uint16_t>(month);
  stamp.Day = static_cast<uint16_t>(day);
  const int32_t ms = value.Time;
  stamp.Hour = static_cast<uint16_t>(ms / 3600000);
  stamp.Minute = static_cast<uint16_t>(ms / 60000 % 60);
  stamp.Second = static_cast<uint16_t>(ms / 1000 % 60);
  stamp.Fractions = static_cast<uint32_t>(ms % 1000);
  return stamp;
}

TVDBDateTime SQLTimeStampToEngineDateTime(const TSQLTimeStamp& stamp) {
  // Validates the stamp (EConvertError for one that names no date or time).
  const platform::TDateTime dt = SQLTimeStampToDateTime(stamp);
  TVDBDateTime result;
  result.Date = DateTimeToVDBDate(std::trunc(dt));
  if (stamp == TSQLTimeStamp{}) {
    result.Time = 0;
    return result;
  }
  // The time is rebuilt from the stamp's integer parts rather than from the fraction of dt, so no
  // floating-point rounding can shift a millisecond: 1:02:03 with Fractions 4 gives 3723004 again.
  result.Time = ((stamp.Hour * 60 + stamp.Minute) * 60 + stamp.Second) * 1000 + static_cast<int32_t>(stamp.Fractions);
  return result;
}

// A Double narrowed to a Single through its decimal text (15 significant digits, "." always).
float DoubleToSingleByText(double value) {
  platform::FormatSettings settings;
  settings.DecimalSeparator = u'.';
  const auto d = static_cast<double>(platform::StrToFloat(platform::FloatToStr(value, settings), settings));
  if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
    // Past the largest Single only within rounding: it becomes that value; further is an overflow.
    const double limit = 3.4028235677973366e38;  // the largest Single plus half a unit in its last place
    // The largest Single itself needs this tolerance: about 3.4028234663852886e38, it becomes
    // 3.40282346638529E38 at 15 digits, slightly above the type's maximum. It lies under the
    // limit, so it is stored as the maximum instead of raising an overflow.
    if (std::fabs(d) >= limit) throw platform::EOverflow(u"Floating point overflow");
    return d < 0 ? -std::numeric_limits<float>::max() : std::numeric_limits<float>::max();
  }
  return static_cast<float>(d);
}

}  // namespace

// ---- Reading and writing fields ---------------------------------------------------------------------

bool TVDBDataSet::GetFieldData(TField* field, void* buffer) {
  // Returns whether the field has a value and fills buffer if one is given; a null buffer makes
  // the call a plain null test. A closed dataset or a missing record counts as no value, not as an
  // error. Calculated fields are read from the record directly, Single, Extended and TimeStamp are
  // converted on the way, and the rest is copied by the cursor.
  TRecordBuffer record = GetActiveRecBuf();
  if (!GetActive() || record == nullptr) return false;
  if (FHandle == nullptr) NilPointer(10050);
  const int32_t dataSize = field->GetDataSize();
  if (IsCalculated(field)) {
    // A calculated field takes one flag byte followed by its data: at[0] is nonzero when there is
    // a value, and the value starts at at[1]. SetFieldData writes the same layout.
    const uint8_t* at = record + FHandle->GetCalculatedFieldsOffset() + field->GetOffset();
    const bool hasValue = at[0] != 0;
    if (hasValue && buffer != nullptr) {
      bool wide = false;
      if (IsStringField(field->GetDataType(), wide)) {
        // Text is copied up to and including its terminator and no further than the field's size:
        // a narrow "abc" copies 4 bytes, a wide one 8. Bytes of the caller's buffer after that are
        // left untouched.
        const int32_t length =
            GetStringDataLength(at + 1, wide ? aftWideString : aftString, static_cast<size_t>(dataSize)) + (wide ? 2 : 1);
        const int32_t count = std::min(length, dataSize);
        if (count < 0)
          throw EVDBException(60733, u"Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d",
                              {field->GetFieldNo(), field->GetOffset(), count});
        std::memcpy(buffer, at + 1, static_cast<size_t>(count));
      } else {
        std::memcpy(buffer, at + 1, static_cast<size_t>(dataSize));
      }
    }
    return hasValue;
  }
  // The dataset library numbers fields from 1, the engine's definitions from 0.
  const int32_t fieldNo = field->GetFieldNo() - 1;
  const TVDBAdvancedFieldType type = FAdvFieldDefs->GetDef(fieldNo)->DataType;
  bool hasValue = false;
  switch (type) {
    // The engine keeps 4 bytes, but the dataset field exchanges a Double, so the caller's buffer
    // must have room for 8.
    case aftSingle: {
      uint8_t bytes[4] = {};
      hasValue = FHandle->GetFieldData(fieldNo, bytes, record);
      if (hasValue && buffer != nullptr) {
        float f;
        std::memcpy(&f, bytes, 4);
        const double d = f;
        std::memcpy(buffer, &d, 8);
      }
      return hasValue;
    }
    // Ten bytes of the engine's value are loaded into a long double, which relies on the x87
    // extended layout, and are then narrowed to a Double. Clearing x first gives its padding bytes
    // a defined content.
    case aftExtended: {
      uint8_t bytes[16] = {};
      hasValue = FHandle->GetFieldData(fieldNo, bytes, record);
      if (hasValue && buffer != nullptr) {
        long double x = 0;
        std::memcpy(&x, bytes, 10);
        const auto d = static_cast<double>(x);
        std::memcpy(buffer, &d, 8);
      }
      return hasValue;
    }
    // The caller receives a full SQL timestamp rather than the engine's 8-byte date and time.
    // DataConvert depends on this when it copies the value out unchanged.
    case aftTimeStamp: {
      uint8_t bytes[8] = {};
      hasValue = FHandle->GetFieldData(fieldNo, bytes, record);
      if (hasValue && buffer != nullptr) {
        TVDBDateTime value;
        std::memcpy(&value, bytes, 8);
        PutSQLTimeStamp(EngineDateTimeToSQLTimeStamp(value), static_cast<uint8_t*>(buffer));
      }
      return hasValue;
    }
    default: break;
  }
  // The engine's value straight into the caller's buffer; one larger than the field's own size
  // (which the definitions never give) is cut rather than written past the buffer.
  const int32_t engineSize = FHandle->GetVisibleFieldDefs()->GetDef(fieldNo)->GetMemoryDataSize();
  if (buffer != nullptr && engineSize > dataSize && dataSize > 0) {
    std::vector<uint8_t> temp(static_cast<size_t>(engineSize));
    hasValue = FHandle->GetFieldData(fieldNo, temp.data(), record);
    if (hasValue) std::memcpy(buffer, temp.data(), static_cast<size_t>(dataSize));
  } else {
    hasValue = FHandle->GetFieldData(fieldNo, buffer, record);
  }
  // Converted in place: the engine's date and time pair and the millisecond Double both take 8
  // bytes.
  if (hasValue && buffer != nullptr && field->GetDataType() == ftDateTime) {
    TVDBDateTime value;
    std::memcpy(&value, buffer, 8);
    const double ms = EngineDateTimeToMSecs(value);
    std::memcpy(buffer, &ms, 8);
  }
  // ftDate (day number) and ftTime (milliseconds) have the engine's own form.
  return hasValue;
}

// Stores a value in the active record, or null when buffer is null. Engine fields are validated,
// converted to the engine's form and passed to the cursor; calculated ones are written straight
// into the record buffer. The state check comes first, so a dataset that is merely browsing is
// refused before anything changes.
void TVDBDataSet::SetFieldData(TField* field, const void* buffer) {
  const TDataSetState state = GetState();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields && state != dsFilter &&
      state != dsNewValue && state != dsInternalCalc)
    throw EVDBException(10007, u"Dataset not in edit or insert mode");
  // While a key is being built, fields without an engine number are refused, and so are fields
  // outside the current index. With an index field count below 1 the second test is skipped.
  if (state == dsSetKey && (field->GetFieldNo() < 0 || (FIndexFieldCount >= 1 && !GetIsIndexField(field))))
    throw EVDBException(20019, u"Field %s is not in the current index", {field->GetDisplayName()});
  if (FHandle == nullptr) NilPointer(10051);
  TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) NilPointer(10051);
  FValuesChangedByEventHandler = true;
  if (!IsCalculated(field)) {
    // Runs before the record is touched, so a validation that throws leaves the stored value as it
    // was. Calculated fields skip this step.
    field->Validate(buffer);
    const int32_t fieldNo = field->GetFieldNo() - 1;
    const void* source = buffer;
    // Holds the converted form, because the caller's buffer is const. source points either here or
    // at the caller's bytes, and stays null for a null value.
    uint8_t temp[16] = {};
    if (buffer != nullptr) {
      switch (field->GetDataType()) {
        case ftDateTime: {
          double ms;
          std::memcpy(&ms, buffer, 8);
          const TVDBDateTime value = MSecsToEngineDateTime(ms);
          std::memcpy(temp, &value, 8);
          source = temp;
          break;
        }
        default: break;
      }
      switch (FAdvFieldDefs->GetDef(fieldNo)->DataType) {
        case aftSingle: {
          double d;
          std::memcpy(&d, buffer, 8);
          // Going through text instead of a plain cast means the Single is the one nearest to the
          // 15-digit decimal value, and an overflow is raised rather than stored as infinity.
          const float f = DoubleToSingleByText(d);
          std::memcpy(temp, &f, 4);
          source = temp;
          break;
        }
        case aftExtended: {
          double d;
          std::memcpy(&d, buffer, 8);
          const long double x = d;
          std::memcpy(temp, &x, 10);
          source = temp;
          break;
        }
        default: break;
      }
    }
    // A timestamp reaches this call unconverted: its buffer must already hold the engine's date
    // and time, which is the form DataConvert produces with toNative. That differs from
    // GetFieldData, which hands out a SQL timestamp.
    FHandle->SetFieldData(fieldNo, source, record);
  } else {
    uint8_t* at = record + FHandle->GetCalculatedFieldsOffset() + field->GetOffset();
    const int32_t dataSize = field->GetDataSize();
    // For a null value just the flag is cleared. The old data bytes stay behind it, so readers
    // have to test the flag before using them.
    at[0] = buffer != nullptr ? 255 : 0;
    if (buffer != nullptr) {
      bool wide = false;
      if (IsStringField(field->GetDataType(), wide)) {
        const int32_t charSize = wide ? 2 : 1;
        int32_t length = GetStringDataLength(buffer, wide ? aftWideString : aftString, static_cast<size_t>(dataSize));
        if (length > dataSize) length = dataSize - charSize;
        length = std::max(0, length);
        std::memcpy(at + 1, buffer, static_cast<size_t>(length));
        // The terminator right after the text when both fit, else over the field's last character.
        const int32_t terminatorAt = length + charSize <= dataSize ? length : dataSize - charSize;
        // With a wide field of 10 bytes, 8 bytes of text put the terminator at offset 8; 10 bytes
        // of text do so as well, and the last character is lost. A field smaller than one
        // character gives a negative offset and gets no terminator.
        if (terminatorAt >= 0) std::memset(at + 1 + terminatorAt, 0, static_cast<size_t>(charSize));
      } else {
        std::memcpy(at + 1, buffer, static_cast<size_t>(dataSize));
      }
    }
  }
  // Changes made while calculating fields, filtering or in dsNewValue send no field event.
  // dsInternalCalc is not in this list, so changes in that state do send it.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(field));
}

void TVDBDataSet::DataConvert(TField* field, const void* source, void* dest, bool toNative) {
  // Only SQL timestamps need special handling. Toward the engine, the stamp is validated and
  // packed into 8 bytes for SetFieldData; in the other direction GetFieldData has already built
  // the stamp, so it is just copied.
  if (field->GetDataType() != ftTimeStamp) return TDataSet::DataConvert(field, source, dest, toNative);
  if (toNative) {
    const TVDBDateTime value = SQLTimeStampToEngineDateTime(GetSQLTimeStamp(static_cast<const uint8_t*>(source)));
    std::memcpy(dest, &value, 8);
  } else {
    std::memcpy(dest, source, kSQLTimeStampSize);
  }
}

// ---- Field values as engine values ------------------------------------------------------------------

void TVDBDataSet::GetFieldValue(TVDBVariant& value, int32_t fieldNo, bool directAccess, bool copyFlag) {
  // Ordinary values come from the cursor; BLOB values are read through a stream into a block of
  // engine memory. The active record buffer is made the cursor's current one first, and without
  // such a buffer the result is a cleared value of the field's type.
  if (FHandle == nullptr) NilPointer(10315);
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  TVDBFieldDefs* defs = directAccess ? FHandle->GetFieldDefs() : FHandle->GetVisibleFieldDefs();
  const TVDBBaseFieldType baseType =
      fieldNo >= 0 && fieldNo < defs->GetCount() ? defs->GetDef(fieldNo)->GetBaseFieldType() : bftUnknown;
  if (FHandle->GetCurrentRecordBuffer() == nullptr) {
    value.Clear(baseType);
    return;
  }
  if (!IsBLOBBaseFieldType(baseType)) {
    FHandle->GetFieldValue(value, fieldNo, directAccess, copyFlag);
    return;
  }
  value.Clear(baseType);
  TVDBBlobStream stream(GetField(fieldNo), bmRead);
  const int64_t size = stream.GetSize();
  // A BLOB without bytes leaves the value as Clear set it.
  if (size <= 0) return;
  // The margin of 2 leaves room for the two closing zero bytes, so count + 2 cannot overflow an
  // int32_t.
  if (size > std::numeric_limits<int32_t>::max() - 2) throw platform::ERangeError(u"Range check error");
  const auto count = static_cast<int32_t>(size);
  void* block = EngineMemoryManager->GetMem(count + 2);
  try {
    stream.Seek(0, soBeginning);
    stream.ReadBuffer(block, count);
  } catch (...) {
    // Until SetData receives it, the block belongs to this method and has to be released when the
    // read fails.
    EngineMemoryManager->FreeAndNilMem(block);
    throw;
  }
  static_cast<uint8_t*>(block)[count] = 0;
  static_cast<uint8_t*>(block)[count + 1] = 0;
  // The value's size is the BLOB's: the two zero bytes after it only end the text for readers.
  value.SetData(block, count, baseType, false, true);
}

// Counterpart of GetFieldValue. A null goes to the cursor even for a BLOB field, so a write stream
// is opened just for a BLOB that has a value.
void TVDBDataSet::SetFieldValue(const TVDBVariant& value, int32_t fieldNo, bool directAccess) {
  if (FHandle == nullptr) NilPointer(10316);
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  TVDBFieldDefs* defs = directAccess ? FHandle->GetFieldDefs() : FHandle->GetVisibleFieldDefs();
  const TVDBBaseFieldType baseType =
      fieldNo >= 0 && fieldNo < defs->GetCount() ? defs->GetDef(fieldNo)->GetBaseFieldType() : bftUnknown;
  if (!IsBLOBBaseFieldType(baseType) || value.GetIsNull()) {
    FHandle->SetFieldValue(value, fieldNo, directAccess);
    return;
  }
  TVDBBlobStream stream(GetField(fieldNo), bmWrite);
  int32_t count = value.GetDataSize();
  // A text value gives its characters, without the terminator it carries.
  if (!value.GetIsBlob() && IsTextBaseFieldType(value.GetDataType()))
    count = value.StrLen() * (IsWideBaseFieldType(value.GetDataType()) ? 2 : 1);
  if (count > 0) stream.WriteBuffer(value.GetPData(), count);
}

// Raises an error for a field number outside 1 to the number of visible fields, so a field with a
// negative number throws instead of returning false. The message shows the zero-based number:
// field 0 is reported as -1.
bool TVDBDataSet::IsWideMemoField(TField* field) {
  if (FHandle == nullptr) NilPointer(11233);
  const int32_t count = FHandle->GetVisibleFieldDefs()->GetCount();
  if (field->GetFieldNo() < 1 || field->GetFieldNo() > count)
    throw EVDBException(11234, u"Invalid field number - FieldNo = %d, FieldCount = %d", {field->GetFieldNo() - 1, count});
  return FHandle->GetVisibleFieldDefs()->GetDef(field->GetFieldNo() - 1)->GetAdvancedFieldType() == aftWideMemo;
}

String TVDBDataSet::GetWideMemoField(TField* field) {
  if (!IsWideMemoField(field)) Error(platform::Format(u"Field %s is not a wide memo field", {field->GetFieldName()}));
  TVDBBlobStream stream(field, bmRead);
  const int64_t size = stream.GetSize();
  if (size <= 0) return String();
  if (size > std::numeric_limits<int32_t>::max() - 2) throw platform::ERangeError(u"Range check error");
  // The two extra zero bytes let the loop below end safely on an odd size: with 5 bytes, the last
  // one is paired with a zero.
  std::vector<uint8_t> bytes(static_cast<size_t>(size) + 2, 0);
  stream.Seek(0, soBeginning);
  stream.ReadBuffer(bytes.data(), static_cast<int32_t>(size));
  String text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Units are assembled low byte first whatever the byte order of the machine, so 0x41 0x00
    // reads as "A". Text ends at the first zero unit, even if the BLOB goes on after it.
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

void TVDBDataSet::SetWideMemoField(TField* field, const String& value) {
  if (!IsWideMemoField(field)) Error(platform::Format(u"Field %s is not a wide memo field", {field->GetFieldName()}));
  // Empty text makes the field null instead of writing a BLOB of no bytes.
  if (value.empty()) {
    field->Clear();
    return;
  }
  TVDBBlobStream stream(field, bmWrite);
  std::vector<uint8_t> bytes(value.size() * 2);
  for (size_t i = 0; i < value.size(); ++i) {
    // Low byte first, as GetWideMemoField reads it: 0x20AC is written as 0xAC, 0x20. No terminator
    // is added.
    bytes[2 * i] = static_cast<uint8_t>(value[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(value[i] >> 8);
  }
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw platform::ERangeError(u"Range check error");
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// ---- BLOBs ------------------------------------------------------------------------------------------

std::unique_ptr<platform::TStream> TVDBDataSet::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  // Refuses writing modes on a read-only dataset; the check for edit or insert state is made in
  // OpenBLOBCursorStream. The caller owns the returned stream.
  if (mode != bmRead && FReadOnly) throw EVDBException(10107, u"Dataset is in read only mode");
  auto stream = std::make_unique<TVDBBlobStream>(field, mode);
  // Set after the stream exists, so a constructor that throws does not mark the values as changed.
  if (mode != bmRead) FValuesChangedByEventHandler = true;
  return stream;
}

// Opens the engine's BLOB stream for the record held in the cursor's current buffer, which the
// caller must have set beforehand. For a stored record, the record ID is first copied from the
// bookmark part of that buffer, because the cursor may stand on another record by now.
TVDBStream* TVDBDataSet::OpenBLOBCursorStream(TField* field, TBlobStreamMode mode) {
  if (FHandle == nullptr) NilPointer(10108);
  if (mode != bmRead && GetState() != dsEdit && GetState() != dsInsert)
    throw EVDBException(10111, u"Dataset not in edit or insert mode");
  const TVDBBLOBOpenMode openMode = mode == bmRead ? bomRead : (mode == bmWrite ? bomWrite : bomReadWrite);
  const auto* current = static_cast<const uint8_t*>(FHandle->GetCurrentRecordBuffer());
  // With no record buffer there is no bookmark to take an ID from, so the stream is opened with
  // the same first argument as during an insert.
  if (current == nullptr) return FHandle->InternalCreateBlobStream(true, field->GetFieldNo() - 1, openMode);
  // A record being inserted has no stored place yet: the cursor stays where it is (a cancelled insert
  // goes back there).
  if (!NamesUnstoredRecord(const_cast<TRecordBuffer>(current)))
    std::memcpy(&FHandle->CurrentRecordID, current + FHandle->GetBookmarkOffset(), sizeof(TVDBRecordID));
  return FHandle->InternalCreateBlobStream(GetState() == dsInsert, field->GetFieldNo() - 1, openMode);
}

int64_t TVDBDataSet::SaveBlobToStream(TField* field, platform::TStream& out) {
  if (FHandle == nullptr) NilPointer(10108);
  // The field is looked up by name in this dataset, so a field object of another dataset with the
  // same name resolves to this one's field number. If there is none, the given field's own number
  // is used.
  TField* own = FindField(field->GetFieldName());
  if (own == nullptr) own = field;
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  const auto* current = static_cast<const uint8_t*>(FHandle->GetCurrentRecordBuffer());
  // Puts the cursor on the active record before saving, as OpenBLOBCursorStream does; an unstored
  // record leaves the position alone.
  if (current != nullptr && !NamesUnstoredRecord(const_cast<TRecordBuffer>(current)))
    std::memcpy(&FHandle->CurrentRecordID, current + FHandle->GetBookmarkOffset(), sizeof(TVDBRecordID));
  return FHandle->InternalSaveBlobToStream(own->GetFieldNo() - 1, out);
}

void TVDBDataSet::CloseBlob(TField* field) {
  if (FHandle == nullptr) NilPointer(10108);
  // Set first so that the cursor closes the BLOB of the active record and not of the one it last
  // worked on.
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  FHandle->InternalCloseBLOB(field->GetFieldNo() - 1);
}

// ---- Filters ----------------------------------------------------------------------------------------

void TVDBDataSet::SetFilterData(const String& text, TFilterOptions options) {
  // Common path for both filter setters. On a closed dataset the text and options are just stored.
  // On an open one the comparison must come before the base setters, which overwrite the values
  // compared, and ActivateFilters after them, because it reads the new ones.
  bool changed = false;
  if (GetActive()) {
    CheckBrowseMode();
    if (FHandle == nullptr) NilPointer(10266);
    changed = text != GetFilter() || options != GetFilterOptions();
  }
  TDataSet::SetFilterText(text);
  TDataSet::SetFilterOptions(options);
  if (GetActive() && GetFiltered()) {
    if (changed) ActivateFilters();
    // Runs whenever the dataset is filtered, even if neither text nor options changed.
    First();
  }
}

void TVDBDataSet::SetFilterText(const String& value) { SetFilterData(value, GetFilterOptions()); }

void TVDBDataSet::SetFilterOptions(TFilterOptions value) { SetFilterData(GetFilter(), value); }

void TVDBDataSet::SetFiltered(bool value) {
  if (!GetActive()) return TDataSet::SetFiltered(value);
  CheckBrowseMode();
  if (FHandle == nullptr) NilPointer(10267);
  if (value != GetFiltered()) {
    // The cursor is switched before the flag is stored, so if ActivateFilters throws, for instance
    // on a bad expression, Filtered keeps its old value.
    if (value) ActivateFilters(); else DeactivateFilters();
    TDataSet::SetFiltered(value);
  }
  First();
}

void TVDBDataSet::SetOnFilterRecord(const TFilterRecordEvent& value) {
  if (!GetActive()) return TDataSet::SetOnFilterRecord(value);
  if (FHandle == nullptr) NilPointer(10275);
  CheckBrowseMode();
  // Compares just whether a handler is present. Replacing one handler with another needs no new
  // activation, because the cursor's callback ends in InternalFilterRecord, which fetches the
  // current handler for each record.
  const bool changed = static_cast<bool>(value) != static_cast<bool>(GetOnFilterRecord());
  TDataSet::SetOnFilterRecord(value);
  // The new handler is in place before the cursor's callback is set from it.
  if (changed) {
    if (GetFiltered()) ActivateFilters(); else DeactivateFilters();
  }
  if (GetFiltered()) First();
}

// Passes the filter text and the handler to the cursor independently, so both can be in force
// together. The part that is absent is switched off explicitly, which clears what an earlier
// activation left. foNoPartialCompare is inverted because the cursor expects the opposite flag.
void TVDBDataSet::ActivateFilters() {
  if (FHandle == nullptr) NilPointer(10269);
  if (!GetFilter().empty())
    FHandle->ActivateFilters(GetFilter(), HasFlag(GetFilterOptions(), TFilterOptions::foCaseInsensitive),
                             !HasFlag(GetFilterOptions(), TFilterOptions::foNoPartialCompare));
  else
    FHandle->DeactivateFilters();
  if (GetOnFilterRecord())
    FHandle->FilterRecord = [this] {
      // The buffer is read when the callback runs, not when it is installed, so the handler sees
      // the record the cursor is testing at that moment.
      return InternalFilterRecord(static_cast<TRecordBuffer>(FHandle->GetCurrentRecordBuffer()));
    };
  else
    FHandle->FilterRecord = nullptr;
}

void TVDBDataSet::DeactivateFilters() {
  if (FHandle == nullptr) NilPointer(10270);
  FHandle->DeactivateFilters();
  FHandle->FilterRecord = nullptr;
}

// Decides whether the record in buffer passes OnFilterRecord. The previous state and filter buffer
// are saved because calls can nest: LocateRecord has already set both when the cursor calls back
// during its search. Without Filtered or a handler, the record is accepted.
bool TVDBDataSet::InternalFilterRecord(TRecordBuffer buffer) {
  if (!GetFiltered() || !GetOnFilterRecord()) return true;
  const TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedBuffer = FFilterBuffer;
  FFilterBuffer = buffer;
  // A handler that does not touch the flag accepts the record.
  bool accept = true;
  try {
    GetOnFilterRecord()(this, accept);
  } catch (...) {
    FFilterBuffer = savedBuffer;
    RestoreState(saved);
    throw;
  }
  FFilterBuffer = savedBuffer;
  RestoreState(saved);
  return accept;
}

// ---- Searching --------------------------------------------------------------------------------------

bool TVDBDataSet::Locate(const String& keyFields, const TOleVariant& keyValues, TLocateOptions options) {
  // The before-scroll event is raised even if nothing is found; Resync and the after-scroll event
  // follow on success alone.
  DoBeforeScroll();
  const bool found = LocateRecord(keyFields, keyValues, options);
  if (found) {
    Resync(TResyncMode::rmExact | TResyncMode::rmCenter);
    DoAfterScroll();
  }
  return found;
}

bool TVDBDataSet::LocateRecord(const String& keyFields, const TOleVariant& keyValues, TLocateOptions options) {
  // Searches with the cursor and leaves the dataset's own buffers and scroll events to the caller,
  // which lets Lookup reuse it without a visible move.
  if (FHandle == nullptr) NilPointer(10271);
  CheckBrowseMode();
  CursorPosChanged();
  // One engine value per key: the items of a variant array, else the value itself.
  TVDBArrayOfTVDBVariant values;
  // Borrowed pointers for the cursor's call; values owns the objects. As each is allocated on its
  // own, growth of values does not invalidate the pointers collected so far.
  std::vector<TVDBVariant*> pointers;
  auto add = [&](const TOleVariant& v) {
    values.push_back(std::make_unique<TVDBVariant>());
    values.back()->SetAsVariant(v);
    pointers.push_back(values.back().get());
  };
  if (keyValues.IsVariantArray())
    for (const TOleVariant& v : keyValues.Items()) add(v);
  else
    add(keyValues);
  const TDataSetState saved = SetTempState(dsFilter);
  TRecordBuffer savedFilter = FFilterBuffer;
  // The cursor works in the temporary buffer during the search, and Lookup then reads its results
  // from that same buffer.
  FFilterBuffer = TempBuffer();
  FHandle->SetCurrentRecordBuffer(FFilterBuffer);
  bool found = false;
  try {
    found = FHandle->Locate(keyFields, pointers, HasFlag(options, TLocateOptions::loCaseInsensitive),
                            HasFlag(options, TLocateOptions::loPartialKey));
  } catch (...) {
    FFilterBuffer = savedFilter;
    RestoreState(saved);
    throw;
  }
  FFilterBuffer = savedFilter;
  RestoreState(saved);
  return found;
}

TOleVariant TVDBDataSet::Lookup(const String& keyFields, const TOleVariant& keyValues, const String& resultFields) {
  // Null is the answer when no record matches.
  TOleVariant result = TOleVariant::Null();
  if (!LocateRecord(keyFields, keyValues, TLocateOptions::None)) return result;
  const TDataSetState saved = SetTempState(dsCalcFields);
  try {
    // The search fills in stored fields, so calculated ones must be computed in the temporary
    // buffer before resultFields is read.
    CalculateFields(TempBuffer());
    result = GetFieldValues(resultFields);
  } catch (...) {
    RestoreState(saved);
    throw;
  }
  RestoreState(saved);
  return result;
}

// Finds the first, last, next or previous record that passes the filter, applying the filter
// temporarily if Filtered is off. The result is reported through Found as well as returned.
bool TVDBDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  if (FHandle == nullptr) NilPointer(10268);
  // Brings the cursor to the active record, so a search without restart continues from there. It
  // has to come before CursorPosChanged, which declares that position no longer current.
  UpdateCursorPos();
  CursorPosChanged();
  const bool temporaryFilter = !GetFiltered();
  auto switchOff = [&] {
    if (!temporaryFilter) return;
    FHandle->DeactivateFilters();
    FHandle->FilterRecord = nullptr;
  };
  if (temporaryFilter) {
    // The search honours Filter and OnFilterRecord: InternalFilterRecord asks Filtered.
    TDataSet::SetFiltered(true);
    try {
      ActivateFilters();
    } catch (...) {
      TDataSet::SetFiltered(false);
      switchOff();
      throw;
    }
  }
  TRecordBuffer buffer = nullptr;
  TGetResult result = grError;
  try {
    buffer = AllocRecordBuffer();
    if (goForward) {
      // Places the cursor before the first record, so that the gmNext fetch below lands on the
      // first match. InternalLast does the same for gmPrior.
      if (restart) InternalFirst();
      result = GetRecord(buffer, gmNext, false);
    } else {
      if (restart) InternalLast();
      result = GetRecord(buffer, gmPrior, false);
    }
  } catch (...) {
    if (buffer != nullptr) FreeRecordBuffer(buffer);
    if (temporaryFilter) TDataSet::SetFiltered(false);
    switchOff();
    throw;
  }
  // The buffer served just for the fetch. The temporary filter is gone before Resync, so the
  // records shown around the match are unfiltered again.
  FreeRecordBuffer(buffer);
  if (temporaryFilter) TDataSet::SetFiltered(false);
  switchOff();
  if (result == grOK) {
    Resync(TResyncMode::rmExact | TResyncMode::rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return GetFound();
}

// Moves this dataset to the record source stands on. Both must be open on the same table, judged
// by database name, table name and the temporary and in-memory flags, because a record position
// means nothing in another table.
void TVDBDataSet::GotoCurrent(TVDBDataSet& source) {
  if (!GetActive() || !source.GetActive() || FHandle == nullptr || source.FHandle == nullptr)
    Error(u"Error in GoToCurrent - tables are not opened");
  const bool same =
      HashNameWide(platform::Win1252ToUtf16(FDatabaseName), true) ==
          HashNameWide(platform::Win1252ToUtf16(source.FDatabaseName), true) &&
      HashNameWide(FHandle->GetTableName(), true) == HashNameWide(source.FHandle->GetTableName(), true) &&
      FHandle->GetTemporary() == source.FHandle->GetTemporary() &&
      FHandle->GetInMemory() == source.FHandle->GetInMemory();
  if (!same) Error(u"Error in GoToCurrent - tables are different");
  // The cursor position is copied as a whole, and Resync then rebuilds this dataset's buffers
  // around it.
  FHandle->FirstPosition = source.FHandle->FirstPosition;
  FHandle->LastPosition = source.FHandle->LastPosition;
  FHandle->CurrentRecordID = source.FHandle->CurrentRecordID;
  DoBeforeScroll();
  Resync(TResyncMode::rmExact | TResyncMode::rmCenter);
  DoAfterScroll();
}

// ---- Operations of the SQL layer --------------------------------------------------------------------

void TVDBDataSet::SetSQLFilter(TVDBExpression* filterExpression) {
  if (FHandle == nullptr) NilPointer(10300);
  FHandle->SetSQLFilter(filterExpression);
}

void TVDBDataSet::ApplyProjection(TVDBWideStringList& fieldNames, TVDBWideStringList& aliases) {
  // Both flags are cleared first, so the early return below leaves the dataset marked as having no
  // projection.
  if (FHandle != nullptr) FHandle->SetIsProjectionSet(false);
  FIsProjectionSet = false;
  if (FAdvFieldDefs->GetCount() == fieldNames.GetCount()) {
    bool same = true;
    // The projection is skipped when it would change nothing: for fields ID, Name the aliases ID,
    // Name return early, while Name, ID differ in order and are applied.
    for (int32_t i = 0; i < FAdvFieldDefs->GetCount() && same; ++i)
      same = i < aliases.GetCount() && FAdvFieldDefs->GetDef(i)->Name == aliases.GetStrings(i);
    if (same) return;
  }
  if (FHandle == nullptr) NilPointer(10320);
  FHandle->ApplyProjection(&fieldNames, &aliases);
  // A cursor supplied from outside has new columns now, so the dataset is reopened to rebuild its
  // fields. The external handle is forgotten after that, not before.
  if (FHandle->GetIsProjectionSet() && FHandle == FExternalHandle) {
    Close();
    Open();
  }
  FExternalHandle = nullptr;
  FIsProjectionSet = true;
  FHandle->SetIsProjectionSet(true);
}

void TVDBDataSet::DeleteVisibleRecords() {
  if (!GetActive()) throw EVDBException(11304, u"Dataset is not opened");
  if (FReadOnly) throw EVDBException(11305, u"Dataset is in read only mode");
  if (FHandle == nullptr) NilPointer(11306);
  // Brings the dataset to the first record and gives the cursor its buffer before the cursor
  // deletes the records in one call, rather than one Delete per record.
  First();
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  FHandle->DeleteVisibleRecords();
}

void TVDBDataSet::UpdateVisibleRecords(TVDBWideStringList& fieldNames, const std::vector<TVDBVariant*>& values) {
  if (!GetActive()) throw EVDBException(11463, u"Dataset is not opened");
  if (FReadOnly) throw EVDBException(11464, u"Dataset is in read only mode");
  if (FHandle == nullptr) NilPointer(11465);
  // Same preparation as in DeleteVisibleRecords; the cursor then applies the values to the named
  // fields itself.
  First();
  FHandle->SetCurrentRecordBuffer(GetActiveRecBuf());
  FHandle->UpdateVisibleRecords(fieldNames, values, false);
}

int32_t TVDBDataSet::GetDiskRecordSize() {
  if (!GetActive()) throw EVDBException(11627, u"Dataset is not opened");
  if (FHandle == nullptr) NilPointer(11628);
  const int32_t size = FHandle->GetDiskRecordSize();
  // A size of zero or less is treated as an error, so callers can divide by the result.
  if (size <= 0) throw EVDBException(11629, u"Invalid record size = 0");
  return size;
}

int32_t TVDBDataSet::GetOptimalPageSize() {
  if (!GetActive()) throw EVDBException(11623, u"Dataset is not opened");
  if (FHandle == nullptr) NilPointer(11624);
  const int32_t size = FHandle->GetDiskRecordSize();
  if (size <= 0) throw EVDBException(11626, u"Invalid record size = 0");
  return OptimalPageSizeForRecordSize(size);
}

void TVDBDataSet::LockTable(bool writeMode) {
  // Nothing is counted here: each call goes straight to the cursor, so pairing locks and unlocks
  // of the same mode is up to the caller.
  CheckActive();
  FHandle->LockTable(writeMode);
}

void TVDBDataSet::UnlockTable(bool writeMode) {
  CheckActive();
  FHandle->UnlockTable(writeMode);
}

}  // namespace vdb
