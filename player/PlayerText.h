// PlayerText: a user-interface text by its text id in the current language (GlobalLanguage), or in
// English while no text object exists yet (boxes shown before the start-up has made it).
#pragma once

#include "platform/Types.h"

namespace brv {

platform::String PlayerText(platform::Integer id);

}  // namespace brv
