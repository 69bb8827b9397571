// TVDBRecordBufferCache: a pool of equal-size scratch record buffers (engine memory blocks) that a
// table object hands out and takes back, so that operations do not allocate a buffer each time.
//
// Shared by every cursor of the table across threads: each operation holds the pool's lock, and a
// buffer handed out belongs to one caller until it is freed. The pool owns every buffer and releases
// them when it is destroyed (errors while freeing are ignored).
#pragma once

#include <cstdint>
#include <vector>

#include "dbengine/core/VDBContainers.h"
#include "dbengine/core/VDBCriticalSection.h"

namespace vdb {

class TVDBRecordBufferCache {
 public:
  explicit TVDBRecordBufferCache(int32_t bufferSize) : FBufferSize(bufferSize) {}
  ~TVDBRecordBufferCache();
  TVDBRecordBufferCache(const TVDBRecordBufferCache&) = delete;
  TVDBRecordBufferCache& operator=(const TVDBRecordBufferCache&) = delete;

  // The first free buffer, else a new one; 11763 "Nil pointer occured" for a free slot without buffer.
  void* GetBuffer();
  // Marks the buffer free (its memory stays in the pool); an unknown buffer is ignored.
  void FreeBuffer(void* buffer);

  int32_t GetBufferSize() const { return FBufferSize; }
  int32_t GetAllocatedCount();
  int32_t GetUsedCount();

 private:
  TVDBReadWriteThreadSyncBySingleCriticalSection FSync;
  std::vector<void*> FBuffers;
  int32_t FBufferSize;
  TVDBBitsArray FUsedBuffers;
};

}  // namespace vdb
