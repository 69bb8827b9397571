/*
 * Turns a block cipher and a chaining mode into a stream cipher that, for a message that is not
 * empty, writes an 8-byte nonce and then exactly as many bytes as the plain text has. Take cuts
 * the input into blocks and holds the newest full one back, while Chain runs the earlier ones
 * through the chain link to the sink. The End methods finish by length: nothing for an empty
 * message, 8-bit CFB below one block, ordinary chaining for whole blocks, otherwise ciphertext
 * stealing. They then reset the object for another message under the same key.
 */
#include "crypto/uCph_StreamToBlock.h"

#include <algorithm>
#include <cstring>

#include "crypto/uCph_CFB_8Bit.h"
#include "crypto/uCph_Random.h"

namespace brv {

namespace {

// The same for both block lengths, and it must not exceed a block: FIV has room for one block, its
// remainder being zeros.
constexpr size_t kNonceLen = 8;
// Room for the blocks processed and written on in one go; a multiple of both block lengths.
constexpr size_t kEmitBytes = 1024;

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
        FEmitBuffer(kEmitBytes),
        FEmissionStream(emission) {}

  ~TEncryptorDecryptor() { FCodec->Burn(); }

 protected:

  // The link is made on first use, because the decryptor learns the IV only from its input. A
  // message shorter than one block never gets here.
  TBlockChainLink& Link(bool encrypting) {
    if (!FChainState)
      FChainState = encrypting ? FChaining->Start_Encrypt(FIV, FCodec) : FChaining->Start_Decrypt(FIV, FCodec);
    return *FChainState;
  }

  // CFB runs the block cipher forwards in both directions, so the decryptor starts this link the
  // same way.
  std::unique_ptr<TBlockChainLink> Start8bit() const { return TCFB_8Bit().Start_Encrypt(FIV, FCodec); }

  void Emit(const Byte* data, size_t count) { FEmissionStream.Write(data, count); }

  // Takes count payload bytes; calls onHeld(blocks, n) for full blocks that must be processed now, in
  // message order (one block is always held back, for the stealing at the end). Whole blocks are taken
  // straight from the input when no partial block is pending.
  template <class F>
  void Take(const Byte* data, size_t count, F&& onHeld) {
    while (count > 0) {
      if (FLenBuffer == 0 && count >= FBlockLen) {
        const size_t blocks = count / FBlockLen, bytes = blocks * FBlockLen;
        // The held block comes before this input in the message, so it is processed before
        // F2ndBuffer is overwritten. Of a first piece of 20 bytes with 8-byte blocks, block 1 is
        // processed at once, block 2 is held and 4 bytes go to FBuffer.
        if (Fis2ndBufferFull) onHeld(F2ndBuffer.data(), size_t(1));
        if (blocks > 1) onHeld(data, blocks - 1);
        std::memcpy(F2ndBuffer.data(), data + bytes - FBlockLen, FBlockLen);
        Fis2ndBufferFull = true;
        FisShortMessage = false;
        FDataCount += bytes;
        data += bytes;
        count -= bytes;
        continue;
      }
      const size_t n = std::min(count, FBlockLen - FLenBuffer);
      std::memcpy(FBuffer.data() + FLenBuffer, data, n);
      FLenBuffer += n;
      FDataCount += n;
      data += n;
      count -= n;
      if (FLenBuffer < FBlockLen) return;
      FisShortMessage = false;
      if (Fis2ndBufferFull) onHeld(F2ndBuffer.data(), size_t(1));
      // Has to follow the onHeld call, since it replaces the held block with the one just
      // completed.
      FBuffer.swap(F2ndBuffer);
      Fis2ndBufferFull = true;
      FLenBuffer = 0;
    }
  }

  // Runs blocks through the chain link (encrypting or not) into the emission buffer and writes them
  // on, a buffer's worth at a time.
  void Chain(bool encrypting, const Byte* in, size_t blocks) {
    const size_t room = FEmitBuffer.size() / FBlockLen;
    TBlockChainLink& link = Link(encrypting);
    while (blocks > 0) {
      const size_t n = std::min(blocks, room);
      if (encrypting)
        link.Encrypt_Blocks(in, FEmitBuffer.data(), n);
      else
        link.Decrypt_Blocks(in, FEmitBuffer.data(), n);
      Emit(FEmitBuffer.data(), n * FBlockLen);
      in += n * FBlockLen;
      blocks -= n;
    }
  }

  // FCodec keeps its key here so that another message can follow; only the destructor burns it.
  void ResetState() {
    auto wipe = [](SecureBytes& b) { WipeBytes(b.data(), b.size()); };
    wipe(FBuffer);
    wipe(F2ndBuffer);
    wipe(FEmitBuffer);
    wipe(FIV);
    // The decryptor appends nonce bytes to FIV, so it must be empty, not just zeroed, before the
    // next message.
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
  // Stays declared before the buffers: members are initialised in declaration order, and the
  // buffers take their size from it.
  size_t FBlockLen;
  SecureBytes FBuffer;
  size_t FLenBuffer = 0;
  SecureBytes F2ndBuffer;
  bool Fis2ndBufferFull = false;
  SecureBytes FEmitBuffer;
  SecureBytes FIV;
  std::unique_ptr<TBlockChainLink> FChainState;
  uint64_t FDataCount = 0;
  // True until a full block has arrived; once it is false, F2ndBuffer holds a block for the End
  // methods.
  bool FisShortMessage = true;
  TByteSink& FEmissionStream;
};

class TNoncibleEncryptor : public IStreamEncryptor, private TEncryptorDecryptor {
 public:
  using TEncryptorDecryptor::TEncryptorDecryptor;
  ~TNoncibleEncryptor() override { ResetState(); }

  void Encrypt(const Byte* plain, size_t count) override {
    // An empty piece must not trigger the nonce, since an empty message produces no output.
    if (count == 0) return;
    if (!FNonceWritten) {
      // Only the 8 bytes read next are sent. With 16-byte blocks the last 8 bytes of the IV stay
      // zero, and the decryptor pads its copy the same way.
      FIV.assign(FBlockLen, 0);
      TRandomStream::Instance().Read(FIV.data(), kNonceLen);
      Emit(FIV.data(), kNonceLen);
      FNonceWritten = true;
    }
    Take(plain, count, [this](const Byte* blocks, size_t n) { Chain(true, blocks, n); });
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
      // The clone is taken before Q is made, because encrypting moves the link on. For 20 bytes
      // with 8-byte blocks L is 4: Q comes from block 2, X from the last 4 bytes plus Q[4..7], and
      // X and Q[0..3] go out, 12 bytes for 12.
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
    // The nonce may arrive split over several calls; whatever follows it in the same piece goes on
    // to Take.
    for (; count > 0 && FIVSeedLen > 0; ++cipher, --count) {
      FIV.push_back(*cipher);
      if (--FIVSeedLen == 0) FIV.resize(FBlockLen, 0);
    }
    Take(cipher, count, [this](const Byte* blocks, size_t n) { Chain(false, blocks, n); });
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
      // Cloned before X is decrypted, so that P_k is chained on the same CV. With L = 4, Q is the
      // 4 tail bytes plus Y[4..7], and Y[0..3] is the end of the text, so it is written after P_k.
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
  // A null cipher or mode is not refused here; CheckBound reports it when a message is started.
  return std::make_shared<TStreamToBlock_Adapter>(selector.GetBlockCipher(), selector.GetChainMode());
}

void TStreamToBlock_Adapter::CheckBound(const char* operation) const {
  if (!FBlockCipher || !FChaining)
    throw ECipherError((std::string("TStreamToBlock_Adapter.") + operation + " - Algorithms not set.").c_str());
  // A block must have room for the 8-byte nonce and divide kEmitBytes evenly, as 8 and 16 bytes
  // do.
  int b = FBlockCipher->BlockSize();
  if ((b != 64 && b != 128) || FChaining->ChainingFeatures() != 0)
    throw ECipherError((std::string("TStreamToBlock_Adapter.") + operation + " - Chaining mode not supported.").c_str());
}

std::unique_ptr<IStreamEncryptor> TStreamToBlock_Adapter::Start_Encrypt(const TSymetricKey& key,
                                                                         TByteSink& cipherText) const {
  // Must come first, because the next line dereferences FBlockCipher.
  CheckBound("Start_Encrypt");
  return std::make_unique<TNoncibleEncryptor>(*FBlockCipher, FChaining, key, cipherText);
}

std::unique_ptr<IStreamDecryptor> TStreamToBlock_Adapter::Start_Decrypt(const TSymetricKey& key,
                                                                         TByteSink& plainText) const {
  CheckBound("Start_Decrypt");
  return std::make_unique<TNoncibleDecryptor>(*FBlockCipher, FChaining, key, plainText);
}

}  // namespace brv
