#include "platform/Keychain.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace ondrel::platform {
namespace {

// Item keys end up as D-Bus strings and C strings, which cannot carry a NUL or invalid UTF-8;
// accepting them would silently name a different item.
bool isValidKeyText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && isValidUTF8(text);
}

}  // namespace

OSStatus Keychain::validateItemKey(std::string_view service, std::string_view account) {
  if (service.empty() || !isValidKeyText(service) || !isValidKeyText(account)) return kErrSecParam;
  return kErrSecSuccess;
}

}  // namespace ondrel::platform
