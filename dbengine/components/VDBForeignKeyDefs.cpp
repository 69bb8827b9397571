/*
 * Keeps a list of foreign key definitions held as plain names and text, and converts them to and
 * from the engine's constraint definitions. The list owns its entries; lookups by name ignore case
 * and hand out raw pointers into it. Toward constraints, the column text is split into one entry
 * per column; on the way back, foreign key constraints are picked out and their columns joined
 * into one text again. Object IDs do not survive the round trip, as the text form has no place for
 * them.
 */
#include "dbengine/components/VDBForeignKeyDefs.h"

#include <algorithm>

#include "dbengine/core/VDBExcept.h"
#include "dbengine/dataset/FieldNames.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace vdb {

namespace {
constexpr int32_t kMsgInvalidItemNumber = 64189;
constexpr int32_t kMsgNoForeignKeyColumns = 64294;
constexpr int32_t kMsgForeignKeyNotFound = 64295;

bool SameUpper(const String& a, const String& b) { return platform::WideUpperCase(a) == platform::WideUpperCase(b); }
}  // namespace

void TVDBForeignKeyDef::Assign(const TVDBForeignKeyDef& source) {
  Name = source.Name;
  MatchType = source.MatchType;
  DeleteAction = source.DeleteAction;
  UpdateAction = source.UpdateAction;
  ReferencedTableName = source.ReferencedTableName;
  Columns = source.Columns;
}

// An index out of range, including the -1 of a failed IndexOf, answers nullptr instead of raising;
// Find relies on this.
TVDBForeignKeyDef* TVDBForeignKeyDefs::GetDef(int32_t index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FDefsList[static_cast<size_t>(index)].get();
}

// Replacing an entry destroys the old definition, so pointers to it handed out earlier dangle. The
// value must not be null, because IndexOf dereferences the entries.
void TVDBForeignKeyDefs::SetDef(int32_t index, std::unique_ptr<TVDBForeignKeyDef> value) {
  if (index < 0 || index >= GetCount()) throw platform::ERangeError("List index out of bounds");
  FDefsList[static_cast<size_t>(index)] = std::move(value);
}

// Each definition is allocated separately, so the returned pointer stays valid while the list
// grows, until that entry is removed or replaced.
TVDBForeignKeyDef* TVDBForeignKeyDefs::AddForeignKeyDef() {
  FDefsList.push_back(std::make_unique<TVDBForeignKeyDef>());
  return FDefsList.back().get();
}

TVDBForeignKeyDef* TVDBForeignKeyDefs::Add(const String& name, const String& columns,
                                           const String& referencedTableName, TVDBForeignKeyMatchType matchType,
                                           TVDBForeignKeyAction deleteAction, TVDBForeignKeyAction updateAction) {
  TVDBForeignKeyDef* def = AddForeignKeyDef();
  def->Name = name;
  def->Columns = columns;
  def->ReferencedTableName = referencedTableName;
  def->MatchType = matchType;
  def->DeleteAction = deleteAction;
  def->UpdateAction = updateAction;
  return def;
}

// Answers the first match. Add does not refuse duplicate names, so a later entry with the same
// name is not reached by name.
int32_t TVDBForeignKeyDefs::IndexOf(const String& name) const {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (SameUpper(FDefsList[static_cast<size_t>(i)]->Name, name)) return i;
  return -1;
}

TVDBForeignKeyDef* TVDBForeignKeyDefs::Find(const String& name) const { return GetDef(IndexOf(name)); }

void TVDBForeignKeyDefs::DeleteForeignKeyDef(const String& name) {
  const int32_t index = IndexOf(name);
  if (index < 0) RaiseVDBError(11396, kMsgForeignKeyNotFound, {name});
  FDefsList.erase(FDefsList.begin() + index);
}

void TVDBForeignKeyDefs::Delete(int32_t index) {
  if (index < 0 || index >= GetCount()) RaiseVDBError(11397, kMsgInvalidItemNumber, {index, GetCount()});
  FDefsList.erase(FDefsList.begin() + index);
}

void TVDBForeignKeyDefs::Assign(const TVDBForeignKeyDefs& source) {
  // Without this check, Clear would empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FDefsList) AddForeignKeyDef()->Assign(*def);
}

void SplitColumnNames(TVDBWideStringList& list, const String& columns) {
  String text = columns;
  // Commas and semicolons both separate columns: "A,B;C" becomes "A;B;C" before it is cut up. An
  // empty text leaves the list empty.
  std::replace(text.begin(), text.end(), u',', u';');
  list.Clear();
  size_t pos = 0;
  while (pos < text.size()) list.Add(ExtractFieldName(text, pos));
}

void RenameReferencedTable(const String& oldName, const String& newName, TVDBForeignKeyDefs& fkDefs) {
  for (int32_t i = 0; i < fkDefs.GetCount(); ++i) {
    TVDBForeignKeyDef* def = fkDefs.GetDef(i);
    if (SameUpper(def->ReferencedTableName, oldName)) def->ReferencedTableName = newName;
  }
}

void ForeignKeyDefToConstraintDef(const TVDBForeignKeyDef& fkDef, TVDBConstraintDefForeignKey& constraint) {
  constraint.SetName(fkDef.Name);
  constraint.ReferencedTableName = fkDef.ReferencedTableName;
  constraint.SetObjectID(-1);
  // The casts carry the numeric values over, so the paired enumerations must keep the same order.
  constraint.MatchType = static_cast<TVDBConstraintForeignKeyMatchType>(fkDef.MatchType);
  constraint.DeleteAction = static_cast<TVDBConstraintForeignKeyAction>(fkDef.DeleteAction);
  constraint.UpdateAction = static_cast<TVDBConstraintForeignKeyAction>(fkDef.UpdateAction);
  TVDBWideStringList names;
  SplitColumnNames(names, fkDef.Columns);
  // By now the name, table and actions are already written to the constraint; only its old columns
  // are still untouched when this raises.
  if (names.GetCount() == 0)
    RaiseVDBError(11418, kMsgNoForeignKeyColumns, {fkDef.Name, fkDef.ReferencedTableName});
  constraint.Columns.clear();
  for (int32_t i = 0; i < names.GetCount(); ++i) constraint.Columns.push_back({names.GetStrings(i), -1});
}

void ForeignKeyDefsToConstraintDefs(const TVDBForeignKeyDefs& fkDefs, TVDBConstraintDefs& constraintDefs) {
  for (int32_t i = 0; i < fkDefs.GetCount(); ++i) ForeignKeyDefToConstraintDef(*fkDefs.GetDef(i), *constraintDefs.AddFK());
}

// With clearFirst false, the found keys are appended to those already present.
void ConstraintDefsToForeignKeyDefs(const TVDBConstraintDefs& constraintDefs, TVDBForeignKeyDefs& fkDefs,
                                    bool clearFirst) {
  if (clearFirst) fkDefs.Clear();
  for (int32_t i = 0; i < constraintDefs.GetCount(); ++i) {
    const TVDBConstraintDef* constraint = constraintDefs.GetDef(i);
    if (constraint->GetConstraintType() != ctFK) continue;
    const auto& fk = static_cast<const TVDBConstraintDefForeignKey&>(*constraint);
    String columns;
    // The separator goes before each column but the first, so columns A and B give "A;B", which
    // SplitColumnNames can take apart again.
    for (size_t c = 0; c < fk.Columns.size(); ++c) columns += (c == 0 ? u"" : u";") + fk.Columns[c].ColumnName;
    fkDefs.Add(fk.GetName(), columns, fk.ReferencedTableName, static_cast<TVDBForeignKeyMatchType>(fk.MatchType),
               static_cast<TVDBForeignKeyAction>(fk.DeleteAction), static_cast<TVDBForeignKeyAction>(fk.UpdateAction));
  }
}

}  // namespace vdb
