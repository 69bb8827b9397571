// Shared pieces of the engine's cipher and hash suite: the suite's exception, the byte helpers that
// ciphers and digests use, and TCSObject, the base of ciphers and digests with its class identity and
// class registry.
//
// The registry is process-wide and guarded by a mutex; nothing registers itself at start. Byte helpers
// take raw buffers and never allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace vdb
