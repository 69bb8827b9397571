// TStringList: the list of texts that the dataset library hands out where names are collected
// (session, database, table and index names, batch-move mappings).
//
// A plain value container; IndexOf compares names by the library's case rule (FieldNames.h). Sort
// orders by the fixed-locale collation, ignoring case. BeginUpdate/EndUpdate only count nesting.
// One thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::String;

class TStringList {
 public:
  int32_t Add(const String& text);
  void Clear() { FItems.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  const String& GetString(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  void SetString(int32_t index, const String& text) { FItems.at(static_cast<size_t>(index)) = text; }
  int32_t IndexOf(std::u16string_view text) const;
  void Sort();
  void Assign(const TStringList& source) { FItems = source.FItems; }
  // The lines joined with CR LF (each line ends with one).
  String GetText() const;
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() { if (FUpdateCount > 0) --FUpdateCount; }
  int32_t GetUpdateCount() const { return FUpdateCount; }
  const std::vector<String>& Items() const { return FItems; }

 private:
  std::vector<String> FItems;
  int32_t FUpdateCount = 0;
};

}  // namespace vdb
