// Deterministic random generators of the cipher suite. TRandom is a 32-bit linear congruential
// generator; TRandom_LFSR a byte-wise linear feedback shift register of 32 to 2032 bits. Both are
// seeded from a password (reproducible) or from the clock, and both can serve as a protection object
// that xors their bytes into the data. A generator's state can be taken and set as text, and saved to
// and loaded from streams and files, to continue its sequence later. They are not a source of secrets:
// keys and control blocks of the engine come from the operating system (VDBCrypto). One thread at a
// time.
#pragma once

#include <cstdint>

#include "dbengine/core/cipher/VDBCsUtil3.h"

namespace vdb {

class TRandom : public TProtection {
 public:
  // Size <= 0 leaves the generator unseeded apart from its basic seed; otherwise it is seeded from
  // the password's bytes, or from the clock when randomize is set.
  TRandom(const AnsiString& password, int32_t size, bool randomize, std::shared_ptr<TProtection> protection = nullptr);
  ~TRandom() override;
  virtual const char* ClassName() const { return "TRandom"; }

  int32_t Count() const { return count_; }
  int32_t Size() const { return size_; }
  virtual void SetSize(int32_t size);
  int32_t BasicSeed() const { return basicSeed_; }
  void SetBasicSeed(int32_t seed) { basicSeed_ = seed; }

  // With bytes: seed from them; size < 0: seed from the clock and the count; else the basic seed.
  virtual void Seed(const void* buffer, int32_t size);
  virtual void Buffer(void* buffer, int32_t size);
  // A value in 0..range (range > 0), in -|range|..|range| keeping the sign (range < 0), or raw (0).
  virtual int32_t Int(int32_t range);

  void BeginCoding(TPAction action) override;
  void EndCoding(TPAction action) override;
  void CodeBlock(void* buffer, int32_t size, TPAction action) override;

  // The generator's size, basic seed, count and register with a CRC-16, as text in string format
  // 4196; with a chained protection the data is coded by it (paEncode) and marked as protected.
  // SetState raises ERandom "Invalid Random Data detected." for a text that is no state of this class
  // and "Random Data are protected." for a protected state without a protection; the generator is
  // unchanged after an error. The text holds the generator's secret state: treat it as the password.
  virtual AnsiString State();
  virtual void SetState(const AnsiString& state);
  // The short class name ("Random", "LFSR"), the length of the following text as four hexadecimal
  // digits, CR LF, then the state text in lines of 64 characters. LoadFromStream raises ERandom
  // "Invalid Random Data detected." for another class's name or a stream that ends early.
  virtual void SaveToStream(TStream& stream);
  virtual void LoadFromStream(TStream& stream);
  // Save creates the file with mode 0600 (an existing one is emptied).
  void SaveToFile(const String& fileName);
  void LoadFromFile(const String& fileName);

 protected:
  // The register part of the state, whether a register part belongs to a generator of this class and
  // size, and setting it (after AcceptsRegister).
  virtual AnsiString RegisterState() const;
  virtual bool AcceptsRegister(int32_t size, const uint8_t* data, size_t n) const;
  virtual void RestoreRegister(int32_t size, const uint8_t* data, size_t n);

  struct NoSetup {};
  TRandom(NoSetup, const AnsiString& password, std::shared_ptr<TProtection> protection);
  void Setup(int32_t size, bool randomize);
  void Reseed(TPAction action);

  int32_t register_ = 0;
  AnsiString password_;
  int32_t count_ = 0;
  int32_t size_ = -1;
  int32_t basicSeed_;
};

class TRandom_LFSR : public TRandom {
 public:
  TRandom_LFSR(const AnsiString& password, int32_t size, bool randomize,
               std::shared_ptr<TProtection> protection = nullptr);
  ~TRandom_LFSR() override;
  const char* ClassName() const override { return "TRandom_LFSR"; }

  // Selects the largest register size of the table not above the request (below 32: 128 bits).
  void SetSize(int32_t size) override;
  void Seed(const void* buffer, int32_t size) override;
  void Buffer(void* buffer, int32_t size) override;
  // Bytes of the register in use (size / 8).
  int32_t RegisterBytes() const { return last_ + 1; }

 protected:
  // The current register byte (16 bits) and the register's size / 8 bytes.
  AnsiString RegisterState() const override;
  bool AcceptsRegister(int32_t size, const uint8_t* data, size_t n) const override;
  void RestoreRegister(int32_t size, const uint8_t* data, size_t n) override;

 private:
  void Generate(uint8_t* out, int32_t size);

  int32_t ptr_ = 0;
  int32_t last_ = 0;
  uint16_t table_[256] = {};
  uint8_t lfsr_[256] = {};
};

}  // namespace vdb
