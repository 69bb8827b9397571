/*
 * Converts bytes to text and back through numbered string formats, and runs byte coding over
 * buffers, streams, files and texts. Calls by format number look the format up in a shared
 * registry, let its IsValid judge the input and then convert. The coding entry points bracket
 * CodeBlock calls with BeginCoding and EndCoding; the base protection merely forwards these three
 * down its chain, so a subclass has to supply the transformation. CodeAnsiString joins both
 * halves: it decodes or encodes the text around a CodeStream run over memory. The registry is
 * guarded by a lock, whereas a protection's chain is not.
 */
#include "dbengine/core/cipher/VDBCsUtil3.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <mutex>
#include <shared_mutex>

#include "dbengine/core/cipher/VDBCSFmt.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace vdb {

namespace {
// Block size of stream coding.
constexpr int32_t kCodeBlockSize = 4096;
// Most bytes on one line of UU and XX text.
constexpr int kUULineBytes = 45;

[[noreturn]] void RaiseForFormat(const char16_t* message, const TStringFormat& format) {
  throw EStringFormat(platform::Format(message, {platform::Utf8ToUtf16(ClassNameTail(format.ClassName()))}));
}

// Turns a failed lookup into an exception so that callers can work with a reference. The reference
// is used after the registry lock is released, which is why registered formats must never be
// destroyed.
const TStringFormat& RequireStringFormat(int32_t number) {
  const TStringFormat* format = FindStringFormat(number);
  if (format == nullptr) throw EStringFormat(platform::Format(u"String Format \"%d\" not exists.", {number}));
  return *format;
}

AnsiString EncodeWith(const TStringFormat& format, const void* value, ptrdiff_t len) {
  if (!format.IsValid(value, len, false)) RaiseForFormat(u"Input can not be convert to %s Format.", format);
  return format.StrTo(value, len);
}

// This check is stricter than ToStr alone: "00ABFFzz" raises here for HEX, while
// TStringFormat_HEX::ToStr would skip the "zz" and return three bytes.
AnsiString DecodeWith(const TStringFormat& format, const void* value, ptrdiff_t len) {
  if (!format.IsValid(value, len, true)) RaiseForFormat(u"Input is not an valid %s Format.", format);
  return format.ToStr(value, len);
}

// Texts are checked against the format's table; any bytes can be encoded.
bool IsValidAgainst(const AnsiString& table, const void* value, ptrdiff_t len, bool toStr) {
  return toStr ? AllCharsIn(table, value, len) : len >= 0;
}

ptrdiff_t Len(const AnsiString& s) { return static_cast<ptrdiff_t>(s.size()); }
}  // namespace

TProtection::TProtection(std::shared_ptr<TProtection> protection) : protection_(std::move(protection)) {}

// An override that does not call the base method ends the chain at that object, and the same holds
// for EndCoding and CodeBlock.
void TProtection::BeginCoding(TPAction action) {
  if (protection_) protection_->BeginCoding(action);
}

void TProtection::EndCoding(TPAction action) {
  if (protection_) protection_->EndCoding(action);
}

void TProtection::CodeBlock(void* buffer, int32_t size, TPAction action) {
  if (protection_) protection_->CodeBlock(buffer, size, action);
}

// The whole buffer arrives as one block, while CodeStream cuts the same bytes into pieces of up to
// 4096. An override of CodeBlock must carry its state across calls if both forms are to give equal
// bytes.
int32_t TProtection::CodeBuffer(void* buffer, int32_t size, TPAction action) {
  BeginCoding(action);
  CodeBlock(buffer, size, action);
  EndCoding(action);
  return size;
}

void TProtection::CodeStream(TStream* source, TStream* dest, int64_t dataSize, TPAction action) {
  if (source == nullptr) return;
  if (dest == nullptr) dest = source;
  if (dataSize < 0) source->SetPosition(0);
  BeginCoding(action);
  // The null destination for paCalc suppresses writing while CodeBlock still sees the data. A run
  // of 5000 bytes reaches CodeBlock as 4096 and then 904.
  CodeStreamChunks(*source, action == TPAction::paCalc ? nullptr : dest, dataSize, kCodeBlockSize, nullptr, true,
                   [&](uint8_t* block, int32_t size) { CodeBlock(block, size, action); });
  EndCoding(action);
}

void TProtection::CodeFile(const String& source, const String& dest, TPAction action) {
  // An empty name counts as blank too, since all_of is true for an empty range.
  const bool blank = std::all_of(dest.begin(), dest.end(), [](char16_t c) { return c <= u' '; });
  if (action == TPAction::paCalc) {
    auto in = OpenFileToRead(source);
    CodeStream(in.get(), nullptr, -1, action);
  } else if (blank || IsSameFile(source, dest)) {
    auto file = OpenFileToUpdate(source);
    CodeStream(file.get(), file.get(), -1, action);
  } else {
    // The source is opened first, so a missing source raises before any destination is created.
    auto in = OpenFileToRead(source);
    auto out = CreateFileToWrite(dest);
    CodeStream(in.get(), out.get(), -1, action);
    out->SetSize(out->GetPosition());
  }
}

AnsiString TProtection::CodeAnsiString(const AnsiString& source, TPAction action, int32_t format) {
  // Looked up before any coding, so an unknown number raises without a BeginCoding call.
  const TStringFormat& stringFormat = RequireStringFormat(format);
  AnsiString data = action == TPAction::paDecode ? DecodeWith(stringFormat, source.data(), Len(source)) : source;
  // The bytes are coded in a memory stream sized once, so no copy of them is left in a released block;
  // the stream's buffer is wiped before it goes.
  TVDBMemoryStream stream;
  // Declared after the stream and therefore destroyed before it, so the buffer still exists when
  // it is wiped, also when coding throws.
  struct WipeOnExit {
    TVDBMemoryStream& s;
    ~WipeOnExit() { WipeBuffer(s.GetBuffer(), static_cast<ptrdiff_t>(s.GetBufferSize())); }
  } wipe{stream};
  stream.SetSize(Len(data));
  stream.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  // CodeStream starts at the current position when the size is not negative, so the write above
  // must be rewound.
  stream.SetPosition(0);
  CodeStream(&stream, &stream, Len(data), action);
  // For paCalc data still holds the source bytes, so "ab" in the default format comes back as
  // "YWI=".
  if (action != TPAction::paCalc) {
    stream.SetPosition(0);
    stream.ReadBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  if (action == TPAction::paDecode) return data;
  AnsiString result = EncodeWith(stringFormat, data.data(), Len(data));
  WipeBinary(data);
  return result;
}

void TProtection::SetProtection(std::shared_ptr<TProtection> protection) {
  // Walks the new chain before anything is assigned, so a refused call leaves the old chain
  // intact. With A leading to B, B.SetProtection(A) visits A, then B, and raises. A loop would
  // make the forwarding calls recurse without end and keep the shared pointers from being
  // released. Null skips the walk and detaches the chain.
  for (const TProtection* p = protection.get(); p != nullptr; p = p->protection_.get())
    if (p == this) throw EProtection("Circular Protection detected, Protection Object is invalid.");
  protection_ = std::move(protection);
}

// --- String formats

const TStringFormat& TStringFormat::Instance() {
  // A local static is built once, on first use, even when several threads arrive together; the
  // other Instance methods rely on the same rule.
  static const TStringFormat instance;
  return instance;
}

AnsiString TStringFormat::ToStr(const void* value, ptrdiff_t len) const {
  return TFormat_Copy::Instance().Decode(value, len);
}

AnsiString TStringFormat::StrTo(const void* value, ptrdiff_t len) const {
  return TFormat_Copy::Instance().Encode(value, len);
}

bool TStringFormat::IsValid(const void*, ptrdiff_t len, bool) const { return len >= 0; }

const TStringFormat_HEX& TStringFormat_HEX::Instance() {
  static const TStringFormat_HEX instance;
  return instance;
}

const AnsiString& TStringFormat_HEX::CharTable() const { return TFormat_HEX::Instance().CharTable(); }

// CharTable is virtual, so the lower-case format inherits this method and still writes its own
// digits: 0xAB gives "AB" here and "ab" there.
AnsiString TStringFormat_HEX::StrTo(const void* value, ptrdiff_t len) const {
  return EncodeHexDigits(CharTable().data(), value, len);
}

AnsiString TStringFormat_HEX::ToStr(const void* value, ptrdiff_t len) const {
  // Keep the digits and prefix marks in upper case and let the HEX format decode them.
  AnsiString kept;
  const char* s = static_cast<const char*>(value);
  for (ptrdiff_t i = 0; i < len; ++i) {
    // Upper-casing comes before the filter, which knows upper case alone; it also turns the prefix
    // mark 'x' into 'X'.
    const char c = (s[i] >= 'a' && s[i] <= 'z') ? static_cast<char>(s[i] - 32) : s[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == 'X' || c == '$') kept.push_back(c);
  }
  return TFormat_HEX::Instance().Decode(kept);
}

// Shared by the derived HEXL and MIME64 formats, each of which is checked against its own table
// through the virtual CharTable.
bool TStringFormat_HEX::IsValid(const void* value, ptrdiff_t len, bool toStr) const {
  return IsValidAgainst(CharTable(), value, len, toStr);
}

const TStringFormat_HEXL& TStringFormat_HEXL::Instance() {
  static const TStringFormat_HEXL instance;
  return instance;
}

const AnsiString& TStringFormat_HEXL::CharTable() const {
  // The first 16 characters are the digits used for encoding, so their order is fixed; the rest
  // are merely accepted when decoding.
  static const AnsiString table = "0123456789abcdefX$ ABCDEFhHx()[]{},;:-_/\\*+\"'\t\n\r";
  return table;
}

const TStringFormat_MIME64& TStringFormat_MIME64::Instance() {
  static const TStringFormat_MIME64 instance;
  return instance;
}

const AnsiString& TStringFormat_MIME64::CharTable() const { return TFormat_MIME64::Instance().CharTable(); }

AnsiString TStringFormat_MIME64::StrTo(const void* value, ptrdiff_t len) const {
  return TFormat_MIME64::Instance().Encode(value, len);
}

AnsiString TStringFormat_MIME64::ToStr(const void* value, ptrdiff_t len) const {
  return TFormat_MIME64::Instance().Decode(value, len);
}

const TStringFormat_UU& TStringFormat_UU::Instance() {
  static const TStringFormat_UU instance;
  return instance;
}

const AnsiString& TStringFormat_UU::CharTable() const {
  static const AnsiString table = [] {
    AnsiString t(1, '`');
    // Index v holds the character 0x20 + v, except index 0: 3 is '#' and 45 is 'M'. These 64 must
    // come first, because the coder indexes them by value.
    for (char c = 0x21; c <= 0x5F; ++c) t.push_back(c);
    return t + " \t\n\r";
  }();
  return table;
}

AnsiString TStringFormat_UU::StrTo(const void* value, ptrdiff_t len) const {
  AnsiString out;
  if (len <= 0 || value == nullptr) return out;
  const AnsiString& t = CharTable();
  const auto* p = static_cast<const uint8_t*>(value);
  // Four characters per group of three bytes, plus a count character and CR LF per line. For 100
  // bytes this reserves 136 + 9 = 145, and 143 are used.
  out.reserve(static_cast<size_t>((len + 2) / 3 * 4 + (len / kUULineBytes + 1) * 3));
  for (ptrdiff_t line = 0; line < len; line += kUULineBytes) {
    const ptrdiff_t n = std::min<ptrdiff_t>(kUULineBytes, len - line);
    if (line > 0) out += "\r\n";
    // The count lets the decoder tell real bytes from the padding of the last group.
    out.push_back(t[static_cast<size_t>(n)]);
    for (ptrdiff_t i = line; i < line + n; i += 3) {
      uint32_t v = static_cast<uint32_t>(p[i]) << 16;  // missing bytes of the last group count as 0
      if (i + 1 < line + n) v |= static_cast<uint32_t>(p[i + 1]) << 8;
      if (i + 2 < line + n) v |= p[i + 2];
      // "Cat" is 0x436174, which splits into 16, 54, 5 and 52 and is written as "0V%T" after the
      // count '#'.
      for (int shift = 18; shift >= 0; shift -= 6) out.push_back(t[(v >> shift) & 63]);
    }
  }
  return out;
}

AnsiString TStringFormat_UU::ToStr(const void* value, ptrdiff_t len) const {
  AnsiString out;
  if (len <= 0 || value == nullptr) return out;
  int8_t values[256];
  std::fill(std::begin(values), std::end(values), static_cast<int8_t>(-1));
  const AnsiString& t = CharTable();
  // Just the 64 value characters are entered; the table's others stay at -1 and are skipped by
  // next().
  for (int v = 0; v < 64; ++v) values[static_cast<uint8_t>(t[static_cast<size_t>(v)])] = static_cast<int8_t>(v);
  // XX must not do this, as a blank is mere filler there: "1E q3o" decodes to "Cat".
  if (BlankIsZero()) values[static_cast<uint8_t>(' ')] = 0;
  const char* s = static_cast<const char*>(value);
  ptrdiff_t i = 0;
  // The value of the next alphabet character, skipping all others; -1 at the end of the text.
  auto next = [&]() -> int {
    while (i < len) {
      const int v = values[static_cast<uint8_t>(s[i++])];
      if (v >= 0) return v;
    }
    return -1;
  };
  for (;;) {
    const int count = next();
    if (count <= 0) break;  // the end of the text, or a line of 0 bytes that ends the data
    if (count > kUULineBytes) RaiseForFormat(u"Input is not an valid %s Format.", *this);
    uint32_t bits = 0;
    int held = 0;
    int written = 0;
    // Reads whole groups, padding included, so that the next character read is the next line's
    // count. A count of 1 still takes 4 characters.
    for (int c = 0; c < (count + 2) / 3 * 4; ++c) {
      const int v = next();
      // The outer loop then gets -1 as its count and stops as well.
      if (v < 0) break;  // a text cut short keeps the bytes it completed
      bits = (bits << 6) | static_cast<uint32_t>(v);
      held += 6;
      // Two characters give 12 bits: 16 and 54 make 0x436, which yields 0x43 ('C') and leaves 4
      // bits held for the next byte.
      if (held >= 8) {
        held -= 8;
        // Drops the padding bytes: "!80``" completes three bytes, but its count of 1 keeps the "a"
        // alone.
        if (written < count) {
          out.push_back(static_cast<char>((bits >> held) & 0xFF));
          ++written;
        }
        bits &= (1u << held) - 1;
      }
    }
  }
  return out;
}

bool TStringFormat_UU::IsValid(const void* value, ptrdiff_t len, bool toStr) const {
  return IsValidAgainst(CharTable(), value, len, toStr);
}

const TStringFormat_XX& TStringFormat_XX::Instance() {
  static const TStringFormat_XX instance;
  return instance;
}

// Values run '+' 0, '-' 1, digits from 2, capitals from 12 and small letters from 38, so a full
// line of 45 starts with 'h'. The characters after 'z' are filler.
const AnsiString& TStringFormat_XX::CharTable() const {
  static const AnsiString table =
      "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz \"()[]'\t\n\r";
  return table;
}

namespace {
// Holds plain pointers and owns none of the formats; lock guards the vector.
struct StringFormatRegistry {
  std::shared_mutex lock;
  std::vector<const TStringFormat*> formats{&TStringFormat::Instance(),        &TStringFormat_HEX::Instance(),
                                            &TStringFormat_HEXL::Instance(),   &TStringFormat_MIME64::Instance(),
                                            &TStringFormat_UU::Instance(),     &TStringFormat_XX::Instance()};
};

StringFormatRegistry& StringFormats() {
  // Built on first use, so formats can be registered even during static initialization elsewhere.
  static StringFormatRegistry registry;
  return registry;
}
}  // namespace

const TStringFormat* FindStringFormat(int32_t format) {
  if (format == -1) format = kDefaultStringFormat;
  auto& reg = StringFormats();
  // Shared, so lookups do not block one another, only additions.
  std::shared_lock guard(reg.lock);
  for (const TStringFormat* f : reg.formats)
    if (f->Format() == format) return f;
  return nullptr;
}

AnsiString EncodeStringFormat(const void* value, ptrdiff_t len, int32_t format) {
  return EncodeWith(RequireStringFormat(format), value, len);
}

AnsiString DecodeStringFormat(const void* value, ptrdiff_t len, int32_t format) {
  return DecodeWith(RequireStringFormat(format), value, len);
}

void AddStringFormats(const std::vector<const TStringFormat*>& formats) {
  auto& reg = StringFormats();
  // Held for the whole batch, so a lookup sees either none or all of the added formats.
  std::unique_lock guard(reg.lock);
  for (const TStringFormat* added : formats) {
    if (added == nullptr) continue;
    // Searches the list as already changed, so the later of two entries with one number wins.
    // Replacing number 4196 also changes what -1 selects.
    const auto same = std::find_if(reg.formats.begin(), reg.formats.end(),
                                   [&](const TStringFormat* f) { return f->Format() == added->Format(); });
    if (same != reg.formats.end())
      *same = added;
    else
      reg.formats.push_back(added);
  }
}

AnsiString InsertLineBreaks(const AnsiString& text, ptrdiff_t lineLength) {
  if (lineLength < 1) return text;
  const auto n = static_cast<size_t>(lineLength);
  AnsiString out;
  out.reserve(text.size() + text.size() / n * 2);
  // Breaks go between pieces and not after the last: "abcdefg" cut at 3 gives "abc", "def" and
  // "g". Line breaks already in the text count as ordinary characters.
  for (size_t pos = 0; pos < text.size(); pos += n) {
    if (pos > 0) out += "\r\n";
    out.append(text, pos, n);
  }
  return out;
}

// Undoes InsertLineBreaks only for a text that had no CR or LF of its own.
AnsiString RemoveLineBreaks(const AnsiString& text) {
  AnsiString out;
  out.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '\r' && c != '\n'; });
  return out;
}

// Works from the low bit up. Passing the result as the next start continues the sum over split
// data, and a size of 0 returns start unchanged.
uint16_t CalcCRC16(uint16_t start, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t c = start;
  for (size_t i = 0; i < size; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
  }
  return c;
}

// The value depends on the exact spelling, so renaming a class changes its identity. className
// must not be null.
uint16_t TProtection::Identity(const char* className) {
  const std::string name(className);
  return static_cast<uint16_t>(~CalcCRC16(0x1234, name.data(), name.size()));
}

uint32_t MixLcgBytes(uint32_t state, void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) {
    // The input byte enters the lowest byte of the state alone. From state 0, byte 1 gives 1 *
    // 134775813 + 1 = 0x08088406, so the byte becomes 0x08. The product wraps at 32 bits by design
    // of unsigned arithmetic, and passing the returned state on lets a buffer be mixed in pieces.
    state = (state & 0xFFFFFF00u) | ((state ^ p[i]) & 0xFFu);
    state = state * 134775813u + 1u;
    p[i] = static_cast<uint8_t>(state >> 24);
  }
  return state;
}

uint32_t ClockSeed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Local time of day, so 01:02:03.004 gives 3723004.
  const uint32_t ms =
      ((static_cast<uint32_t>(local.tm_hour) * 60 + static_cast<uint32_t>(local.tm_min)) * 60 +
       static_cast<uint32_t>(local.tm_sec)) * 1000 + static_cast<uint32_t>(now.tv_nsec / 1000000);
  timespec counter{};
  clock_gettime(CLOCK_MONOTONIC, &counter);
  const uint64_t ticks = static_cast<uint64_t>(counter.tv_sec) * 1000000000ull + static_cast<uint64_t>(counter.tv_nsec);
  return ms ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
}

}  // namespace vdb
