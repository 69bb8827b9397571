// Fixed, locale-free date-time parser (the stand-in for a locale-driven StrToDateTime).
//
// Accepted forms, blanks around the text ignored:
//   date          "yyyy-m-d"               (four-digit year, one or two digits for month and day)
//   time          "h:n", "h:n:s", "h:n:s.z" (one or two digits each, one to three for milliseconds)
//   date and time the two joined by one or more blanks
// Every field must form a valid date and time; nothing is read from the machine's locale.
#pragma once

#include <string_view>

#include "platform/Types.h"

namespace platform {

bool TryStrToDateTime(std::u16string_view text, TDateTime& out);

}  // namespace platform
