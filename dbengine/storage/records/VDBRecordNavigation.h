// The edge rules that the memory and temporary record managers share when a fetch starts before the
// first or after the last record: from the start, "next" gives the first record, "prior" BOF and
// "current" an error; from the end, "prior" gives the last record, "next" EOF and "current" an error.
#pragma once

#include <cstdint>

#include "dbengine/core/VDBRecords.h"

namespace vdb {

enum class TVDBEdgeAnswer : uint8_t {
  NotAtEdge,  // neither flag is set: the manager steps from the request's record id
  Answered,   // the result (BOF, EOF or error) is set in the request
  Chosen,     // target holds the first or last record, and the flag that chose it is cleared
};

inline TVDBEdgeAnswer ResolveEdgeRequest(TVDBNavigationInfo& info, int64_t first, int64_t last, int64_t& target) {
  if (!info.FirstPosition && !info.LastPosition) return TVDBEdgeAnswer::NotAtEdge;
  if (info.GetRecordMode == grmCurrent) {
    info.GetRecordResult = grrError;
    return TVDBEdgeAnswer::Answered;
  }
  if (info.FirstPosition) {
    if (info.GetRecordMode == grmPrior) {
      info.GetRecordResult = grrBOF;
      return TVDBEdgeAnswer::Answered;
    }
    target = first;
    info.FirstPosition = false;
    return TVDBEdgeAnswer::Chosen;
  }
  if (info.GetRecordMode == grmNext) {
    info.GetRecordResult = grrEOF;
    return TVDBEdgeAnswer::Answered;
  }
  target = last;
  info.LastPosition = false;
  return TVDBEdgeAnswer::Chosen;
}

}  // namespace vdb
