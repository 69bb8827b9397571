// Blowfish (Schneier, 1993): 16 rounds over two big-endian 32-bit halves; P-array and S-boxes start
// from the hexadecimal digits of pi and are expanded with the key.
#include <cstring>

#include "dbengine/core/cipher/VDBCSCipher.h"
#include "platform/BlowfishTables.h"
#include "platform/Bytes.h"

namespace vdb {

namespace {
using platform::GetBE32;
using platform::PutBE32;

struct BlowfishSchedule {
  uint32_t* p;  // 18 words
  uint32_t* s;  // 4 x 256 words
};

inline uint32_t Fn(const uint32_t* s, uint32_t x) {
  return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) + s[768 + (x & 0xFF)];
}

void EncipherWords(const BlowfishSchedule& k, uint32_t& l, uint32_t& r) {
  for (int i = 0; i < 16; ++i) {
    l ^= k.p[i];
    r ^= Fn(k.s, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= k.p[16];
  l ^= k.p[17];
}

void DecipherWords(const BlowfishSchedule& k, uint32_t& l, uint32_t& r) {
  for (int i = 17; i > 1; --i) {
    l ^= k.p[i];
    r ^= Fn(k.s, l);
    std::swap(l, r);
  }
  std::swap(l, r);
  r ^= k.p[1];
  l ^= k.p[0];
}
}  // namespace

void TCipher_Blowfish::InitKey(const uint8_t* key, int32_t size) {
  BlowfishSchedule k{UserWords(), UserWords() + 18};
  // P-array and S-boxes lie one after the other in the schedule, as in the table of pi.
  std::memcpy(k.p, platform::blowfish::kPi, sizeof platform::blowfish::kPi);
  const int32_t n = size > 56 ? 56 : size;
  if (n > 0) {
    int32_t j = 0;
    for (int i = 0; i < 18; ++i) {
      uint32_t w = 0;
      for (int b = 0; b < 4; ++b) {
        w = (w << 8) | key[j];
        j = (j + 1) % n;
      }
      k.p[i] ^= w;
    }
  }
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncipherWords(k, l, r);
    k.p[i] = l;
    k.p[i + 1] = r;
  }
  for (int i = 0; i < 1024; i += 2) {
    EncipherWords(k, l, r);
    k.s[i] = l;
    k.s[i + 1] = r;
  }
}

void TCipher_Blowfish::EncodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  uint32_t l = GetBE32(source), r = GetBE32(source + 4);
  EncipherWords({UserWords(), UserWords() + 18}, l, r);
  PutBE32(dest, l);
  PutBE32(dest + 4, r);
}

void TCipher_Blowfish::DecodeBlock(const uint8_t* source, uint8_t* dest, int32_t) {
  uint32_t l = GetBE32(source), r = GetBE32(source + 4);
  DecipherWords({UserWords(), UserWords() + 18}, l, r);
  PutBE32(dest, l);
  PutBE32(dest + 4, r);
}

}  // namespace vdb
