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
  AnsiString out;
  out.reserve(4 * ((count + 2) / 3));
  for (size_t i = 0; i < count; i += 3) {
    size_t n = std::min<size_t>(3, count - i);
    uint32_t v = uint32_t(data[i]) << 16;
    if (n > 1) v |= uint32_t(data[i + 1]) << 8;
    if (n > 2) v |= data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

SecureBytes Base64_to_Stream(const AnsiString& text) {
  SecureBytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t g = 0; g + 4 <= text.size(); g += 4) {
    uint32_t v = 0;
    int chars = 0;
    for (; chars < 4 && text[g + chars] != '='; ++chars) {
      int s = Sextet(text[g + chars]);
      if (s < 0) throw ECipherError("Base64_to_Stream - The text is not base64.");
      v |= uint32_t(s) << (18 - 6 * chars);
    }
    for (int b = 0; b < chars - 1; ++b) out.push_back(Byte(v >> (16 - 8 * b)));
  }
  return out;
}

}  // namespace brv
