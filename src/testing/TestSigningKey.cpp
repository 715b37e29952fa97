/*
 * Makes an Ed25519 pair through OpenSSL, keeps the private half behind an untyped pointer that the
 * destructor frees, and signs messages with it for tests.
 */
#include "testing/TestSigningKey.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace ondrel::testing {

TestSigningKey::TestSigningKey() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!key) throw std::runtime_error("cannot make an Ed25519 key");
  key_ = key;
  std::size_t length = 32;
  // `length` goes in as the buffer's capacity and comes back as the bytes written; a raw Ed25519
  // public key takes 32.
  publicKey_.resize(length);
  if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey_.data()),
                                  &length) != 1) {
    throw std::runtime_error("cannot read the Ed25519 public key");
  }
}

TestSigningKey::~TestSigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(key_)); }

std::string TestSigningKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(key_)) !=
          1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  signature.resize(length);
  return signature;
}

}  // namespace ondrel::testing
