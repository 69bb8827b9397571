/*
 * Keeps two parallel structures under one lock: bit i of FUsedBuffers is set while FBuffers[i] is
 * handed out. GetBuffer reuses the first clear slot or grows both by one, and FreeBuffer just
 * clears the bit, so a reused buffer still holds its previous bytes.
 */
#include "dbengine/table/tabledata/VDBRecordBufferCache.h"

#include "dbengine/core/VDBMemory.h"
#include "dbengine/table/definitions/VDBMetaObjectDef.h"

namespace vdb {

TVDBRecordBufferCache::~TVDBRecordBufferCache() {
  for (void*& buffer : FBuffers) {
    // Caught per buffer, so one failure does not keep the rest from being released.
    try {
      EngineMemoryManager->FreeAndNilMem(buffer);
    } catch (...) {
      // Releasing the pool never raises.
    }
  }
}

void* TVDBRecordBufferCache::GetBuffer() {
  TVDBLockGuard guard(FSync, true);
  int32_t bitNo = 0;
  if (FUsedBuffers.Find(false, bitNo)) {
    void* buffer = static_cast<size_t>(bitNo) < FBuffers.size() ? FBuffers[static_cast<size_t>(bitNo)] : nullptr;
    if (buffer == nullptr) RaiseVDBError(11763, kMsgTblNilPointer);
    FUsedBuffers.SetBit(bitNo, true);
    return buffer;
  }
  void* buffer = EngineMemoryManager->GetMem(FBufferSize);
  try {
    // With two buffers in use, the third goes to slot 2, the bit array grows to 3 and bit 2 is
    // set.
    FBuffers.push_back(buffer);
    FUsedBuffers.SetSize(static_cast<int32_t>(FBuffers.size()));
    FUsedBuffers.SetBit(static_cast<int32_t>(FBuffers.size()) - 1, true);
  } catch (...) {
    // The back entry is compared first because push_back itself may have failed, leaving another
    // caller's buffer at the end.
    if (!FBuffers.empty() && FBuffers.back() == buffer) FBuffers.pop_back();
    EngineMemoryManager->FreeAndNilMem(buffer);
    throw;
  }
  return buffer;
}

void TVDBRecordBufferCache::FreeBuffer(void* buffer) {
  TVDBLockGuard guard(FSync, true);
  for (size_t i = 0; i < FBuffers.size(); ++i) {
    if (FBuffers[i] == buffer) {
      FUsedBuffers.SetBit(static_cast<int32_t>(i), false);
      return;
    }
  }
}

int32_t TVDBRecordBufferCache::GetAllocatedCount() {
  TVDBLockGuard guard(FSync, false);
  return static_cast<int32_t>(FBuffers.size());
}

int32_t TVDBRecordBufferCache::GetUsedCount() {
  TVDBLockGuard guard(FSync, false);
  return FUsedBuffers.GetNonZeroBitCount();
}

}  // namespace vdb
