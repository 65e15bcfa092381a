// An RSA key pair made once per test program, with the PEM forms a
// service-account file may hold, and RS256 verification for the fake token
// endpoint.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace moteurs::redaction::essai {

class ClesRsa {
 public:
  // The key is generated on first use, then shared by all callers, because making an RSA key is
  // slow. C++ guarantees that the static is initialised once even with several threads.
  static const ClesRsa& commune() {
    static const ClesRsa cles;
    return cles;
  }
  ~ClesRsa() { EVP_PKEY_free(cle_); }

  const std::string& pkcs8() const { return pkcs8_; }  // "PRIVATE KEY"
  const std::string& pkcs1() const { return pkcs1_; }  // "RSA PRIVATE KEY"

  // Whether `signature` is the RS256 signature of `donnees` by this key.
  bool verifier(std::string_view donnees, std::string_view signature) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Success is exactly 1: OpenSSL returns 0 for a mismatch and may return a negative value for
    // an error. The default RSA padding is the PKCS#1 v1.5 one that RS256 requires.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, cle_) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(donnees.data()), donnees.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
  }

 private:
  ClesRsa() : cle_(EVP_RSA_gen(2048)) {
    if (cle_ == nullptr) throw std::runtime_error("EVP_RSA_gen");
    pkcs8_ = pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, cle_, nullptr, nullptr, 0, nullptr, nullptr); });
    pkcs1_ = pem(
        [&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, cle_, nullptr, nullptr, 0, nullptr, nullptr); });
  }
  template <class F>
  static std::string pem(F ecrire) {
    BIO* b = BIO_new(BIO_s_mem());
    ecrire(b);
    char* p = nullptr;
    // `p` points into memory owned by the BIO, so the bytes are copied before it is freed.
    const long n = BIO_get_mem_data(b, &p);
    std::string s(p, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
  }
  EVP_PKEY* cle_;
  std::string pkcs8_, pkcs1_;
};

// Padding is not accepted: "=" throws like any foreign character. "TWE" gives "Ma", and its two
// leftover bits are dropped.
inline std::string depuis_base64url(std::string_view s) {
  auto valeur = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    throw std::runtime_error("not base64url");
  };
  std::string r;
  unsigned tampon = 0;
  int bits = 0;
  for (char c : s) {
    // Bits already written out are never cleared: they shift off the top, and the mask below keeps
    // one byte.
    tampon = (tampon << 6) | static_cast<unsigned>(valeur(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      r += static_cast<char>((tampon >> bits) & 0xFF);
    }
  }
  return r;
}

}  // namespace moteurs::redaction::essai
