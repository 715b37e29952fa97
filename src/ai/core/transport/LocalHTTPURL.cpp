#include "ai/core/transport/LocalHTTPURL.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

#include "platform/TextTrimming.h"

namespace ondrel {

namespace {

bool isLocalIPv4(const std::array<std::uint8_t, 4>& a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
         (a[0] == 192 && a[1] == 168) || (a[0] == 169 && a[1] == 254);
}

// Only the strict dotted-quad form: "127.1" or a single number is not an address here.
std::optional<std::array<std::uint8_t, 4>> dottedQuad(std::string_view host) {
  std::array<std::uint8_t, 4> out{};
  std::size_t part = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i < host.size() && host[i] != '.') {
      if (!std::isdigit(static_cast<unsigned char>(host[i]))) return std::nullopt;
      continue;
    }
    std::string_view digits = host.substr(start, i - start);
    if (digits.empty() || digits.size() > 3 || part >= 4) return std::nullopt;
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    int value = std::stoi(std::string(digits));
    if (value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    start = i + 1;
  }
  if (part != 4) return std::nullopt;
  return out;
}

bool isLocalIPv6(std::string host) {
  if (auto zone = host.find('%'); zone != std::string::npos) host.resize(zone);
  in6_addr address{};
  if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  const auto* b = address.s6_addr;
  static constexpr std::uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::equal(b, b + 16, kLoopback)) return true;
  if ((b[0] & 0xFE) == 0xFC) return true;                  // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // fe80::/10
  const bool mapped = std::all_of(b, b + 10, [](std::uint8_t v) { return v == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  return mapped && isLocalIPv4({b[12], b[13], b[14], b[15]});
}

}  // namespace

std::optional<URLOrigin> urlOrigin(std::string_view url) {
  auto separator = url.find("://");
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, separator);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return std::nullopt;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  for (char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  }
  std::string_view rest = url.substr(separator + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return URLOrigin{platform::lowercasedASCII(scheme), platform::lowercasedASCII(host)};
}

bool isLocalHost(std::string_view rawHost) {
  std::string host = platform::lowercasedASCII(rawHost);
  if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
      host.ends_with(".home.arpa"))
    return true;
  if (auto quad = dottedQuad(host)) return isLocalIPv4(*quad);
  return host.find(':') != std::string::npos && isLocalIPv6(host);
}

bool isLocalHTTPURL(std::string_view url) {
  auto origin = urlOrigin(url);
  return origin && origin->scheme == "http" && isLocalHost(origin->host);
}

}  // namespace ondrel
