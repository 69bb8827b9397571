/*
 * Coding calls travel down a chain of protections by recursion: the base methods change no bytes
 * themselves, they hand the call to the next link and stop where there is none. CodeBuffer
 * brackets the block step with begin and end through virtual calls, so overrides run in that
 * order. The free functions keep no state between calls; the caller carries the CRC or mixer state
 * forward.
 */
#include "dbengine/core/VDBCsUtil3.h"

#include <ctime>

namespace vdb {

TProtection::TProtection(std::shared_ptr<TProtection> protection) : protection_(std::move(protection)) {}

void TProtection::BeginCoding(TPAction action) {
  if (protection_) protection_->BeginCoding(action);
}

void TProtection::EndCoding(TPAction action) {
  if (protection_) protection_->EndCoding(action);
}

void TProtection::CodeBlock(void* buffer, int32_t size, TPAction action) {
  if (protection_) protection_->CodeBlock(buffer, size, action);
}

int32_t TProtection::CodeBuffer(void* buffer, int32_t size, TPAction action) {
  BeginCoding(action);
  CodeBlock(buffer, size, action);
  EndCoding(action);
  return size;
}

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  // Runs before the assignment, so a refused chain leaves the old one in place. With A already
  // linked to B, giving A to B walks A, then B, and throws.
  for (const TProtection* p = protection.get(); p != nullptr; p = p->protection_.get())
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  protection_ = std::move(protection);
}

uint16_t CalcCRC16(uint16_t start, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t c = start;
  for (size_t i = 0; i < size; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
  }
  return c;
}

uint16_t TProtection::Identity(const char* className) {
  const std::string name(className);
  return static_cast<uint16_t>(~CalcCRC16(0x1234, name.data(), name.size()));
}

uint32_t MixLcgBytes(uint32_t state, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) {
    // Only the low byte of the state takes in the input; the multiply carries it up to the top
    // byte, which is the output. From state 0, byte 1 gives state 0x08088406 and output 0x08.
    state = (state & 0xFFFFFF00u) | ((state ^ p[i]) & 0xFFu);
    state = state * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  return state;
}

uint32_t ClockSeed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const uint32_t ms =
      ((static_cast<uint32_t>(local.tm_hour) * 60 + static_cast<uint32_t>(local.tm_min)) * 60 +
       static_cast<uint32_t>(local.tm_sec)) * 1000 + static_cast<uint32_t>(now.tv_nsec / 1000000);
  timespec counter{};
  clock_gettime(CLOCK_MONOTONIC, &counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.tv_sec) * 1000000000ull + static_cast<uint64_t>(counter.tv_nsec);
  return ms ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
}

}  // namespace vdb
