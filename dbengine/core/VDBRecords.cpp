/*
 * Converts a table's state stamp to and from its 16-byte little-endian form, and sorts a range of
 * table information by name. Encoding and decoding share one set of offsets, so a field that moves
 * for writing also moves for reading. The sort leaves the exchange of records to EngineQuickSort
 * and supplies the comparison and the error report.
 */
#include "dbengine/core/VDBRecords.h"

#include "dbengine/core/VDBExcept.h"
#include "dbengine/core/VDBQuickSort.h"
#include "dbengine/core/VDBTypes.h"
#include "platform/Bytes.h"
#include "platform/Exceptions.h"

namespace vdb {

namespace {

constexpr size_t kStateOffset = 0;
constexpr size_t kMetaDataStateOffset = 4;
constexpr size_t kFailureFlagsOffset = 5;
constexpr size_t kLastOperationOffset = 7;
constexpr size_t kModificationDateOffset = 8;
// The last field is 8 bytes at offset 8, which must end exactly at StoredSize, 16.
static_assert(kModificationDateOffset + sizeof(double) == TVDBTableState::StoredSize);

constexpr int32_t kMsgTableInfoSortError = 64043;

}  // namespace

void TVDBTableState::Encode(uint8_t* out) const {
  platform::PutLE32(out + kStateOffset, TableState);
  out[kMetaDataStateOffset] = TableMetaDataState;
  platform::PutLE16(out + kFailureFlagsOffset, TableFailureFlags);
  out[kLastOperationOffset] = static_cast<uint8_t>(LastTableOperation);
  platform::PutLEDouble(out + kModificationDateOffset, LastModificationDate);
}

TVDBTableState TVDBTableState::Decode(const uint8_t* in) {
  TVDBTableState state;
  state.TableState = platform::GetLE32(in + kStateOffset);
  state.TableMetaDataState = in[kMetaDataStateOffset];
  state.TableFailureFlags = platform::GetLE16(in + kFailureFlagsOffset);
  state.LastTableOperation = static_cast<TVDBLastTableOperation>(in[kLastOperationOffset]);
  state.LastModificationDate = platform::GetLEDouble(in + kModificationDateOffset);
  return state;
}

void SortTableInfoArray(TVDBTableInfoArray& array, int32_t low, int32_t high) {
  const int64_t count = static_cast<int64_t>(array.size());
  // Tested before the bounds, so a one-item array with bounds -3..9 returns quietly instead of
  // raising a range error.
  if (count < 2 || low >= high) return;
  if (low < 0 || high >= count) throw platform::ERangeError("Range check error");
  EngineQuickSort(
      array, low, high,
      [](const TVDBTableInfo& a, const TVDBTableInfo& b) { return CompareWideStrings(a.TableName, b.TableName, false); },
      [count](int32_t j, int32_t i, int32_t max, int32_t min) {
        // The callback receives j before i and max before min, while the message takes them the
        // other way round.
        RaiseVDBError(12131, kMsgTableInfoSortError, {i, j, min, max, count});
      });
}

}  // namespace vdb
