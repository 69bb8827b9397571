/*
 * Forwards block requests to EngineMemoryManager and converts bytes to and from hexadecimal and
 * base64 text. The decoders go through the text character by character, skip blanks and line
 * breaks, and report a foreign character through BadFormat. The encoder takes three bytes at a
 * time and pads the last group.
 */
#include "dbengine/core/VDBSeams.h"

#include <cstring>

#include "dbengine/core/VDBMemory.h"
#include "platform/Exceptions.h"

namespace vdb::seam {

void* GetMem(size_t size) { return EngineMemoryManager->GetMem(static_cast<int64_t>(size)); }
void* AllocMem(size_t size) { return EngineMemoryManager->AllocMem(static_cast<int64_t>(size)); }

// The block may move, so the caller must go on with the returned pointer.
void* ReallocMem(void* p, size_t size) {
  if (!p) return GetMem(size);
  EngineMemoryManager->ReallocMem(p, static_cast<int64_t>(size));
  return p;
}

void FreeMem(void* p) {
  // The manager gets this function's copy of the pointer; the caller's variable keeps its old
  // address.
  if (p) EngineMemoryManager->FreeAndNilMem(p);
}

size_t GetMemoryBufferSize(const void* p) {
  return static_cast<size_t>(EngineMemoryManager->GetMemoryBufferSize(p));
}

namespace {

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

[[noreturn]] void BadFormat(const char16_t* name) {
  throw platform::EConvertError(platform::String(u"Input is not an valid ") + name + u" format.");
}

}  // namespace

AnsiString HexDecode(std::string_view text) {
  AnsiString out;
  // Holds the first digit of a pair, or -1 between pairs: "4A" stores 4, then emits 0x4A.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    int n = HexNibble(c);
    if (n < 0) BadFormat(u"HEX");
    if (high < 0) {
      high = n;
    } else {
      out.push_back(static_cast<char>(high << 4 | n));
      high = -1;
    }
  }
  return out;
}

AnsiString Mime64Decode(std::string_view text) {
  AnsiString out;
  uint32_t acc = 0;
  int bits = 0;
  bool padded = false;
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n' || c == '\t') continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const char* at = std::strchr(kB64, c);
    // strchr also finds the terminating zero of kB64, so a zero character needs its own test. Once
    // '=' was seen, further digits are refused.
    if (c == 0 || !at || padded) BadFormat(u"MIME64");
    acc = (acc << 6) | static_cast<uint32_t>(at - kB64);
    bits += 6;
    // "TQ==" collects the 12 bits 010011 010000; the top eight give 0x4D ('M') and the other four
    // are dropped.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

AnsiString Mime64Encode(const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  AnsiString out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (size_t i = 0; i < size; i += 3) {
    uint32_t v = uint32_t(p[i]) << 16;
    if (i + 1 < size) v |= uint32_t(p[i + 1]) << 8;
    if (i + 2 < size) v |= p[i + 2];
    out.push_back(kB64[v >> 18 & 63]);
    out.push_back(kB64[v >> 12 & 63]);
    out.push_back(i + 1 < size ? kB64[v >> 6 & 63] : '=');
    out.push_back(i + 2 < size ? kB64[v & 63] : '=');
  }
  return out;
}

}  // namespace vdb::seam
