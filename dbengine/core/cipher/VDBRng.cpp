/*
 * Turns a password, the clock or a fixed seed into a repeatable byte sequence, used directly, as
 * bounded integers, or xored into data as a link in a protection chain. Seeding fills a register,
 * and the virtual Buffer draws bytes from it, advances the register and the count, and lets a
 * chained protection scramble the output. Int and CodeBlock draw through Buffer, so the
 * shift-register class only replaces sizing, seeding, drawing and the register part of the state.
 * Size must be set before seeding. The text state captures size, basic seed, count and register,
 * and the stream and file methods wrap that text.
 */
#include "dbengine/core/cipher/VDBRng.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Bytes.h"

namespace vdb {

namespace {
// The suite's fixed basic seed; nothing stored depends on it.
constexpr int32_t kDefaultBasicSeed = 0x4E28A67B;

struct LfsrRow {
  int32_t bits;
  uint8_t feedback;
};
// Rows must stay in ascending order, because SetSize keeps the last one that fits. Sizes are
// multiples of 8, and the largest, 2032 bits, takes 254 of the 256 bytes in lfsr_.
constexpr LfsrRow kLfsrRows[] = {
    {32, 0xF5},   {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},   {72, 0xFA},   {80, 0xF5},
    {96, 0xBB},   {120, 0xE7},  {128, 0xE1},  {144, 0xA9},  {152, 0xB2},  {160, 0xB4},  {176, 0xBD},
    {200, 0xB4},  {216, 0xD1},  {304, 0xFC},  {320, 0xD8},  {336, 0xC9},  {352, 0xBD},  {400, 0xB4},
    {408, 0xFA},  {440, 0xD8},  {480, 0xBB},  {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},
    {712, 0x9C},  {728, 0xB8},  {824, 0xFC},  {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
};

// Mirrors the bit order: 0xE1 (11100001) becomes 0x87 (10000111).
uint8_t ReverseBits(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (v & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  return r;
}

// Exact match only, unlike the rounding down in SetSize, so a saved state with a size outside the
// table is refused.
const LfsrRow* FindLfsrRow(int32_t bits) {
  for (const auto& r : kLfsrRows)
    if (r.bits == bits) return &r;
  return nullptr;
}

// State record: flags (16 bits), size, basic seed and count (32 bits each), the register part's length
// (16 bits) and bytes, then a CRC-16 over all of that from 0xFFFF; all little-endian. With
// kStateProtected everything after the flags is coded by the protection chain.
constexpr uint16_t kStateProtected = 0x0001;
constexpr size_t kStateHead = 2 + 4 + 4 + 4 + 2;
constexpr uint16_t kStateCrcStart = 0xFFFF;
// Characters per line of the saved state text.
constexpr ptrdiff_t kStateLineLength = 64;

[[noreturn]] void RaiseInvalidState() { throw ERandom("Invalid Random Data detected."); }

// The short class name: the leading 'T' and everything up to the first '_' removed.
std::string ShortClassName(const char* className) {
  std::string name(className);
  if (!name.empty() && name[0] == 'T') name.erase(0, 1);
  const size_t underscore = name.find('_');
  if (underscore != std::string::npos) name.erase(0, underscore + 1);
  return name;
}

// Reads exactly n bytes or raises the invalid-state error.
void ReadStateBytes(TStream& stream, void* buffer, int32_t n) {
  // A count of zero succeeds without touching the stream.
  if (n > 0 && stream.Read(buffer, n) != n) RaiseInvalidState();
}

// Wipes an 8-bit string when it goes out of scope.
struct WipeOnExit {
  // Held by reference, so the guard may be declared while the string is still empty and wipes
  // whatever it holds at scope exit. Declare it after the string, so that it runs before the
  // string is destroyed.
  AnsiString& s;
  ~WipeOnExit() { WipeBinary(s); }
};

// Multiplies without carries, combining the shifted copies of a by xor: 3 times 3 gives 3 ^ 6 = 5.
// Two 8-bit factors give at most 15 bits, so the result fits.
uint16_t CarrylessMul(uint8_t a, uint8_t b) {
  uint16_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r = static_cast<uint16_t>(r ^ (a << i));
  return r;
}
}  // namespace

// --- TRandom

TRandom::TRandom(NoSetup, const AnsiString& password, std::shared_ptr<TProtection> protection)
    : TProtection(std::move(protection)), password_(password), basicSeed_(kDefaultBasicSeed) {}

// Virtual calls made in a constructor do not reach a derived class. A subclass therefore starts
// from the NoSetup constructor and calls Setup in its own body, where its overrides apply.
TRandom::TRandom(const AnsiString& password, int32_t size, bool randomize, std::shared_ptr<TProtection> protection)
    : TRandom(NoSetup{}, password, std::move(protection)) {
  Setup(size, randomize);
}

TRandom::~TRandom() {
  WipeBinary(password_);
  register_ = 0;
}

void TRandom::Setup(int32_t size, bool randomize) {
  // The size comes first because the shift register's Seed folds the password by the register
  // length. That class also seeds itself here when its size changes, so it is usable even if the
  // block below is skipped.
  SetSize(size);
  if (size > 0) {
    if (randomize)
      Seed(nullptr, -1);
    else
      Seed(password_.data(), static_cast<int32_t>(password_.size()));
  }
}

// This generator has one register width, so the request is ignored.
void TRandom::SetSize(int32_t) { size_ = 32; }

void TRandom::Seed(const void* buffer, int32_t size) {
  uint32_t reg;
  if (buffer != nullptr && size > 0) {
    uint8_t b[4] = {0, 0, 0, 0};
    // Folds input of any length into four bytes by adding modulo 256: "abcde" puts 0x61 + 0x65 =
    // 0xC6 in the first byte, giving the register 0x646362C6.
    for (int32_t i = 0; i < size; ++i) b[i % 4] = static_cast<uint8_t>(b[i % 4] + static_cast<const uint8_t*>(buffer)[i]);
    reg = platform::GetLE32(b);
  } else if (size < 0) {
    // Adding the count makes seedings at the same clock value differ once bytes have been drawn in
    // between.
    reg = ClockSeed() + static_cast<uint32_t>(count_) + 1;
  } else {
    // Also reached with an empty password, whose size is 0.
    reg = static_cast<uint32_t>(basicSeed_);
  }
  if (Protection()) {
    uint8_t b[4];
    platform::PutLE32(b, reg);
    Protection()->CodeBuffer(b, 4, TPAction::paScramble);
    reg = platform::GetLE32(b);
  }
  register_ = static_cast<int32_t>(reg);
}

void TRandom::Buffer(void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // Clearing first keeps the caller's old bytes from influencing the output.
  std::memset(buffer, 0, static_cast<size_t>(size));
  register_ = static_cast<int32_t>(MixLcgBytes(static_cast<uint32_t>(register_), buffer, static_cast<size_t>(size)));
  count_ += size;
  // Scrambles only the output. The register was already advanced, so its sequence does not depend
  // on this step.
  if (Protection()) Protection()->CodeBuffer(buffer, size, TPAction::paScramble);
}

int32_t TRandom::Int(int32_t range) {
  uint8_t b[4];
  Buffer(b, 4);
  const auto v = static_cast<int32_t>(platform::GetLE32(b));
  // Zero lies in every range, so it needs no reduction.
  if (range == 0 || v == 0) return v;
  count_ += 4;
  // Ranges are computed in 64 bits so that |INT32_MIN| and range + 1 cannot overflow.
  const int64_t r = range > 0 ? static_cast<int64_t>(range) + 1 : -static_cast<int64_t>(range) + 1;
  // With range 9, r is 10, so v = -37 gives 7 here, while range -9 gives -7 below because % keeps
  // the sign of v.
  if (range > 0) return static_cast<int32_t>(std::llabs(static_cast<int64_t>(v)) % r);
  return static_cast<int32_t>(static_cast<int64_t>(v) % r);
}

void TRandom::Reseed(TPAction action) {
  if (action == TPAction::paWipe)
    Seed(nullptr, -1);
  else
    Seed(password_.data(), static_cast<int32_t>(password_.size()));
}

void TRandom::BeginCoding(TPAction action) {
  // Encoding and decoding must start from the same register to produce the same bytes, hence the
  // return to the password seed. Only paWipe takes the clock.
  Reseed(action);
  TProtection::BeginCoding(action);
}

void TRandom::EndCoding(TPAction action) {
  TProtection::EndCoding(action);
  // Replaces the register reached while coding, so the next use does not continue from it.
  Reseed(action);
}

void TRandom::CodeBlock(void* buffer, int32_t size, TPAction action) {
  // The base class step runs before the xor here and after it when decoding, so decoding undoes
  // the two in reverse order.
  if (action != TPAction::paDecode) TProtection::CodeBlock(buffer, size, action);
  if ((Actions() & PActionBit(action)) != 0 && buffer != nullptr && size > 0) {
    uint8_t piece[4096];
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t done = 0; done < size;) {
      // The piece size is part of the coded result: the shift register fills each piece from its
      // end, so 5000 bytes drawn as 4096 + 904 differ from one draw of 5000. Changing it would
      // make longer data coded earlier undecodable.
      const int32_t n = size - done < 4096 ? size - done : 4096;
      Buffer(piece, n);
      // paCalc still draws the bytes, which advances the generator, but leaves the data as it is.
      if (action != TPAction::paCalc) XorBytes(p + done, piece, static_cast<size_t>(n), p + done);
      done += n;
    }
    // These bytes xored with the coded data would give back the input of the xor.
    WipeBuffer(piece, sizeof piece);
  }
  if (action == TPAction::paDecode) TProtection::CodeBlock(buffer, size, action);
}

AnsiString TRandom::RegisterState() const {
  AnsiString out(4, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint32_t>(register_));
  return out;
}

bool TRandom::AcceptsRegister(int32_t size, const uint8_t*, size_t n) const { return size == 32 && n == 4; }

void TRandom::RestoreRegister(int32_t size, const uint8_t* data, size_t) {
  SetSize(size);
  register_ = static_cast<int32_t>(platform::GetLE32(data));
}

AnsiString TRandom::State() {
  AnsiString reg = RegisterState();
  WipeOnExit wipeReg{reg};
  // For the 32-bit generator this is 16 + 4 + 2 = 22 bytes, with the CRC at offset 20.
  AnsiString record(kStateHead + reg.size() + 2, '\0');
  WipeOnExit wipeRecord{record};
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  const bool protect = Protection() != nullptr;
  platform::PutLE16(p, protect ? kStateProtected : 0);
  platform::PutLE32(p + 2, static_cast<uint32_t>(size_));
  platform::PutLE32(p + 6, static_cast<uint32_t>(basicSeed_));
  platform::PutLE32(p + 10, static_cast<uint32_t>(count_));
  platform::PutLE16(p + 14, static_cast<uint16_t>(reg.size()));
  std::memcpy(p + kStateHead, reg.data(), reg.size());
  const size_t crcAt = kStateHead + reg.size();
  platform::PutLE16(p + crcAt, CalcCRC16(kStateCrcStart, p, crcAt));
  // Runs after the CRC is stored, so the CRC covers the plain bytes. The flags stay readable
  // because SetState needs them to decide whether to decode.
  if (protect) Protection()->CodeBuffer(p + 2, static_cast<int32_t>(record.size() - 2), TPAction::paEncode);
  return EncodeStringFormat(record.data(), static_cast<ptrdiff_t>(record.size()), kDefaultStringFormat);
}

void TRandom::SetState(const AnsiString& state) {
  AnsiString record;
  WipeOnExit wipeRecord{record};
  try {
    record = DecodeStringFormat(state.data(), static_cast<ptrdiff_t>(state.size()), kDefaultStringFormat);
  } catch (const EStringFormat&) {
    RaiseInvalidState();
  }
  // Guarantees that the fixed fields can be read before the register length is known.
  if (record.size() < kStateHead + 2) RaiseInvalidState();
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  const uint16_t flags = platform::GetLE16(p);
  if ((flags & ~kStateProtected) != 0) RaiseInvalidState();
  if ((flags & kStateProtected) != 0) {
    if (Protection() == nullptr) throw ERandom("Random Data are protected.");
    // Must precede the reads below: length, CRC and fields are coded too. A wrong protection
    // normally shows up as a bad length or CRC.
    Protection()->CodeBuffer(p + 2, static_cast<int32_t>(record.size() - 2), TPAction::paDecode);
  }
  const size_t regSize = platform::GetLE16(p + 14);
  // Bounds crcAt before it is used as an offset, and refuses trailing bytes.
  if (record.size() != kStateHead + regSize + 2) RaiseInvalidState();
  const size_t crcAt = kStateHead + regSize;
  if (platform::GetLE16(p + crcAt) != CalcCRC16(kStateCrcStart, p, crcAt)) RaiseInvalidState();
  const auto size = static_cast<int32_t>(platform::GetLE32(p + 2));
  // The last check before members change. It is virtual, so each class judges size and register
  // layout itself.
  if (!AcceptsRegister(size, p + kStateHead, regSize)) RaiseInvalidState();
  basicSeed_ = static_cast<int32_t>(platform::GetLE32(p + 6));
  RestoreRegister(size, p + kStateHead, regSize);
  count_ = static_cast<int32_t>(platform::GetLE32(p + 10));
}

void TRandom::SaveToStream(TStream& stream) {
  AnsiString state = State();
  WipeOnExit wipeState{state};
  AnsiString text = InsertLineBreaks(state, kStateLineLength);
  WipeOnExit wipeText{text};
  if (text.size() > 0xFFFF) RaiseInvalidState();  // cannot happen: states are a few hundred characters
  char length[5];
  // Four digits plus the terminating zero fill the array exactly; the limit above keeps the number
  // to four digits. The length includes the line breaks.
  std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(text.size()));
  const AnsiString head = ShortClassName(ClassName()) + length + "\r\n";
  stream.WriteBuffer(head.data(), static_cast<int32_t>(head.size()));
  stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

void TRandom::LoadFromStream(TStream& stream) {
  const std::string name = ShortClassName(ClassName());
  std::string read(name.size(), '\0');
  // No separator follows the name, so the class's own name length decides how much to read.
  ReadStateBytes(stream, read.data(), static_cast<int32_t>(read.size()));
  if (read != name) RaiseInvalidState();
  char head[6];
  ReadStateBytes(stream, head, 6);
  int32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = head[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) RaiseInvalidState();
    // Four digits cap the length at 65535, which bounds the allocation below. "0020" gives 32.
    length = length * 16 + digit;
  }
  AnsiString text(static_cast<size_t>(length), '\0');
  WipeOnExit wipeText{text};
  ReadStateBytes(stream, text.data(), length);
  AnsiString state = RemoveLineBreaks(text);
  WipeOnExit wipeState{state};
  SetState(state);
}

void TRandom::SaveToFile(const String& fileName) {
  auto file = CreateFileToWrite(fileName);
  SaveToStream(*file);
}

void TRandom::LoadFromFile(const String& fileName) {
  auto file = OpenFileToRead(fileName);
  LoadFromStream(*file);
}

// --- TRandom_LFSR

TRandom_LFSR::TRandom_LFSR(const AnsiString& password, int32_t size, bool randomize,
                           std::shared_ptr<TProtection> protection)
    : TRandom(NoSetup{}, password, std::move(protection)) {
  Setup(size, randomize);
}

TRandom_LFSR::~TRandom_LFSR() {
  WipeBuffer(lfsr_, sizeof lfsr_);
  WipeBuffer(table_, sizeof table_);
}

void TRandom_LFSR::SetSize(int32_t size) {
  // The smallest row is 32 bits, so from here on at least one row fits. A request of 100 selects
  // 96, and 5000 selects 2032.
  if (size < 1 || size < 32) size = 128;
  const LfsrRow* row = &kLfsrRows[0];
  for (const auto& r : kLfsrRows)
    if (r.bits <= size) row = &r;
  // An unchanged size keeps the current register. size_ starts at -1, so the first call builds the
  // table.
  if (row->bits == size_) return;
  size_ = row->bits;
  last_ = size_ / 8 - 1;
  const uint8_t fb = ReverseBits(row->feedback);
  // Precomputes one whole-byte step per value. With the 128-bit row the feedback is 0x87, so
  // table_[2] is 0x010E.
  for (int v = 0; v < 256; ++v) table_[v] = CarrylessMul(static_cast<uint8_t>(v), fb);
  // The old contents belong to another length, so the register restarts from the basic seed.
  Seed(nullptr, 0);
}

void TRandom_LFSR::Seed(const void* buffer, int32_t size) {
  ptr_ = 0;
  if (buffer != nullptr && size > 0) {
    std::memset(lfsr_, 0, sizeof lfsr_);
    const int32_t n = size_ / 8;
    for (int32_t i = 0; i < size; ++i)
      lfsr_[i % n] = static_cast<uint8_t>(lfsr_[i % n] + static_cast<const uint8_t*>(buffer)[i]);
  } else if (size < 0) {
    // The register is not cleared in this case, so the clock value is mixed over its previous
    // contents.
    MixLcgBytes(ClockSeed() + static_cast<uint32_t>(count_) + 1, lfsr_, sizeof lfsr_);
  } else {
    std::memset(lfsr_, 0, sizeof lfsr_);
  }
  // Applied in every case, so here the basic seed also affects password seeding, unlike in
  // TRandom. Without it, a cleared register with no protection would yield only zeros, as
  // table_[0] is 0.
  MixLcgBytes(static_cast<uint32_t>(basicSeed_), lfsr_, sizeof lfsr_);
  if (Protection()) Protection()->CodeBuffer(lfsr_, sizeof lfsr_, TPAction::paScramble);
}

// Fills the output from its last byte to its first, so two draws of 4 bytes are not the same as
// one draw of 8. Each step emits the current byte, replaces it with the low half of its table
// entry, and xors the high half into the preceding byte, cyclically. With 16 register bytes at
// position 0 holding 2, the entry 0x010E stores 0x0E there and flips the low bit of byte 15.
void TRandom_LFSR::Generate(uint8_t* out, int32_t size) {
  for (int32_t k = size - 1; k >= 0; --k) {
    const uint8_t o = lfsr_[ptr_];
    out[k] = o;
    const uint16_t t = table_[o];
    lfsr_[ptr_] = static_cast<uint8_t>(t);
    const int32_t before = ptr_ == 0 ? last_ : ptr_ - 1;
    lfsr_[before] = static_cast<uint8_t>(lfsr_[before] ^ (t >> 8));
    ptr_ = ptr_ == last_ ? 0 : ptr_ + 1;
  }
}

void TRandom_LFSR::Buffer(void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  Generate(static_cast<uint8_t*>(buffer), size);
  if (Protection()) Protection()->CodeBuffer(buffer, size, TPAction::paScramble);
  count_ += size;
}

AnsiString TRandom_LFSR::RegisterState() const {
  // Only the bytes in use are saved: 2 + 16 = 18 for 128 bits.
  AnsiString out(2 + static_cast<size_t>(last_ + 1), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  platform::PutLE16(p, static_cast<uint16_t>(ptr_));
  std::memcpy(p + 2, lfsr_, static_cast<size_t>(last_ + 1));
  return out;
}

bool TRandom_LFSR::AcceptsRegister(int32_t size, const uint8_t* data, size_t n) const {
  if (FindLfsrRow(size) == nullptr || n != 2 + static_cast<size_t>(size / 8)) return false;
  // The position indexes lfsr_, so it must lie inside the register. The length check above ensures
  // that the two bytes exist.
  return platform::GetLE16(data) < size / 8;
}

void TRandom_LFSR::RestoreRegister(int32_t size, const uint8_t* data, size_t n) {
  // Must come before the copy, since a size change reseeds the register and resets the position.
  SetSize(size);
  std::memset(lfsr_, 0, sizeof lfsr_);
  std::memcpy(lfsr_, data + 2, n - 2);
  ptr_ = platform::GetLE16(data);
}

}  // namespace vdb
