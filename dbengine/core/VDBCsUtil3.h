// The protection chain of the cipher suite's older generation: a TProtection codes buffers and may
// pass each call on to the next protection of its chain (shared ownership; a chain that leads back
// to an object is refused). Also the CRC-16, the byte mixer and the clock seed that the random
// generators use. Objects belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/VDBCSUtil.h"

namespace vdb {

class EProtection : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "EProtection"; }
};
class EStringFormat : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "EStringFormat"; }
};
class ERandom : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "ERandom"; }
};

enum class TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };
using TPActions = uint8_t;  // bit (1 << action) per action
constexpr TPActions PActionBit(TPAction a) { return static_cast<TPActions>(1u << static_cast<unsigned>(a)); }
constexpr TPActions kAllPActions = 0x1F;

class TProtection : public std::enable_shared_from_this<TProtection> {
 public:
  explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  virtual void BeginCoding(TPAction action);
  virtual void EndCoding(TPAction action);
  virtual void CodeBlock(void* buffer, int32_t size, TPAction action);
  // BeginCoding, CodeBlock over the buffer, EndCoding; returns the size.
  virtual int32_t CodeBuffer(void* buffer, int32_t size, TPAction action);

  const std::shared_ptr<TProtection>& Protection() const { return protection_; }
  // Raises EProtection when the new chain leads back to this object.
  void SetProtection(std::shared_ptr<TProtection> protection);
  TPActions Actions() const { return actions_; }
  void SetActions(TPActions actions) { actions_ = actions; }

  // Inverted CRC-16 of the class name from 0x1234.
  static uint16_t Identity(const char* className);

 private:
  std::shared_ptr<TProtection> protection_;
  TPActions actions_ = kAllPActions;
};

// Reflected CRC-16 (polynomial 0xA001), no inversion, continued from start.
uint16_t CalcCRC16(uint16_t start, const void* data, size_t size);
// Runs the byte mixer of the generators over the buffer, replacing each byte; returns the state.
uint32_t MixLcgBytes(uint32_t state, void* buffer, size_t size);
// Milliseconds of the day xor both halves of the high-resolution counter.
uint32_t ClockSeed();

}  // namespace vdb
