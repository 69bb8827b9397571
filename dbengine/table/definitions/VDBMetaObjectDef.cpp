/*
 * Provides the stream helpers, the base definition and the owning collection that concrete
 * definition kinds build on. The helpers fix the stored form, little-endian integers and one-byte
 * flags, and pass on the caller's native error code so that a failure names the field. The
 * collection holds plain pointers in a list and deletes them itself. Loading takes two steps:
 * LoadFromStream empties the collection and stores the checked count, then a derived class calls
 * LoadItems to create and read that many definitions. Look-ups by name go through the CRC that
 * SetName keeps in step with the name.
 */
#include "dbengine/table/definitions/VDBMetaObjectDef.h"

#include "dbengine/core/VDBConst.h"
#include "platform/Bytes.h"
#include "platform/Text.h"

namespace vdb {

// ---- Stream helpers ----------------------------------------------------------------------------

void WriteU8(TStream& stream, uint8_t value, int32_t nativeError) { WriteBufferToStream(&value, 1, stream, nativeError); }

// The cast keeps the bit pattern, so -1 is stored as four 0xFF bytes and ReadI32 turns it back
// into -1.
void WriteI32(TStream& stream, int32_t value, int32_t nativeError) {
  WriteU32(stream, static_cast<uint32_t>(value), nativeError);
}

void WriteU32(TStream& stream, uint32_t value, int32_t nativeError) {
  uint8_t b[4];
  platform::PutLE32(b, value);
  WriteBufferToStream(b, 4, stream, nativeError);
}

void WriteI64(TStream& stream, int64_t value, int32_t nativeError) {
  uint8_t b[8];
  platform::PutLE64(b, static_cast<uint64_t>(value));
  WriteBufferToStream(b, 8, stream, nativeError);
}

// The caller picks the byte for true; ReadFlag takes any non-zero byte as true, so the choice does
// not matter when reading.
void WriteFlag(TStream& stream, bool value, uint8_t trueByte, int32_t nativeError) {
  WriteU8(stream, value ? trueByte : 0, nativeError);
}

uint8_t ReadU8(TStream& stream, int32_t nativeError) {
  uint8_t b = 0;
  ReadBufferFromStream(&b, 1, stream, nativeError);
  return b;
}

uint32_t ReadU32(TStream& stream, int32_t nativeError) {
  uint8_t b[4];
  ReadBufferFromStream(b, 4, stream, nativeError);
  return platform::GetLE32(b);
}

int32_t ReadI32(TStream& stream, int32_t nativeError) { return static_cast<int32_t>(ReadU32(stream, nativeError)); }

int64_t ReadI64(TStream& stream, int32_t nativeError) {
  uint8_t b[8];
  ReadBufferFromStream(b, 8, stream, nativeError);
  return static_cast<int64_t>(platform::GetLE64(b));
}

bool ReadFlag(TStream& stream, int32_t nativeError) { return ReadU8(stream, nativeError) != 0; }

// Does not return. The position reported is where the stream stands now, which for ReadEnumByte is
// already past the rejected byte.
void RaiseStreamRead(TStream& stream, int64_t wanted, int32_t nativeError) {
  throw EVDBException(nativeError, GetVDBMessage(kMsgTblStreamRead),
                      {stream.GetPosition(), stream.GetSize(), wanted, int64_t(0)});
}

// maxValue is itself allowed. Callers cast the result to an enum, so the check has to come before
// the cast.
uint8_t ReadEnumByte(TStream& stream, uint8_t maxValue, int32_t nativeError) {
  const uint8_t b = ReadU8(stream, nativeError);
  if (b > maxValue) RaiseStreamRead(stream, 1, nativeError);
  return b;
}

// Stops a damaged count before it drives a loop. Dividing the bytes left avoids the overflow that
// multiplying the count could cause: with 20 bytes left and items of at least 8, two pass and
// three raise. A minItemBytes of 0 turns off the size test and leaves only the one for negative
// counts.
void CheckStreamCount(TStream& stream, int64_t count, int32_t minItemBytes, int32_t nativeError) {
  const int64_t left = stream.GetSize() - stream.GetPosition();
  if (count < 0 || (minItemBytes > 0 && count > left / minItemBytes)) RaiseStreamRead(stream, count, nativeError);
}

// ---- TVDBMetaObjectDef -------------------------------------------------------------------------

void TVDBMetaObjectDef::SetName(const String& name) {
  FName = name;
  // Must follow every change of the name, since GetDefNumberByCRC never looks at the text.
  FNameCRC = HashNameWide(FName, true);
}

void TVDBMetaObjectDef::Assign(const TVDBMetaObjectDef& source) {
  FName = source.FName;
  FNameCRC = source.FNameCRC;
  FObjectID = source.FObjectID;
}

void TVDBMetaObjectDef::LoadFromStream(TStream& stream) {
  String name;
  ReadWideStringFromStream(name, stream, 10166);
  SetName(name);
  FObjectID = ReadI32(stream, 10169);
}

void TVDBMetaObjectDef::SaveToStream(TStream& stream) {
  WriteWideStringToStream(FName, stream, 10164);
  WriteI32(stream, FObjectID, 10168);
}

// ---- TVDBMetaObjectDefs ------------------------------------------------------------------------

// The least a stored definition takes: its name length and its object id.
constexpr int32_t kMinDefinitionBytes = 8;

TVDBMetaObjectDefs::~TVDBMetaObjectDefs() {
  for (int32_t i = 0; i < FDefsList.Count(); ++i) delete static_cast<TVDBMetaObjectDef*>(FDefsList.Get(i));
}

TVDBMetaObjectDef* TVDBMetaObjectDefs::GetDef(int32_t position) const {
  return static_cast<TVDBMetaObjectDef*>(FDefsList.Get(position));
}

void TVDBMetaObjectDefs::SetDef(int32_t position, std::unique_ptr<TVDBMetaObjectDef> def) {
  // Fetched before the slot is overwritten, as the list would otherwise hold the last pointer to
  // the old definition.
  TVDBMetaObjectDef* old = GetDef(position);
  FDefsList.Put(position, def.release());
  delete old;
}

TVDBMetaObjectDef* TVDBMetaObjectDefs::AddOwned(std::unique_ptr<TVDBMetaObjectDef> def) {
  // The unique_ptr lets go only after the list has taken the pointer, so a throwing Add does not
  // leak the definition. The pointer returned is borrowed from the collection.
  FDefsList.Add(def.get());
  return def.release();
}

void TVDBMetaObjectDefs::Add(std::unique_ptr<TVDBMetaObjectDef> def) { AddOwned(std::move(def)); }

void TVDBMetaObjectDefs::Insert(int32_t position, std::unique_ptr<TVDBMetaObjectDef> def) {
  FDefsList.Insert(position, def.get());
  def.release();
}

void TVDBMetaObjectDefs::Move(int32_t curPosition, int32_t newPosition) { FDefsList.Move(curPosition, newPosition); }

void TVDBMetaObjectDefs::Delete(int32_t position) {
  TVDBMetaObjectDef* def = GetDef(position);
  FDefsList.Delete(position);
  delete def;
}

// Goes through Delete so that each definition is freed as well as removed from the list.
void TVDBMetaObjectDefs::Clear() {
  while (GetCount() > 0) Delete(0);
  FDefsList.Clear();
}

// Reached only when a derived collection does not override it; the message carries the class name.
// Assign depends on the override to get objects of the right type.
TVDBMetaObjectDef* TVDBMetaObjectDefs::InternalAddCreated() {
  RaiseVDBError(30339, kMsgTblNotOverrided, {String(u"InternalAddCreated"), platform::Win1252ToUtf16(ClassName())});
}

int32_t TVDBMetaObjectDefs::GetDefNumberByCRC(uint32_t crc) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetDef(i)->GetNameCRC() == crc) return i;
  return -1;
}

int32_t TVDBMetaObjectDefs::GetDefNumberByName(const String& name) const {
  return GetDefNumberByCRC(HashNameWide(name, true));
}

TVDBMetaObjectDef* TVDBMetaObjectDefs::GetDefByName(const String& name) const {
  const int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : GetDef(i);
}

int32_t TVDBMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetDef(i)->GetObjectID() == id) return i;
  return -1;
}

TVDBMetaObjectDef* TVDBMetaObjectDefs::GetDefByObjectId(int32_t id) const {
  const int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : GetDef(i);
}

// The source must be a different collection, because this one is emptied first.
void TVDBMetaObjectDefs::Assign(const TVDBMetaObjectDefs& source) {
  Clear();
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const TVDBMetaObjectDef* s = source.GetDef(i);
    // Compares with the definitions copied so far, by CRC, so names that differ only in case count
    // as duplicates. On a duplicate the earlier copies stay in place.
    if (GetDefNumberByCRC(s->GetNameCRC()) >= 0) RaiseVDBError(10424, kMsgTblDuplicateFieldName, {s->GetName()});
    InternalAddCreated()->Assign(*s);
  }
}

void TVDBMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  // Reset before reading, so that a failed read or check leaves no old count for LoadItems to use.
  FLoadedItemCount = 0;
  const uint32_t count = ReadU32(stream, 10159);
  // The unsigned count is widened to 64 bits here, so a value such as 0xFFFFFFFF is judged as a
  // huge count and not as -1.
  CheckStreamCount(stream, count, kMinDefinitionBytes, 10159);
  FLoadedItemCount = static_cast<int32_t>(count);
}

void TVDBMetaObjectDefs::SaveToStream(TStream& stream) { WriteU32(stream, static_cast<uint32_t>(GetCount()), 10158); }

// Call it after LoadFromStream has set the count. create has to return a definition that something
// already owns, since the pointer is not kept here.
void TVDBMetaObjectDefs::LoadItems(TStream& stream, const std::function<TVDBMetaObjectDef*()>& create) {
  for (int32_t i = 0; i < FLoadedItemCount; ++i) create()->LoadFromStream(stream);
}

// Writes each definition in list order without a count, so SaveToStream has to run first.
void TVDBMetaObjectDefs::SaveItems(TStream& stream) const {
  for (int32_t i = 0; i < GetCount(); ++i) GetDef(i)->SaveToStream(stream);
}

}  // namespace vdb
