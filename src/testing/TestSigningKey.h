#pragma once
// An Ed25519 key pair made for one test run, to sign downloads the way the vendor would.
#include <string>
#include <string_view>

namespace ondrel::testing {

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh pair; throws std::runtime_error when OpenSSL cannot make one
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  // The 32 raw bytes of the public key.
  const std::string& publicKey() const { return publicKey_; }
  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  void* key_ = nullptr;  // EVP_PKEY
  std::string publicKey_;
};

}  // namespace ondrel::testing
