/*
 * Keeps an ordered list of texts with name lookup, sorting and joining into lines.
 */
#include "dbengine/dataset/StringList.h"

#include <algorithm>

#include "dbengine/dataset/FieldNames.h"
#include "platform/Collation.h"

namespace vdb {

int32_t TStringList::Add(const String& text) {
  FItems.push_back(text);
  return GetCount() - 1;
}

// Scans from the front, so of several matching entries the first is found; -1 means none.
int32_t TStringList::IndexOf(std::u16string_view text) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (SameName(FItems[i], text)) return static_cast<int32_t>(i);
  return -1;
}

void TStringList::Sort() {
  // Stable, so texts that compare equal keep their order.
  std::stable_sort(FItems.begin(), FItems.end(), [](const String& a, const String& b) {
    return platform::CollateWide(a, b, true) < 0;
  });
}

String TStringList::GetText() const {
  String text;
  for (const String& s : FItems) text += s + u"\r\n";
  return text;
}

}  // namespace vdb
