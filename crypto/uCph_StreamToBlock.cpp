#include "crypto/uCph_StreamToBlock.h"

#include <cstring>

#include "crypto/uCph_CFB_8Bit.h"
#include "crypto/uCph_Random.h"

namespace brv {

namespace {

constexpr size_t kNonceLen = 8;

// What the encryptor and decryptor share: the keyed codec, the block buffers and the chain link.
class TEncryptorDecryptor {
 public:
  TEncryptorDecryptor(const IBlockCipher& cipher, std::shared_ptr<IBlockChainingModel> chaining,
                      const TSymetricKey& key, TByteSink& emission)
      : FChaining(std::move(chaining)),
        FCodec(cipher.MakeBlockCodec(key)),
        FBlockLen(size_t(cipher.BlockSize()) / 8),
        FBuffer(FBlockLen),
        F2ndBuffer(FBlockLen),
        FEmitBuffer(FBlockLen),
        FEmissionStream(emission) {}

  ~TEncryptorDecryptor() { FCodec->Burn(); }

 protected:

  TBlockChainLink& Link(bool encrypting) {
    if (!FChainState)
      FChainState = encrypting ? FChaining->Start_Encrypt(FIV, FCodec) : FChaining->Start_Decrypt(FIV, FCodec);
    return *FChainState;
  }

  std::unique_ptr<TBlockChainLink> Start8bit() const { return TCFB_8Bit().Start_Encrypt(FIV, FCodec); }

  void Emit(const Byte* data, size_t count) { FEmissionStream.Write(data, count); }

  // Takes one payload byte; calls onHeldBack(block) when a held-back full block must be processed.
  template <class F>
  void Take(Byte b, F&& onHeldBack) {
    FBuffer[FLenBuffer++] = b;
    ++FDataCount;
    if (FLenBuffer < FBlockLen) return;
    FisShortMessage = false;
    if (Fis2ndBufferFull) onHeldBack(F2ndBuffer.data());
    FBuffer.swap(F2ndBuffer);
    Fis2ndBufferFull = true;
    FLenBuffer = 0;
  }

  void ResetState() {
    auto wipe = [](SecureBytes& b) { WipeBytes(b.data(), b.size()); };
    wipe(FBuffer);
    wipe(F2ndBuffer);
    wipe(FEmitBuffer);
    wipe(FIV);
    FIV.clear();
    if (FChainState) FChainState->Burn();
    FChainState.reset();
    FLenBuffer = 0;
    Fis2ndBufferFull = false;
    FDataCount = 0;
    FisShortMessage = true;
  }

  std::shared_ptr<IBlockChainingModel> FChaining;
  std::shared_ptr<IBlockCodec> FCodec;
  size_t FBlockLen;
  SecureBytes FBuffer;
  size_t FLenBuffer = 0;
  SecureBytes F2ndBuffer;
  bool Fis2ndBufferFull = false;
  SecureBytes FEmitBuffer;
  SecureBytes FIV;
  std::unique_ptr<TBlockChainLink> FChainState;
  uint64_t FDataCount = 0;
  bool FisShortMessage = true;
  TByteSink& FEmissionStream;
};

class TNoncibleEncryptor : public IStreamEncryptor, private TEncryptorDecryptor {
 public:
  using TEncryptorDecryptor::TEncryptorDecryptor;
  ~TNoncibleEncryptor() override { ResetState(); }

  void Encrypt(const Byte* plain, size_t count) override {
    if (count == 0) return;
    if (!FNonceWritten) {
      FIV.assign(FBlockLen, 0);
      TRandomStream::Instance().Read(FIV.data(), kNonceLen);
      Emit(FIV.data(), kNonceLen);
      FNonceWritten = true;
    }
    auto encryptHeld = [this](const Byte* held) {
      Link(true).Encrypt_Block(held, FEmitBuffer.data());
      Emit(FEmitBuffer.data(), FBlockLen);
    };
    size_t i = 0;
    while (i < count) {
      if (FLenBuffer == 0 && count - i >= FBlockLen) {
        // A whole block at a block boundary: what FBlockLen calls of Take do, without the copies.
        FDataCount += FBlockLen;
        FisShortMessage = false;
        if (Fis2ndBufferFull) encryptHeld(F2ndBuffer.data());
        std::memcpy(F2ndBuffer.data(), plain + i, FBlockLen);
        Fis2ndBufferFull = true;
        i += FBlockLen;
      } else {
        Take(plain[i++], encryptHeld);
      }
    }
  }

  void End_Encrypt() override {
    if (FDataCount == 0) {
      // Empty message: nothing at all, not even a nonce.
    } else if (FisShortMessage) {
      auto link = Start8bit();
      for (size_t i = 0; i < FLenBuffer; ++i) link->Encrypt_8bit(FBuffer[i], FEmitBuffer[i]);
      link->Burn();
      Emit(FEmitBuffer.data(), FLenBuffer);
    } else if (FLenBuffer == 0) {
      Link(true).Encrypt_Block(F2ndBuffer.data(), FEmitBuffer.data());
      Emit(FEmitBuffer.data(), FBlockLen);
    } else {
      // Both Q and X are chained on the CV before the held-back block.
      const size_t L = FLenBuffer;
      auto clone = Link(true).Clone();
      SecureBytes q(FBlockLen);
      Link(true).Encrypt_Block(F2ndBuffer.data(), q.data());
      std::memcpy(FBuffer.data() + L, q.data() + L, FBlockLen - L);  // P* = partial || Q[L..]
      clone->Encrypt_Block(FBuffer.data(), FEmitBuffer.data());
      clone->Burn();
      Emit(FEmitBuffer.data(), FBlockLen);
      Emit(q.data(), L);
    }
    Reset();
  }

  void Reset() override {
    ResetState();
    FNonceWritten = false;
  }

 private:
  bool FNonceWritten = false;
};

class TNoncibleDecryptor : public IStreamDecryptor, private TEncryptorDecryptor {
 public:
  using TEncryptorDecryptor::TEncryptorDecryptor;
  ~TNoncibleDecryptor() override { ResetState(); }

  void Decrypt(const Byte* cipher, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      if (FIVSeedLen > 0) {
        FIV.push_back(cipher[i]);
        if (--FIVSeedLen == 0) FIV.resize(FBlockLen, 0);
        continue;
      }
      Take(cipher[i], [this](const Byte* held) {
        Link(false).Decrypt_Block(FEmitBuffer.data(), held);
        Emit(FEmitBuffer.data(), FBlockLen);
      });
    }
  }

  void End_Decrypt() override {
    if (FDataCount == 0) {
      // Nothing but a nonce, or part of one.
    } else if (FisShortMessage) {
      auto link = Start8bit();
      for (size_t i = 0; i < FLenBuffer; ++i) link->Decrypt_8bit(FEmitBuffer[i], FBuffer[i]);
      link->Burn();
      Emit(FEmitBuffer.data(), FLenBuffer);
    } else if (FLenBuffer == 0) {
      Link(false).Decrypt_Block(FEmitBuffer.data(), F2ndBuffer.data());
      Emit(FEmitBuffer.data(), FBlockLen);
    } else {
      // X held back, H = the L-byte tail: Y = Dec(X)^CV = partial || Q[L..]; Q = H || Y[L..];
      // P_k = Dec(Q)^CV.
      const size_t L = FLenBuffer;
      auto clone = Link(false).Clone();
      SecureBytes y(FBlockLen);
      Link(false).Decrypt_Block(y.data(), F2ndBuffer.data());
      std::memcpy(FBuffer.data() + L, y.data() + L, FBlockLen - L);  // Q
      clone->Decrypt_Block(FEmitBuffer.data(), FBuffer.data());
      clone->Burn();
      Emit(FEmitBuffer.data(), FBlockLen);
      Emit(y.data(), L);
    }
    Reset();
  }

  void Reset() override {
    ResetState();
    FIVSeedLen = kNonceLen;
  }

 private:
  size_t FIVSeedLen = kNonceLen;  // nonce bytes still expected
};

}  // namespace

std::unique_ptr<TSymetricKey> TStreamToBlock_Adapter::GenerateKey(const SecureBytes& seed) const {
  return FBlockCipher ? FBlockCipher->GenerateKey(seed) : nullptr;
}

std::unique_ptr<TSymetricKey> TStreamToBlock_Adapter::LoadKeyFromStream(const Bytes& stream, size_t& pos) const {
  return FBlockCipher ? FBlockCipher->LoadKeyFromStream(stream, pos) : nullptr;
}

std::optional<std::pair<int, int>> TStreamToBlock_Adapter::SeedByteRange() const {
  return FBlockCipher ? FBlockCipher->SeedByteRange() : std::nullopt;
}

std::shared_ptr<IStreamCipher> TStreamToBlock_Adapter::Parameterize(const IBlockCipherSelector& selector) const {
  return std::make_shared<TStreamToBlock_Adapter>(selector.GetBlockCipher(), selector.GetChainMode());
}

void TStreamToBlock_Adapter::CheckBound(const char* operation) const {
  if (!FBlockCipher || !FChaining)
    throw ECipherError((std::string("TStreamToBlock_Adapter.") + operation + " - Algorithms not set.").c_str());
  int b = FBlockCipher->BlockSize();
  if ((b != 64 && b != 128) || FChaining->ChainingFeatures() != 0)
    throw ECipherError((std::string("TStreamToBlock_Adapter.") + operation + " - Chaining mode not supported.").c_str());
}

std::unique_ptr<IStreamEncryptor> TStreamToBlock_Adapter::Start_Encrypt(const TSymetricKey& key,
                                                                         TByteSink& cipherText) const {
  CheckBound("Start_Encrypt");
  return std::make_unique<TNoncibleEncryptor>(*FBlockCipher, FChaining, key, cipherText);
}

std::unique_ptr<IStreamDecryptor> TStreamToBlock_Adapter::Start_Decrypt(const TSymetricKey& key,
                                                                         TByteSink& plainText) const {
  CheckBound("Start_Decrypt");
  return std::make_unique<TNoncibleDecryptor>(*FBlockCipher, FChaining, key, plainText);
}

}  // namespace brv
