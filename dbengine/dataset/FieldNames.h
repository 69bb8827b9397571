// How the dataset library compares and splits names of fields, indexes, parameters and components.
//
// Names compare without regard to case through the engine's locale-free per-UTF-16-unit upper-case
// mapping (platform WideUpperCase), never the machine locale. Field lists are names separated by
// ";", each trimmed of blanks. Stateless.
#pragma once

#include <vector>

#include "platform/Types.h"

namespace vdb {

using platform::String;

bool SameName(std::u16string_view a, std::u16string_view b);
// The next name of a ";"-separated list from position pos (0-based), trimmed; pos moves past the ";".
String ExtractFieldName(std::u16string_view fields, size_t& pos);
// All names of a ";"-separated list (empty entries dropped).
std::vector<String> SplitFieldNames(std::u16string_view fields);

}  // namespace vdb
