/*
 * Looks up user-interface texts, with an English table made on first need as fallback.
 */
#include "player/PlayerText.h"

#include "foundation/language.h"

namespace brv {

platform::String PlayerText(platform::Integer id) {
  if (GlobalLanguage) return GlobalLanguage->GetString(id);
  static TLanguage english(u"en");
  return english.GetString(id);
}

}  // namespace brv
