// In-memory BLOB values of record buffers: a value a cursor has written but the table has not stored
// yet lives in an engine memory block, and the field refers to it.
//
// A BLOB field occupies, from its memory offset, its disk data (DiskDataSize bytes) and then a u16
// marker: 0x0F0F when the field holds an in-memory value, 0xF0F0 when it holds the storage engine's
// stored reference. The first 4 bytes of an in-memory value's field are a handle (u32, never 0) into
// the process-wide table of in-memory values below, never an address, so a damaged or stale record
// buffer can only name a handle that is not there (an error), never memory.
//
// Value block (engine memory): NumBlocks of the value's chain as i32 at 0, its UncompressedSize as i64
// at 4, then the compressed block chain (VDBCompression.h) from offset 12.
//
// The table of values is shared by all threads and guards itself with its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "dbengine/core/VDBRecords.h"
#include "dbengine/core/VDBTempStream.h"
#include "dbengine/core/compression/VDBCompression.h"
#include "platform/Types.h"

namespace vdb {

class TVDBCursor;

constexpr uint16_t BLOBMarkerInMemory = 0x0F0F;
constexpr uint16_t BLOBMarkerStored = 0xF0F0;
constexpr int32_t BLOBValueHeaderSize = 12;

// The process-wide table of in-memory BLOB values: handle -> engine memory block and its size.
class TVDBBLOBValueTable {
 public:
  // Registers a block (owned by the table from now on) and answers its new handle.
  static uint32_t Add(void* block, int64_t size);
  // The block and its size; false for an unknown handle.
  static bool Find(uint32_t handle, void*& block, int64_t& size);
  // Takes the block out of the table (the caller owns it again); nullptr for an unknown handle.
  static void* Remove(uint32_t handle);
  static int32_t Count();
};

// The stream over one BLOB value's compressed chain, owning the stream that holds the chain (a
// temporary stream for the values of record buffers).
class TVDBBLOBFieldStream : private std::unique_ptr<TStream>, public TVDBCompressedBLOBStream {
 public:
  TVDBBLOBFieldStream(std::unique_ptr<TStream> compressedData, const TVDBBLOBDescriptor& descriptor,
                      bool toCreate);
};

// The stream a field stream opened in openMode keeps a stored value's compressed chain in, the chain
// written into it next from position 0. For reading, a memory stream whose one block the first write
// sizes (the value is a copy, so later changes of the record do not show; one stream layer less);
// otherwise a temporary stream, which moves to a file once it is set above its memory limit.
std::unique_ptr<TStream> NewBLOBChainStream(TVDBBLOBOpenMode openMode);

// A stored value's compressed chain copied for a reader: a read-only stream over bytes held in the
// same block as the stream object (one block per reader; each thread keeps one freed block of the
// size small values take for its next copy). A copy of an enciphered
// database's value holds plain text of secret bytes: made with wipe, it is cleared before it is
// freed. Writing or sizing it raises platform::EStreamError.
class TVDBBLOBValueCopy : public TStream {
 public:
  // A copy of size bytes, to be filled through Data() before it is read.
  static std::unique_ptr<TVDBBLOBValueCopy> Create(size_t size, bool wipe);
  ~TVDBBLOBValueCopy() override;
  TVDBBLOBValueCopy(const TVDBBLOBValueCopy&) = delete;
  TVDBBLOBValueCopy& operator=(const TVDBBLOBValueCopy&) = delete;
  static void operator delete(void* p);

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  int64_t GetSize() override { return static_cast<int64_t>(FSize); }
  void SetSize(int64_t newSize) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, int origin) override;

 private:
  TVDBBLOBValueCopy(size_t size, bool wipe) : FSize(size), FWipe(wipe) {}

  size_t FSize;
  int64_t FPosition = 0;
  bool FWipe;
};

// The stream a cursor gets for a BLOB field: subsystem 7 wraps the field stream into its local BLOB
// stream (which owns it); without the hook the field stream itself is returned. Set at start-up.
using TVDBLocalBLOBStreamHook = std::function<TVDBStream*(std::unique_ptr<TVDBBLOBFieldStream> stream, int32_t fieldNo,
                                                          TVDBBLOBOpenMode openMode, TVDBCursor* cursor)>;
extern TVDBLocalBLOBStreamHook LocalBLOBStreamHook;

// What the table asks of a BLOB stream a cursor hands back when it was written: the field stream
// inside it. A wrapping stream implements this.
class TVDBBLOBFieldStreamOwner {
 public:
  virtual ~TVDBBLOBFieldStreamOwner() = default;
  virtual TVDBBLOBFieldStream* GetBLOBFieldStream() = 0;
};

}  // namespace vdb
