/*
 * Manages a table's constraint definitions and checks new record buffers against them. Definitions
 * come from a stream, from a primary or unique index, or from another table's foreign key. They
 * name their fields and indexes, and LinkObjectId turns those names into object ids.
 * CheckConstraints works with the ids alone, so linking has to come before checking. The methods
 * that load, add or delete definitions renew the table's definition stamp first, and FEmpty
 * records whether there are any definitions. Failures are raised as engine errors, whose code
 * tells the place and whose message may be shared.
 */
#include "dbengine/table/tabledata/VDBConstraintManager.h"

#include <cstring>

#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/session/VDBCursor.h"
#include "dbengine/table/session/VDBDatabaseData.h"
#include "dbengine/table/tabledata/VDBFieldManager.h"
#include "dbengine/table/tabledata/VDBIndexManager.h"
#include "dbengine/table/tabledata/VDBSequenceManager.h"
#include "dbengine/table/tabledata/VDBTableData.h"
#include "platform/Bytes.h"
#include "platform/Collation.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message ids for RaiseVDBError. Several error codes can share one message: kMsgConstraintNull
// serves 30330 for a primary key column and 30026 for a NOT NULL column.
constexpr int32_t kMsgIndexNotFoundByName = 63859;
constexpr int32_t kMsgFieldNotFoundByName = 63920;
constexpr int32_t kMsgConstraintNull = 63921;
constexpr int32_t kMsgConstraintLower = 63922;
constexpr int32_t kMsgConstraintGreater = 63923;
constexpr int32_t kMsgPrimaryKeyDuplicate = 63924;
constexpr int32_t kMsgUniqueDuplicate = 63925;
constexpr int32_t kMsgIncompatibleTypes = 63926;
constexpr int32_t kMsgUnknownReturnCode = 63927;
constexpr int32_t kMsgValueIsNull = 63950;
constexpr int32_t kMsgFieldNotFoundByID = 63951;
constexpr int32_t kMsgForeignKeyViolated = 64293;

// Bytes of a text before its terminator, never past size (unit: 1 byte, or 2 for wide text).
size_t BoundedAnsiLength(const uint8_t* p, int32_t size) {
  size_t n = 0;
  while (n < static_cast<size_t>(size) && p[n] != 0) ++n;
  return n;
}
// Counts 2-byte units, not bytes. Both bytes of a unit must lie within size, so an odd last byte
// is ignored: size 5 gives at most 2 units.
size_t BoundedWideLength(const uint8_t* p, int32_t size) {
  size_t n = 0;
  while (2 * n + 1 < static_cast<size_t>(size) && (p[2 * n] | p[2 * n + 1]) != 0) ++n;
  return n;
}

template <typename T>
int32_t Order(T a, T b) {
  // Uses only the less-than operator, so floating-point values without an order, such as NaN, come
  // out as 0.
  return a < b ? -1 : (b < a ? 1 : 0);
}

template <typename T>
T Load(const uint8_t* p) {
  T v;
  // Copying the bytes avoids a misaligned access, since a value in a record buffer may start at
  // any offset.
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Compares two values of one base type laid out as in a record buffer.
int32_t CompareRaw(TVDBBaseFieldType type, const uint8_t* a, int32_t sizeA, const uint8_t* b, int32_t sizeB) {
  // The sign tells how a stands to b. The sizes matter only for text, where they bound the search
  // for the terminator; other types read a fixed width, so the buffers must hold at least that
  // much.
  switch (type) {
    case bftChar: case bftVarchar: case bftClob: {
      const int r = platform::CollateAnsi(
          std::string_view(reinterpret_cast<const char*>(a), BoundedAnsiLength(a, sizeA)),
          std::string_view(reinterpret_cast<const char*>(b), BoundedAnsiLength(b, sizeB)), false);
      // Anything outside -1 to 1 is not an ordering but a failure of the collation, and must not
      // reach a caller that looks only at the sign.
      if (r < -1 || r > 1) RaiseVDBError(30045, kMsgUnknownReturnCode, {r});
      return r;
    }
    case bftWideChar: case bftWideVarchar: case bftWideClob: {
      const size_t la = BoundedWideLength(a, sizeA), lb = BoundedWideLength(b, sizeB);
      String sa(la, u'\0'), sb(lb, u'\0');
      // The units are assembled from little-endian bytes one at a time, so the text needs neither
      // alignment nor a terminator.
      for (size_t i = 0; i < la; ++i) sa[i] = static_cast<char16_t>(platform::GetLE16(a + 2 * i));
      for (size_t i = 0; i < lb; ++i) sb[i] = static_cast<char16_t>(platform::GetLE16(b + 2 * i));
      const int r = platform::CollateWide(sa, sb, false);
      if (r < -1 || r > 1) RaiseVDBError(30046, kMsgUnknownReturnCode, {r});
      return r;
    }
    case bftSignedInt8: return Order(Load<int8_t>(a), Load<int8_t>(b));
    case bftSignedInt16: return Order(Load<int16_t>(a), Load<int16_t>(b));
    case bftSignedInt32: case bftDate: case bftTime: return Order(Load<int32_t>(a), Load<int32_t>(b));
    case bftSignedInt64: return Order(Load<int64_t>(a), Load<int64_t>(b));
    case bftUnsignedInt8: return Order(Load<uint8_t>(a), Load<uint8_t>(b));
    case bftUnsignedInt16: return Order(Load<uint16_t>(a), Load<uint16_t>(b));
    case bftUnsignedInt32: return Order(Load<uint32_t>(a), Load<uint32_t>(b));
    case bftSingle: return Order(Load<float>(a), Load<float>(b));
    case bftDouble: case bftCurrency: return Order(Load<double>(a), Load<double>(b));
    case bftExtended: {
      // Only 10 bytes of each value are stored, while a long double may be larger; the rest keeps
      // its zero start.
      long double x = 0, y = 0;
      std::memcpy(&x, a, 10);
      std::memcpy(&y, b, 10);
      return Order(x, y);
    }
    case bftDateTime: {
      // The first 4 bytes decide, and the second 4 count only on a tie: (5, 100) against (5, 200)
      // gives -1.
      const int32_t r = Order(Load<int32_t>(a), Load<int32_t>(b));
      return r != 0 ? r : Order(Load<int32_t>(a + 4), Load<int32_t>(b + 4));
    }
    // Any non-zero value is true, so 1 and 0xFFFF compare as equal.
    case bftLogical: return Order(Load<uint16_t>(a) != 0, Load<uint16_t>(b) != 0);
    default: RaiseVDBError(30047, kMsgTblUnknownDataType, {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(type))});
  }
}

// A converted copy of a value, freed with the holder.
struct CastHolder {
  void* Data = nullptr;
  ~CastHolder() { EngineMemoryManager->FreeAndNilMem(Data); }
};

}  // namespace

// CompareRaw copies 10 bytes into a long double, which would run past the variable where that type
// has only 8.
static_assert(sizeof(long double) >= 10, "Extended values need the 80-bit format");

// Gives the sign of the bound against the field: positive when the bound is greater. Values of one
// type are compared in place; otherwise they are brought to a common type first. Neither side may
// be NULL, which CheckConstraints makes sure of before it calls.
int32_t CompareBoundWithField(const TVDBVariant& bound, const TVDBFieldDef& field, const uint8_t* fieldData) {
  const TVDBBaseFieldType boundType = bound.GetDataType(), fieldType = field.GetBaseFieldType();
  const auto* boundData = static_cast<const uint8_t*>(bound.GetPData());
  int32_t boundSize = bound.GetDataSize();
  int32_t fieldSize = field.GetMemoryDataSize();
  if (boundType == fieldType) return CompareRaw(fieldType, boundData, boundSize, fieldData, fieldSize);
  const TVDBBaseFieldType common = GetCommonBaseFieldType(boundType, fieldType);
  if (common == bftUnknown)
    RaiseVDBError(30044, kMsgIncompatibleTypes, {platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(boundType)),
                                                 platform::Win1252ToUtf16(GetSQLTypeNameByBaseFieldType(fieldType))});
  // The holders free the converted copies on return and also when an error is raised halfway. They
  // have to outlive the final comparison, which reads from their memory.
  CastHolder left, right;
  // Only a side whose type differs from the common one is converted, so the other is still read
  // from its original place.
  if (boundType != common) {
    left.Data = CastValue(boundData, boundSize, boundType, common, boundSize);
    if (left.Data == nullptr) RaiseVDBError(30140, kMsgValueIsNull);
    boundData = static_cast<const uint8_t*>(left.Data);
  }
  if (fieldType != common) {
    right.Data = CastValue(fieldData, fieldSize, fieldType, common, fieldSize);
    if (right.Data == nullptr) RaiseVDBError(30140, kMsgValueIsNull);
    fieldData = static_cast<const uint8_t*>(right.Data);
  }
  return CompareRaw(common, boundData, boundSize, fieldData, fieldSize);
}

// Primary is tested first, so an index that is both primary and unique gives only a primary key.
// An index that is neither adds nothing and gives nullptr.
TVDBConstraintDef* AddConstraintFromIndexDef(const TVDBIndexDef& indexDef, TVDBConstraintDefs& constraintDefs) {
  TVDBConstraintDefUnique* def = nullptr;
  if (indexDef.GetPrimary())
    def = constraintDefs.AddPK();
  else if (indexDef.GetUnique())
    def = constraintDefs.AddUnique();
  else
    return nullptr;
  def->SetName(indexDef.GetName());
  def->IndexName = indexDef.GetName();
  def->IndexObjectID = indexDef.GetObjectID();
  // Only the column names are known here. The ids start as 0 and stay so until LinkObjectId looks
  // them up.
  for (int32_t i = 0; i < indexDef.GetColumnCount(); ++i)
    def->Columns.push_back(TVDBConstraintColumn{indexDef.GetIndexColumn(i)->GetFieldName(), 0});
  return def;
}

TVDBFieldDefs& TVDBBaseConstraintManager::FieldDefs() const { return FTableData->GetFieldManager()->GetFieldDefs(); }

// Gives nullptr for a table without an index manager; LinkObjectId then reports the index as not
// found.
TVDBIndexDefs* TVDBBaseConstraintManager::IndexDefs() const {
  TVDBBaseIndexManager* m = FTableData->GetIndexManager();
  return m != nullptr ? &m->GetIndexDefs() : nullptr;
}

void TVDBBaseConstraintManager::LoadFromStream(TStream& stream) {
  if (FTableData != nullptr) FTableData->RenewDefinitionStamp();
  FConstraintDefs.LoadFromStream(stream);
  // Loading only ever clears the flag. LinkObjectIds, which also fills in the ids, sets it either
  // way from the final count.
  if (FConstraintDefs.GetCount() > 0) FEmpty = false;
}

// Looks up the names in one definition and stores the ids found, overwriting earlier ones. The
// constraint type decides the cast, so it must agree with the real class of the definition. The
// first name that is not found raises an error.
void TVDBBaseConstraintManager::LinkObjectId(TVDBConstraintDef& def) {
  // The caller passes the error code, so that the same missing field can be told apart by
  // constraint type.
  auto fieldID = [this](const String& name, int32_t code) {
    TVDBMetaObjectDef* field = FieldDefs().GetDefByName(name);
    if (field == nullptr) RaiseVDBError(code, kMsgFieldNotFoundByName, {name});
    return field->GetObjectID();
  };
  switch (def.GetConstraintType()) {
    case ctPK:
    case ctUnique: {
      const bool pk = def.GetConstraintType() == ctPK;
      auto& unique = static_cast<TVDBConstraintDefUnique&>(def);
      TVDBIndexDefs* indexes = IndexDefs();
      // The index is found by name even if an id is already set, so it has to be among the table's
      // index definitions by now.
      TVDBMetaObjectDef* index = indexes != nullptr ? indexes->GetDefByName(unique.IndexName) : nullptr;
      if (index == nullptr) RaiseVDBError(pk ? 30325 : 30326, kMsgIndexNotFoundByName, {unique.IndexName});
      unique.IndexObjectID = index->GetObjectID();
      for (auto& column : unique.Columns) column.ColumnObjectID = fieldID(column.ColumnName, pk ? 30331 : 30332);
      break;
    }
    case ctFK:
      for (auto& column : static_cast<TVDBConstraintDefForeignKey&>(def).Columns)
        column.ColumnObjectID = fieldID(column.ColumnName, 11419);
      break;
    case ctNotNull: {
      auto& notNull = static_cast<TVDBConstraintDefNotNull&>(def);
      notNull.ColumnObjectID = fieldID(notNull.ColumnName, 30027);
      break;
    }
    case ctCheck: {
      auto& check = static_cast<TVDBConstraintDefCheck&>(def);
      check.ColumnObjectID = fieldID(check.ColumnName, 30027);
      break;
    }
    // Nothing is looked up here: AddForeignKeyAction has already filled in the ids, and they
    // belong to another table's foreign key.
    case ctFKAction: break;
    default: RaiseVDBError(30037, kMsgTblNotImplemented);
  }
}

void TVDBBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) LinkObjectId(*FConstraintDefs.GetDef(i));
  // Reached only if every definition could be linked; an error above leaves the flag as it was.
  FEmpty = FConstraintDefs.GetCount() == 0;
}

// Compares name hashes, not the names, so a different name with the same hash also counts as
// taken. Unnamed definitions are skipped, and so is except, which keeps a definition from
// colliding with itself.
bool TVDBBaseConstraintManager::NameTaken(const String& name, const TVDBConstraintDef* except) const {
  const uint32_t crc = HashNameWide(name, true);
  for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef* d = FConstraintDefs.GetDef(i);
    if (d != except && !d->GetName().empty() && d->GetNameCRC() == crc) return true;
  }
  return false;
}

// Names only the definitions that have none. Since it works through the list in order, a name
// given to an earlier definition already counts as taken for a later one.
void TVDBBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TVDBConstraintDef* def = FConstraintDefs.GetDef(i);
    if (!def->GetName().empty()) continue;
    auto taken = [&](const String& n) { return NameTaken(n, def); };
    switch (def->GetConstraintType()) {
      case ctNotNull:
        // A NOT NULL constraint on column ID starts from the name $C_NotNull$ID, and the predicate
        // tells MakeFreeName whether a name is in use.
        def->SetName(MakeFreeName(u"$C_NotNull$" + static_cast<TVDBConstraintDefNotNull*>(def)->ColumnName, taken));
        break;
      case ctCheck:
        def->SetName(MakeFreeName(u"$C_Check$" + static_cast<TVDBConstraintDefCheck*>(def)->ColumnName, taken));
        break;
      case ctFK:
      case ctFKAction: {
        String name;
        // Foreign keys get a generated name without a column, and a new one is drawn until it is
        // free.
        do {
          name = platform::Win1252ToUtf16(GenerateUniqueName("FOREIGN_KEY_"));
        } while (taken(name));
        def->SetName(name);
        break;
      }
      // Primary keys and unique constraints take their names from an index, so one without a name
      // is an error here.
      default: RaiseVDBError(30038, kMsgTblNotImplemented);
    }
  }
}

// The index must already be among the table's index definitions, because linking looks it up by
// name. For an index that is neither primary nor unique, no constraint is added.
void TVDBBaseConstraintManager::AddConstraintFromIndex(const TVDBIndexDef& indexDef) {
  FTableData->RenewDefinitionStamp();
  TVDBConstraintDef* def = AddConstraintFromIndexDef(indexDef, FConstraintDefs);
  if (def == nullptr) return;
  FEmpty = false;
  def->SetObjectID(FTableData->GetDatabaseData()->GetNewObjectId());
  LinkObjectId(*def);
}

// Removes the primary key or unique constraint that rests on the given index, and does nothing to
// the list if there is none.
void TVDBBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
  if (FTableData != nullptr) FTableData->RenewDefinitionStamp();
  for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TVDBConstraintDef* def = FConstraintDefs.GetDef(i);
    const auto type = def->GetConstraintType();
    if ((type == ctPK || type == ctUnique) && static_cast<TVDBConstraintDefUnique*>(def)->IndexObjectID == indexObjectID) {
      FConstraintDefs.Delete(i);
      // Deleting shifts the later definitions down, so the loop stops here rather than go on with
      // a stale position.
      break;
    }
  }
  FEmpty = FConstraintDefs.GetCount() == 0;
}

TVDBConstraintDefForeignKeyAction* TVDBBaseConstraintManager::AddForeignKeyAction(
    const TVDBConstraintDefForeignKey& foreignKey, const String& referencingTableName, int32_t referencingTableObjectID) {
  FTableData->RenewDefinitionStamp();
  // The name is settled before the definition is added. A key FK1 gives FK1_Action; if that is
  // taken, generated names starting with FK1_Action_ are tried until one is free.
  String name = foreignKey.GetName() + u"_Action";
  while (NameTaken(name, nullptr))
    name = platform::Win1252ToUtf16(GenerateUniqueName(platform::Utf16ToWin1252(foreignKey.GetName() + u"_Action_")));
  TVDBConstraintDefForeignKeyAction* def = FConstraintDefs.AddFKAction();
  def->SetName(name);
  def->SetObjectID(FTableData->GetDatabaseData()->GetNewObjectId());
  // Despite their names, these two fields receive the table that holds the foreign key, the one
  // doing the referencing.
  def->ReferencedTableName = referencingTableName;
  def->ReferencedTableObjectID = referencingTableObjectID;
  def->ReferencedFKName = foreignKey.GetName();
  // Columns and id are copied as they are, so the foreign key needs its own object id and linked
  // columns beforehand.
  def->ReferencedFKObjectID = foreignKey.GetObjectID();
  def->Columns = foreignKey.Columns;
  def->DeleteAction = foreignKey.DeleteAction;
  def->UpdateAction = foreignKey.UpdateAction;
  def->MatchType = foreignKey.MatchType;
  FEmpty = false;
  return def;
}

// Checks the definitions in list order and raises an error at the first one violated; a normal
// return means that all passed. The old buffer, toInsert and the record id only serve the
// uniqueness checks.
void TVDBBaseConstraintManager::CheckConstraints(TVDBCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool toInsert,
                                                 const TVDBRecordID& currentRecordID, bool skipFKCheck) {
  TVDBFieldDefs& fields = FieldDefs();
  // The field number of a column id, or the error naming the id.
  auto fieldNo = [&](int32_t columnObjectID, int32_t code) {
    // A negative number means that no field has this id, as when the definition was never linked.
    const int32_t n = fields.GetDefNumberByObjectId(columnObjectID);
    if (n < 0) RaiseVDBError(code, kMsgFieldNotFoundByID, {columnObjectID});
    return n;
  };
  for (int32_t i = 0; i < FConstraintDefs.GetCount(); ++i) {
    TVDBConstraintDef* def = FConstraintDefs.GetDef(i);
    switch (def->GetConstraintType()) {
      case ctPK: {
        auto* pk = static_cast<TVDBConstraintDefPrimary*>(def);
        // All key columns are tested for NULL before the uniqueness check, so a NULL in the key is
        // reported as such and not as a duplicate.
        for (const auto& column : pk->Columns) {
          const int32_t n = fieldNo(column.ColumnObjectID, 30329);
          if (IsNullBitSet(newRecordBuffer, n))
            RaiseVDBError(30330, kMsgConstraintNull, {def->GetName(), fields.GetDef(n)->GetName()});
        }
        if (FTableData->IsUniqueConstraintFailed(sessionID, pk->IndexObjectID, newRecordBuffer, oldRecordBuffer,
                                                 toInsert, currentRecordID))
          RaiseVDBError(30319, kMsgPrimaryKeyDuplicate, {def->GetName()});
        break;
      }
      case ctFK:
        // The flag is tested first, so skipping also saves the lookup. This check gets the cursor
        // instead of the record buffers.
        if (!skipFKCheck &&
            FTableData->IsForeignKeyConstraintFailed(cursor, static_cast<TVDBConstraintDefForeignKey*>(def)))
          RaiseVDBError(11420, kMsgForeignKeyViolated, {def->GetName(), FTableData->GetTableName()});
        break;
      // Unlike the primary key, NULL columns are not refused here; they are left to the uniqueness
      // check.
      case ctUnique:
        if (FTableData->IsUniqueConstraintFailed(sessionID, static_cast<TVDBConstraintDefUnique*>(def)->IndexObjectID,
                                                 newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID))
          RaiseVDBError(30320, kMsgUniqueDuplicate, {def->GetName()});
        break;
      case ctNotNull: {
        const int32_t n = fieldNo(static_cast<TVDBConstraintDefNotNull*>(def)->ColumnObjectID, 30024);
        if (IsNullBitSet(newRecordBuffer, n))
          RaiseVDBError(30026, kMsgConstraintNull, {def->GetName(), fields.GetDef(n)->GetName()});
        break;
      }
      case ctCheck: {
        auto* check = static_cast<TVDBConstraintDefCheck*>(def);
        const int32_t n = fieldNo(check->ColumnObjectID, 30028);
        // A NULL value satisfies any range. Leaving here also keeps the comparisons below from
        // reading a field without a value.
        if (IsNullBitSet(newRecordBuffer, n)) break;
        const TVDBFieldDef& field = *fields.GetDef(n);
        const uint8_t* data = newRecordBuffer + field.GetMemoryOffset();
        const TVDBVariant* minValue = check->GetMinValue();
        // A missing or NULL bound sets no limit. The limit itself is allowed: with a minimum of
        // 10, the value 10 compares as 0 and passes, while 9 gives 1 and is refused.
        if (minValue != nullptr && !minValue->GetIsNull() && CompareBoundWithField(*minValue, field, data) > 0)
          RaiseVDBError(30029, kMsgConstraintLower, {def->GetName(), field.GetName(), minValue->GetAsWideString()});
        const TVDBVariant* maxValue = check->GetMaxValue();
        // The bound is again the left side, so a maximum of 20 against 21 gives -1 and is refused.
        if (maxValue != nullptr && !maxValue->GetIsNull() && CompareBoundWithField(*maxValue, field, data) < 0)
          RaiseVDBError(30030, kMsgConstraintGreater, {def->GetName(), field.GetName(), maxValue->GetAsWideString()});
        break;
      }
      // These entries describe a foreign key of another table, so they put no condition on the
      // record itself.
      case ctFKAction: break;
      default: RaiseVDBError(30036, kMsgTblNotImplemented);
    }
  }
}

}  // namespace vdb
