#pragma once
// Host name resolution (getaddrinfo). Blocking: call it off the main executor, for example inside
// `onBackground`. Numeric hosts come back unchanged without a lookup.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HttpError.h"

namespace ondrel::platform {

enum class AddressFamily { ipv4, ipv6 };

struct ResolvedAddress {
  AddressFamily family;
  std::string numeric;  // "93.184.216.34", "2001:db8::1"
  bool operator==(const ResolvedAddress&) const = default;
};

class NameResolver {
 public:
  // The addresses in resolver order, without repeats. Errors: `cannotFindHost` when the name does
  // not exist (or is empty), `dnsLookupFailed` when the lookup itself failed.
  static std::expected<std::vector<ResolvedAddress>, HttpError> resolve(std::string_view host);
};

}  // namespace ondrel::platform
