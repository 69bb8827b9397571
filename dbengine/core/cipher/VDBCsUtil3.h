// The cipher suite's older generation of helpers.
//
// TProtection codes buffers, streams and files and may pass each call on to the next protection of
// its chain (shared ownership; a chain that leads back to an object is refused). Protection objects
// belong to one thread at a time.
//
// String formats turn bytes into text and back. Like the TCSFormat classes they are used as classes:
// each is a stateless singleton reached through Instance(), and a process-wide registry finds them by
// format number. The registry holds the six built-in formats from first use; AddStringFormats may add
// or replace formats at any time (the formats must live as long as the process). Lookups and additions
// are safe from any thread. Bad input raises EStringFormat.
//
// Also the CRC-16, the byte mixer and the clock seed that the random generators use, and helpers that
// cut a text into lines and join it again.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {

class EProtection : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "EProtection"; }
};
class EStringFormat : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "EStringFormat"; }
};
class ERandom : public platform::Exception {
 public:
  using platform::Exception::Exception;
  const char* ClassName() const override { return "ERandom"; }
};

enum class TPAction : uint8_t { paEncode = 0, paDecode = 1, paScramble = 2, paCalc = 3, paWipe = 4 };
using TPActions = uint8_t;  // bit (1 << action) per action
constexpr TPActions PActionBit(TPAction a) { return static_cast<TPActions>(1u << static_cast<unsigned>(a)); }
constexpr TPActions kAllPActions = 0x1F;

class TProtection : public std::enable_shared_from_this<TProtection> {
 public:
  explicit TProtection(std::shared_ptr<TProtection> protection = nullptr);
  virtual ~TProtection() = default;
  TProtection(const TProtection&) = delete;
  TProtection& operator=(const TProtection&) = delete;

  virtual void BeginCoding(TPAction action);
  virtual void EndCoding(TPAction action);
  virtual void CodeBlock(void* buffer, int32_t size, TPAction action);
  // Codes up to dataSize bytes of source from its position (negative: the whole source from its start)
  // in blocks of 4096 between BeginCoding and EndCoding, writing them to dest at dest's position; a
  // null dest means the source itself (coded in place). paCalc only reads and codes. A null source
  // does nothing.
  virtual void CodeStream(TStream* source, TStream* dest, int64_t dataSize, TPAction action);
  // Codes a whole file into a destination created with mode 0600 (an existing one is emptied), or in
  // place when the destination is blank or names the source file itself. paCalc only reads the source
  // and creates nothing.
  virtual void CodeFile(const String& source, const String& dest, TPAction action);
  // BeginCoding, CodeBlock over the buffer, EndCoding; returns the size.
  virtual int32_t CodeBuffer(void* buffer, int32_t size, TPAction action);
  // Codes the bytes of a text. For paDecode the source is first decoded from the string format with
  // the given number (-1: the default) and the coded bytes are returned as they are; for every other
  // action the coded bytes are returned as text in that format.
  virtual AnsiString CodeAnsiString(const AnsiString& source, TPAction action, int32_t format);

  const std::shared_ptr<TProtection>& Protection() const { return protection_; }
  // Raises EProtection when the new chain leads back to this object.
  void SetProtection(std::shared_ptr<TProtection> protection);
  TPActions Actions() const { return actions_; }
  void SetActions(TPActions actions) { actions_ = actions; }

  // Inverted CRC-16 of the class name from 0x1234.
  static uint16_t Identity(const char* className);

 private:
  std::shared_ptr<TProtection> protection_;
  TPActions actions_ = kAllPActions;
};

// --- String formats

// The base format copies bytes unchanged (format 1).
class TStringFormat {
 public:
  static const TStringFormat& Instance();
  virtual ~TStringFormat() = default;
  virtual const char* ClassName() const { return "TStringFormat"; }
  // Decodes a text in this format into bytes.
  virtual AnsiString ToStr(const void* value, ptrdiff_t len) const;
  // Encodes bytes into this format's text.
  virtual AnsiString StrTo(const void* value, ptrdiff_t len) const;
  virtual const char* Name() const { return "copy Input to Output"; }
  virtual int32_t Format() const { return 1; }
  // toStr: whether the value is a text this format can decode; otherwise whether it holds bytes the
  // format can encode (any bytes).
  virtual bool IsValid(const void* value, ptrdiff_t len, bool toStr) const;

  AnsiString ToStr(const AnsiString& value) const { return ToStr(value.data(), Len(value)); }
  AnsiString StrTo(const AnsiString& value) const { return StrTo(value.data(), Len(value)); }

 protected:
  TStringFormat() = default;

 private:
  static ptrdiff_t Len(const AnsiString& s) { return static_cast<ptrdiff_t>(s.size()); }
};

// Hexadecimal digits in the table's case, two per byte (format 16). Decoding ignores case, takes 'X'
// and '$' as prefix marks (the first one discards what came before it) and skips every other
// character that is no digit.
class TStringFormat_HEX : public TStringFormat {
 public:
  static const TStringFormat_HEX& Instance();
  const char* ClassName() const override { return "TStringFormat_HEX"; }
  AnsiString ToStr(const void* value, ptrdiff_t len) const override;
  AnsiString StrTo(const void* value, ptrdiff_t len) const override;
  const char* Name() const override { return "Hexadecimal"; }
  int32_t Format() const override { return 16; }
  // A text is valid to decode when all its characters are in CharTable.
  bool IsValid(const void* value, ptrdiff_t len, bool toStr) const override;
  // The digits first, then the other characters a text in the format may hold.
  virtual const AnsiString& CharTable() const;
  using TStringFormat::StrTo;
  using TStringFormat::ToStr;
};

// Lower-case hexadecimal (format 1016).
class TStringFormat_HEXL : public TStringFormat_HEX {
 public:
  static const TStringFormat_HEXL& Instance();
  const char* ClassName() const override { return "TStringFormat_HEXL"; }
  const char* Name() const override { return "Hexadecimal lowercase"; }
  int32_t Format() const override { return 1016; }
  const AnsiString& CharTable() const override;
};

// Base64 as TFormat_MIME64 writes and reads it (format 4196, the default).
class TStringFormat_MIME64 : public TStringFormat_HEX {
 public:
  static const TStringFormat_MIME64& Instance();
  const char* ClassName() const override { return "TStringFormat_MIME64"; }
  AnsiString ToStr(const void* value, ptrdiff_t len) const override;
  AnsiString StrTo(const void* value, ptrdiff_t len) const override;
  const char* Name() const override { return "MIME Base 64"; }
  int32_t Format() const override { return 4196; }
  const AnsiString& CharTable() const override;
  using TStringFormat::StrTo;
  using TStringFormat::ToStr;
};

// UU coding (format 21845): lines of at most 45 bytes joined by CR LF, each led by the character of
// its byte count, three bytes to four characters; the grave accent stands for 0. Decoding skips the
// table's other characters, also takes a blank for 0 (as older encoders write it), ends at a count of
// 0 and raises for a count above 45.
class TStringFormat_UU : public TStringFormat {
 public:
  static const TStringFormat_UU& Instance();
  const char* ClassName() const override { return "TStringFormat_UU"; }
  AnsiString ToStr(const void* value, ptrdiff_t len) const override;
  AnsiString StrTo(const void* value, ptrdiff_t len) const override;
  const char* Name() const override { return "UU Coding"; }
  int32_t Format() const override { return 21845; }
  bool IsValid(const void* value, ptrdiff_t len, bool toStr) const override;
  // The 64 characters of the values 0..63, then the other characters a text may hold.
  virtual const AnsiString& CharTable() const;
  using TStringFormat::StrTo;
  using TStringFormat::ToStr;

 protected:
  // Whether a blank decodes as 0 besides the table's own character for 0.
  virtual bool BlankIsZero() const { return true; }
};

// XX coding (format 22616): UU's framing with the alphabet "+-", digits, "A".."Z", "a".."z".
class TStringFormat_XX : public TStringFormat_UU {
 public:
  static const TStringFormat_XX& Instance();
  const char* ClassName() const override { return "TStringFormat_XX"; }
  const char* Name() const override { return "XX Coding"; }
  int32_t Format() const override { return 22616; }
  const AnsiString& CharTable() const override;

 protected:
  bool BlankIsZero() const override { return false; }
};

constexpr int32_t kDefaultStringFormat = 4196;

// The registered format with the number (-1: the default), or null when there is none.
const TStringFormat* FindStringFormat(int32_t format);
// Encodes bytes into the format's text. Raises EStringFormat for an unknown number or input the
// format refuses.
AnsiString EncodeStringFormat(const void* value, ptrdiff_t len, int32_t format);
// Decodes a text in the format. Raises EStringFormat for an unknown number or a text not in the
// format.
AnsiString DecodeStringFormat(const void* value, ptrdiff_t len, int32_t format);
// Registers formats; each replaces a registered format with the same number. Null entries are ignored.
void AddStringFormats(const std::vector<const TStringFormat*>& formats);

// Cuts a text into lines of lineLength characters joined by CR LF (lineLength < 1: unchanged).
AnsiString InsertLineBreaks(const AnsiString& text, ptrdiff_t lineLength);
// Drops every CR and LF.
AnsiString RemoveLineBreaks(const AnsiString& text);

// Reflected CRC-16 (polynomial 0xA001), no inversion, continued from start.
uint16_t CalcCRC16(uint16_t start, const void* data, size_t size);
// Runs the byte mixer of the generators over the buffer, replacing each byte; returns the state.
uint32_t MixLcgBytes(uint32_t state, void* buffer, size_t size);
// Milliseconds of the day xor both halves of the high-resolution counter.
uint32_t ClockSeed();

}  // namespace vdb
