#pragma once
// A throw-away certificate authority and a server certificate for 127.0.0.1, ::1, localhost and
// any name under "ondrel.test" (for clients that resolve a test name to loopback themselves),
// generated at test time (EC P-256, valid from an hour ago for a day) as PEM files in a private
// temporary folder. Clients trust the CA file explicitly; nothing is installed anywhere.
#include <filesystem>
#include <memory>
#include <string>

#include "testing/TemporaryDirectory.h"

namespace ondrel::testing {

class TestCertificates {
 public:
  // Throws std::runtime_error when OpenSSL fails.
  static std::unique_ptr<TestCertificates> generate();
  // One set per test process, generated on first use.
  static const TestCertificates& shared();

  const std::filesystem::path& caCertificateFile() const { return caFile_; }
  const std::filesystem::path& serverCertificateFile() const { return serverCertFile_; }
  const std::filesystem::path& serverKeyFile() const { return serverKeyFile_; }
  // SHA-256 of the server certificate's DER SubjectPublicKeyInfo (32 raw bytes), for pin tests.
  const std::string& serverPublicKeySha256() const { return serverSpkiSha256_; }

  struct Private {};
  explicit TestCertificates(Private) {}

 private:
  TemporaryDirectory directory_{"certs"};
  std::filesystem::path caFile_;
  std::filesystem::path serverCertFile_;
  std::filesystem::path serverKeyFile_;
  std::string serverSpkiSha256_;
};

}  // namespace ondrel::testing
