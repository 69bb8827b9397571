// SHA-1 (FIPS 180), "native.hash.SHA-1": 512-bit blocks, 160-bit digest, big-endian words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/uCph_Hash.h"

namespace brv {

class TSHA1 : public IHashDsc {
 public:
  String DisplayName() const override { return u"SHA-1"; }
  String ProgId() const override { return u"native.hash.SHA-1"; }
  TAlgorithmicFeatureSet Features() const override {
    return {TAlgorithmicFeature::afCryptographicallyWeak, TAlgorithmicFeature::afOpenSourceSoftware};
  }
  int DigestSize() const override { return 160; }
  int UpdateSize() const override { return 512; }
  std::unique_ptr<IHasher> MakeHasher() const override;
  String SelfTest_Input() const override { return u"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"; }
  String SelfTest_Output() const override { return u"84983E44 1C3BD26E BAAE4AA1 F95129E5 E54670F1"; }
};

// The block function: the state h0..h4 over `blocks` 64-byte blocks, on the SHA instructions where
// the processor has them, else on the portable rounds (Sha1CompressBlocksPortable): same result.
void Sha1CompressBlocks(uint32_t state[5], const uint8_t* data, size_t blocks);
void Sha1CompressBlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks);

}  // namespace brv
