#include "platform/Keychain.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace ondrel::platform {
namespace {

// Item keys end up as D-Bus strings and C strings, which cannot carry a NUL or invalid UTF-8;
// accepting them would silently name a different item.
bool isValidKeyText(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  if (static_cast<std::size_t>(length) != text.size()) return false;
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 codePoint = 0;
    U8_NEXT(bytes, offset, length, codePoint);
    if (codePoint <= 0) return false;
  }
  return true;
}

}  // namespace

OSStatus Keychain::validateItemKey(std::string_view service, std::string_view account) {
  if (service.empty() || !isValidKeyText(service) || !isValidKeyText(account)) return kErrSecParam;
  return kErrSecSuccess;
}

}  // namespace ondrel::platform
