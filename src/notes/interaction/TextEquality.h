#pragma once
// Text equality of the interaction values: canonically equivalent Unicode; two absent texts are
// equal, an absent and a present one are not.
#include <optional>
#include <string>

#include "platform/CanonicalText.h"

namespace ondrel {

inline bool textEqual(const std::string& a, const std::string& b) {
  return platform::canonicallyEqual(a, b);
}
inline bool textEqual(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return platform::canonicallyEqual(*a, *b);
}

}  // namespace ondrel
