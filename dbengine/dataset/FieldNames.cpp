/*
 * Compares names and cuts ";"-separated lists one entry at a time, the caller's position carrying
 * the progress from call to call.
 */
#include "dbengine/dataset/FieldNames.h"

#include <algorithm>

#include "platform/Text.h"

namespace vdb {

bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && platform::WideUpperChar(a[i]) != platform::WideUpperChar(b[i])) return false;
  return true;
}

String ExtractFieldName(std::u16string_view fields, size_t& pos) {
  size_t i = pos;
  while (i < fields.size() && fields[i] != u';') ++i;
  // The start is clamped because substr throws past the end; such a position yields an empty name.
  String name = platform::Trim(fields.substr(pos < fields.size() ? pos : fields.size(), i - std::min(pos, i)));
  // " ID ;Name" from 0 yields "ID" and leaves pos at 5.
  pos = i < fields.size() ? i + 1 : i;
  return name;
}

std::vector<String> SplitFieldNames(std::u16string_view fields) {
  std::vector<String> names;
  size_t pos = 0;
  while (pos < fields.size()) {
    String name = ExtractFieldName(fields, pos);
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace vdb
