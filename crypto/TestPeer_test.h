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

// Base64 text to bytes, by OpenSSL.
inline Bytes PeerBase64(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (n < 0) return Bytes();
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(size_t(n) - pad);
  return out;
}

// The key a string wrapper makes from a password: the password's UTF-16LE bytes when their count
// fits the cipher (8 characters for AES-128 and two-key triple DES, 1 to 28 for Blowfish), else the
// SHA-1 digest of those bytes (its first 16 bytes for AES-128 and triple DES).
inline Bytes PeerKey(Peer peer, const std::u16string& password) {
  Bytes bytes;
  for (char16_t c : password) {
    bytes.push_back(Byte(c));
    bytes.push_back(Byte(c >> 8));
  }
  const bool own = peer == Peer::Blowfish ? !password.empty() && password.size() <= 28 : password.size() == 8;
  if (own) return bytes;
  Bytes digest(20);
  SHA1(bytes.data(), bytes.size(), digest.data());
  if (peer != Peer::Blowfish) digest.resize(16);
  return digest;
}

// Deciphers a whole cipher text of the string wrappers with OpenSSL's single blocks: an 8-byte
// nonce (the IV, zero-filled to the block), then CBC whose last partial block is stolen with both
// pieces chained on the same value, or 8-bit CFB for a message shorter than a block.
inline Bytes PeerDecipher(Peer peer, const Bytes& key, const Bytes& cipher) {
  const size_t B = peer == Peer::AES ? 16 : 8;
  if (cipher.size() <= 8) return Bytes();
  Bytes cv(cipher.begin(), cipher.begin() + 8);
  cv.resize(B, 0);
  const Bytes payload(cipher.begin() + 8, cipher.end());
  Bytes out;
  auto dec = [&](const Bytes& block) { return PeerBlock(peer, key, block, false); };
  if (payload.size() < B) {
    for (Byte c : payload) {
      const Bytes t = PeerBlock(peer, key, cv, true);
      out.push_back(Byte(t[0] ^ c));
      cv.erase(cv.begin());
      cv.push_back(c);
    }
    return out;
  }
  const size_t k = payload.size() / B, L = payload.size() % B;
  const size_t whole = L == 0 ? k : k - 1;
  for (size_t i = 0; i < whole; ++i) {
    const Bytes c(payload.begin() + long(i * B), payload.begin() + long((i + 1) * B));
    Bytes p = dec(c);
    for (size_t j = 0; j < B; ++j) p[j] ^= cv[j];
    out.insert(out.end(), p.begin(), p.end());
    cv = c;
  }
  if (L == 0) return out;
  const Bytes x(payload.begin() + long((k - 1) * B), payload.begin() + long(k * B));
  Bytes y = dec(x);
  for (size_t j = 0; j < B; ++j) y[j] ^= cv[j];
  Bytes q(payload.begin() + long(k * B), payload.end());
  q.insert(q.end(), y.begin() + long(L), y.end());
  Bytes pk = dec(q);
  for (size_t j = 0; j < B; ++j) pk[j] ^= cv[j];
  out.insert(out.end(), pk.begin(), pk.end());
  out.insert(out.end(), y.begin(), y.begin() + long(L));
  return out;
}

// The text form: base64 of the cipher text, deciphered to UTF-16LE (an odd last byte dropped).
inline std::u16string PeerDecipherText(Peer peer, const std::u16string& password, std::string_view base64) {
  const Bytes plain = PeerDecipher(peer, PeerKey(peer, password), PeerBase64(base64));
  std::u16string text;
  for (size_t i = 0; i + 1 < plain.size(); i += 2) text.push_back(char16_t(plain[i] | (plain[i + 1] << 8)));
  return text;
}

}  // namespace brv::test
