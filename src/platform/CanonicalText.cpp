#include "platform/CanonicalText.h"

#include "platform/Unicode.h"

namespace ondrel::platform {

bool canonicallyEqual(std::string_view a, std::string_view b) {
  return a == b || unicode::nfc(a) == unicode::nfc(b);
}

}  // namespace ondrel::platform
