/*
 * Keeps view definitions together with hashes of the names they depend on, so that the views using
 * an object can be found or removed by comparing numbers. The names are hashed when a view is
 * built or loaded, and the collection hashes a searched name in the same way before it asks each
 * view. Both sides must keep using the same hash call, or no lookup would match.
 */
#include "dbengine/table/definitions/VDBViewDefs.h"

#include "dbengine/core/VDBConst.h"
#include "platform/System.h"

namespace vdb {

TVDBViewDef::TVDBViewDef(const String& name, const String& selectStatement, const std::vector<String>& childrenNames,
                         const std::vector<String>* columnNames, bool withCheckOption, const String& comment)
    : TVDBMetaObjectDef(0), FSelectStatement(selectStatement), FComment(comment), FWithCheckOption(withCheckOption) {
  SetName(name);
  FCreationDate = platform::Now();
  for (const String& child : childrenNames) FChildrenNames.Add(child);
  // Has to follow the loop above, because it hashes the names held at that moment.
  RebuildChildrenCRC();
  if (columnNames != nullptr)
    for (const String& column : *columnNames) FColumnNames.Add(column);
}

void TVDBViewDef::RebuildChildrenCRC() {
  // Emptied first, so that loading into a view that already had children leaves none of their
  // hashes behind.
  FChildrenCRC.SetSize(0);
  for (int32_t i = 0; i < FChildrenNames.GetCount(); ++i)
    FChildrenCRC.Append(static_cast<int32_t>(HashNameWide(FChildrenNames.GetString(i), true)));
}

void TVDBViewDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TVDBViewDef*>(&source);
  // The pointer form of the cast gives null for a source that is not a view, and then only the
  // base part is copied.
  if (s == nullptr) return;
  FSelectStatement = s->FSelectStatement;
  FWithCheckOption = s->FWithCheckOption;
  // Hashes and names are copied together, which keeps them in step without hashing again.
  FChildrenCRC.Assign(s->FChildrenCRC);
  FChildrenNames.Assign(&s->FChildrenNames);
  FColumnNames.Assign(&s->FColumnNames);
  FCreationDate = s->FCreationDate;
}

bool TVDBViewDef::FindChild(uint32_t crc) const { return FChildrenCRC.IsValueExists(static_cast<int32_t>(crc)); }

void TVDBViewDef::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDef::LoadFromStream(stream);
  ReadWideStringFromStream(FSelectStatement, stream, 12555);
  ReadWideStringFromStream(FComment, stream, 12576);
  FWithCheckOption = ReadFlag(stream, 12556);
  FChildrenNames.LoadFromStream(stream);
  FColumnNames.LoadFromStream(stream);
  RebuildChildrenCRC();
}

void TVDBViewDef::SaveToStream(TStream& stream) {
  TVDBMetaObjectDef::SaveToStream(stream);
  WriteWideStringToStream(FSelectStatement, stream, 12558);
  WriteWideStringToStream(FComment, stream, 12559);
  WriteFlag(stream, FWithCheckOption, kByteBoolTrue, 12575);
  FChildrenNames.SaveToStream(stream, false);
  FColumnNames.SaveToStream(stream, false);
}

TVDBMetaObjectDef* TVDBViewDefs::InternalAddCreated() { return AddOwned(std::make_unique<TVDBViewDef>()); }

bool TVDBViewDefs::FindChildren(const String& name) const {
  const uint32_t crc = HashNameWide(name, true);
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetDef(i)->FindChild(crc)) return true;
  return false;
}

void TVDBViewDefs::DeleteChildren(const String& name) {
  const uint32_t crc = HashNameWide(name, true);
  // Runs from the end because a deletion moves the later views down by one. The positions still to
  // be visited are not affected.
  for (int32_t i = GetCount() - 1; i >= 0; --i)
    if (GetDef(i)->FindChild(crc)) Delete(i);
}

void TVDBViewDefs::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDefs::LoadFromStream(stream);
  LoadItems(stream, [this] { return AddCreated(); });
}

void TVDBViewDefs::SaveToStream(TStream& stream) {
  TVDBMetaObjectDefs::SaveToStream(stream);
  SaveItems(stream);
}

}  // namespace vdb
