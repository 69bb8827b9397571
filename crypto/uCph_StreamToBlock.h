// The stream-to-block adapter "native.StreamToBlock": a stream cipher over a block cipher and a
// chaining mode, writing the system's cipher-text layout:
//
//   8-byte nonce N in clear (IV = N followed by B-8 zero bytes), then
//   - 0 < M < B: the M bytes in 8-bit cipher feedback from the IV;
//   - M a multiple of B: plain CBC;
//   - otherwise CBC up to the last full block P_k, then, with CV the chaining value before P_k:
//     Q = Enc(P_k ^ CV), X = Enc((partial || Q[L..B-1]) ^ CV), written X then Q[0..L-1].
//   An empty message gives nothing at all.
//
// No padding, no length field, no integrity check. The output lags one full block behind the input,
// because the last full block can only be written when the end of the message is known. Encryptor
// and decryptor serve one message at a time and reset themselves at its end; the result does not
// depend on how the input is cut into pieces. Only chaining modes that need an IV and have no
// key-stream features (CBC) are supported by the adapter.
#pragma once

#include "crypto/uCph_BlockCipher.h"

namespace brv {

class TStreamToBlock_Adapter : public IStreamCipher {
 public:
  TStreamToBlock_Adapter() = default;
  TStreamToBlock_Adapter(std::shared_ptr<IBlockCipher> blockCipher, std::shared_ptr<IBlockChainingModel> chaining)
      : FBlockCipher(std::move(blockCipher)), FChaining(std::move(chaining)) {}

  String DisplayName() const override { return u"Block mode"; }
  String ProgId() const override { return u"native.StreamToBlock"; }
  TAlgorithmicFeatureSet Features() const override {
    return {TAlgorithmicFeature::afStar, TAlgorithmicFeature::afOpenSourceSoftware,
            TAlgorithmicFeature::afBlockAdapter, TAlgorithmicFeature::afDoesNotNeedSalt};
  }
  std::unique_ptr<TSymetricKey> GenerateKey(const SecureBytes& seed) const override;
  std::unique_ptr<TSymetricKey> LoadKeyFromStream(const Bytes& stream, size_t& pos) const override;
  int SeedByteSize() const override { return FBlockCipher ? FBlockCipher->SeedByteSize() : -1; }
  std::optional<std::pair<int, int>> SeedByteRange() const override;
  std::shared_ptr<IStreamCipher> Parameterize(const IBlockCipherSelector& selector) const override;
  // Raise ECipherError without a block cipher or with an unsupported chaining mode.
  std::unique_ptr<IStreamEncryptor> Start_Encrypt(const TSymetricKey& key, TByteSink& cipherText) const override;
  std::unique_ptr<IStreamDecryptor> Start_Decrypt(const TSymetricKey& key, TByteSink& plainText) const override;

  const std::shared_ptr<IBlockCipher>& BlockCipher() const { return FBlockCipher; }
  const std::shared_ptr<IBlockChainingModel>& Chaining() const { return FChaining; }

 private:
  void CheckBound(const char* operation) const;
  std::shared_ptr<IBlockCipher> FBlockCipher;
  std::shared_ptr<IBlockChainingModel> FChaining;
};

}  // namespace brv
