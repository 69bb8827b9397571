/*
 * Keeps a table's index definitions in memory, moves them to and from a stream and finds them by
 * their columns. The collection owns its definitions and a definition owns its columns. Loading
 * runs top down: the collection's base part reads the count, each new definition reads its base
 * part and its own fields, then each column reads itself. LoadFromStream must read in the order
 * SaveToStream writes, since the stream carries no field tags. A column's name and its CRC change
 * together, because FindField looks at the CRC alone while FindIndex compares the text.
 */
#include "dbengine/table/definitions/VDBIndexDefs.h"

#include "dbengine/core/VDBConst.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

// ---- TVDBIndexColumn ---------------------------------------------------------------------------

void TVDBIndexColumn::SetFieldName(const String& name) {
  FFieldName = name;
  FNameCRC = HashNameWide(FFieldName, true);
}

void TVDBIndexColumn::Assign(const TVDBIndexColumn& source) {
  FFieldName = source.FFieldName;
  FNameCRC = source.FNameCRC;
  FDescending = source.FDescending;
  FCaseInsensitive = source.FCaseInsensitive;
}

void TVDBIndexColumn::LoadFromStream(TStream& stream) {
  String name;
  ReadWideStringFromStream(name, stream, 10358);
  // The CRC is not in the stream; going through SetFieldName derives it from the name just read.
  SetFieldName(name);
  FDescending = ReadFlag(stream, 10360);
  FCaseInsensitive = ReadFlag(stream, 10361);
}

void TVDBIndexColumn::SaveToStream(TStream& stream) const {
  WriteWideStringToStream(FFieldName, stream, 10354);
  WriteFlag(stream, FDescending, kByteBoolTrue, 10356);
  WriteFlag(stream, FCaseInsensitive, kByteBoolTrue, 10357);
}

// ---- TVDBIndexDef ------------------------------------------------------------------------------

// The least a stored column takes: its name length and two flags.
constexpr int32_t kMinIndexColumnBytes = 6;

void TVDBIndexDef::SetIndexColumnCount(int32_t count) {
  if (count < 0) count = 0;
  const auto n = static_cast<size_t>(count);
  // resize is used only to shrink. Growing with it would add null pointers, which GetIndexColumn
  // would hand out and the loops would dereference.
  if (n < FIndexColumns.size()) FIndexColumns.resize(n);
  while (FIndexColumns.size() < n) FIndexColumns.push_back(std::make_unique<TVDBIndexColumn>());
}

// The definition keeps ownership, so the pointer is good only until a smaller count or a reload
// drops the column.
TVDBIndexColumn* TVDBIndexDef::GetIndexColumn(int32_t position) const {
  if (position < 0 || position >= GetColumnCount()) throw platform::ERangeError("Range check error");
  return FIndexColumns[static_cast<size_t>(position)].get();
}

void TVDBIndexDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  // A source that is not a TVDBIndexDef makes this cast throw std::bad_cast.
  const auto& s = dynamic_cast<const TVDBIndexDef&>(source);
  FIndexType = s.FIndexType;
  FUnique = s.FUnique;
  FPrimary = s.FPrimary;
  FRootPageNo = s.FRootPageNo;
  FTemporary = s.FTemporary;
  // Sizing first gives the loop a target column for each position; columns already present are
  // reused and overwritten.
  SetIndexColumnCount(s.GetColumnCount());
  for (int32_t i = 0; i < GetColumnCount(); ++i) GetIndexColumn(i)->Assign(*s.GetIndexColumn(i));
}

void TVDBIndexDef::AssignByNames(const std::vector<String>& fieldNames, const std::vector<String>& directions,
                                 const std::vector<String>& caseSensitivities) {
  const auto n = static_cast<int64_t>(fieldNames.size());
  if (static_cast<int64_t>(directions.size()) != n)
    RaiseVDBError(10278, kMsgTblListsLength, {n, static_cast<int64_t>(directions.size())});
  if (static_cast<int64_t>(caseSensitivities.size()) != n)
    RaiseVDBError(10279, kMsgTblListsLength, {n, static_cast<int64_t>(caseSensitivities.size())});
  // Runs after both length checks, so a mismatch raises before any column is touched. Kept columns
  // still hold old values, which is why the loop sets all three properties even when a word is
  // empty.
  SetIndexColumnCount(static_cast<int32_t>(n));
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    TVDBIndexColumn* c = FIndexColumns[i].get();
    c->SetFieldName(fieldNames[i]);
    c->SetDescending(directions[i] == u"DESC");
    c->SetCaseInsensitive(caseSensitivities[i] == u"NO_CASE");
  }
}

int32_t TVDBIndexDef::FindField(const String& fieldName) const {
  const uint32_t crc = HashNameWide(fieldName, true);
  for (int32_t i = 0; i < GetColumnCount(); ++i)
    if (FIndexColumns[static_cast<size_t>(i)]->GetNameCRC() == crc) return i;
  return -1;
}

void TVDBIndexDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  FIndexType = static_cast<TVDBIndexType>(ReadEnumByte(stream, itAnotherOne, 10349));
  FUnique = ReadFlag(stream, 10350);
  FPrimary = ReadFlag(stream, 10351);
  const int32_t count = ReadI32(stream, 10352);
  FRootPageNo = ReadI32(stream, 10353);
  // Checked once RootPageNo is read, when the columns come next in the stream. With 60 bytes left,
  // up to 10 columns pass; 11 raise 10352 before a column is allocated.
  CheckStreamCount(stream, count, kMinIndexColumnBytes, 10352);
  FTemporary = false;
  // Drops the columns of an earlier use of this object; the loop appends and would otherwise put
  // the new ones behind them.
  SetIndexColumnCount(0);
  for (int32_t i = 0; i < count; ++i) {
    FIndexColumns.push_back(std::make_unique<TVDBIndexColumn>());
    FIndexColumns.back()->LoadFromStream(stream);
  }
}

void TVDBIndexDef::SaveToStream(TStream& stream) {
  TVDBMetaObjectDef::SaveToStream(stream);
  WriteU8(stream, FIndexType, 10344);
  WriteFlag(stream, FUnique, kByteBoolTrue, 10345);
  WriteFlag(stream, FPrimary, kByteBoolTrue, 10346);
  WriteI32(stream, GetColumnCount(), 10347);
  WriteI32(stream, FRootPageNo, 10348);
  for (const auto& c : FIndexColumns) c->SaveToStream(stream);
}

// ---- TVDBIndexDefs -----------------------------------------------------------------------------

TVDBMetaObjectDef* TVDBIndexDefs::InternalAddCreated() { return AddOwned(std::make_unique<TVDBIndexDef>()); }

TVDBIndexDef* TVDBIndexDefs::FindPrimaryIndex() const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetIndexDef(i)->GetPrimary()) return GetIndexDef(i);
  return nullptr;
}

int32_t TVDBIndexDefs::FindIndex(const std::vector<String>* fieldNames, const std::vector<String>* directions,
                                 const std::vector<String>* caseSensitivities) const {
  if (fieldNames == nullptr) RaiseVDBError(10389, kMsgTblNilPointer);
  if (directions == nullptr) RaiseVDBError(10390, kMsgTblNilPointer);
  if (caseSensitivities == nullptr) RaiseVDBError(10391, kMsgTblNilPointer);
  const auto k = static_cast<int64_t>(fieldNames->size());
  if (static_cast<int64_t>(directions->size()) != k)
    RaiseVDBError(10276, kMsgTblListsLength, {k, static_cast<int64_t>(directions->size())});
  if (static_cast<int64_t>(caseSensitivities->size()) != k)
    RaiseVDBError(10277, kMsgTblListsLength, {k, static_cast<int64_t>(caseSensitivities->size())});
  std::vector<String> upperNames;
  for (const String& name : *fieldNames) upperNames.push_back(platform::WideUpperCase(name));
  for (int32_t i = 0; i < GetCount(); ++i) {
    const TVDBIndexDef* def = GetIndexDef(i);
    // Skips indexes too short to hold the whole wanted prefix, which also keeps the GetIndexColumn
    // calls below in range.
    if (def->GetColumnCount() < k) continue;
    bool match = true;
    // With empty lists the body never runs and match stays true, so the first index is the answer.
    for (size_t c = 0; match && c < upperNames.size(); ++c) {
      const TVDBIndexColumn* col = def->GetIndexColumn(static_cast<int32_t>(c));
      const String& dir = (*directions)[c];
      const String& cs = (*caseSensitivities)[c];
      // Each clause rejects only a contradiction: "DESC" fails an ascending column and "ASC" a
      // descending one, while "" or "asc" fails neither.
      match = platform::WideUpperCase(col->GetFieldName()) == upperNames[c] &&
              !(dir == u"ASC" && col->GetDescending()) && !(dir == u"DESC" && !col->GetDescending()) &&
              !(cs == u"CASE" && col->GetCaseInsensitive()) && !(cs == u"NO_CASE" && !col->GetCaseInsensitive());
    }
    if (match) return def->GetObjectID();
  }
  return -1;
}

void TVDBIndexDefs::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDefs::LoadFromStream(stream);
  // Needs the count that the base call has just stored. AddCreated puts each definition in the
  // collection before it is read.
  LoadItems(stream, [this] { return AddCreated(); });
}

// Writes its own count instead of calling the base method, whose count would include temporary
// definitions and make a reader expect too many. With three definitions, one of them temporary, it
// stores 2. Both loops must apply the same test.
void TVDBIndexDefs::SaveToStream(TStream& stream) {
  uint32_t stored = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->GetTemporary()) ++stored;
  WriteU32(stream, stored, 10343);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (!GetIndexDef(i)->GetTemporary()) GetIndexDef(i)->SaveToStream(stream);
}

}  // namespace vdb
