// Shared pieces of the engine's cipher and hash suite: the suite's exception, the byte helpers that
// ciphers and digests use, and TCSObject, the base of ciphers and digests with its class identity and
// class registry; the progress interface and the chunked stream loop behind the stream and file forms
// of ciphers, digests and protections, and the file opening they share.
//
// The registry is process-wide and guarded by a mutex; nothing registers itself at start. Byte helpers
// take raw buffers and never allocate.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dbengine/core/VDBStreams.h"
#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace vdb {

using platform::AnsiString;
using platform::String;

class ECSException : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "ECSException"; }
};

// output[i] := in1[i] xor in2[i]; the output may coincide with either input.
void XorBytes(const void* in1, const void* in2, size_t size, void* output);
// Four passes over the buffer: 0x55, 0xAA, 0xFF and finally 0x00 (nothing for size < 1).
void WipeBuffer(void* buffer, ptrdiff_t size);
// Wipes the string's bytes with WipeBuffer and empties it.
void WipeBinary(AnsiString& data);
uint32_t SwapBytes32(uint32_t value);

// Base of the suite's ciphers and digests. Descendants name themselves through ClassName().
class TCSObject {
 public:
  virtual ~TCSObject() = default;
  virtual const char* ClassName() const = 0;

  // Identity of a class name: the upper-cased name, led by 'Z's up to 256 characters, its 512 UTF-16
  // bytes run through the cipher suite's CRC-32 from 0x25844852.
  static uint32_t Identity(const char* className);
  // Adds a class name to the registry unless it is there; a different name with the same identity
  // raises ECSException (engine message 64338).
  static void Register(const char* className);
  // True when the class name is registered (registry inspection for callers and tests).
  static bool IsRegistered(const char* className);
};

// Progress of the stream and file forms of ciphers and digests. Process receives the start and end
// positions of the range being coded and the current position: before each chunk, and once more with
// the end position when the range is done. An exception raised by Process aborts the coding and passes
// on to the caller; the chunk buffer is wiped as on success.
class ICSProgress {
 public:
  virtual ~ICSProgress() = default;
  virtual void Process(int64_t min, int64_t max, int64_t pos) = 0;
};

// Chunk sizes of the stream forms: StreamBufferSize for ciphers, HashStreamBufferSize for digests.
// A value that is not positive is set back to 8192 when it is next used.
extern std::atomic<int32_t> StreamBufferSize;
extern std::atomic<int32_t> HashStreamBufferSize;
// The setting (set back to 8192 when not positive) rounded up to a multiple of unit (unit >= 1).
int32_t StreamChunkSize(std::atomic<int32_t>& setting, int32_t unit);

// Codes size bytes of source from its position (size < 0: to its end) in chunks of chunkSize bytes:
// each chunk is read, handed to code to be turned in place, and written to dest at dest's position.
// The two positions move independently, so dest may be the source itself (coding in place); a null
// dest writes nothing. With stopAtEnd a short read codes what it got and ends the loop; otherwise
// fewer bytes than asked raise platform::EStreamError. The chunk buffer is wiped (WipeBuffer) also
// when code, progress or a stream raises. Returns the bytes coded.
int64_t CodeStreamChunks(TStream& source, TStream* dest, int64_t size, int32_t chunkSize, ICSProgress* progress,
                         bool stopAtEnd, const std::function<void(uint8_t* chunk, int32_t size)>& code);

// Files of the stream forms, opened with close-on-exec. OpenFileToRead opens for reading without
// denying others (EVDBException 10105 when it cannot); OpenFileToUpdate for reading and writing;
// CreateFileToWrite creates the file with mode 0600 or empties an existing one, keeping its mode
// (EVDBException 10104).
std::unique_ptr<TVDBFileStream> OpenFileToRead(const String& fileName);
std::unique_ptr<TVDBFileStream> OpenFileToUpdate(const String& fileName);
std::unique_ptr<TVDBFileStream> CreateFileToWrite(const String& fileName);
// True when both names lead to one existing file (through links, "." or ".." parts alike).
bool IsSameFile(const String& a, const String& b);

}  // namespace vdb
