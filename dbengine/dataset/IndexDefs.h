// TIndexDefs: the index definitions of a dataset (name, ";"-separated fields, options, descending and
// case-insensitive fields). Update asks the dataset (TDataSet::UpdateIndexDefs) when the list is
// marked as not updated; changes outside a BeginUpdate bracket are reported through DefChanged.
//
// FindIndexForFields compares field lists field by field with the library's name rule: an index whose
// fields equal the asked list is taken first, else one whose leading whole fields equal it ("ID"
// matches "ID;Name", never "IDX"); indexes with ixDescending or ixExpression are not considered. No
// match raises "No index for fields '%s'" with the asked list. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/dataset/DBTypes.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;
class TDataSet;

struct TIndexDef {
  String Name;
  String Fields;
  TIndexOptions Options = TIndexOptions::None;
  String DescFields;
  String CaseInsFields;
};

class TIndexDefs {
 public:
  explicit TIndexDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

  TIndexDef& Add(const String& name, const String& fields, TIndexOptions options);
  TIndexDef& AddIndexDef() { return Add(String(), String(), TIndexOptions::None); }
  void Clear();
  // Copies every definition (with its descending and case-insensitive fields).
  void Assign(const TIndexDefs& source);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TIndexDef& GetItem(int32_t index) { return *FItems.at(static_cast<size_t>(index)); }
  const TIndexDef& GetItem(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
  int32_t IndexOf(std::u16string_view name) const;
  // Raises "Index '%s' not found".
  TIndexDef& Find(std::u16string_view name);
  TIndexDef& FindIndexForFields(std::u16string_view fields);
  // nullptr instead of raising; with caseInsensitive only ixCaseInsensitive indexes count.
  TIndexDef* GetIndexForFields(std::u16string_view fields, bool caseInsensitive);

  bool GetUpdated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  void Update();
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }

 private:
  void Changed();

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TIndexDef>> FItems;
  bool FUpdated = false;
  int32_t FUpdateCount = 0;
};

}  // namespace vdb
