// Small routines over table state stamps: the random start value of a change counter and the setter
// of a failure flag. Both are safe to call from any thread (the random generator is the engine's one
// guarded generator).
#pragma once

#include <cstdint>

#include "dbengine/core/VDBRecords.h"

namespace vdb {

// A pseudo-random 32-bit value mixed with the tick count; never -1, which stays free as a marker.
int32_t GenerateRandomState();

// Flag 0 sets (value true) or clears bit 0 of the state's TableFailureFlags; other flag numbers
// change nothing.
void SetTableStateFailureFlag(TVDBTableState& tableState, bool value, uint8_t flagNo);

}  // namespace vdb
