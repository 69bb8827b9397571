// Message digests of the engine: the digest framework TCSHash (buffering, bit count, MD4-family
// padding) and RIPEMD-128 and RIPEMD-256, which turn database passwords into cipher keys.
//
// Use Init, Calc any number of times, Done, then Digest/DigestStr; or the one-shot class functions over
// a buffer, byte string, stream or file, and the mask and key derivations built on them. Failures
// raise ECSException (stream and file failures raise the engine's stream errors). The digest object
// wipes its buffer and digest when it dies. One thread per object.
#pragma once

#include <cstdint>
#include <memory>

#include "dbengine/core/cipher/VDBCSFmt.h"
#include "dbengine/core/cipher/VDBCSUtil.h"

namespace vdb {

class TCSHash : public TCSObject {
 public:
  TCSHash() = default;
  ~TCSHash() override;
  TCSHash(const TCSHash&) = delete;
  TCSHash& operator=(const TCSHash&) = delete;

  void Init();
  void Calc(const void* data, ptrdiff_t dataSize);
  void Done();
  virtual const uint8_t* Digest() const { return nullptr; }
  AnsiString DigestStr(const TCSFormat* format = nullptr) const;
  virtual int32_t DigestSize() const { return 0; }
  virtual int32_t BlockSize() const { return 0; }

  uint8_t PaddingByte() const { return paddingByte_; }
  void SetPaddingByte(uint8_t value) { paddingByte_ = value; }

  // One-shot digests of a buffer or byte string of the hash class H.
  template <class H>
  static AnsiString CalcBuffer(const void* buffer, ptrdiff_t size, const TCSFormat* format = nullptr) {
    H h;
    return h.CalcOnce(buffer, size, format);
  }
  template <class H>
  static AnsiString CalcBinary(const AnsiString& data, const TCSFormat* format = nullptr) {
    return CalcBuffer<H>(data.data(), static_cast<ptrdiff_t>(data.size()), format);
  }
  // Digest of size bytes of the stream from its position (negative: to its end), read in chunks of
  // HashStreamBufferSize rounded up to whole blocks; fewer bytes than asked raise platform::EStreamError.
  template <class H>
  static AnsiString CalcStream(TStream& stream, int64_t size, const TCSFormat* format = nullptr,
                               ICSProgress* progress = nullptr) {
    H h;
    return h.CalcStreamOnce(stream, size, format, progress);
  }
  // Digest of a whole file, opened for reading without denying others.
  template <class H>
  static AnsiString CalcFile(const String& fileName, const TCSFormat* format = nullptr, ICSProgress* progress = nullptr) {
    H h;
    return h.CalcFileOnce(fileName, format, progress);
  }

  // MGF1 of PKCS #1 (counter from 0 after the data); KDF2 appends the seed after the counter. A
  // negative size raises ECSException.
  template <class H>
  static AnsiString KDF2(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize,
                         ptrdiff_t maskSize, const TCSFormat* format = nullptr) {
    H h;
    return h.Kdf2(data, dataSize, seed, seedSize, maskSize, format);
  }
  template <class H>
  static AnsiString KDF2(const AnsiString& data, const AnsiString& seed, ptrdiff_t maskSize,
                         const TCSFormat* format = nullptr) {
    return KDF2<H>(data.data(), Len(data), seed.data(), Len(seed), maskSize, format);
  }
  template <class H>
  static AnsiString MGF1(const void* data, ptrdiff_t dataSize, ptrdiff_t maskSize, const TCSFormat* format = nullptr) {
    return KDF2<H>(data, dataSize, nullptr, 0, maskSize, format);
  }
  template <class H>
  static AnsiString MGF1(const AnsiString& data, ptrdiff_t maskSize, const TCSFormat* format = nullptr) {
    return MGF1<H>(data.data(), Len(data), maskSize, format);
  }

  // One output byte per digest: byte p is the xor of all bytes of the digest of p, the output bytes
  // before it, index, the seed's size and bytes, and the data's size and bytes (numbers 32-bit
  // big-endian). MGFx is KDFx with an empty seed. Negative sizes or sizes above 32 bits raise
  // ECSException.
  template <class H>
  static AnsiString KDFx(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize,
                         ptrdiff_t maskSize, const TCSFormat* format, uint32_t index) {
    H h;
    return h.Kdfx(data, dataSize, seed, seedSize, maskSize, format, index);
  }
  template <class H>
  static AnsiString KDFx(const AnsiString& data, const AnsiString& seed, ptrdiff_t maskSize, const TCSFormat* format,
                         uint32_t index) {
    return KDFx<H>(data.data(), Len(data), seed.data(), Len(seed), maskSize, format, index);
  }
  template <class H>
  static AnsiString MGFx(const void* data, ptrdiff_t dataSize, ptrdiff_t maskSize, const TCSFormat* format,
                         uint32_t index) {
    return KDFx<H>(data, dataSize, nullptr, 0, maskSize, format, index);
  }
  template <class H>
  static AnsiString MGFx(const AnsiString& data, ptrdiff_t maskSize, const TCSFormat* format, uint32_t index) {
    return MGFx<H>(data.data(), Len(data), maskSize, format, index);
  }

 protected:
  virtual void TransformBlock(const uint8_t*) {}
  virtual void InitState() {}
  virtual void FinishDigest() {}
  // The 256-bit message length in bits, least significant word first.
  uint32_t count_[8] = {};
  std::unique_ptr<uint8_t[]> buffer_;
  int32_t bufferSize_ = 0;
  int32_t bufferIndex_ = 0;
  uint8_t paddingByte_ = 0;

 private:
  static ptrdiff_t Len(const AnsiString& s) { return static_cast<ptrdiff_t>(s.size()); }
  AnsiString CalcOnce(const void* buffer, ptrdiff_t size, const TCSFormat* format);
  AnsiString CalcStreamOnce(TStream& stream, int64_t size, const TCSFormat* format, ICSProgress* progress);
  AnsiString CalcFileOnce(const String& fileName, const TCSFormat* format, ICSProgress* progress);
  AnsiString Kdf2(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize, ptrdiff_t maskSize,
                  const TCSFormat* format);
  AnsiString Kdfx(const void* data, ptrdiff_t dataSize, const void* seed, ptrdiff_t seedSize, ptrdiff_t maskSize,
                  const TCSFormat* format, uint32_t index);
  void ReleaseBuffer();
};

class THashBaseMD4 : public TCSHash {
 public:
  ~THashBaseMD4() override;
  const uint8_t* Digest() const override { return digestBytes_; }
  int32_t DigestSize() const override { return 16; }
  int32_t BlockSize() const override { return 64; }

 protected:
  void InitState() override;
  void FinishDigest() override;
  uint32_t digest_[10] = {};
  uint8_t digestBytes_[40] = {};
};

class THash_RipeMD128 : public THashBaseMD4 {
 public:
  const char* ClassName() const override { return "THash_RipeMD128"; }

 protected:
  void TransformBlock(const uint8_t* block) override;
};

class THash_RipeMD256 : public THashBaseMD4 {
 public:
  const char* ClassName() const override { return "THash_RipeMD256"; }
  int32_t DigestSize() const override { return 32; }

 protected:
  void TransformBlock(const uint8_t* block) override;
  void InitState() override;
};

}  // namespace vdb
