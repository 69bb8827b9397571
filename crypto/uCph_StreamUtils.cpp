#include "crypto/uCph_StreamUtils.h"

namespace brv {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

AnsiString Stream_to_Base64(const Byte* data, size_t count) {
  AnsiString out(4 * ((count + 2) / 3), '=');
  char* o = out.data();
  size_t i = 0;
  // Whole groups of three bytes, written in place.
  for (; i + 3 <= count; i += 3, o += 4) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (i < count) {
    // One or two bytes left: padded with '='.
    const bool two = count - i > 1;
    const uint32_t v = uint32_t(data[i]) << 16 | (two ? uint32_t(data[i + 1]) << 8 : 0);
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (two) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

SecureBytes Base64_to_Stream(const AnsiString& text) {
  // Characters outside the alphabet (line breaks, blanks, anything else) are skipped; the groups
  // are formed from what remains.
  AnsiString kept;
  kept.reserve(text.size());
  for (char c : text)
    if (c == '=' || Sextet(c) >= 0) kept.push_back(c);
  SecureBytes out;
  out.reserve(kept.size() / 4 * 3);
  for (size_t g = 0; g + 4 <= kept.size(); g += 4) {
    uint32_t v = 0;
    int chars = 0;
    for (; chars < 4 && kept[g + chars] != '='; ++chars) v |= uint32_t(Sextet(kept[g + chars])) << (18 - 6 * chars);
    for (int b = 0; b < chars - 1; ++b) out.push_back(Byte(v >> (16 - 8 * b)));
  }
  return out;
}

}  // namespace brv
