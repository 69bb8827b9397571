// The engine's quicksort, shared by the containers and records that sort their items in place.
//
// Sorts v[iLo..iHi] with cmp (negative, 0 or positive), pivot the middle item, items swapped whole.
// The left index stops at the upper bound and the right index at 0, so every index stays inside v
// when 0 <= iLo and iHi < v.size() (the caller checks that). A partition that would leave its whole
// range to be sorted again can only come from an inconsistent order (an item that compares above or
// below itself); then fail(right index, left index, upper bound, lower bound) is called and must
// throw. Every other partition shrinks the range, so the sort always ends. The smaller side recurses
// and the larger one loops, so the depth stays logarithmic. Not stable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace vdb {

template <typename T, typename Cmp, typename Fail>
void EngineQuickSort(std::vector<T>& v, int32_t iLo, int32_t iHi, const Cmp& cmp, const Fail& fail) {
  while (iLo < iHi) {
    int32_t lo = iLo, hi = iHi;
    const T pivot = v[static_cast<size_t>(lo + (hi - lo) / 2)];
    do {
      while (cmp(v[static_cast<size_t>(lo)], pivot) < 0 && lo < iHi) ++lo;
      while (cmp(v[static_cast<size_t>(hi)], pivot) > 0 && hi > 0) --hi;
      if (lo <= hi) {
        std::swap(v[static_cast<size_t>(lo)], v[static_cast<size_t>(hi)]);
        ++lo;
        --hi;
      }
    } while (lo <= hi);
    // Without a single swap the right index ran below the range and the left one stayed at its
    // start: the right side would be the whole range again.
    if (hi == iHi || lo == iLo) fail(hi, lo, iHi, iLo);
    if (hi - iLo < iHi - lo) {
      if (hi > iLo) EngineQuickSort(v, iLo, hi, cmp, fail);
      iLo = lo;
    } else {
      if (lo < iHi) EngineQuickSort(v, lo, iHi, cmp, fail);
      iHi = hi;
    }
  }
}

}  // namespace vdb
