/*
 * Keeps a dataset's index definitions and finds one by name or by the fields it covers. The field
 * search first calls Update, so a list not yet read is filled by the dataset before it is
 * searched. Edits go through Changed, which stays silent while a BeginUpdate bracket is open or
 * when there is no dataset.
 */
#include "dbengine/dataset/IndexDefs.h"

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/FieldNames.h"
#include "platform/Format.h"

namespace vdb {

TIndexDef& TIndexDefs::Add(const String& name, const String& fields, TIndexOptions options) {
  auto def = std::make_unique<TIndexDef>();
  def->Name = name;
  def->Fields = fields;
  def->Options = options;
  FItems.push_back(std::move(def));
  Changed();
  return *FItems.back();
}

void TIndexDefs::Clear() {
  FItems.clear();
  Changed();
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TIndexDef>(*d));
  Changed();
}

int32_t TIndexDefs::IndexOf(std::u16string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameName(FItems[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

TIndexDef& TIndexDefs::Find(std::u16string_view name) {
  const int32_t i = IndexOf(name);
  if (i < 0) DatabaseError(platform::Format(dbconsts::SIndexNotFound, {String(name)}), FDataSet);
  return *FItems[static_cast<size_t>(i)];
}

TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool caseInsensitive) {
  Update();
  const std::vector<String> wanted = SplitFieldNames(fields);
  // An empty list would otherwise match in the second pass, since any longer list starts with no
  // fields.
  if (wanted.empty()) return nullptr;
  // First pass: the whole field list; second pass: the list as the leading whole fields.
  for (const bool exact : {true, false}) {
    for (const auto& def : FItems) {
      if (HasFlag(def->Options, TIndexOptions::ixDescending | TIndexOptions::ixExpression)) continue;
      // Passing false does not exclude case-insensitive indexes; passing true narrows the choice
      // to them.
      if (caseInsensitive && !HasFlag(def->Options, TIndexOptions::ixCaseInsensitive)) continue;
      const std::vector<String> have = SplitFieldNames(def->Fields);
      // For "ID" the first pass takes one-field indexes and the second those with two or more, so
      // have[i] exists for each wanted name. Within a pass the earliest definition wins.
      if (exact ? have.size() != wanted.size() : have.size() <= wanted.size()) continue;
      bool same = true;
      for (size_t i = 0; i < wanted.size() && same; ++i) same = SameName(have[i], wanted[i]);
      if (same) return def.get();
    }
  }
  return nullptr;
}

TIndexDef& TIndexDefs::FindIndexForFields(std::u16string_view fields) {
  TIndexDef* def = GetIndexForFields(fields, false);
  if (def == nullptr) DatabaseError(platform::Format(dbconsts::SNotIndexField, {String(fields)}), FDataSet);
  return *def;
}

void TIndexDefs::Update() {
  if (!FUpdated && FDataSet != nullptr) {
    // The dataset's own reading is no change to report.
    BeginUpdate();
    try {
      FDataSet->UpdateIndexDefs();
    } catch (...) {
      // The bracket must close on failure too, or later edits would go unreported; FUpdated stays
      // false, so the read is tried again.
      EndUpdate();
      throw;
    }
    EndUpdate();
    FUpdated = true;
  }
}

void TIndexDefs::Changed() {
  if (FUpdateCount == 0 && FDataSet != nullptr) FDataSet->DefChanged(this);
}

}  // namespace vdb
