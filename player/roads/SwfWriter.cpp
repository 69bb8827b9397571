/*
 * Assembles SWF data as bytes appended to a std::string, low byte first for the 16-bit and 32-bit
 * fields. Callers build tag bodies, wrap them with SwfTag, join them and pass the result to
 * SwfMovie, which puts the header in front.
 */
#include "player/roads/SwfWriter.h"

#include <initializer_list>

namespace brv {

void SwfU8(std::string& out, unsigned v) { out += char(v & 0xFF); }
void SwfU16(std::string& out, unsigned v) {
  SwfU8(out, v);
  SwfU8(out, v >> 8);
}
void SwfU32(std::string& out, uint32_t v) {
  SwfU16(out, v & 0xFFFF);
  SwfU16(out, v >> 16);
}

std::string SwfTag(unsigned code, const std::string& body) {
  std::string out;
  // 0x3F marks the long form, so 62 bytes is the longest short body. Code 9 with 3 bytes gives
  // 0x0243, written 43 02.
  if (body.size() < 0x3F) {
    SwfU16(out, (code << 6) | unsigned(body.size()));
  } else {
    SwfU16(out, (code << 6) | 0x3F);
    SwfU32(out, uint32_t(body.size()));
  }
  return out + body;
}

std::string SwfGetUrl(const std::string& url, const std::string& target) {
  const std::string body = url + '\0' + target + '\0';
  std::string out;
  SwfU8(out, 0x83);
  SwfU16(out, unsigned(body.size()));
  return out + body;
}

namespace {

// The stage rectangle: 5 bits of field width, then four signed fields, padded to a byte.
std::string Rect(int xMax, int yMax) {
  // Sixteen signed bits reach 32767 twips, so a side may be at most 1638 pixels. The 5 + 4 * 16 =
  // 69 bits fill 9 bytes, the last with 3 padding bits.
  constexpr int kBits = 16;
  std::string out;
  unsigned bits = 0;
  int used = 0;
  auto put = [&](uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      bits = (bits << 1) | ((value >> i) & 1);
      if (++used % 8 == 0) {
        SwfU8(out, bits & 0xFF);
        bits = 0;
      }
    }
  };
  put(kBits, 5);
  for (int v : {0, xMax, 0, yMax}) put(uint32_t(v), kBits);
  if (used % 8) SwfU8(out, bits << (8 - used % 8));
  return out;
}

}  // namespace

std::string SwfMovie(unsigned version, int widthPx, int heightPx, unsigned fps, unsigned frames,
                     const std::string& tags) {
  std::string body = Rect(widthPx * 20, heightPx * 20);
  SwfU16(body, fps << 8);  // 8.8 fixed point
  SwfU16(body, frames);
  body += tags;
  std::string movie = {0x46, 0x57, 0x53, char(version)};
  // movie holds 4 bytes here; the added 4 counts the length field itself.
  SwfU32(movie, uint32_t(movie.size() + 4 + body.size()));
  return movie + body;
}

}  // namespace brv
