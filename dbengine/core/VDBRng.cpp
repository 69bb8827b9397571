/*
 * Produces pseudo-random bytes, either from a 32-bit linear congruential register or from a
 * table-driven shift register of 32 to 2032 bits, and lets both act as a coding stage that XORs
 * its stream over data. Setup fixes the register size and then seeds from the password or the
 * clock; Buffer draws bytes and moves the register and count_ on. An attached protection scrambles
 * seeds and drawn bytes. BeginCoding and EndCoding reseed, so a decoding pass can meet the stream
 * that encoding used.
 */
#include "dbengine/core/VDBRng.h"

#include <cstdlib>
#include <cstring>

namespace vdb {

namespace {
// The suite's fixed basic seed; nothing stored depends on it.
constexpr int32_t kDefaultBasicSeed = 0x4E28A67B;

struct LfsrRow {
  int32_t bits;
  uint8_t feedback;
};
// Rows must stay in ascending order of bits: SetSize keeps the last row that fits.
constexpr LfsrRow kLfsrRows[] = {
    {32, 0xF5},   {40, 0x9C},   {48, 0xED},   {56, 0xA9},   {64, 0xD8},   {72, 0xFA},   {80, 0xF5},
    {96, 0xBB},   {120, 0xE7},  {128, 0xE1},  {144, 0xA9},  {152, 0xB2},  {160, 0xB4},  {176, 0xBD},
    {200, 0xB4},  {216, 0xD1},  {304, 0xFC},  {320, 0xD8},  {336, 0xC9},  {352, 0xBD},  {400, 0xB4},
    {408, 0xFA},  {440, 0xD8},  {480, 0xBB},  {488, 0xD8},  {504, 0xFA},  {536, 0x95},  {672, 0xF6},
    {712, 0x9C},  {728, 0xB8},  {824, 0xFC},  {1128, 0xD1}, {1232, 0xF3}, {2032, 0xA3},
};

// Mirrors the bit order of a byte: 0xF5 (11110101) becomes 0xAF (10101111).
uint8_t ReverseBits(uint8_t v) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (v & (1 << i)) r = static_cast<uint8_t>(r | (0x80 >> i));
  return r;
}

// Multiplies without carries, adding the shifted copies by XOR: 3 times 3 is 3 ^ 6 = 5. Two 8-bit
// factors need at most 15 bits, so the result fits.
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

// Setup called during base construction cannot reach a derived class's SetSize or Seed. That is
// why TRandom_LFSR goes through the NoSetup constructor and calls Setup itself.
TRandom::TRandom(const AnsiString& password, int32_t size, bool randomize, std::shared_ptr<TProtection> protection)
    : TRandom(NoSetup{}, password, std::move(protection)) {
  Setup(size, randomize);
}

TRandom::~TRandom() {
  WipeBinary(password_);
  register_ = 0;
}

void TRandom::Setup(int32_t size, bool randomize) {
  SetSize(size);
  if (size > 0) {
    if (randomize)
      Seed(nullptr, -1);
    else
      Seed(password_.data(), static_cast<int32_t>(password_.size()));
  }
}

void TRandom::SetSize(int32_t) { size_ = 32; }

// A buffer is folded into four bytes by addition modulo 256: "abcde" adds 0x65 to 0x61 and gives
// the register 0x646362C6. Without a buffer, a negative size takes the clock and size 0 takes
// basicSeed_.
void TRandom::Seed(const void* buffer, int32_t size) {
  uint32_t reg;
  if (buffer != nullptr && size > 0) {
    uint8_t b[4] = {0, 0, 0, 0};
    for (int32_t i = 0; i < size; ++i) b[i % 4] = static_cast<uint8_t>(b[i % 4] + static_cast<const uint8_t*>(buffer)[i]);
    reg = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  } else if (size < 0) {
    reg = ClockSeed() + static_cast<uint32_t>(count_) + 1;
  } else {
    reg = static_cast<uint32_t>(basicSeed_);
  }
  if (Protection()) {
    uint8_t b[4] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg >> 16),
                    static_cast<uint8_t>(reg >> 24)};
    Protection()->CodeBuffer(b, 4, TPAction::paScramble);
    reg = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  }
  register_ = static_cast<int32_t>(reg);
}

void TRandom::Buffer(void* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0) return;
  // MixLcgBytes works on the bytes already in the buffer, so they are cleared to make the output
  // depend on the register alone.
  std::memset(buffer, 0, static_cast<size_t>(size));
  register_ = static_cast<int32_t>(MixLcgBytes(static_cast<uint32_t>(register_), buffer, static_cast<size_t>(size)));
  count_ += size;
  if (Protection()) Protection()->CodeBuffer(buffer, size, TPAction::paScramble);
}

int32_t TRandom::Int(int32_t range) {
  uint8_t b[4];
  Buffer(b, 4);
  int32_t v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24));
  if (range == 0 || v == 0) return v;
  count_ += 4;
  // Ranges are computed in 64 bits so that |INT32_MIN| and range + 1 cannot overflow.
  const int64_t r = range > 0 ? static_cast<int64_t>(range) + 1 : -static_cast<int64_t>(range) + 1;
  // Both bounds are inclusive. With range 10 the divisor is 11, so -25 gives 3; with range -10 the
  // sign is kept and -25 gives -3. Range 0 has already returned the raw 32-bit value.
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
  Reseed(action);
  TProtection::BeginCoding(action);
}

void TRandom::EndCoding(TPAction action) {
  TProtection::EndCoding(action);
  Reseed(action);
}

// Decoding removes this generator's stream before the base class runs, the reverse of the order
// for the other actions, so that stacked stages are undone last to first. paCalc draws the bytes
// but leaves the data as it is.
void TRandom::CodeBlock(void* buffer, int32_t size, TPAction action) {
  if (action != TPAction::paDecode) TProtection::CodeBlock(buffer, size, action);
  if ((Actions() & PActionBit(action)) != 0 && buffer != nullptr && size > 0) {
    // The piece size is part of the coded form. TRandom_LFSR fills each draw from its last byte,
    // so another size would change the stream for data longer than one piece.
    uint8_t piece[4096];
    auto* p = static_cast<uint8_t*>(buffer);
    for (int32_t done = 0; done < size;) {
      const int32_t n = size - done < 4096 ? size - done : 4096;
      Buffer(piece, n);
      if (action != TPAction::paCalc) XorBytes(p + done, piece, static_cast<size_t>(n), p + done);
      done += n;
    }
    WipeBuffer(piece, sizeof piece);
  }
  if (action == TPAction::paDecode) TProtection::CodeBlock(buffer, size, action);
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
  // Sizes below 32 become 128, and others round down to a row: 100 selects 96 and 5000 selects
  // 2032.
  if (size < 1 || size < 32) size = 128;
  const LfsrRow* row = &kLfsrRows[0];
  for (const auto& r : kLfsrRows)
    if (r.bits <= size) row = &r;
  if (row->bits == size_) return;
  size_ = row->bits;
  last_ = size_ / 8 - 1;
  const uint8_t fb = ReverseBits(row->feedback);
  // For each outgoing byte the table holds the 16-bit feedback that Generate spreads over two
  // register bytes.
  for (int v = 0; v < 256; ++v) table_[v] = CarrylessMul(static_cast<uint8_t>(v), fb);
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
    MixLcgBytes(ClockSeed() + static_cast<uint32_t>(count_) + 1, lfsr_, sizeof lfsr_);
  } else {
    // A register of zeros would emit only zeros, because table_[0] is 0; the mix with basicSeed_
    // below gives it content.
    std::memset(lfsr_, 0, sizeof lfsr_);
  }
  MixLcgBytes(static_cast<uint32_t>(basicSeed_), lfsr_, sizeof lfsr_);
  if (Protection()) Protection()->CodeBuffer(lfsr_, sizeof lfsr_, TPAction::paScramble);
}

// Uses lfsr_ as a ring. The byte at ptr_ goes out, the low half of its feedback takes its place
// and the high half is XORed into the byte before it, which is last_ when ptr_ is 0. Output runs
// from the end of the buffer to its start, so draws of 300 and 700 bytes match one draw of 1000
// only after each is reversed.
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

}  // namespace vdb
