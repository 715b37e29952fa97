#pragma once
// The keychain: generic-password items, each one identified by a (service, account) pair and
// holding an opaque byte string (binary-safe; not necessarily text).
//
// Four operations, each returning an OSStatus-style code with the macOS numbering so that callers
// can test the documented values: copy (read the bytes of one item), add, update, remove.
// - add fails with kErrSecDuplicateItem when the item exists;
// - copyMatching, update and remove fail with kErrSecItemNotFound when it does not;
// - an empty service, a NUL byte or invalid UTF-8 in the service or account is kErrSecParam;
// - every other failure is another negative code (see the constants below).
//
// Implementations are safe to call from several threads at once. They may block (the production
// backend talks to a daemon over D-Bus), so callers run them off the main executor, e.g. inside
// `onBackground`. No implementation ever logs a secret value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ondrel::platform {

using OSStatus = std::int32_t;

inline constexpr OSStatus kErrSecSuccess = 0;
inline constexpr OSStatus kErrSecParam = -50;
inline constexpr OSStatus kErrSecIO = -36;
inline constexpr OSStatus kErrSecUserCanceled = -128;
inline constexpr OSStatus kErrSecNotAvailable = -25291;
inline constexpr OSStatus kErrSecNoSuchKeychain = -25294;
inline constexpr OSStatus kErrSecDuplicateItem = -25299;
inline constexpr OSStatus kErrSecItemNotFound = -25300;
inline constexpr OSStatus kErrSecInteractionNotAllowed = -25308;
inline constexpr OSStatus kErrSecDecode = -26275;

// The result of copyMatching: on kErrSecSuccess, `data` holds the item's bytes.
struct KeychainCopyResult {
  OSStatus status = kErrSecSuccess;
  std::optional<std::string> data;
  bool operator==(const KeychainCopyResult&) const = default;
};

class Keychain {
 public:
  Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  virtual ~Keychain() = default;

  virtual KeychainCopyResult copyMatching(std::string_view service, std::string_view account) = 0;
  virtual OSStatus add(std::string_view service, std::string_view account,
                       std::string_view data) = 0;
  virtual OSStatus update(std::string_view service, std::string_view account,
                          std::string_view data) = 0;
  virtual OSStatus remove(std::string_view service, std::string_view account) = 0;

 protected:
  // kErrSecSuccess when the pair can name an item, else kErrSecParam. Every backend checks it
  // first so that all of them reject the same keys.
  static OSStatus validateItemKey(std::string_view service, std::string_view account);
};

}  // namespace ondrel::platform
