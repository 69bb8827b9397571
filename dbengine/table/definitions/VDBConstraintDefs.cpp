/*
 * Copies and streams a table's constraint definitions and manages the collection that owns them.
 * The definitions' Assign, load and save methods run the base version first and then handle their
 * own fields, and a load has to read in exactly the order the save wrote. The collection creates
 * definitions along one path: AddByType picks an Add method, which hands the new object to the
 * base collection and, for foreign keys and their actions, sets a flag. Assign and LoadFromStream
 * both use that path, so the flags follow from what is added, while removal has to recompute or
 * preserve them itself.
 */
#include "dbengine/table/definitions/VDBConstraintDefs.h"

#include "dbengine/core/VDBConst.h"

namespace vdb {

namespace {

// The least a stored constraint column takes: its object id and its name length.
constexpr int32_t kMinConstraintColumnBytes = 8;

// The codes passed with the three column stream calls. Keeping them in a table lets unique and
// foreign-key definitions share one reader and one writer while each keeps its own numbers.
struct ColumnCodes {
  int32_t Count, ObjectID, Name;
};

void ReadColumns(TStream& stream, std::vector<TVDBConstraintColumn>& columns, const ColumnCodes& codes) {
  const int32_t count = ReadI32(stream, codes.Count);
  // Checked before the loop, so that a corrupt count does not drive it. Three columns, for
  // example, need at least 3 * 8 = 24 bytes.
  CheckStreamCount(stream, count, kMinConstraintColumnBytes, codes.Count);
  // Loading replaces the list; a definition that already had columns does not keep them.
  columns.clear();
  for (int32_t i = 0; i < count; ++i) {
    TVDBConstraintColumn c;
    c.ColumnObjectID = ReadI32(stream, codes.ObjectID);
    ReadWideStringFromStream(c.ColumnName, stream, codes.Name);
    columns.push_back(std::move(c));
  }
}

void WriteColumns(TStream& stream, const std::vector<TVDBConstraintColumn>& columns, const ColumnCodes& codes) {
  WriteI32(stream, static_cast<int32_t>(columns.size()), codes.Count);
  for (const TVDBConstraintColumn& c : columns) {
    WriteI32(stream, c.ColumnObjectID, codes.ObjectID);
    WriteWideStringToStream(c.ColumnName, stream, codes.Name);
  }
}

constexpr ColumnCodes kUniqueRead{30309, 30310, 30311};
// Not consecutive: 30396 is the code for reading the index name.
constexpr ColumnCodes kUniqueWrite{30394, 30395, 30397};
constexpr ColumnCodes kForeignKeyRead{11404, 11405, 11406};
constexpr ColumnCodes kForeignKeyWrite{11414, 11415, 11416};

}  // namespace

// ---- Definitions -------------------------------------------------------------------------------

void TVDBConstraintDef::Assign(const TVDBMetaObjectDef& source) {
  TVDBMetaObjectDef::Assign(source);
  // The type is copied along with the rest, so source and target must be of the same kind;
  // otherwise the stored type would no longer match the object's class. The reference cast throws
  // std::bad_cast when the source is not a constraint.
  FConstraintType = dynamic_cast<const TVDBConstraintDef&>(source).FConstraintType;
}

void TVDBConstraintDefNotNull::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBConstraintDefNotNull&>(source);
  ColumnName = s.ColumnName;
  ColumnObjectID = s.ColumnObjectID;
}

void TVDBConstraintDefNotNull::LoadFromStream(TStream& stream) {
  TVDBConstraintDef::LoadFromStream(stream);
  ColumnObjectID = ReadI32(stream, 10251);
  ReadWideStringFromStream(ColumnName, stream, 10256);
}

void TVDBConstraintDefNotNull::SaveToStream(TStream& stream) {
  TVDBConstraintDef::SaveToStream(stream);
  WriteI32(stream, ColumnObjectID, 10242);
  WriteWideStringToStream(ColumnName, stream, 10247);
}

// Both variants exist from construction on, which is why Assign, load and save dereference them
// without a test. A missing bound is a null variant, not a null pointer.
TVDBConstraintDefCheck::TVDBConstraintDefCheck()
    : TVDBConstraintDef(ctCheck, 0), FMinValue(std::make_unique<TVDBVariant>()), FMaxValue(std::make_unique<TVDBVariant>()) {}

TVDBConstraintDefCheck::~TVDBConstraintDefCheck() = default;

void TVDBConstraintDefCheck::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBConstraintDefCheck&>(source);
  ColumnName = s.ColumnName;
  ColumnObjectID = s.ColumnObjectID;
  FMinValue->Assign(s.FMinValue.get(), true);
  FMaxValue->Assign(s.FMaxValue.get(), true);
}

void TVDBConstraintDefCheck::LoadFromStream(TStream& stream) {
  TVDBConstraintDef::LoadFromStream(stream);
  ColumnObjectID = ReadI32(stream, 10232);
  ReadWideStringFromStream(ColumnName, stream, 10237);
  FMinValue->LoadFromStream(stream);
  FMaxValue->LoadFromStream(stream);
}

void TVDBConstraintDefCheck::SaveToStream(TStream& stream) {
  TVDBConstraintDef::SaveToStream(stream);
  WriteI32(stream, ColumnObjectID, 10229);
  WriteWideStringToStream(ColumnName, stream, 10225);
  FMinValue->SaveToStream(stream);
  FMaxValue->SaveToStream(stream);
}

// Primary keys inherit this method and the two stream methods below, so they share the layout and
// differ only in the type.
void TVDBConstraintDefUnique::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBConstraintDefUnique&>(source);
  IndexName = s.IndexName;
  IndexObjectID = s.IndexObjectID;
  Columns = s.Columns;
}

void TVDBConstraintDefUnique::LoadFromStream(TStream& stream) {
  TVDBConstraintDef::LoadFromStream(stream);
  IndexObjectID = ReadI32(stream, 30317);
  ReadWideStringFromStream(IndexName, stream, 30396);
  ReadColumns(stream, Columns, kUniqueRead);
}

void TVDBConstraintDefUnique::SaveToStream(TStream& stream) {
  TVDBConstraintDef::SaveToStream(stream);
  WriteI32(stream, IndexObjectID, 30318);
  WriteWideStringToStream(IndexName, stream, 30400);
  WriteColumns(stream, Columns, kUniqueWrite);
}

void TVDBConstraintDefForeignKeyAction::Assign(const TVDBMetaObjectDef& source) {
  TVDBConstraintDef::Assign(source);
  const auto& s = dynamic_cast<const TVDBConstraintDefForeignKeyAction&>(source);
  ReferencedTableName = s.ReferencedTableName;
  ReferencedTableObjectID = s.ReferencedTableObjectID;
  ReferencedFKName = s.ReferencedFKName;
  ReferencedFKObjectID = s.ReferencedFKObjectID;
  DeleteAction = s.DeleteAction;
  UpdateAction = s.UpdateAction;
  MatchType = s.MatchType;
  Columns = s.Columns;
}

// Here names come before their ids, the reverse of the other definitions. Foreign keys and
// foreign-key actions share this layout, and only the type byte written by the collection tells
// them apart.
void TVDBConstraintDefForeignKeyAction::LoadFromStream(TStream& stream) {
  TVDBConstraintDef::LoadFromStream(stream);
  ReadWideStringFromStream(ReferencedTableName, stream, 11398);
  ReferencedTableObjectID = ReadI32(stream, 11400);
  ReadWideStringFromStream(ReferencedFKName, stream, 11439);
  ReferencedFKObjectID = ReadI32(stream, 11441);
  // The second argument is the highest value accepted: 4 (cfkaNoAction) passes and 5 does not. An
  // enumerator added after it needs this bound raised.
  DeleteAction = static_cast<TVDBConstraintForeignKeyAction>(ReadEnumByte(stream, cfkaNoAction, 11402));
  UpdateAction = static_cast<TVDBConstraintForeignKeyAction>(ReadEnumByte(stream, cfkaNoAction, 11403));
  MatchType = static_cast<TVDBConstraintForeignKeyMatchType>(ReadEnumByte(stream, cfkmtPartial, 11401));
  ReadColumns(stream, Columns, kForeignKeyRead);
}

void TVDBConstraintDefForeignKeyAction::SaveToStream(TStream& stream) {
  TVDBConstraintDef::SaveToStream(stream);
  WriteWideStringToStream(ReferencedTableName, stream, 11408);
  WriteI32(stream, ReferencedTableObjectID, 11410);
  WriteWideStringToStream(ReferencedFKName, stream, 11436);
  WriteI32(stream, ReferencedFKObjectID, 11438);
  WriteU8(stream, DeleteAction, 11412);
  WriteU8(stream, UpdateAction, 11413);
  WriteU8(stream, MatchType, 11411);
  WriteColumns(stream, Columns, kForeignKeyWrite);
}

// ---- TVDBConstraintDefs ------------------------------------------------------------------------

template <typename T>
T* TVDBConstraintDefs::AddKind() {
  // The collection takes ownership; the returned pointer is borrowed and is valid only while the
  // definition stays in the collection.
  return static_cast<T*>(AddOwned(std::make_unique<T>()));
}

TVDBConstraintDefNotNull* TVDBConstraintDefs::AddNotNull() { return AddKind<TVDBConstraintDefNotNull>(); }
TVDBConstraintDefCheck* TVDBConstraintDefs::AddCheck() { return AddKind<TVDBConstraintDefCheck>(); }
TVDBConstraintDefPrimary* TVDBConstraintDefs::AddPK() { return AddKind<TVDBConstraintDefPrimary>(); }
TVDBConstraintDefUnique* TVDBConstraintDefs::AddUnique() { return AddKind<TVDBConstraintDefUnique>(); }

TVDBConstraintDefForeignKey* TVDBConstraintDefs::AddFK() {
  auto* def = AddKind<TVDBConstraintDefForeignKey>();
  // Set after the add, so a failed add leaves the flag as it was.
  FForeignKeysExists = true;
  return def;
}

TVDBConstraintDefForeignKeyAction* TVDBConstraintDefs::AddFKAction() {
  auto* def = AddKind<TVDBConstraintDefForeignKeyAction>();
  FForeignKeysActionsExists = true;
  return def;
}

TVDBConstraintDef* TVDBConstraintDefs::AddByType(uint8_t constraintType) {
  switch (constraintType) {
    case ctPK: return AddPK();
    case ctFK: return AddFK();
    case ctUnique: return AddUnique();
    case ctNotNull: return AddNotNull();
    case ctCheck: return AddCheck();
    case ctFKAction: return AddFKAction();
    // Reached for 6 and above. No return follows, so this relies on the raise not coming back.
    default: RaiseVDBError(30316, kMsgTblUnknownConstraintType, {int(constraintType)});
  }
}

void TVDBConstraintDefs::Assign(const TVDBMetaObjectDefs& source) {
  Clear();
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  for (int32_t i = 0; i < source.GetCount(); ++i) {
    const auto& s = dynamic_cast<const TVDBConstraintDef&>(*source.GetDef(i));
    // Tested before AddByType so that an unknown kind raises 30035 here instead of 30316.
    if (s.GetConstraintType() > ctFKAction) RaiseVDBError(30035, kMsgTblNotImplemented);
    AddByType(s.GetConstraintType())->Assign(s);
  }
}

// Rescans everything because one removal does not settle the answer: with two foreign keys,
// deleting one must leave the flag true.
void TVDBConstraintDefs::RecalcFlags() {
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetDef(i)->GetConstraintType() == ctFK) FForeignKeysExists = true;
    if (GetDef(i)->GetConstraintType() == ctFKAction) FForeignKeysActionsExists = true;
  }
}

void TVDBConstraintDefs::Delete(int32_t position) {
  TVDBMetaObjectDefs::Delete(position);
  RecalcFlags();
}

// The index advances only past definitions that stay, since a removal moves the next one into the
// same position. For PK, FK, Check, FKAction, positions 1 and then 2 are removed, leaving PK,
// Check, and dest receives one foreign key.
void TVDBConstraintDefs::ExtractForeignKeys(TVDBConstraintDefs* dest) {
  const bool keysExist = FForeignKeysExists;
  const bool actionsExist = FForeignKeysActionsExists;
  for (int32_t i = 0; i < GetCount();) {
    const TVDBConstraintDef* def = GetDef(i);
    const TVDBConstraintType type = def->GetConstraintType();
    if (type != ctFK && type != ctFKAction) {
      ++i;
      continue;
    }
    // The copy has to precede the removal, which frees def. Action definitions are dropped without
    // a copy.
    if (type == ctFK && dest != nullptr) dest->AddFK()->Assign(*def);
    // Calls the base Delete directly, bypassing the override that would recompute the flags.
    TVDBMetaObjectDefs::Delete(i);
  }
  // The flags keep telling what the collection held before the extraction, until a later Delete,
  // Assign or load sets them anew.
  FForeignKeysExists = keysExist;
  FForeignKeysActionsExists = actionsExist;
}

// The member pointer selects the update or delete action. Only ctFKAction entries count, not
// foreign keys, although these have the same fields. cfkaDefault differs from cfkaNoAction, so a
// freshly added action definition already gives true. After ExtractForeignKeys the flag may still
// be set, but the scan then finds nothing and gives false.
bool TVDBConstraintDefs::AnyActionOtherThanNoAction(TVDBConstraintForeignKeyAction TVDBConstraintDefForeignKeyAction::*action) const {
  if (!FForeignKeysActionsExists) return false;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (GetDef(i)->GetConstraintType() == ctFKAction &&
        static_cast<const TVDBConstraintDefForeignKeyAction*>(GetDef(i))->*action != cfkaNoAction)
      return true;
  return false;
}

bool TVDBConstraintDefs::GetForeignKeysActionsUpdateExists() const {
  return AnyActionOtherThanNoAction(&TVDBConstraintDefForeignKeyAction::UpdateAction);
}

bool TVDBConstraintDefs::GetForeignKeysActionsDeleteExists() const {
  return AnyActionOtherThanNoAction(&TVDBConstraintDefForeignKeyAction::DeleteAction);
}

void TVDBConstraintDefs::LoadFromStream(TStream& stream) {
  TVDBMetaObjectDefs::LoadFromStream(stream);
  FForeignKeysExists = false;
  FForeignKeysActionsExists = false;
  // The type byte must be consumed before the definition's own fields, because it decides which
  // class reads them. Adding through AddByType also sets the flags again and rejects unknown
  // types.
  LoadItems(stream, [&] { return AddByType(ReadU8(stream, 10220)); });
}

void TVDBConstraintDefs::SaveToStream(TStream& stream) {
  TVDBMetaObjectDefs::SaveToStream(stream);
  for (int32_t i = 0; i < GetCount(); ++i) {
    WriteU8(stream, GetDef(i)->GetConstraintType(), 10219);
    GetDef(i)->SaveToStream(stream);
  }
}

}  // namespace vdb
