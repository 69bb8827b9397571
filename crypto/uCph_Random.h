// The process-wide source of nonce bytes. Every byte comes from the operating system's random source
// (getrandom), so one nonce tells nothing about the next.
//
// Seed(value) makes the next 8 bytes handed out the value itself, lowest byte first, then the source
// goes back to the operating system; tests use it to fix a nonce. The system never sets it.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>

#include "crypto/uCph_StreamCipher.h"

namespace brv {

class TRandomStream {
 public:
  static TRandomStream& Instance();
  void Read(Byte* buffer, size_t count);
  void Seed(uint64_t value);

 private:
  TRandomStream() = default;
  std::mutex FLock;
  SecureBytes FPending;  // seeded bytes still to hand out, in order
};

// Fills the whole buffer with bytes from the instance.
void RandomFillStream(SecureBytes& buffer);

}  // namespace brv
