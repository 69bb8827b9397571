// The stored table state: each 16 bytes of the input are decoded as one state, which must encode back
// to the same bytes and whose fields must be usable as read (the operation byte names an operation
// or the unknown text; the date is any double, NaN included). The states then sort as table
// information under names taken from the input.
#include <cmath>
#include <cstring>

#include "VdbFuzzCommon.h"
#include "dbengine/core/VDBConst.h"
#include "dbengine/core/VDBRecords.h"

using namespace vdb;
using vdbfuzz::Guard;
using vdbfuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vdbfuzz::EnsureEngine();
  TVDBTableInfoArray infos;
  for (size_t at = 0; at + TVDBTableState::StoredSize <= size && at < 4096; at += TVDBTableState::StoredSize) {
    const TVDBTableState state = TVDBTableState::Decode(data + at);
    uint8_t again[TVDBTableState::StoredSize];
    state.Encode(again);
    Require(std::memcmp(again, data + at, sizeof again) == 0);
    const String name = GetOperationName(state.LastTableOperation);
    if (static_cast<uint32_t>(state.LastTableOperation) > 15) Require(name == u"UNKNOWN OPERATION");
    else Require(!name.empty() && static_cast<int32_t>(name.size()) <= LongestOperationNameLength());
    TVDBTableInfo info;
    info.TableState = state;
    for (size_t k = 0; k < 4; ++k) info.TableName.push_back(char16_t(data[at + k] | (data[at + 4 + k] << 8)));
    infos.push_back(info);
  }
  if (!infos.empty()) {
    const auto count = static_cast<int32_t>(infos.size());
    Guard([&] { SortTableInfoArray(infos, 0, count - 1); });
    Require(static_cast<int32_t>(infos.size()) == count);
  }
  return 0;
}
