#pragma once
// Hashing, secure random bytes, Base64 and UUIDs.
//
// SHA-256 and random bytes come from OpenSSL. Base64 decoding is strict: it accepts only the
// canonical form (the exact alphabet, correct padding, zero trailing bits) and answers nullopt for
// anything else, so two different texts never decode to the same bytes. Safe from any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

enum class CryptoErrorCode { randomUnavailable, digestFailed };

// Thrown when the system's cryptographic library fails (it does not in normal operation).
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(CryptoErrorCode code);
  CryptoErrorCode code() const { return code_; }

 private:
  CryptoErrorCode code_;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view text);
// Lower-case hexadecimal, two digits per byte.
std::string hexString(std::span<const std::uint8_t> bytes);

// Cryptographically secure bytes; throws CryptoError when the generator cannot supply them.
std::vector<std::uint8_t> secureRandomBytes(std::size_t count);

// Standard alphabet with "=" padding.
std::string base64Encode(std::span<const std::uint8_t> bytes);
std::string base64Encode(std::string_view text);
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// URL-safe alphabet ("-", "_"), no padding when encoding; decoding accepts the text with or
// without its padding but nothing else out of place.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> base64UrlDecode(std::string_view text);

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` by `publicKey` (32 raw
// bytes). Any malformed input answers false.
bool verifyEd25519(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

// A random (version 4) UUID in upper-case canonical form: 8-4-4-4-12 hexadecimal digits.
std::string uuidV4String();

}  // namespace ondrel::platform
