/*
 * Looks a host up with the system resolver, blocking the caller, and returns its IPv4 and IPv6
 * addresses as numeric text in the resolver's order. Failures come back as an HttpError that tells
 * an unknown host from a failed lookup.
 */
#include "platform/internal/NameResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>

namespace ondrel::platform {

std::expected<std::vector<ResolvedAddress>, HttpError> NameResolver::resolve(
    std::string_view host) {
  std::string name(host);
  // A bracketed IPv6 literal as written in URLs.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  // A null byte would end the name early at c_str(): "a\0b" would look up "a".
  if (name.empty() || name.find('\0') != std::string::npos) {
    return std::unexpected(HttpError(URLErrorCode::cannotFindHost));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Naming one socket type stops getaddrinfo from listing an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &results);
  if (status != 0) {
    // These codes mean the name has no usable address; others, such as EAI_AGAIN, count as a
    // failed lookup. EAI_NODATA is not defined on every platform.
    bool missing = status == EAI_NONAME
#ifdef EAI_NODATA
                   || status == EAI_NODATA
#endif
                   || status == EAI_ADDRFAMILY;
    return std::unexpected(
        HttpError(missing ? URLErrorCode::cannotFindHost : URLErrorCode::dnsLookupFailed,
                  gai_strerror(status)));
  }
  std::vector<ResolvedAddress> addresses;
  for (addrinfo* entry = results; entry; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    ResolvedAddress address;
    if (entry->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text,
                sizeof text);
      address.family = AddressFamily::ipv4;
    } else if (entry->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ai_addr)->sin6_addr, text,
                sizeof text);
      address.family = AddressFamily::ipv6;
    } else {
      continue;
    }
    address.numeric = text;
    // Keeps the first occurrence, so the resolver's order survives.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  }
  ::freeaddrinfo(results);
  if (addresses.empty()) return std::unexpected(HttpError(URLErrorCode::cannotFindHost));
  return addresses;
}

}  // namespace ondrel::platform
