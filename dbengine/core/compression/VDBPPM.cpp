/*
 * Compresses and decompresses byte blocks by letting an adaptive context model choose the
 * intervals that a 32-bit range coder narrows to. A block is a four-byte parameter word, the coded
 * bytes and an end marker coded as an escape out of the shortest context. Each byte is tried in
 * the current context; escapes move to shorter contexts until it is found, then the model is
 * updated and picks the next context. Encoder and decoder make the same model changes in the same
 * order, so block sizes, allocation order and rounding are part of the format. When model memory
 * runs out, both sides restart the model at the same byte.
 */
#include "dbengine/core/compression/VDBPPM.h"

#include <cstring>
#include <memory>
#include <new>

namespace vdb {

namespace {

// ---------------------------------------------------------------------------------------------
// Constants and tables of variant G.

constexpr uint32_t kUnitSize = 12;
constexpr int kIndexes = 38;
// 16384 units at the bottom of the model memory, 196608 bytes, are held back until the gap in
// AllocUnits is used up. The smallest memory, 1 MB, has 87381 units, so the reserve fits.
constexpr uint32_t kReserveUnits = 128 * 128;
// Freq is one byte and grows by 4 per hit; in a context with a state list, passing this limit
// triggers Rescale, well before the byte could wrap.
constexpr uint32_t kMaxFreq = 124;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBot = 1u << 15;
constexpr uint32_t kBinScaleBits = 14;
constexpr uint32_t kBinScale = 1u << kBinScaleBits;
constexpr uint32_t kInterval = 128;
constexpr int kMaxOrder = 16;
constexpr uint32_t kMaxMemoryMB = 256;
constexpr int kEndSymbol = -1;  // equal to no byte value

const uint16_t kInitBinEsc[16] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x5FFB, 0x5545, 0x63D1, 0x5D9D,
                                  0x64A1, 0x5ABC, 0x6632, 0x6051, 0x68F6, 0x549B, 0x6BCA, 0x3AB0};
const uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Block sizes in units run 1, 2, 3, 4, then 6 to 12 by 2, 15 to 24 by 3 and 28 to 128 by 4, which
// makes 38 sizes.
struct Tables {
  uint8_t Indx2Units[kIndexes];
  uint8_t Units2Indx[128];  // by units - 1
  uint8_t NS2BSIndx[256];
  uint8_t NS2Indx[256];
  uint16_t InitBinSumm[128][16];

  Tables() {
    int i = 0, k = 1;
    for (; i < 4; ++i, k += 1) Indx2Units[i] = static_cast<uint8_t>(k);
    for (++k; i < 8; ++i, k += 2) Indx2Units[i] = static_cast<uint8_t>(k);
    for (++k; i < 12; ++i, k += 3) Indx2Units[i] = static_cast<uint8_t>(k);
    for (++k; i < kIndexes; ++i, k += 4) Indx2Units[i] = static_cast<uint8_t>(k);
    // Maps a unit count to the smallest size that holds it: 5 units give index 4, a block of 6.
    for (k = 0, i = 0; k < 128; ++k) {
      if (Indx2Units[i] < k + 1) ++i;
      Units2Indx[k] = static_cast<uint8_t>(i);
    }
    for (int n = 0; n < 256; ++n) {
      // The values are even so that BinProb can add prevSuccess_ as the lowest bit; the largest,
      // 14 + 1, is the last column of binSumm_.
      NS2BSIndx[n] = static_cast<uint8_t>(n < 6 ? 2 * n : (n < 50 ? 12 : 14));
      // Groups grow coarser with n, and n = 255 gives 16 + 211 / 8 = 42. Row 43 of see_ therefore
      // stays free for contexts holding all 256 symbols.
      int r;
      if (n < 4) r = n;
      else if (n < 12) r = 4 + (n - 4) / 2;
      else if (n < 44) r = 8 + (n - 12) / 4;
      else r = 16 + (n - 44) / 8;
      NS2Indx[n] = static_cast<uint8_t>(r);
    }
    // A row is the inline state's Freq - 1, so a larger Freq starts nearer to certainty. Row 0,
    // column 0 gives 16384 - 15581 / 2 = 8594.
    for (int row = 0; row < 128; ++row)
      for (int col = 0; col < 16; ++col)
        InitBinSumm[row][col] = static_cast<uint16_t>(kBinScale - kInitBinEsc[col] / (row + 2));
  }
};

const Tables& T() {
  static const Tables tables;
  return tables;
}

inline uint32_t I2U(int indx) { return T().Indx2Units[indx]; }
// Valid for 1 to 128 units; 0 would index before the table.
inline int U2I(uint32_t units) { return T().Units2Indx[units - 1]; }

// ---------------------------------------------------------------------------------------------
// The four memory entry points the coder uses.

uint8_t* TakeMemory(size_t size) { return new (std::nothrow) uint8_t[size]; }
void GiveBackMemory(uint8_t* p) { delete[] p; }
inline void FillBytes(void* p, size_t n, uint8_t v) { std::memset(p, v, n); }
inline void MoveBytes(void* dst, const void* src, size_t n) { std::memmove(dst, src, n); }

struct MemoryDeleter {
  void operator()(uint8_t* p) const { GiveBackMemory(p); }
};

// ---------------------------------------------------------------------------------------------
// Range coders (carry-less, top 2^24, bottom 2^15).

class RangeEncoder {
 public:
  RangeEncoder(uint8_t* out, uint8_t* end) : out_(out), end_(end) {}

  // Gives the symbol the part [lowCount, highCount) of total. The remainder of the division is
  // dropped, and the decoder must divide in the same way to see the same interval.
  void Encode(uint32_t lowCount, uint32_t highCount, uint32_t total) {
    uint32_t r = range_ / total;
    low_ += lowCount * r;
    range_ = r * (highCount - lowCount);
  }
  void EncodeBin(uint32_t lowCount, uint32_t highCount) {
    uint32_t r = range_ >> kBinScaleBits;
    low_ += lowCount * r;
    range_ = r * (highCount - lowCount);
  }
  // Emits top bytes once they are settled. If the interval is small but still straddles a 2^24
  // boundary, it is cut to end at a 2^15 boundary, so no carry can reach a byte already written.
  // With low_ 0x00FFFFF0 and range_ 0x100, range_ becomes 0x10 and byte 0x00 goes out.
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) < kTop) {
      } else if (range_ < kBot) {
        range_ = (0u - low_) & (kBot - 1);
      } else {
        break;
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  // The four bytes match the four the decoder loads before its first symbol, so a complete block
  // is read exactly to its end.
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }
  bool Overflow() const { return overflow_; }
  uint8_t* Out() const { return out_; }

 private:
  void Put(uint8_t b) {
    // A full buffer drops the byte and sets a flag that stays set, so callers can test once after
    // a symbol or after Flush.
    if (out_ == end_) {
      overflow_ = true;
      return;
    }
    *out_++ = b;
  }
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t* out_;
  uint8_t* end_;
  bool overflow_ = false;
};

class RangeDecoder {
 public:
  RangeDecoder(const uint8_t* in, const uint8_t* end) : in_(in), end_(end) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Get();
  }

  // Replaces range by range / total and returns the count the model picks the interval from.
  uint32_t GetCount(uint32_t total) {
    range_ /= total;
    // A zero range_ would make the division below divide by zero, so it is reported as a failure.
    if (range_ == 0) {
      failed_ = true;
      return 0;
    }
    return (code_ - low_) / range_;
  }
  uint32_t GetCountBin() {
    range_ >>= kBinScaleBits;
    if (range_ == 0) {
      failed_ = true;
      return 0;
    }
    return (code_ - low_) / range_;
  }
  // Relies on the range_ already divided by GetCount or GetCountBin, so exactly one of them must
  // come before each call.
  void Remove(uint32_t lowCount, uint32_t highCount) {
    low_ += range_ * lowCount;
    range_ *= highCount - lowCount;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) < kTop) {
      } else if (range_ < kBot) {
        range_ = (0u - low_) & (kBot - 1);
      } else {
        break;
      }
      code_ = (code_ << 8) | Get();
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  bool Failed() const { return failed_; }
  bool AllRead() const { return in_ == end_; }

 private:
  uint8_t Get() {
    // Reading past the end marks the block as failed; the 0xFF only lets the running step finish
    // until the caller tests Failed.
    if (in_ == end_) {
      failed_ = true;
      return 0xFF;
    }
    return *in_++;
  }
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint32_t code_ = 0;
  const uint8_t* in_;
  const uint8_t* end_;
  bool failed_ = false;
};

// ---------------------------------------------------------------------------------------------
// The model. Records live in one byte array and refer to each other by 32-bit offsets into it; the
// model memory starts at offset kUnitSize so that offset 0 means "none".
//
// Context record (one unit): NumStats u16 @0, SummFreq u16 @2, Stats u32 @4, Suffix u32 @8; a
// binary or pending context keeps its one state inline at @2. State (6 bytes): Symbol @0, Freq @1,
// Successor u32 @2.

struct SEE2Context {
  // Summ >> Shift is the estimated escape frequency, and Count is the number of hits left before
  // Shift grows and the estimate adapts more slowly.
  uint16_t Summ;
  uint8_t Shift;
  uint8_t Count;
};

// Allocate must succeed and Start must run before the first Encode or Decode. One instance serves
// one block in one direction.
class Model {
 public:
  bool Allocate(uint32_t memoryMB) {
    size_t bytes = static_cast<size_t>(memoryMB) << 20;
    // The extra unit keeps offset 0 out of use, since 0 stands for "none" in every link.
    mem_.reset(TakeMemory(bytes + kUnitSize));
    if (!mem_) return false;
    H = mem_.get();
    units_ = static_cast<uint32_t>(bytes / kUnitSize);
    return true;
  }

  void Start(int maxOrder) {
    maxOrder_ = maxOrder;
    StartModel();
  }

  bool Encode(RangeEncoder& rc, int c);  // false once the end marker has been coded
  int Decode(RangeDecoder& rc);          // the byte, or kEndSymbol at the end marker

 private:
  // --- raw access
  uint16_t Get16(uint32_t o) const {
    uint16_t v;
    std::memcpy(&v, H + o, 2);
    return v;
  }
  uint32_t Get32(uint32_t o) const {
    // Copied bytewise because the field may be unaligned: the Successor of a state at the start of
    // a unit lies at offset 2.
    uint32_t v;
    std::memcpy(&v, H + o, 4);
    return v;
  }
  void Put16(uint32_t o, uint32_t v) {
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(H + o, &w, 2);
  }
  void Put32(uint32_t o, uint32_t v) { std::memcpy(H + o, &v, 4); }

  uint32_t NumStats(uint32_t c) const { return Get16(c); }
  void SetNumStats(uint32_t c, uint32_t v) { Put16(c, v); }
  uint32_t SummFreq(uint32_t c) const { return Get16(c + 2); }
  void SetSummFreq(uint32_t c, uint32_t v) { Put16(c + 2, v); }
  uint32_t Stats(uint32_t c) const { return Get32(c + 4); }
  void SetStats(uint32_t c, uint32_t v) { Put32(c + 4, v); }
  uint32_t Suffix(uint32_t c) const { return Get32(c + 8); }
  void SetSuffix(uint32_t c, uint32_t v) { Put32(c + 8, v); }
  // The inline state overlaps SummFreq and Stats, so writing either of those in a binary context
  // destroys its state.
  static uint32_t OneState(uint32_t c) { return c + 2; }

  uint8_t Sym(uint32_t s) const { return H[s]; }
  uint8_t& Freq(uint32_t s) { return H[s + 1]; }
  uint32_t Succ(uint32_t s) const { return Get32(s + 2); }
  void SetSucc(uint32_t s, uint32_t v) { Put32(s + 2, v); }
  // Offsets to the two states now name each other's contents, so a caller holding one, such as
  // foundState_, has to adjust it.
  void SwapStates(uint32_t a, uint32_t b) {
    uint8_t t[6];
    MoveBytes(t, H + a, 6);
    MoveBytes(H + a, H + b, 6);
    MoveBytes(H + b, t, 6);
  }
  uint32_t UnitOffset(uint32_t unit) const { return kUnitSize + unit * kUnitSize; }

  // --- sub-allocator
  void InitSubAllocator() {
    // Free space is the gap between loUnit_, which grows up with state lists, and hiUnit_, which
    // moves down with contexts.
    for (auto& h : freeList_) h = 0;
    hiUnit_ = UnitOffset(units_);
    loUnit_ = UnitOffset(kReserveUnits);
    reserveReleased_ = false;
  }
  // The link overwrites the first four bytes of the block, so its contents must be copied out
  // before it is freed.
  void Push(uint32_t p, int indx) {
    Put32(p, freeList_[indx]);
    freeList_[indx] = p;
  }
  uint32_t Pop(int indx) {
    uint32_t p = freeList_[indx];
    freeList_[indx] = Get32(p);
    return p;
  }
  // Keeps the front of the block and frees the tail. Cutting 128 units to 6 leaves 122, which is
  // no block size, so 120 and 2 are freed. Sizes are at most 4 apart, so the second piece has 1 to
  // 3 units and always fits a size exactly.
  void SplitBlock(uint32_t p, int oldIndx, int newIndx) {
    uint32_t diff = I2U(oldIndx) - I2U(newIndx);
    p += I2U(newIndx) * kUnitSize;
    int k = U2I(diff);
    if (I2U(k) != diff) {
      --k;
      Push(p, k);
      p += I2U(k) * kUnitSize;
      diff -= I2U(k);
      k = U2I(diff);
    }
    Push(p, k);
  }
  // Tries the exact free list, then the gap, then larger free blocks to split, and returns 0 if
  // all fail. Changing this order would move the point where the model restarts and make existing
  // blocks undecodable.
  uint32_t AllocUnits(uint32_t nu) {
    int indx = U2I(nu);
    if (freeList_[indx]) return Pop(indx);
    uint32_t need = I2U(indx) * kUnitSize;
    if (loUnit_ + need <= hiUnit_) {
      uint32_t p = loUnit_;
      loUnit_ += need;
      return p;
    }
    // The reserve is handed out once per model start, as 128 blocks of 128 units.
    if (!reserveReleased_) {
      for (uint32_t b = 0; b < 128; ++b) Push(UnitOffset(b * 128), kIndexes - 1);
      reserveReleased_ = true;
    }
    for (int i = indx + 1; i < kIndexes; ++i) {
      if (freeList_[i]) {
        uint32_t p = Pop(i);
        SplitBlock(p, i, indx);
        return p;
      }
    }
    return 0;
  }
  uint32_t AllocContext() {
    if (hiUnit_ != loUnit_) {
      hiUnit_ -= kUnitSize;
      return hiUnit_;
    }
    return AllocUnits(1);
  }
  // Rounded sizes often leave room, as from 5 to 6 units, and then the block stays. When a larger
  // block cannot be had, it returns 0 and the old block is untouched.
  uint32_t ExpandUnits(uint32_t old, uint32_t oldNU) {
    int i0 = U2I(oldNU), i1 = U2I(oldNU + 1);
    if (i0 == i1) return old;
    uint32_t p = AllocUnits(oldNU + 1);
    if (p) {
      MoveBytes(H + p, H + old, I2U(i0) * kUnitSize);
      Push(old, i0);
    }
    return p;
  }
  // The list may move to a smaller free block or be cut in place, so the caller must store the
  // returned offset.
  uint32_t ShrinkUnits(uint32_t old, uint32_t oldNU, uint32_t newNU) {
    int i0 = U2I(oldNU), i1 = U2I(newNU);
    if (i0 == i1) return old;
    if (freeList_[i1]) {
      uint32_t p = Pop(i1);
      MoveBytes(H + p, H + old, I2U(i1) * kUnitSize);
      Push(old, i0);
      return p;
    }
    SplitBlock(old, i0, i1);
    return old;
  }
  void FreeUnits(uint32_t p, uint32_t nu) { Push(p, U2I(nu)); }

  // --- model
  void StartModel();
  void RestartModel() {
    StartModel();
    // Zero makes AfterSymbol clear the mask once UpdateModel returns.
    escCount_ = 0;
  }
  // A symbol is masked when its entry equals escCount_, so raising escCount_ unmasks all symbols
  // without touching the table. Real clearing is needed when the 8-bit counter wraps to 0 and old
  // marks could match again.
  void ClearMask() {
    FillBytes(charMask_, sizeof charMask_, 0);
    escCount_ = 1;
  }
  void Rescale();
  bool CreateSuccessors(int skip, uint32_t suffixState);
  void UpdateModel();
  void AfterSymbol() {
    // At full order with a finished successor, the model just steps into it. NumStats 0 marks a
    // pending context, which UpdateModel has to build first. The wrap test is only needed there,
    // because a masked hit always leaves orderFall_ above 0.
    uint32_t succ = Succ(foundState_);
    if (orderFall_ == 0 && succ && NumStats(succ) != 0) {
      minContext_ = medContext_ = succ;
    } else {
      UpdateModel();
      if (escCount_ == 0) ClearMask();
    }
  }
  // First state with this symbol in context c (the inline state of a binary one); 0 when missing.
  uint32_t FindState(uint32_t c, uint32_t symbol) const {
    uint32_t n = NumStats(c);
    // The symbol is not compared: callers search a suffix context, which holds every symbol of the
    // longer one, so its single state must be the one wanted.
    if (n == 1) return OneState(c);
    uint32_t s = Stats(c);
    for (uint32_t i = 0; i < n; ++i, s += 6)
      if (H[s] == symbol) return s;
    return 0;
  }

  uint16_t* BinProb() {
    // Freq from 1 to 128 selects the row. A binary context always has a suffix, because order 0
    // keeps all 256 symbols.
    uint32_t s = OneState(minContext_);
    uint32_t row = Freq(s) - 1u;
    uint32_t col = prevSuccess_ + T().NS2BSIndx[NumStats(Suffix(minContext_)) - 1];
    return &binSumm_[row][col];
  }
  // The probability moves by about 1/128 per step: 8594 becomes 8594 + 128 - 67 = 8655 on a hit
  // and 8527 on an escape. The rounding holds it between 95 and 16352, so neither outcome ever
  // gets an empty interval. Freq stops at 128, the last row of binSumm_.
  void BinHit(uint16_t* b) {
    uint32_t s = OneState(minContext_);
    foundState_ = s;
    if (Freq(s) < 128) ++Freq(s);
    *b = static_cast<uint16_t>(*b + kInterval - (*b + 32u) / 128u);
    prevSuccess_ = 1;
  }
  void BinEscape(uint16_t* b) {
    *b = static_cast<uint16_t>(*b - (*b + 32u) / 128u);
    // The value is below 2^14, so the index is 0 to 15; 8527 gives index 8 and initEsc_ 4.
    // UpdateModel uses it when this context grows into a list.
    initEsc_ = kExpEscape[*b >> 10];
    numMasked_ = 1;
    charMask_[Sym(OneState(minContext_))] = escCount_;
    prevSuccess_ = 0;
    foundState_ = 0;
  }
  void FirstHit(uint32_t s) {  // s_0 found on the first attempt
    // Tested before the counts rise: 1 if the first state held more than half of SummFreq, as with
    // 30 of 50.
    prevSuccess_ = (2u * Freq(s) > SummFreq(minContext_)) ? 1 : 0;
    Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    foundState_ = s;
    if (Freq(s) > kMaxFreq) Rescale();
  }
  void OtherHit(uint32_t s) {  // s_j, j >= 1, found on the first attempt
    Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    foundState_ = s;
    // Moves the state one place forward to keep frequent symbols near the front. A state that does
    // not pass its neighbour needs no Rescale, since the neighbour is within kMaxFreq.
    if (Freq(s) > Freq(s - 6)) {
      SwapStates(s, s - 6);
      foundState_ = s - 6;
      if (Freq(s - 6) > kMaxFreq) Rescale();
    }
  }
  void FirstEscape() {
    uint32_t n = NumStats(minContext_);
    uint32_t s = Stats(minContext_);
    for (uint32_t i = 0; i < n; ++i, s += 6) charMask_[Sym(s)] = escCount_;
    numMasked_ = static_cast<int>(n);
    foundState_ = 0;
  }
  SEE2Context* MakeEscFreq(uint32_t diff, uint32_t& escFreq) {
    uint32_t n = NumStats(minContext_);
    // Order 0 always takes this path, so its missing suffix is never read. The entry has Shift 7,
    // which keeps MaskedHit from adapting it.
    if (n == 256) {
      escFreq = 1;
      return &see_[43][0];
    }
    // Three yes/no tests form the column. With n 5, numMasked_ 2, diff 3, suffix count 10 and
    // SummFreq 40, the first two hold and the column is 3.
    int col = (static_cast<int>(diff) < static_cast<int>(NumStats(Suffix(minContext_))) - static_cast<int>(n) ? 1 : 0) +
              2 * (SummFreq(minContext_) < 11 * n ? 1 : 0) + 4 * (numMasked_ > static_cast<int>(diff) ? 1 : 0);
    SEE2Context* e = &see_[T().NS2Indx[diff - 1]][col];
    // The estimate is taken out of Summ here and only an escape puts total back. A Summ of 144 at
    // Shift 3 yields 18 and leaves 126; an escape with total 40 raises it to 166, so the next
    // estimate is 20, while a hit leaves 15.
    uint32_t t = e->Summ >> e->Shift;
    e->Summ = static_cast<uint16_t>(e->Summ - t);
    t &= 1023;
    // At least 1, so that an escape can always be coded.
    escFreq = t ? t : 1;
    return e;
  }
  void MaskedHit(SEE2Context* e, uint32_t s) {
    // With the starting Shift 3 and Count 3, the third hit doubles Summ, sets Count to 24 and
    // Shift to 4; the estimate keeps its scale but changes more slowly. Growth ends at Shift 7.
    if (e->Shift < 7 && --e->Count == 0) {
      e->Summ = static_cast<uint16_t>(e->Summ * 2);
      e->Count = static_cast<uint8_t>(3u << e->Shift);
      ++e->Shift;
    }
    Freq(s) = static_cast<uint8_t>(Freq(s) + 4);
    SetSummFreq(minContext_, SummFreq(minContext_) + 4);
    foundState_ = s;
    if (Freq(s) > kMaxFreq) Rescale();
    // Drops all masks of this symbol at once, including those set while searching for it.
    ++escCount_;
  }
  void MaskedEscape(SEE2Context* e, uint32_t total) {
    e->Summ = static_cast<uint16_t>(e->Summ + total);
    numMasked_ = static_cast<int>(NumStats(minContext_));
    foundState_ = 0;
  }
  // Moves to the next shorter context with unmasked symbols; false when none is left.
  bool NextContext() {
    // A suffix holds all symbols of the longer context, so equal counts mean that everything in it
    // is masked and coding there would be useless.
    do {
      ++orderFall_;
      minContext_ = Suffix(minContext_);
      if (!minContext_) return false;
    } while (static_cast<int>(NumStats(minContext_)) == numMasked_);
    return true;
  }

  std::unique_ptr<uint8_t[], MemoryDeleter> mem_;
  uint8_t* H = nullptr;
  uint32_t units_ = 0;
  // Both stay on unit boundaries, so they meet exactly.
  uint32_t loUnit_ = 0, hiUnit_ = 0;
  bool reserveReleased_ = false;
  uint32_t freeList_[kIndexes] = {};

  int maxOrder_ = 0;
  // medContext_ is where coding of the current byte began and minContext_ where it has got to;
  // UpdateModel adds the byte to the contexts between them. maxContext_ is the newest pending
  // context, waiting for the byte that follows.
  uint32_t minContext_ = 0, medContext_ = 0, maxContext_ = 0, foundState_ = 0;
  // orderFall_ is how far minContext_ lies below the maximum order.
  int orderFall_ = 0, numMasked_ = 0;
  uint32_t initEsc_ = 0;
  uint8_t escCount_ = 0;
  uint32_t prevSuccess_ = 0;
  uint8_t charMask_[256] = {};
  uint16_t binSumm_[128][16] = {};
  SEE2Context see_[44][8] = {};
};

void Model::StartModel() {
  InitSubAllocator();
  uint32_t order0 = AllocContext();
  SetSuffix(order0, 0);
  SetNumStats(order0, 256);
  // 256 symbols with Freq 1, plus 1 for the escape.
  SetSummFreq(order0, 257);
  uint32_t stats = AllocUnits(128);
  SetStats(order0, stats);
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t s = stats + 6 * i;
    H[s] = static_cast<uint8_t>(i);
    H[s + 1] = 1;
    SetSucc(s, 0);
  }
  prevSuccess_ = 0;
  uint32_t prev = order0;
  // Builds a chain as if zero bytes had come before: each context's state for byte 0 leads to the
  // next longer one. Coding starts at order maxOrder_ - 1, hence orderFall_ 1, and the last
  // context is left pending.
  for (int k = 1; k <= maxOrder_; ++k) {
    uint32_t z = AllocContext();
    SetNumStats(z, 1);
    SetSuffix(z, prev);
    SetSucc(k == 1 ? stats : OneState(prev), z);
    if (k < maxOrder_) {
      H[OneState(z)] = 0;
      H[OneState(z) + 1] = 1;
    }
    if (k == maxOrder_ - 1) medContext_ = minContext_ = z;
    prev = z;
  }
  orderFall_ = 1;
  SetNumStats(prev, 0);
  maxContext_ = prev;
  if (maxOrder_ == 1) medContext_ = minContext_ = order0;

  for (int i = 0; i < 128; ++i)
    for (int k = 0; k < 16; ++k) binSumm_[i][k] = T().InitBinSumm[i][k];
  for (int r = 0; r < 43; ++r)
    for (auto& e : see_[r]) e = SEE2Context{static_cast<uint16_t>((4 * r + 10) << 3), 3, 3};
  see_[43][0].Shift = 7;
  ClearMask();
}

// Halves the frequencies of minContext_ after moving the found state to the front, and keeps the
// list sorted. The state list may shrink or move, so foundState_ is set again before returning.
void Model::Rescale() {
  uint32_t c = minContext_;
  uint32_t n = NumStats(c);
  uint32_t stats = Stats(c);
  for (uint32_t p = foundState_; p != stats; p -= 6) SwapStates(p, p - 6);
  Freq(stats) = static_cast<uint8_t>(Freq(stats) + 4);
  SetSummFreq(c, SummFreq(c) + 4);
  // Becomes the part of SummFreq that belongs to no state, once the loop has subtracted the other
  // frequencies.
  int32_t escFreq = static_cast<int32_t>(SummFreq(c)) - Freq(stats);
  // Rounding up keeps a Freq of 1 alive below full order. Only contexts of maximum order can lose
  // states, so suffixes still hold every symbol of their longer contexts.
  uint32_t adder = orderFall_ != 0 ? 1 : 0;
  Freq(stats) = static_cast<uint8_t>((Freq(stats) + adder) >> 1);
  uint32_t sum = Freq(stats);
  for (uint32_t j = 1; j < n; ++j) {
    uint32_t p = stats + 6 * j;
    escFreq -= Freq(p);
    Freq(p) = static_cast<uint8_t>((Freq(p) + adder) >> 1);
    sum += Freq(p);
    if (Freq(p) > Freq(p - 6)) {
      uint8_t tmp[6];
      MoveBytes(tmp, H + p, 6);
      uint32_t q = p;
      do {
        MoveBytes(H + q, H + q - 6, 6);
        q -= 6;
      } while (q != stats && tmp[1] > Freq(q - 6));
      MoveBytes(H + q, tmp, 6);
    }
  }
  SetSummFreq(c, sum);
  uint32_t last = stats + 6 * (n - 1);
  if (Freq(last) == 0) {
    uint32_t zeros = 0;
    // The list is sorted, so zeros sit at the tail. The first state has just gained 4 and cannot
    // be among them.
    do {
      ++zeros;
      last -= 6;
    } while (zeros < n && Freq(last) == 0);
    escFreq += static_cast<int32_t>(zeros);
    uint32_t left = n - zeros;
    SetNumStats(c, left);
    // One state left turns the context binary. It is copied out first, because freeing the block
    // overwrites its start and the inline state overlaps the Stats field.
    if (left == 1) {
      uint8_t tmp[6];
      MoveBytes(tmp, H + stats, 6);
      do {
        tmp[1] = static_cast<uint8_t>(tmp[1] - (tmp[1] >> 1));
        escFreq >>= 1;
      } while (escFreq > 1);
      FreeUnits(stats, (n + 1) >> 1);
      MoveBytes(H + OneState(c), tmp, 6);
      foundState_ = OneState(c);
      return;
    }
  }
  // Half of the escape share is kept, rounded up: 7 becomes 4.
  escFreq -= escFreq >> 1;
  SetSummFreq(c, SummFreq(c) + static_cast<uint32_t>(escFreq));
  uint32_t n0 = (n + 1) >> 1, n1 = (NumStats(c) + 1) >> 1;
  if (n0 != n1) SetStats(c, ShrinkUnits(stats, n0, n1));
  foundState_ = Stats(c);
}

// Replaces the pending context behind foundState_ with real ones, one for each listed state that
// still leads to it. skip is the number of longest states left pointing to it, as at full order
// the pending context itself becomes the longest one. On false the chain may be half built, so the
// caller must restart the model.
bool Model::CreateSuccessors(int skip, uint32_t suffixState) {
  uint32_t c = minContext_;
  uint32_t upBranch = Succ(foundState_);
  uint32_t symbol = Sym(foundState_);
  uint32_t list[kMaxOrder + 1];
  int count = 0;
  bool loop = true;
  uint32_t s = 0;
  if (skip == 0) {
    list[count++] = foundState_;
    if (!Suffix(c)) loop = false;
  } else if (skip == 2) {
    c = Suffix(c);
  }
  if (loop) {
    bool atTest = false;
    // UpdateModel may already have found the state in the first suffix, which saves a search.
    if (suffixState) {
      c = Suffix(c);
      s = suffixState;
      atTest = true;
    }
    for (;;) {
      if (!atTest) {
        if (!Suffix(c)) return false;
        c = Suffix(c);
        s = FindState(c, symbol);
        if (!s) return false;  // a consistent model always has it
      }
      atTest = false;
      // A different successor ends the walk; that context becomes the suffix of the shortest new
      // one.
      if (Succ(s) != upBranch) {
        c = Succ(s);
        break;
      }
      if (count > kMaxOrder) return false;
      list[count++] = s;
      if (!Suffix(c)) break;
    }
  }
  // Inheritance: the frequency the new contexts give the byte that followed.
  uint32_t up = OneState(upBranch);
  uint32_t upSymbol = Sym(up);
  uint32_t f;
  if (NumStats(c) != 1) {
    uint32_t p = FindState(c, upSymbol);
    if (!p) return false;
    // Estimates Freq from the shorter context's counts without this symbol's first. For cf 3 and
    // s0 10, f is 2; for cf 10 and s0 4, it is 1 + 31 / 8 = 4.
    uint32_t cf = Freq(p) - 1u;
    uint32_t s0 = SummFreq(c) - NumStats(c) - cf;
    if (2 * cf <= s0) {
      f = 1 + (5 * cf > s0 ? 1 : 0);
    } else {
      if (s0 == 0) return false;
      f = 1 + (2 * cf + 3 * s0 - 1) / (2 * s0);
    }
  } else {
    f = Freq(OneState(c));
  }
  Freq(up) = static_cast<uint8_t>(f);
  // Taken from the end of the list, shortest first, so each new context is ready to be the suffix
  // of the next.
  while (count > 0) {
    uint32_t n = AllocContext();
    if (!n) return false;
    SetNumStats(n, 1);
    MoveBytes(H + OneState(n), H + up, 6);
    SetSuffix(n, c);
    SetSucc(list[--count], n);
    c = n;
  }
  if (orderFall_ == 0) {
    SetNumStats(upBranch, 1);
    SetSuffix(upBranch, c);
  }
  return true;
}

void Model::UpdateModel() {
  // Copied now because foundState_'s successor may be replaced below, while the old values are
  // still needed.
  uint8_t fsSymbol = Sym(foundState_);
  uint32_t fsFreq = Freq(foundState_);
  uint32_t fsSucc = Succ(foundState_);
  uint32_t suffixState = 0;
  uint32_t c = Suffix(minContext_);
  // A symbol still rare here is also strengthened in the next shorter context. The limits there
  // keep the addition from ever needing a Rescale.
  if (fsFreq < kMaxFreq / 4 && c) {
    if (NumStats(c) != 1) {
      uint32_t q = FindState(c, fsSymbol);
      if (!q) return RestartModel();
      if (q != Stats(c) && Freq(q) >= Freq(q - 6)) {
        SwapStates(q, q - 6);
        q -= 6;
      }
      if (Freq(q) < kMaxFreq * 7 / 8) {
        Freq(q) = static_cast<uint8_t>(Freq(q) + 2);
        SetSummFreq(c, SummFreq(c) + 2);
      }
      suffixState = q;
    } else {
      uint32_t q = OneState(c);
      if (Freq(q) < 32) ++Freq(q);
      suffixState = q;
    }
  }

  // No escape happened at full order, so no context lacks the byte and only the pending successor
  // has to be built.
  if (orderFall_ == 0) {
    if (!CreateSuccessors(2, 0)) return RestartModel();
    minContext_ = medContext_ = Succ(foundState_);
    return;
  }

  int skip;
  uint32_t newSucc;
  // One below full order, the existing successor already has the maximum length and is shared;
  // otherwise a new pending context is taken.
  if (--orderFall_ == 0) {
    newSucc = fsSucc;
    skip = 1;
  } else {
    newSucc = AllocContext();
    if (!newSucc) return RestartModel();
    SetNumStats(newSucc, 0);
    skip = 0;
  }
  // The previous pending context learns which byte followed it and links to the next, so the chain
  // records recent input until real contexts are built from it.
  if (maxContext_ && NumStats(maxContext_) == 0) {
    H[OneState(maxContext_)] = fsSymbol;
    SetSucc(OneState(maxContext_), newSucc);
  }

  if (medContext_ != minContext_) {
    uint32_t ns = NumStats(minContext_);
    // What the other symbols weigh in minContext_, beyond a count of 1 for each symbol.
    uint32_t s0 = SummFreq(minContext_) - ns - (fsFreq - 1);
    for (uint32_t ctx = medContext_; ctx != minContext_; ctx = Suffix(ctx)) {
      uint32_t n1 = NumStats(ctx);
      if (n1 != 1) {
        // A unit holds two states, so an even count means that the block is full and needs one
        // more unit.
        if ((n1 & 1) == 0) {
          uint32_t p = ExpandUnits(Stats(ctx), n1 >> 1);
          if (!p) return RestartModel();
          SetStats(ctx, p);
        }
        uint32_t sf = SummFreq(ctx);
        // Raises the escape share of a context with far fewer symbols than minContext_: n1 2, ns 9
        // and sf 12 give 12 + 1 + 2 = 15.
        SetSummFreq(ctx, sf + (2 * n1 < ns ? 1 : 0) + 2 * ((4 * n1 <= ns && sf <= 8 * n1) ? 1 : 0));
      } else {
        // A binary context becomes a list. Its state is copied before SetStats overwrites it, and
        // Freq is doubled, or set to 120 from 30 upwards.
        uint32_t p = AllocUnits(1);
        if (!p) return RestartModel();
        MoveBytes(H + p, H + OneState(ctx), 6);
        SetStats(ctx, p);
        uint32_t fr = Freq(p);
        fr = fr < kMaxFreq / 4 - 1 ? fr * 2 : kMaxFreq - 4;
        Freq(p) = static_cast<uint8_t>(fr);
        SetSummFreq(ctx, fr + initEsc_ + (ns > 3 ? 1 : 0));
      }
      uint32_t sfc = SummFreq(ctx);
      // Sets the first Freq from the symbol's share in minContext_. With fsFreq 2, sfc 14 and s0
      // 6, cf is 80 and sf 20, so f is 3 and SummFreq rises to 17. Larger shares give 4 to 7.
      uint32_t cf = 2 * fsFreq * (sfc + 6);
      uint32_t sf = s0 + sfc;
      uint32_t f;
      if (cf < 6 * sf) {
        f = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
        SetSummFreq(ctx, sfc + 3);
      } else {
        f = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
        SetSummFreq(ctx, sfc + f);
      }
      uint32_t ns1 = Stats(ctx) + 6 * n1;
      H[ns1] = fsSymbol;
      H[ns1 + 1] = static_cast<uint8_t>(f);
      SetSucc(ns1, newSucc);
      SetNumStats(ctx, n1 + 1);
    }
  }

  // Only order 0 states not yet used since the model start have no successor. Then minContext_
  // stays at order 0, and raising orderFall_ undoes the decrement above.
  if (fsSucc) {
    if (NumStats(fsSucc) == 0 && !CreateSuccessors(skip, suffixState)) return RestartModel();
    minContext_ = Succ(foundState_);
  } else {
    SetSucc(foundState_, newSucc);
    ++orderFall_;
  }
  medContext_ = minContext_;
  maxContext_ = newSucc;
}

// The end marker equals no symbol, so it escapes from every context until NextContext runs out.
bool Model::Encode(RangeEncoder& rc, int c) {
  if (NumStats(minContext_) != 1) {
    uint32_t total = SummFreq(minContext_);
    uint32_t s = Stats(minContext_);
    uint32_t n = NumStats(minContext_);
    if (Sym(s) == c) {
      rc.Encode(0, Freq(s), total);
      FirstHit(s);
    } else {
      prevSuccess_ = 0;
      uint32_t lo = Freq(s);
      uint32_t i = 1;
      for (; i < n; ++i) {
        s += 6;
        if (Sym(s) == c) break;
        lo += Freq(s);
      }
      if (i < n) {
        rc.Encode(lo, lo + Freq(s), total);
        OtherHit(s);
      } else {
        // The escape takes what SummFreq holds beyond the sum of the frequencies.
        rc.Encode(lo, total, total);
        FirstEscape();
      }
    }
  } else {
    uint16_t* b = BinProb();
    uint32_t bv = *b;
    if (Sym(OneState(minContext_)) == c) {
      rc.EncodeBin(0, bv);
      BinHit(b);
    } else {
      rc.EncodeBin(bv, kBinScale);
      BinEscape(b);
    }
  }
  while (!foundState_) {
    rc.Normalize();
    if (!NextContext()) return false;
    uint32_t n = NumStats(minContext_);
    uint32_t diff = n - static_cast<uint32_t>(numMasked_);
    uint32_t escFreq;
    SEE2Context* e = MakeEscFreq(diff, escFreq);
    uint32_t s = Stats(minContext_);
    uint32_t sum = 0, lo = 0, found = 0;
    for (uint32_t i = 0; i < n; ++i, s += 6) {
      if (charMask_[Sym(s)] == escCount_) continue;
      // Summing goes on after the match, because total must cover every unmasked symbol, as it
      // does in Decode.
      if (!found && Sym(s) == c) {
        lo = sum;
        found = s;
      } else if (!found) {
        charMask_[Sym(s)] = escCount_;
      }
      sum += Freq(s);
    }
    uint32_t total = sum + escFreq;
    if (found) {
      rc.Encode(lo, lo + Freq(found), total);
      MaskedHit(e, found);
    } else {
      rc.Encode(sum, total, total);
      MaskedEscape(e, total);
    }
  }
  AfterSymbol();
  rc.Normalize();
  return true;
}

// Mirrors Encode step by step, so a change to one must be made to the other. kEndSymbol is also
// returned on failure; callers must test Failed before taking it as the end.
int Model::Decode(RangeDecoder& rc) {
  if (NumStats(minContext_) != 1) {
    uint32_t total = SummFreq(minContext_);
    uint32_t s = Stats(minContext_);
    uint32_t n = NumStats(minContext_);
    uint32_t count = rc.GetCount(total);
    if (rc.Failed()) return kEndSymbol;
    uint32_t hi = Freq(s);
    if (count < hi) {
      rc.Remove(0, hi);
      FirstHit(s);
    } else {
      prevSuccess_ = 0;
      uint32_t i = 1;
      for (; i < n; ++i) {
        s += 6;
        hi += Freq(s);
        if (hi > count) break;
      }
      if (i < n) {
        rc.Remove(hi - Freq(s), hi);
        OtherHit(s);
      } else {
        rc.Remove(hi, total);
        FirstEscape();
      }
    }
  } else {
    uint16_t* b = BinProb();
    uint32_t bv = *b;
    uint32_t count = rc.GetCountBin();
    if (rc.Failed()) return kEndSymbol;
    if (count < bv) {
      rc.Remove(0, bv);
      BinHit(b);
    } else {
      rc.Remove(bv, kBinScale);
      BinEscape(b);
    }
  }
  while (!foundState_) {
    rc.Normalize();
    if (rc.Failed() || !NextContext()) return kEndSymbol;
    uint32_t n = NumStats(minContext_);
    uint32_t diff = n - static_cast<uint32_t>(numMasked_);
    uint32_t escFreq;
    SEE2Context* e = MakeEscFreq(diff, escFreq);
    uint32_t unmasked[256];
    uint32_t d = 0, sum = 0;
    uint32_t s = Stats(minContext_);
    for (uint32_t i = 0; i < n; ++i, s += 6) {
      if (charMask_[Sym(s)] == escCount_) continue;
      unmasked[d++] = s;
      sum += Freq(s);
    }
    uint32_t total = sum + escFreq;
    uint32_t count = rc.GetCount(total);
    if (rc.Failed()) return kEndSymbol;
    // A count below sum guarantees that the search stops within the unmasked states. Larger counts
    // are escapes.
    if (count < sum) {
      uint32_t hi = 0, k = 0;
      for (;; ++k) {
        hi += Freq(unmasked[k]);
        if (hi > count) break;
      }
      rc.Remove(hi - Freq(unmasked[k]), hi);
      MaskedHit(e, unmasked[k]);
    } else {
      rc.Remove(sum, total);
      for (uint32_t k = 0; k < d; ++k) charMask_[Sym(unmasked[k])] = escCount_;
      MaskedEscape(e, total);
    }
  }
  // Read before AfterSymbol, which may restart the model or change foundState_'s context.
  int symbol = Sym(foundState_);
  AfterSymbol();
  rc.Normalize();
  return symbol;
}

bool ValidOrderAndMemory(uint32_t maxOrder, uint32_t memoryMB) {
  // Stored minus one, these ranges fit the 4 and 8 bits of the info word.
  return maxOrder >= 2 && maxOrder <= kMaxOrder && memoryMB >= 1 && memoryMB <= kMaxMemoryMB;
}

}  // namespace

bool PPMModeParams(uint8_t mode, TVDBPPMModeParams& params) {
  static const TVDBPPMModeParams kModes[9] = {{2, 2},  {3, 3},  {4, 7},   {5, 16},  {7, 30},
                                              {8, 30}, {10, 45}, {13, 100}, {16, 100}};
  // Modes count from 1; params is left unchanged for others.
  if (mode < 1 || mode > 9) return false;
  params = kModes[mode - 1];
  return true;
}

uint32_t PPMInfoWord(uint32_t maxOrder, uint32_t memoryMB) {
  // Order 7 with 30 MB gives 6 | 29 << 4 | 6 << 12 = 0x61D6.
  return ((maxOrder - 1) & 0x0F) | (((memoryMB - 1) & 0xFF) << 4) | (static_cast<uint32_t>('G' - 'A') << 12);
}

// Allows 5 percent plus 50 bytes of growth, so 1000 bytes need room for 1100; 64 bits keep the sum
// from wrapping.
uint64_t PPMCompressBound(uint32_t length) { return static_cast<uint64_t>(length) + length / 20 + 50; }

// dest must have room for PPMCompressBound(length) bytes. Returns the block size including the
// info word, or 0 on failure; empty input still gives a block with an end marker.
uint32_t PPMCompress(const void* source, uint32_t length, void* dest, uint32_t maxOrder, uint32_t memoryMB) {
  if (!ValidOrderAndMemory(maxOrder, memoryMB) || (length > 0 && !source) || !dest) return 0;
  uint64_t bound = PPMCompressBound(length);
  if (bound > 0xFFFFFFFFu) return 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  uint32_t info = PPMInfoWord(maxOrder, memoryMB);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(info >> (8 * i));

  auto model = std::make_unique<Model>();
  if (!model->Allocate(memoryMB)) return 0;
  model->Start(static_cast<int>(maxOrder));
  RangeEncoder rc(out + 4, out + bound);
  const uint8_t* in = static_cast<const uint8_t*>(source);
  for (uint32_t i = 0; i < length && !rc.Overflow(); ++i) model->Encode(rc, in[i]);
  if (rc.Overflow()) return 0;
  model->Encode(rc, kEndSymbol);
  rc.Flush();
  if (rc.Overflow()) return 0;
  return static_cast<uint32_t>(rc.Out() - out);
}

namespace {

// Decodes a coded block, handing each byte to put (which refuses a byte with false). Returns the
// number of bytes decoded, 0 on any failure (see PPMDecompress).
template <typename Put>
uint32_t DecodeBlock(const void* source, uint32_t length, Put&& put) {
  // Four bytes of info and the four from Flush are the least a block can have.
  if (!source || length < 8) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint32_t info = static_cast<uint32_t>(in[0]) | (static_cast<uint32_t>(in[1]) << 8) |
                  (static_cast<uint32_t>(in[2]) << 16) | (static_cast<uint32_t>(in[3]) << 24);
  uint32_t maxOrder = (info & 0x0F) + 1;
  uint32_t memoryMB = ((info >> 4) & 0xFF) + 1;
  if ((info >> 12) != static_cast<uint32_t>('G' - 'A')) return 0;
  // The memory size comes from the block, so it is checked before anything is allocated.
  if (!ValidOrderAndMemory(maxOrder, memoryMB) || memoryMB > PPMMaxMemoryMB) return 0;

  auto model = std::make_unique<Model>();
  if (!model->Allocate(memoryMB)) return 0;
  model->Start(static_cast<int>(maxOrder));
  RangeDecoder rc(in + 4, in + length);
  uint32_t produced = 0;
  for (;;) {
    int symbol = model->Decode(rc);
    if (rc.Failed()) return 0;
    if (symbol == kEndSymbol) break;  // a valid block ends exactly here
    if (!put(produced, static_cast<uint8_t>(symbol))) return 0;
    ++produced;
  }
  // Bytes left after the end marker make the block invalid. A valid block of empty input also
  // returns 0.
  return rc.AllRead() ? produced : 0;
}

}  // namespace

// A block that decodes to more than destSize bytes fails with 0, and dest may then already hold
// the first bytes.
uint32_t PPMDecompress(const void* source, uint32_t length, void* dest, uint32_t destSize) {
  uint8_t* out = static_cast<uint8_t*>(dest);
  return DecodeBlock(source, length, [&](uint32_t at, uint8_t b) {
    if (at >= destSize || !out) return false;
    out[at] = b;
    return true;
  });
}

// The buffer grows only with bytes really decoded, up to maxSize, and is emptied again on failure.
bool PPMDecompressGrowing(const void* source, uint32_t length, uint32_t maxSize, std::vector<uint8_t>& out) {
  out.clear();
  const uint32_t n = DecodeBlock(source, length, [&](uint32_t at, uint8_t b) {
    if (at >= maxSize) return false;
    out.push_back(b);
    return true;
  });
  if (n == 0) out.clear();
  return n > 0;
}

}  // namespace vdb
