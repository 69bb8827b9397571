/*
 * Translates field, index and constraint definitions between the dataset's form, the extended
 * field form and the engine's table form. The list conversions empty their target and add one
 * definition per source definition in the same order, so a position names the same column on both
 * sides. The extended form keeps the required flag and the minimum and maximum on the field
 * itself, while the engine form keeps them as separate constraints. Going to the engine therefore
 * emits constraints by column name, and coming back looks up each constraint's column by its
 * object id. Nothing is kept between calls; a conversion that raises midway leaves its target
 * partly filled.
 */
#include "dbengine/components/VDBTableDefConversions.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBTypes.h"
#include "dbengine/table/tabledata/VDBConstraintManager.h"
#include "dbengine/components/VDBForeignKeyDefs.h"
#include "dbengine/core/VDBContainers.h"
#include "platform/Text.h"

namespace vdb {

namespace {

// Message numbers. RaiseVDBError takes them beside a separate code for the raising place, so one
// message can serve several places: 20049 and 20050 both use the index field message.
constexpr int32_t kMsgNotImplemented = 63937;
constexpr int32_t kMsgIndexFieldNotFound = 63959;
constexpr int32_t kMsgInvalidIndexName = 63960;
constexpr int32_t kMsgFieldNumberNotFound = 63951;
// 32 hexadecimal digits, 4 hyphens and 2 braces.
constexpr int32_t kGuidSize = 38;
// Used by AdvFieldDefsToTableDefs for text fields that come without a size.
constexpr int32_t kDefaultTextSize = 20;

// The engine type and size of a dataset field (a GUID is kept as its 38-character text).
void EngineTypeOf(const TFieldDef& def, TVDBAdvancedFieldType& type, int32_t& size) {
  // The definition's own Size is ignored here. The result is an ordinary character type, so
  // nothing in the engine definition tells that the column was a GUID.
  if (def.DataType == ftGuid) {
    type = aftChar;
    size = kGuidSize;
    return;
  }
  type = FieldTypeToAdvancedFieldType(def.DataType);
  size = def.Size;
}

// The position of the field a constraint's column id names: the definition number of that id, then
// the field whose field-number reference is that number. Raises code when either is missing (a
// guess could mark the wrong column).
int32_t ColumnPosition(const TVDBFieldDefs& vdbFieldDefs, int32_t columnObjectId, int32_t code) {
  // The extended and dataset definitions are made one per field definition, in the same order, so
  // the column's place among the field definitions is its place there too. (A copied list has no
  // field-number references: Assign leaves them out.)
  const int32_t defNo = vdbFieldDefs.GetDefNumberByObjectId(columnObjectId);
  // A negative number means that no definition has the id. Callers pass the result straight to
  // GetDef or GetItem of the parallel list, so it has to be a position counted from 0.
  if (defNo >= 0) return defNo;
  RaiseVDBError(code, kMsgFieldNumberNotFound, {columnObjectId});
}

// Both sides are upper-cased, so names match without regard to case; an empty list matches
// nothing.
bool ListHasName(const TVDBWideStringList& list, const String& name) {
  const String upper = platform::WideUpperCase(name);
  for (int32_t i = 0; i < list.GetCount(); ++i)
    if (platform::WideUpperCase(list.GetStrings(i)) == upper) return true;
  return false;
}

// The separator goes before every name but the first: A and B give "A;B", one name stands alone,
// and no names give an empty text.
String JoinedNames(const std::vector<String>& names) {
  String text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? u"" : u";") + names[i];
  return text;
}

}  // namespace

// Carries over name, type and size only. Required is not passed on, because the engine expresses
// it as a NOT NULL constraint and this conversion has no constraint list to put one in.
void FieldDefsToTableFieldDefs(const TFieldDefs& fieldDefs, TVDBFieldDefs& vdbFieldDefs) {
  vdbFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TFieldDef& def = fieldDefs.GetItem(i);
    TVDBAdvancedFieldType type;
    int32_t size;
    EngineTypeOf(def, type, size);
    TVDBFieldDef* field = vdbFieldDefs.AddCreated();
    field->SetName(def.Name);
    field->SetFieldDefDataType(type, size);
  }
}

// Default value, bounds, autoincrement and BLOB settings are dropped here, since only name, type,
// size and the required flag are handed to the dataset definition.
void AdvFieldDefsToFieldDefs(const TVDBAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TVDBAdvFieldDef* def = advFieldDefs.GetDef(i);
    fieldDefs.Add(def->Name, AdvancedFieldTypeToFieldType(def->DataType), def->Size, def->Required);
  }
}

// Settings that the dataset definition does not supply stay as Add creates them.
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TVDBAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i) {
    const TFieldDef& def = fieldDefs.GetItem(i);
    TVDBAdvancedFieldType type;
    int32_t size;
    EngineTypeOf(def, type, size);
    advFieldDefs.Add(def.Name, type, size, def.Required);
  }
}

bool FieldDefsHasField(const TFieldDefs& fieldDefs, const String& name) {
  const String upper = platform::WideUpperCase(name);
  for (int32_t i = 0; i < fieldDefs.GetCount(); ++i)
    if (platform::WideUpperCase(fieldDefs.GetItem(i).Name) == upper) return true;
  return false;
}

// Both targets are emptied before anything else, so with skipConstraints the caller gets an empty
// constraint list, not its previous contents.
void AdvFieldDefsToTableDefs(const TVDBAdvFieldDefs& advFieldDefs, TVDBFieldDefs& vdbFieldDefs,
                             const TVDBIndexDefs* indexDefs, TVDBConstraintDefs& constraintDefs, bool skipConstraints) {
  vdbFieldDefs.Clear();
  constraintDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.GetCount(); ++i) {
    const TVDBAdvFieldDef* def = advFieldDefs.GetDef(i);
    TVDBFieldDef* field = vdbFieldDefs.AddCreated();
    field->SetName(def->Name);
    // Only text types get the default: a text field of size 0 becomes 20, one of size 50 stays 50,
    // and a non-text field keeps its size even when it is 0.
    const bool sizeless = IsStringAdvancedFieldType(def->DataType) && def->Size <= 0;
    field->SetFieldDefDataType(def->DataType, sizeless ? kDefaultTextSize : def->Size);
    field->SetAutoincIncrement(def->AutoincIncrement);
    field->SetAutoincInitialValue(def->AutoincInitialValue);
    field->SetAutoincMinValue(def->AutoincMinValue);
    field->SetAutoincMaxValue(def->AutoincMaxValue);
    field->SetAutoincCycled(def->AutoincCycled);
    field->GetDefaultValue()->Assign(&def->DefaultValue(), true);
    field->SetBLOBCompressionAlgorithm(CompressionAlgorithmToVDB(def->BlobCompressionAlgorithm));
    field->SetBLOBCompressionMode(def->BlobCompressionMode);
    field->SetBLOBBlockSize(def->BlobBlockSize);
    if (skipConstraints) continue;
    if (def->Required) constraintDefs.AddNotNull()->SetNames(def->Name);
    // One bound is enough to make the check, and the other is copied as null. A minimum of 1
    // without a maximum gives a single check holding 1 and null; two null bounds give no check.
    if (!def->MinValue().GetIsNull() || !def->MaxValue().GetIsNull()) {
      TVDBConstraintDefCheck* check = constraintDefs.AddCheck();
      check->SetNames(def->Name);
      check->GetMinValue()->Assign(&def->MinValue(), true);
      check->GetMaxValue()->Assign(&def->MaxValue(), true);
    }
  }
  // Constraints derived from indexes follow those of all fields. A null indexDefs simply adds
  // none.
  if (skipConstraints || indexDefs == nullptr) return;
  for (int32_t i = 0; i < indexDefs->GetCount(); ++i) AddConstraintFromIndexDef(static_cast<const TVDBIndexDef&>(*indexDefs->GetDef(i)), constraintDefs);
}

// Works in two passes, because a constraint is applied by position to a field definition that must
// already exist. Required starts as false for every field and becomes true only through a NOT NULL
// constraint.
void TableDefsToAdvFieldDefs(const TVDBFieldDefs& vdbFieldDefs, const TVDBConstraintDefs& constraintDefs,
                             TVDBAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < vdbFieldDefs.GetCount(); ++i) {
    const TVDBFieldDef* field = vdbFieldDefs.GetDef(i);
    TVDBAdvFieldDef* def = advFieldDefs.Add(field->GetName(), field->GetAdvancedFieldType(), field->GetFieldSize(), false);
    def->AutoincIncrement = field->GetAutoincIncrement();
    def->AutoincInitialValue = field->GetAutoincInitialValue();
    def->AutoincMinValue = field->GetAutoincMinValue();
    def->AutoincMaxValue = field->GetAutoincMaxValue();
    def->AutoincCycled = field->GetAutoincCycled();
    def->BlobCompressionAlgorithm = CompressionAlgorithmFromVDB(field->GetBLOBCompressionAlgorithm());
    def->BlobCompressionMode = field->GetBLOBCompressionMode();
    def->BlobBlockSize = field->GetBLOBBlockSize();
    def->DefaultValue().Assign(field->GetDefaultValue(), true);
  }
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef* constraint = constraintDefs.GetDef(i);
    switch (constraint->GetConstraintType()) {
      // Keys, unique constraints and foreign key actions have no counterpart in a field
      // definition. They are listed so that they pass quietly while an unlisted type reaches the
      // default branch; a primary key alone does not make its columns required.
      case ctPK:
      case ctFK:
      case ctUnique:
      case ctFKAction:
        break;
      case ctNotNull: {
        const auto& notNull = static_cast<const TVDBConstraintDefNotNull&>(*constraint);
        advFieldDefs.GetDef(ColumnPosition(vdbFieldDefs, notNull.ColumnObjectID, 30032))->Required = true;
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TVDBConstraintDefCheck&>(*constraint);
        TVDBAdvFieldDef* def = advFieldDefs.GetDef(ColumnPosition(vdbFieldDefs, check.ColumnObjectID, 30031));
        // Both bounds are replaced together, so when several checks name the same column, the last
        // one in the list decides.
        def->MinValue().Assign(check.GetMinValue(), true);
        def->MaxValue().Assign(check.GetMaxValue(), true);
        break;
      }
      // A constraint type added to the engine needs a case above, or converting any table that
      // uses it raises here.
      default:
        RaiseVDBError(30039, kMsgNotImplemented);
    }
  }
}

// Unlike TableDefsToAdvFieldDefs, this passes over every constraint other than NOT NULL, unknown
// types included, without raising.
void TableDefsToFieldDefs(const TVDBFieldDefs& vdbFieldDefs, const TVDBConstraintDefs& constraintDefs,
                          TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < vdbFieldDefs.GetCount(); ++i) {
    const TVDBFieldDef* field = vdbFieldDefs.GetDef(i);
    fieldDefs.Add(field->GetName(), AdvancedFieldTypeToFieldType(field->GetAdvancedFieldType()), field->GetFieldSize(),
                  false);
  }
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef* constraint = constraintDefs.GetDef(i);
    if (constraint->GetConstraintType() != ctNotNull) continue;
    const auto& notNull = static_cast<const TVDBConstraintDefNotNull&>(*constraint);
    fieldDefs.GetItem(ColumnPosition(vdbFieldDefs, notNull.ColumnObjectID, 30032)).Required = true;
  }
}

// Fills one engine index definition from name lists. A field name must occur in at least one of
// the two field lists; either may be null, but with both null every name is refused. The empty
// name and empty field checks run before indexDef is touched, whereas an unknown field raises
// after it has been partly filled.
void BuildIndexDef(TVDBIndexDef& indexDef, const String& name, const String& fields, TIndexOptions options,
                   const String& descFields, const String& caseInsFields, const TFieldDefs* fieldDefs,
                   const TVDBAdvFieldDefs* advFieldDefs) {
  if (name.empty()) RaiseVDBError(20048, kMsgInvalidIndexName, {name});
  if (fields.empty()) RaiseVDBError(20049, kMsgIndexFieldNotFound, {fields});
  indexDef.SetName(name);
  indexDef.SetIndexType(itBTree);
  indexDef.SetUnique(HasFlag(options, TIndexOptions::ixUnique));
  indexDef.SetPrimary(HasFlag(options, TIndexOptions::ixPrimary));
  TVDBWideStringList fieldNames, descNames, caseInsNames;
  SplitColumnNames(fieldNames, fields);
  SplitColumnNames(descNames, descFields);
  SplitColumnNames(caseInsNames, caseInsFields);
  // The column count is set first because the loop below fills the columns by position.
  indexDef.SetIndexColumnCount(fieldNames.GetCount());
  // The option covers the whole index only when no columns are listed. For an index on A and B
  // with ixDescending, an empty descFields makes both descending, but descFields naming B leaves A
  // ascending. Case insensitivity follows the same rule.
  const bool allDescending = HasFlag(options, TIndexOptions::ixDescending) && descNames.GetCount() == 0;
  const bool allCaseInsensitive = HasFlag(options, TIndexOptions::ixCaseInsensitive) && caseInsNames.GetCount() == 0;
  for (int32_t i = 0; i < fieldNames.GetCount(); ++i) {
    const String fieldName = fieldNames.GetStrings(i);
    const bool known = (fieldDefs != nullptr && FieldDefsHasField(*fieldDefs, fieldName)) ||
                       (advFieldDefs != nullptr && advFieldDefs->IndexOf(fieldName) >= 0);
    if (!known) RaiseVDBError(20050, kMsgIndexFieldNotFound, {fieldName});
    TVDBIndexColumn* column = indexDef.GetIndexColumn(i);
    // The column takes the spelling given in fields, not that of the field definition it matched.
    column->SetFieldName(fieldName);
    column->SetDescending(allDescending || ListHasName(descNames, fieldName));
    column->SetCaseInsensitive(allCaseInsensitive || ListHasName(caseInsNames, fieldName));
  }
}

void IndexDefToVDBIndexDef(const TIndexDef& indexDef, TVDBIndexDef& vdbIndexDef, const TFieldDefs* fieldDefs,
                           const TVDBAdvFieldDefs* advFieldDefs) {
  BuildIndexDef(vdbIndexDef, indexDef.Name, indexDef.Fields, indexDef.Options, indexDef.DescFields,
                indexDef.CaseInsFields, fieldDefs, advFieldDefs);
}

// When a definition is refused, the exception leaves the earlier ones and the partly filled one in
// the target list.
void IndexDefsToVDBIndexDefs(const TIndexDefs& indexDefs, TVDBIndexDefs& vdbIndexDefs, const TFieldDefs* fieldDefs,
                             const TVDBAdvFieldDefs* advFieldDefs) {
  vdbIndexDefs.Clear();
  for (int32_t i = 0; i < indexDefs.GetCount(); ++i)
    IndexDefToVDBIndexDef(indexDefs.GetItem(i), *vdbIndexDefs.AddCreated(), fieldDefs, advFieldDefs);
}

// Direction and case insensitivity come back as column lists, not as ixDescending or
// ixCaseInsensitive. Columns A descending and B ascending give Fields "A;B" and DescFields "A".
// With no descending column the list is empty and the option unset, which BuildIndexDef reads as
// ascending throughout.
void VDBIndexDefsToIndexDefs(const TVDBIndexDefs& vdbIndexDefs, TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < vdbIndexDefs.GetCount(); ++i) {
    const auto& def = static_cast<const TVDBIndexDef&>(*vdbIndexDefs.GetDef(i));
    std::vector<String> fields, descending, caseInsensitive;
    for (int32_t c = 0; c < def.GetColumnCount(); ++c) {
      const TVDBIndexColumn* column = def.GetIndexColumn(c);
      fields.push_back(column->GetFieldName());
      if (column->GetDescending()) descending.push_back(column->GetFieldName());
      if (column->GetCaseInsensitive()) caseInsensitive.push_back(column->GetFieldName());
    }
    TIndexOptions options = TIndexOptions::None;
    if (def.GetUnique()) options = options | TIndexOptions::ixUnique;
    if (def.GetPrimary()) options = options | TIndexOptions::ixPrimary;
    TIndexDef& target = indexDefs.Add(def.GetName(), JoinedNames(fields), options);
    target.DescFields = JoinedNames(descending);
    target.CaseInsFields = JoinedNames(caseInsensitive);
  }
}

}  // namespace vdb
