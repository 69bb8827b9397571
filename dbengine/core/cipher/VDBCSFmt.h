// Binary-to-text formats of the cipher suite. A format is used as a class: each one is a stateless
// singleton reached through Instance(), and a null format pointer means TFormat_Copy (FormatOrCopy).
// Texts and byte strings are 8-bit strings. Decoding a text that is not in the format raises
// ECSException where the format checks its input (HEX); MIME64 skips characters it does not know.
#pragma once

#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {

class TCSFormat {
 public:
  virtual ~TCSFormat() = default;
  virtual const char* ClassName() const = 0;
  virtual AnsiString EncodeData(const void* data, ptrdiff_t size) const = 0;
  virtual AnsiString DecodeData(const void* data, ptrdiff_t size) const = 0;
  virtual bool IsValidData(const void* data, ptrdiff_t size) const = 0;

  AnsiString Encode(const AnsiString& data) const { return EncodeData(data.data(), Len(data)); }
  AnsiString Encode(const void* data, ptrdiff_t size) const { return EncodeData(data, size); }
  AnsiString Decode(const AnsiString& text) const { return DecodeData(text.data(), Len(text)); }
  AnsiString Decode(const void* text, ptrdiff_t size) const { return DecodeData(text, size); }
  bool IsValid(const AnsiString& text) const { return IsValidData(text.data(), Len(text)); }
  bool IsValid(const void* text, ptrdiff_t size) const { return IsValidData(text, size); }

 private:
  static ptrdiff_t Len(const AnsiString& s) { return static_cast<ptrdiff_t>(s.size()); }
};

class TFormat_Copy : public TCSFormat {
 public:
  static const TFormat_Copy& Instance();
  const char* ClassName() const override { return "TFormat_Copy"; }
  AnsiString EncodeData(const void* data, ptrdiff_t size) const override;
  AnsiString DecodeData(const void* data, ptrdiff_t size) const override;
  bool IsValidData(const void* data, ptrdiff_t size) const override;
};

class TFormat_HEX : public TCSFormat {
 public:
  static const TFormat_HEX& Instance();
  const char* ClassName() const override { return "TFormat_HEX"; }
  // All characters the format knows: 16 digits, the prefix marks 'X' and '$', then separators.
  virtual const AnsiString& CharTable() const;
  AnsiString EncodeData(const void* data, ptrdiff_t size) const override;
  AnsiString DecodeData(const void* data, ptrdiff_t size) const override;
  bool IsValidData(const void* data, ptrdiff_t size) const override;
};

class TFormat_MIME64 : public TFormat_HEX {
 public:
  static const TFormat_MIME64& Instance();
  const char* ClassName() const override { return "TFormat_MIME64"; }
  const AnsiString& CharTable() const override;
  AnsiString EncodeData(const void* data, ptrdiff_t size) const override;
  AnsiString DecodeData(const void* data, ptrdiff_t size) const override;
};

const TCSFormat& FormatOrCopy(const TCSFormat* format);
// Two characters per byte, high nibble first, taken from the 16 characters of digits.
AnsiString EncodeHexDigits(const char* digits, const void* data, ptrdiff_t size);
// True when the size is not negative and every character of the text occurs in the table.
bool AllCharsIn(const AnsiString& table, const void* text, ptrdiff_t size);
// The part of a class name after its first underscore ("TFormat_HEX" gives "HEX").
AnsiString ClassNameTail(const char* className);

}  // namespace vdb
