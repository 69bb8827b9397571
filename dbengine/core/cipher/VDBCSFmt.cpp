/*
 * Converts byte strings to text and back in three ways: unchanged, as hex digits, or as base-64
 * groups. The public Encode, Decode and IsValid wrappers forward to the virtual EncodeData,
 * DecodeData and IsValidData implemented here. For hex and base 64 the character table drives the
 * work: a digit's position is its value, with marks and separators after the digits, so the table
 * order must not change. Empty or null input encodes and decodes to an empty string.
 */
#include "dbengine/core/cipher/VDBCSFmt.h"

#include <cstring>

#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Unsigned bytes keep the shifts and masks below from producing negative table indexes where char
// is signed.
const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }

// Searches just the first count characters, so a caller can leave the separators at the table's
// end out of the match.
ptrdiff_t IndexIn(const AnsiString& table, size_t count, char c) {
  const size_t n = count < table.size() ? count : table.size();
  for (size_t i = 0; i < n; ++i)
    if (table[i] == c) return static_cast<ptrdiff_t>(i);
  return -1;
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
}  // namespace

AnsiString ClassNameTail(const char* className) {
  const char* u = std::strchr(className, '_');
  return u ? AnsiString(u + 1) : AnsiString(className);
}

const TCSFormat& FormatOrCopy(const TCSFormat* format) {
  return format ? *format : static_cast<const TCSFormat&>(TFormat_Copy::Instance());
}

AnsiString EncodeHexDigits(const char* digits, const void* data, ptrdiff_t size) {
  AnsiString out;
  if (size <= 0 || data == nullptr) return out;
  out.resize(static_cast<size_t>(size) * 2);
  for (ptrdiff_t i = 0; i < size; ++i) {
    out[2 * i] = digits[Bytes(data)[i] >> 4];
    out[2 * i + 1] = digits[Bytes(data)[i] & 0x0F];
  }
  return out;
}

bool AllCharsIn(const AnsiString& table, const void* text, ptrdiff_t size) {
  if (size < 0) return false;
  const char* s = static_cast<const char*>(text);
  // Size 0 skips the loop and passes, without touching the pointer.
  for (ptrdiff_t i = 0; i < size; ++i)
    if (table.find(s[i]) == AnsiString::npos) return false;
  return true;
}

// --- TFormat_Copy

const TFormat_Copy& TFormat_Copy::Instance() {
  static const TFormat_Copy instance;
  return instance;
}

AnsiString TFormat_Copy::EncodeData(const void* data, ptrdiff_t size) const {
  if (size <= 0 || data == nullptr) return {};
  return AnsiString(static_cast<const char*>(data), static_cast<size_t>(size));
}

AnsiString TFormat_Copy::DecodeData(const void* data, ptrdiff_t size) const { return EncodeData(data, size); }

bool TFormat_Copy::IsValidData(const void*, ptrdiff_t size) const { return size >= 0; }

// --- TFormat_HEX

const TFormat_HEX& TFormat_HEX::Instance() {
  // Built on the first call and kept for the program's life, so callers hold the reference without
  // owning it.
  static const TFormat_HEX instance;
  return instance;
}

const AnsiString& TFormat_HEX::CharTable() const {
  static const AnsiString table = "0123456789ABCDEFX$ abcdefhHx()[]{},;:-_/\\*+\"'\t\n\r";
  return table;
}

AnsiString TFormat_HEX::EncodeData(const void* data, ptrdiff_t size) const {
  return EncodeHexDigits(CharTable().data(), data, size);
}

AnsiString TFormat_HEX::DecodeData(const void* data, ptrdiff_t size) const {
  AnsiString out;
  if (size <= 0 || data == nullptr) return out;
  const AnsiString& t = CharTable();
  const char* s = static_cast<const char*>(data);
  bool prefixSeen = false;
  bool high = true;
  uint8_t pending = 0;
  for (ptrdiff_t i = 0; i < size; ++i) {
    ptrdiff_t pos = IndexIn(t, 18, s[i]);
    // Retries with the letter raised to upper case, which lets 'a' to 'f' count as digits 10 to
    // 15.
    if (pos < 0) pos = IndexIn(t, 16, UpperAscii(s[i]));
    if (pos < 0)
      throw ECSException(platform::Format(u"Input is not an valid %s format.",
                                          {platform::Utf8ToUtf16(ClassNameTail(ClassName()))}));
    // Positions 16 and 17 are the prefix marks. The first one drops what was decoded so far and
    // restarts on a high nibble, so the leading 0 of "0X41" vanishes and the result is the single
    // byte 0x41. Later marks are skipped.
    if (pos >= 16) {
      if (!prefixSeen) {
        prefixSeen = true;
        out.clear();
        high = true;
      }
      continue;
    }
    // A byte is written only once its low nibble arrives, so an unpaired last digit is dropped:
    // "414" gives just 0x41.
    if (high) {
      pending = static_cast<uint8_t>(pos << 4);
    } else {
      out.push_back(static_cast<char>(pending | pos));
    }
    high = !high;
  }
  return out;
}

// TFormat_MIME64 inherits this check, and the virtual CharTable makes it test against that class's
// own table.
bool TFormat_HEX::IsValidData(const void* data, ptrdiff_t size) const { return AllCharsIn(CharTable(), data, size); }

// --- TFormat_MIME64

const TFormat_MIME64& TFormat_MIME64::Instance() {
  static const TFormat_MIME64 instance;
  return instance;
}

const AnsiString& TFormat_MIME64::CharTable() const {
  static const AnsiString table =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/= $()[]{},;:-_\\*\"'\t\n\r";
  return table;
}

AnsiString TFormat_MIME64::EncodeData(const void* data, ptrdiff_t size) const {
  AnsiString out;
  if (size <= 0 || data == nullptr) return out;
  const AnsiString& t = CharTable();
  const uint8_t* p = Bytes(data);
  out.reserve(static_cast<size_t>((size + 2) / 3 * 4));
  for (ptrdiff_t i = 0; i < size; i += 3) {
    const ptrdiff_t n = size - i < 3 ? size - i : 3;
    // Packs up to three bytes into 24 bits, first byte on top, then cuts them into four 6-bit
    // indexes. The lone byte 0x41 gives 0x410000, indexes 16 and 16, and so "QQ==".
    uint32_t v = static_cast<uint32_t>(p[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(p[i + 1]) << 8;
    if (n > 2) v |= p[i + 2];
    out.push_back(t[(v >> 18) & 63]);
    out.push_back(t[(v >> 12) & 63]);
    out.push_back(n > 1 ? t[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? t[v & 63] : '=');
  }
  return out;
}

AnsiString TFormat_MIME64::DecodeData(const void* data, ptrdiff_t size) const {
  AnsiString out;
  if (size <= 0 || data == nullptr) return out;
  const AnsiString& t = CharTable();
  const char* s = static_cast<const char*>(data);
  ptrdiff_t i = 0;
  bool ended = false;
  while (!ended) {
    uint32_t v = 0;
    int n = 0;
    while (n < 4 && i < size) {
      // A count of 65 covers the 64 digits plus '=' at position 64.
      const ptrdiff_t pos = IndexIn(t, 65, s[i++]);
      // A skipped character leaves n alone, so line breaks inside a group do not shift its digits.
      if (pos < 0) continue;
      if (pos == 64) {  // '=' ends the input after this group
        ended = true;
        break;
      }
      v |= static_cast<uint32_t>(pos) << (18 - 6 * n);
      ++n;
    }
    if (n == 0) break;
    // A short group of n digits yields n - 1 whole bytes: "QUI=" stops at n = 3 with v = 0x414200
    // and gives 0x41 and 0x42. A single leftover digit gives none.
    const int bytes = n == 4 ? 3 : n - 1;
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((v >> (16 - 8 * k)) & 0xFF));
    if (i >= size) break;
  }
  return out;
}

}  // namespace vdb
