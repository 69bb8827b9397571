/*
 * Rewrites the address prefix inside SWF movies and turns the requests that result back into the
 * addresses the movie wrote. OpenEntryActionAddresses unpacks a compressed movie into a second
 * buffer, edits it there and replaces the caller's movie only when everything worked.
 * EntryActionRequest does the way back for one request, with PercentDecode undoing the escapes.
 */
#include "player/roads/MovieAddresses.h"

#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "platform/Text.h"

namespace brv {

namespace {

// Must stay in lower case, as only the movie's bytes are lowered before the comparison.
const char kPrefix[] = "http://file:";  // compared ignoring case
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kHeader = 8;  // signature, version, file length

// Reads little-endian: 2C 01 00 00 gives 300. The casts to uint8_t keep bytes from 0x80 up from
// being sign-extended. The caller makes sure that four bytes exist at this position.
uint32_t ReadU32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
         uint32_t(uint8_t(s[at + 3])) << 24;
}

// The zlib stream of a "CWS" movie into body after its header (body's size is what the header
// promises).
bool Inflate(const std::string& movie, std::string& body) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(movie.data() + kHeader));
  z.avail_in = uInt(movie.size() - kHeader);
  z.next_out = reinterpret_cast<Bytef*>(body.data() + kHeader);
  z.avail_out = uInt(body.size() - kHeader);
  int rc;
  do {
    rc = inflate(&z, Z_FINISH);
  } while (rc == Z_OK && z.avail_out > 0 && z.avail_in > 0);
  // What counts is that every promised byte was filled. Z_OK and Z_BUF_ERROR are accepted because
  // the output can be full before zlib has seen the end of its stream; a data error still fails.
  const bool complete = z.avail_out == 0 && (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR);
  inflateEnd(&z);
  return complete;
}

// The LZMA stream of a "ZWS" movie (after the header: the packed size, 5 bytes of LZMA properties,
// the packed data) into body after its header. liblzma reads it as an "LZMA_Alone" stream of known
// unpacked size.
bool Unlzma(const std::string& movie, std::string& body) {
  // The properties start at byte 12, after the packed size, and the data at byte 17.
  constexpr size_t kProps = kHeader + 4, kData = kProps + 5;
  if (movie.size() < kData) return false;
  std::string alone = movie.substr(kProps, 5);
  uint64_t size = body.size() - kHeader;
  // An "LZMA_Alone" header is the 5 property bytes and then the unpacked size as 8 bytes, low byte
  // first. The movie does not carry that size here, so it is built from the header's length.
  for (int i = 0; i < 8; ++i, size >>= 8) alone += char(size & 0xFF);
  alone.append(movie, kData, std::string::npos);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return false;
  s.next_in = reinterpret_cast<const uint8_t*>(alone.data());
  s.avail_in = alone.size();
  s.next_out = reinterpret_cast<uint8_t*>(body.data() + kHeader);
  s.avail_out = body.size() - kHeader;
  lzma_ret rc;
  do {
    rc = lzma_code(&s, LZMA_FINISH);
  } while (rc == LZMA_OK && s.avail_out > 0);
  const bool complete = s.avail_out == 0 && (rc == LZMA_OK || rc == LZMA_STREAM_END);
  lzma_end(&s);
  return complete;
}

// Every "http://FILE:" (any case) after the header becomes "http://FILE/"; whether there was one.
bool OpenPrefixes(std::string& movie) {
  bool opened = false;
  for (size_t at = kHeader; at + kPrefixLength <= movie.size(); ++at) {
    size_t i = 0;
    while (i < kPrefixLength && std::tolower(static_cast<unsigned char>(movie[at + i])) == kPrefix[i]) ++i;
    if (i < kPrefixLength) continue;
    // Only the colon, the prefix's last byte, is changed, so nothing in the movie moves.
    movie[at + kPrefixLength - 1] = '/';
    at += kPrefixLength - 1;
    opened = true;
  }
  return opened;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool OpenEntryActionAddresses(std::string& movie, size_t maxUnpacked) {
  if (movie.size() < kHeader || movie[1] != 'W' || movie[2] != 'S') return false;
  const char kind = movie[0];
  if (kind == 'F') return OpenPrefixes(movie);
  if (kind != 'C' && kind != 'Z') return false;
  const uint32_t length = ReadU32(movie, 4);
  // The first test keeps the subtraction from wrapping below zero. The limit counts the bytes
  // after the header, so a maxUnpacked of 100 admits a length of 108, and it is checked before the
  // buffer is allocated.
  if (length < kHeader || length - kHeader > maxUnpacked) return false;
  std::string unpacked(length, '\0');
  // A movie without the prefix also ends here, so it stays packed.
  if (!(kind == 'C' ? Inflate(movie, unpacked) : Unlzma(movie, unpacked)) || !OpenPrefixes(unpacked)) return false;
  // Version and length are taken over from the packed movie; the length already meant the unpacked
  // size.
  unpacked.replace(0, kHeader, movie, 0, kHeader);
  unpacked[0] = 'F';
  movie = std::move(unpacked);
  return true;
}

platform::String EntryActionRequest(const platform::String& request) {
  static const platform::String kAsked = u"http://file/";
  if (request.size() < kAsked.size() || platform::LowerCase(request.substr(0, kAsked.size())) != kAsked) {
    return request;
  }
  // The escapes are bytes of UTF-8.
  std::string bytes;
  PercentDecode(platform::Utf16ToUtf8(request.substr(kAsked.size())), bytes, false);
  return u"http://FILE:" + platform::Utf8ToUtf16(bytes);
}

// in and out must be different strings, since out is emptied first. After a false result out holds
// only the part decoded so far.
bool PercentDecode(const std::string& in, std::string& out, bool strict) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    // Both digits must lie inside the text, so a "%2" at the end is no escape. "%C3" gives 12 * 16
    // + 3 = 195.
    const int hi = in[i] == '%' && i + 2 < in.size() ? HexDigit(in[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(in[i + 2]) : -1;
    // "%00" has both digits zero and is not taken as an escape, so decoding never brings in a NUL.
    const bool escape = lo >= 0 && (hi | lo) != 0;
    if (in[i] == '%' && !escape && strict) return false;
    if (in[i] == '\0' && strict) return false;
    if (escape) {
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

}  // namespace brv
