// TFieldDefs: the field definitions of a dataset (name, type, size, required), numbered from 1 in
// list order. The collection belongs to its dataset; Update asks the dataset to read its definitions
// (TDataSet::InitFieldDefs) when they are marked as not updated. Changes made outside the dataset's
// own reading (no BeginUpdate bracket open) are reported to the dataset through DefChanged.
//
// One thread at a time. Find raises the library's "Field '%s' not found".
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/dataset/DBTypes.h"
#include "platform/Types.h"

namespace vdb {

using platform::String;
class TDataSet;

struct TFieldDef {
  String Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;  // position + 1
};

class TFieldDefs {
 public:
  explicit TFieldDefs(TDataSet* dataSet) : FDataSet(dataSet) {}

  TFieldDef& Add(const String& name, TFieldType dataType, int32_t size = 0, bool required = false);
  TFieldDef& AddFieldDef() { return Add(String(), ftUnknown); }
  void Clear();
  void Assign(const TFieldDefs& source);
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TFieldDef& GetItem(int32_t index) { return *FItems.at(static_cast<size_t>(index)); }
  const TFieldDef& GetItem(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
  int32_t IndexOf(std::u16string_view name) const;
  // nullptr when absent.
  TFieldDef* FindDef(std::u16string_view name);
  TFieldDef& Find(std::u16string_view name);

  bool GetUpdated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Reads the dataset's definitions when not updated.
  void Update();
  // Changes inside a bracket are the dataset's own and are not reported.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { --FUpdateCount; }

 private:
  void Changed();

  TDataSet* FDataSet;
  std::vector<std::unique_ptr<TFieldDef>> FItems;
  bool FUpdated = false;
  int32_t FUpdateCount = 0;
};

}  // namespace vdb
