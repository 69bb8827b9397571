/*
 * Keeps a dataset's field definitions as an owned, ordered list that is searched by name without
 * regard to case. Edits end in Changed, which reports to the dataset unless a BeginUpdate bracket
 * is open. Update has the dataset fill the list inside such a bracket, so reading does not report
 * itself as an edit.
 */
#include "dbengine/dataset/FieldDefs.h"

#include "dbengine/dataset/DataSet.h"
#include "dbengine/dataset/DatabaseError.h"
#include "dbengine/dataset/FieldNames.h"
#include "platform/Format.h"

namespace vdb {

TFieldDef& TFieldDefs::Add(const String& name, TFieldType dataType, int32_t size, bool required) {
  auto def = std::make_unique<TFieldDef>();
  def->Name = name;
  def->DataType = dataType;
  def->Size = size;
  def->Required = required;
  // Taken before the push, so the first definition gets 1.
  def->FieldNo = GetCount() + 1;
  FItems.push_back(std::move(def));
  Changed();
  // The definition lives on the heap, so the reference survives growth of the vector and ends with
  // Clear or Assign.
  return *FItems.back();
}

void TFieldDefs::Clear() {
  FItems.clear();
  Changed();
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  FItems.clear();
  for (const auto& d : source.FItems) FItems.push_back(std::make_unique<TFieldDef>(*d));
  Changed();
}

int32_t TFieldDefs::IndexOf(std::u16string_view name) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameName(FItems[i]->Name, name)) return static_cast<int32_t>(i);
  return -1;
}

TFieldDef* TFieldDefs::FindDef(std::u16string_view name) {
  const int32_t i = IndexOf(name);
  return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

TFieldDef& TFieldDefs::Find(std::u16string_view name) {
  TFieldDef* def = FindDef(name);
  if (def == nullptr) DatabaseError(platform::Format(dbconsts::SFieldNotFound, {String(name)}), FDataSet);
  return *def;
}

void TFieldDefs::Update() {
  if (!FUpdated && FDataSet != nullptr) {
    // The dataset's own reading is no change to report.
    BeginUpdate();
    try {
      FDataSet->InitFieldDefs();
    } catch (...) {
      // A failed read closes the bracket and leaves FUpdated false, so the next Update reads
      // again.
      EndUpdate();
      throw;
    }
    EndUpdate();
    FUpdated = true;
  }
}

void TFieldDefs::Changed() {
  if (FUpdateCount == 0 && FDataSet != nullptr) FDataSet->DefChanged(this);
}

}  // namespace vdb
