// Collation: the one ordering of texts that every comparison of engine texts uses.
//
// An ICU collator with a fixed locale ("en-US", never the machine's), punctuation and symbols not
// ignorable (string sort), tertiary strength. When case is ignored, both texts are first folded to
// upper case unit by unit (WideUpperChar, the engine's case mapping) and then compared at the same
// tertiary strength: only case is ignored, while accents, full-width forms, superscripts and
// ordinal indicators still count (x and U+FF58, 2 and U+00B2, a and U+00AA differ). 8-bit text is
// decoded from Windows-1252 before it is compared. Index order depends on this ordering, so the
// locale and attributes are fixed here and nowhere else.
//
// Thread safety: every routine may be called from any thread (each thread uses its own collator).
// Errors: a collator that cannot be opened raises platform::Exception on first use.
#pragma once

#include <string_view>

#include "platform/Types.h"

namespace platform {

// Negative, 0 or positive as a sorts before, equal to or after b.
int CollateWide(std::u16string_view a, std::u16string_view b, bool ignoreCase);
// The same for Windows-1252 text.
int CollateAnsi(std::string_view a, std::string_view b, bool ignoreCase);

}  // namespace platform
