/*
 * Draws a start value from two random numbers mixed with the tick count, and switches one failure
 * bit of a table state.
 */
#include "dbengine/table/definitions/VDBTableStateRoutines.h"

#include "platform/Random.h"

namespace vdb {

int32_t GenerateRandomState() {
  int32_t state;
  // The mixed bits can come out as -1, so the whole draw is repeated until they do not.
  do {
    uint32_t v = static_cast<uint32_t>(platform::SharedRandom(2147483647));
    v ^= GetCurrentTickCount();
    v ^= static_cast<uint32_t>(platform::SharedRandom(2147483647));
    state = static_cast<int32_t>(v);
  } while (state == -1);
  return state;
}

void SetTableStateFailureFlag(TVDBTableState& tableState, bool value, uint8_t flagNo) {
  if (flagNo != 0) return;
  if (value)
    tableState.TableFailureFlags |= 1u;
  else
    tableState.TableFailureFlags &= static_cast<uint16_t>(~1u);
}

}  // namespace vdb
