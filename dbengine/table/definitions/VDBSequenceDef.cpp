/*
 * Steps a stored counter and copies, loads and saves its definition. The six fields are the whole
 * state, so copying or storing them also carries the current position. Loading and saving run the
 * base class first and then take the fields in one shared order, which has to stay the same on
 * both sides.
 */
#include "dbengine/table/definitions/VDBSequenceDef.h"

#include "platform/Exceptions.h"

namespace vdb {

void TVDBSequenceDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBSequenceDef&>(source);
  DataType = s.DataType;
  MinValue = s.MinValue;
  MaxValue = s.MaxValue;
  LastValue = s.LastValue;
  Increment = s.Increment;
  Cycled = s.Cycled;
}

void TVDBSequenceDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  DataType = static_cast<TVDBBaseFieldType>(ReadEnumByte(stream, bftBFile, 10212));
  MinValue = ReadI64(stream, 10213);
  MaxValue = ReadI64(stream, 10214);
  LastValue = ReadI64(stream, 10215);
  Increment = ReadI64(stream, 10216);
  Cycled = ReadFlag(stream, 10217);
}

void TVDBSequenceDef::SaveToStream(TStream& stream) {
  TVDBMetaObjectDef::SaveToStream(stream);
  WriteU8(stream, DataType, 10206);
  WriteI64(stream, MinValue, 10207);
  WriteI64(stream, MaxValue, 10208);
  WriteI64(stream, LastValue, 10209);
  WriteI64(stream, Increment, 10210);
  WriteFlag(stream, Cycled, kBooleanTrue, 10211);
}

int64_t TVDBSequenceDef::GetNextVal() {
  int64_t next = 0;
  if (__builtin_add_overflow(LastValue, Increment, &next)) throw platform::EIntOverflow("Integer overflow");
  // Stored before the bounds are tested, so a refused call still moves on: with MaxValue 3 and a
  // step of 1, failing calls leave 4, then 5.
  LastValue = next;
  const bool above = Increment > 0 && LastValue > MaxValue;
  const bool below = Increment < 0 && LastValue < MinValue;
  if (above || below) {
    if (!Cycled) RaiseVDBError(30009, kMsgTblSequenceOverflow, {FName});
    // The overshoot is dropped: in a range of 0 to 10 with a step of 4, 8 is followed by 0.
    LastValue = above ? MinValue : MaxValue;
  }
  return LastValue;
}

TVDBMetaObjectDef* TVDBSequenceDefs::InternalAddCreated() { return AddOwned(std::make_unique<TVDBSequenceDef>()); }

}  // namespace vdb
