/*
 * Checks a stored alignment number before casting it: 2 gives alBottom, 6 gives alNone.
 */
#include "player/PlayerWindows.h"

namespace brv {

TAlign AlignFromNumber(Integer value) {
  return value >= 0 && value <= 5 ? static_cast<TAlign>(value) : TAlign::alNone;
}

}  // namespace brv
