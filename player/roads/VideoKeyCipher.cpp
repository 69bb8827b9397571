/*
 * Turns a peer's public-key BLOB into an OpenSSL RSA key and encrypts the video key with it.
 * VideoKeyBlobLength judges the header alone, so a reader can learn how many bytes are still to
 * come; EncryptVideoKey repeats that check on the whole BLOB before using it. On failure cipher is
 * left empty and error holds the reason.
 */
#include "player/roads/VideoKeyCipher.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

#include "platform/Text.h"

namespace brv {

namespace {

uint32_t GetLE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The free function is part of the type, so the pointers below carry no extra state and release
// their objects on each early return.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;

}  // namespace

size_t VideoKeyBlobLength(const uint8_t* h) {
  static const uint8_t kPublicKeyBlob[2] = {0x06, 0x02};
  static const uint8_t kRsa1[4] = {0x52, 0x53, 0x41, 0x31};
  // The caller must supply the full header, as offsets up to 15 are read without a length. Bytes 2
  // to 7 are not compared.
  if (!std::equal(kPublicKeyBlob, kPublicKeyBlob + 2, h) || !std::equal(kRsa1, kRsa1 + 4, h + 8)) return 0;
  const uint32_t bits = GetLE32(h + 12);
  if (bits < 512 || bits > 16384 || bits % 8 != 0) return 0;
  // For 2048 bits this is 20 + 256 = 276 bytes.
  return kVideoKeyBlobHeader + bits / 8;
}

bool EncryptVideoKey(const uint8_t* blob, size_t blobLength, const platform::SecureString& key,
                     platform::SecureBytes& cipher, platform::String& error) {
  cipher.clear();
  // The size test comes first because VideoKeyBlobLength reads the header unchecked. The lengths
  // must be equal, so trailing bytes are refused as well as missing ones.
  if (blobLength < kVideoKeyBlobHeader || VideoKeyBlobLength(blob) != blobLength) {
    error = u"invalid public key blob, length is: " + platform::UIntToStr(blobLength);
    return false;
  }
  if (key.empty()) {
    error = u"invalid length/pointer, length is: 0";
    return false;
  }
  const size_t modulusLength = blobLength - kVideoKeyBlobHeader;
  std::vector<uint8_t> modulus(blob + kVideoKeyBlobHeader, blob + blobLength);
  // The modulus is stored low byte first, hence the little-endian import; the exponent is the
  // 32-bit word at offset 16.
  BnPtr n(BN_lebin2bn(modulus.data(), int(modulusLength), nullptr));
  BnPtr e(BN_new());
  if (!n || !e || !BN_set_word(e.get(), GetLE32(blob + 16))) {
    error = u"CryptImportKey failed!";
    return false;
  }
  ParamBldPtr bld(OSSL_PARAM_BLD_new());
  ParamPtr params;
  if (bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) &&
      OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    params.reset(OSSL_PARAM_BLD_to_param(bld.get()));
  }
  CtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !fromData || EVP_PKEY_fromdata_init(fromData.get()) <= 0 ||
      EVP_PKEY_fromdata(fromData.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    error = u"CryptImportKey failed!";
    return false;
  }
  KeyPtr pkey(raw);
  // The key's UTF-16LE bytes.
  platform::SecureBytes plain;
  // Reserved at the final size, so push_back does not move the key bytes to another buffer.
  plain.reserve(key.size() * 2);
  for (char16_t unit : key) {
    plain.push_back(uint8_t(unit & 0xFF));
    plain.push_back(uint8_t(unit >> 8));
  }
  CtxPtr ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  size_t outLength = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &outLength, plain.data(), plain.size()) <= 0) {
    error = u"CryptEncrypt failed!";
    return false;
  }
  cipher.resize(outLength);
  // The first call only asked for the output size. OAEP with SHA-1 takes 42 bytes of the modulus
  // length, so a 2048-bit key carries at most 256 - 42 = 214 bytes, or 107 UTF-16 units; a longer
  // key fails.
  if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &outLength, plain.data(), plain.size()) <= 0) {
    cipher.clear();
    error = u"CryptEncrypt failed!";
    return false;
  }
  cipher.resize(outLength);
  std::reverse(cipher.begin(), cipher.end());
  return true;
}

}  // namespace brv
