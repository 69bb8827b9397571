/*
 * Applies two policies to out-of-range input: the lock setters drop it and keep the old value,
 * while the option setters move it to the nearest bound. Loading a whole record runs through those
 * setters, but Assign copies fields straight from another editor.
 */
#include "dbengine/components/VDBDatabaseParams.h"

#include <algorithm>

namespace vdb {

void TVDBLockParamsEditor::SetRetryCount(int32_t value) {
  if (value >= 1) FRetryCount = value;
}

void TVDBLockParamsEditor::SetDelay(int32_t value) {
  if (value >= 0) FDelay = value;
}

void TVDBLockParamsEditor::SetLockParams(const TVDBLockParams& params) {
  // Each field is judged on its own, so a record of {0, 5} keeps the old retry count yet takes the
  // delay 5.
  SetRetryCount(params.RetryCount);
  SetDelay(params.Delay);
}

void TVDBLockParamsEditor::Assign(const TVDBLockParamsEditor& source) {
  FRetryCount = source.FRetryCount;
  FDelay = source.FDelay;
}

void TVDBOptionsEditor::SetMaxSessionCount(uint32_t value) { FMaxSessionCount = std::clamp<uint32_t>(value, 1, 1000000); }

void TVDBOptionsEditor::SetPageSize(uint32_t value) { FPageSize = std::clamp<uint32_t>(value, 128, 65535); }

void TVDBOptionsEditor::SetExtentPageCount(uint32_t value) {
  // Clamping comes before the narrowing cast: 65540 becomes 256 here, whereas cast first it would
  // wrap to 4.
  FExtentPageCount = static_cast<uint16_t>(std::clamp<uint32_t>(value, 4, 256));
}

void TVDBOptionsEditor::SetRandomSearchRetryCount(uint32_t value) {
  FRandomSearchRetryCount = std::clamp<uint32_t>(value, 1, 100);
}

TVDBOptions TVDBOptionsEditor::GetOptions() const {
  TVDBOptions options;
  options.MaxSessionCount = FMaxSessionCount;
  options.PageSize = FPageSize;
  options.ExtentPageCount = FExtentPageCount;
  options.RandomSearchRetryCount = FRandomSearchRetryCount;
  return options;
}

void TVDBOptionsEditor::SetOptions(const TVDBOptions& options) {
  SetMaxSessionCount(options.MaxSessionCount);
  SetPageSize(options.PageSize);
  SetExtentPageCount(options.ExtentPageCount);
  SetRandomSearchRetryCount(options.RandomSearchRetryCount);
}

void TVDBOptionsEditor::Assign(const TVDBOptionsEditor& source) {
  FMaxSessionCount = source.FMaxSessionCount;
  FPageSize = source.FPageSize;
  FExtentPageCount = source.FExtentPageCount;
  FRandomSearchRetryCount = source.FRandomSearchRetryCount;
}

void TVDBBackupParamsEditor::Assign(const TVDBBackupParamsEditor& source) {
  CompressionAlgorithm = source.CompressionAlgorithm;
  CompressionMode = source.CompressionMode;
  Description = source.Description;
  BlockSize = source.BlockSize;
  // The source keeps ownership of its crypto editor; only a raw pointer is lent for the call, and
  // this object's own editor stays in place.
  FCryptoParams->Assign(source.FCryptoParams.get());
}

}  // namespace vdb
