#include "dbengine/core/VDBSeams.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Secure.h"
#include "platform/Text.h"

namespace vdb::seam {

namespace {

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}

std::atomic<bool> g_cryptoInUse{false};

// Every block carries its size in a header of 16 bytes (keeps the payload 16-byte aligned).
constexpr size_t kHead = 16;

void* RawAlloc(size_t size, bool zero) {
  if (size > SIZE_MAX - kHead) throw platform::EOutOfMemory(u"Out of memory");
  auto* p = static_cast<uint8_t*>(zero ? std::calloc(1, size + kHead) : std::malloc(size + kHead));
  if (!p) throw platform::EOutOfMemory(u"Out of memory");
  std::memcpy(p, &size, sizeof size);
  return p + kHead;
}

}  // namespace

uint32_t CalcCRC32(uint32_t start, const void* data, size_t size) {
  static const auto table = MakeCrcTable();
  auto* p = static_cast<const uint8_t*>(data);
  uint32_t c = start;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

uint32_t HashNameAnsi(std::string_view name, bool upperCase) {
  if (name.empty()) return 0;
  if (!upperCase) return CalcCRC32(0, name.data(), name.size());
  AnsiString up = platform::AnsiUpperCase(name);
  return CalcCRC32(0, up.data(), up.size());
}

bool CryptoInUse() { return g_cryptoInUse.load(); }
void SetCryptoInUse() { g_cryptoInUse.store(true); }

int64_t GetMemoryGrowthStep(int64_t size) {
  if (size <= 10240) return 1024;
  if (size <= 102400) return 10240;
  if (size <= 1048576) return 102400;
  if (size <= 10485760) return 1048576;
  if (size <= 104857600) return 2097152;
  if (size <= 1073741824) return 10485760;
  return 104857600;
}

void* GetMem(size_t size) { return RawAlloc(size, false); }
void* AllocMem(size_t size) { return RawAlloc(size, true); }

void* ReallocMem(void* p, size_t size) {
  if (!p) return GetMem(size);
  if (size > SIZE_MAX - kHead) throw platform::EOutOfMemory(u"Out of memory");
  auto* base = static_cast<uint8_t*>(p) - kHead;
  auto* q = static_cast<uint8_t*>(std::realloc(base, size + kHead));
  if (!q) throw platform::EOutOfMemory(u"Out of memory");
  std::memcpy(q, &size, sizeof size);
  return q + kHead;
}

void FreeMem(void* p) {
  if (p) std::free(static_cast<uint8_t*>(p) - kHead);
}

size_t GetMemoryBufferSize(const void* p) {
  if (!p) return 0;
  size_t size;
  std::memcpy(&size, static_cast<const uint8_t*>(p) - kHead, sizeof size);
  return size;
}

void WipeWideString(String& s, bool onlyWhenEncrypted) {
  if (!(onlyWhenEncrypted && !CryptoInUse()) && !s.empty()) std::memset(s.data(), 0xFF, s.size() * 2);
  s.clear();
}

void WipeAnsiString(AnsiString& s, bool onlyWhenEncrypted) {
  if (!(onlyWhenEncrypted && !CryptoInUse()) && !s.empty()) std::memset(s.data(), 0xFF, s.size());
  s.clear();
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
  throw platform::EConvertError(String(u"Input is not an valid ") + name + u" format.");
}

}  // namespace

AnsiString HexDecode(std::string_view text) {
  AnsiString out;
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
    if (c == 0 || !at || padded) BadFormat(u"MIME64");
    acc = (acc << 6) | static_cast<uint32_t>(at - kB64);
    bits += 6;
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
