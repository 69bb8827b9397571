// Helpers for the cipher tests: hexadecimal, and OpenSSL's libcrypto as an independent single-block
// reference for AES, DES and Blowfish.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <random>
#include <string>

#include "crypto/uCph_StreamCipher.h"

namespace brv::test {

inline Bytes Hex(std::string_view hex) {
  Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(Byte(nib(hex[i]) * 16 + nib(hex[i + 1])));
    i += 2;
  }
  return out;
}

inline Bytes Hex(const String& hex) {
  std::string s(hex.begin(), hex.end());
  return Hex(std::string_view(s));
}

inline Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = Byte(rng());
  return b;
}

// One block enciphered (or deciphered) in ECB by OpenSSL under the given key.
enum class Peer { AES, DES, TDES2, Blowfish };

inline Bytes PeerBlock(Peer peer, const Bytes& key, const Bytes& in, bool encrypt = true) {
  Bytes out(in.size());
  switch (peer) {
    case Peer::AES: {
      const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_ecb() : key.size() == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
      EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
      EVP_CipherInit_ex(ctx, c, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
      EVP_CIPHER_CTX_set_padding(ctx, 0);
      int n = 0;
      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size()));
      EVP_CIPHER_CTX_free(ctx);
      break;
    }
    case Peer::DES:
    case Peer::TDES2: {
      DES_cblock k1, k2;
      std::memcpy(k1, key.data(), 8);
      std::memcpy(k2, key.data() + (peer == Peer::TDES2 ? 8 : 0), 8);
      DES_key_schedule s1, s2;
      DES_set_key_unchecked(&k1, &s1);
      DES_set_key_unchecked(&k2, &s2);
      DES_cblock i, o;
      std::memcpy(i, in.data(), 8);
      if (peer == Peer::DES)
        DES_ecb_encrypt(&i, &o, &s1, encrypt ? DES_ENCRYPT : DES_DECRYPT);
      else
        DES_ecb3_encrypt(&i, &o, &s1, &s2, &s1, encrypt ? DES_ENCRYPT : DES_DECRYPT);
      std::memcpy(out.data(), o, 8);
      break;
    }
    case Peer::Blowfish: {
      BF_KEY k;
      BF_set_key(&k, int(key.size()), key.data());
      BF_ecb_encrypt(in.data(), out.data(), &k, encrypt ? BF_ENCRYPT : BF_DECRYPT);
      break;
    }
  }
  return out;
}

// A whole message through one of OpenSSL's EVP ciphers (CBC, CFB-8 ...) without padding.
inline Bytes PeerMessage(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& plain) {
  Bytes out(plain.size() + 32);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0, f = 0;
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), int(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &f);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(size_t(n + f));
  return out;
}

}  // namespace brv::test
