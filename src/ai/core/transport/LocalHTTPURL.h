#pragma once
// Which plain-HTTP addresses count as the user's own network: "localhost" and names ending in
// ".localhost", ".local" or ".home.arpa"; IPv4 loopback, private (10/8, 172.16/12, 192.168/16)
// and link-local (169.254/16) addresses written as dotted quads; IPv6 loopback, unique-local
// (fc00::/7), link-local (fe80::/10, with or without a zone) and IPv4-mapped local addresses.
// (The web library owns the public-address policy; this is the part the providers need.)
#include <optional>
#include <string>
#include <string_view>

namespace ondrel {

struct URLOrigin {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased, IPv6 without brackets
};

// The scheme and host of an absolute URL "scheme://[userinfo@]host[:port][/…]"; none when the
// text is not one (blank, no scheme, no host, spaces or control characters).
std::optional<URLOrigin> urlOrigin(std::string_view url);

bool isLocalHTTPURL(std::string_view url);
bool isLocalHost(std::string_view host);

}  // namespace ondrel
