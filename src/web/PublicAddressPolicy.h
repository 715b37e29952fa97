#pragma once
// What "public" means for every page the system reads on the user's behalf: never this machine,
// the local network, link-local, shared or carrier-grade NAT space, documentation, benchmarking,
// multicast or reserved space. Pure functions, safe on any thread; only
// `resolveNumericAddresses` asks the system resolver (and blocks while it does).
//
// URL tests take a `platform::URL`, so the host they judge is the one libcurl parsed, which is
// also the host that is resolved and requested. libcurl reads the legacy IPv4 spellings (127.1,
// 0x7f.0.0.1, 017700000001, 2130706433) as the resolver would and hands over the dotted quad; the
// host-text tests refuse those spellings outright.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/URL.h"

namespace ondrel {

using IPv4Octets = std::array<std::uint8_t, 4>;
using IPv6Bytes = std::array<std::uint8_t, 16>;

// Strict dotted decimal: four parts, no leading zeros, each 0–255.
std::optional<IPv4Octets> parseIPv4Literal(std::string_view host);
// True when the C library's permissive reader accepts the text (short forms, octal, hex, one
// 32-bit number...).
bool isInetAtonAddress(std::string_view host);
// IPv6 text without a zone ("%" refused).
std::optional<IPv6Bytes> parseIPv6Literal(std::string_view host);
// "address%zone" with a zone of ASCII letters, digits, "-", ".", "_", "~".
std::optional<IPv6Bytes> parseScopedIPv6Literal(std::string_view host);

bool isPublicIPv4(const IPv4Octets& address);
bool isLocalIPv4(const IPv4Octets& address);
// The IPv4 address behind an IPv4-mapped (::ffff:a.b.c.d) or NAT64 (64:ff9b::a.b.c.d) address.
std::optional<IPv4Octets> embeddedIPv4Octets(const IPv6Bytes& address);
bool isPublicIPv6(const IPv6Bytes& address);
bool isLocalIPv6(const IPv6Bytes& address);

// One numeric address as the resolver writes it.
bool isPublicAddress(std::string_view numeric);

// http or https to a public host: a public address literal, or a name with a dot that is not
// localhost, *.localhost or *.local. Names are not resolved here.
bool isPublicWebURL(const platform::URL& url);
bool isPublicWebURL(std::string_view text);
// Plain http to this machine or the local network (for user-defined provider base URLs).
bool isLocalHTTPURL(const platform::URL& url);

// A host name that may go into a request head, a TLS name and the resolver: the ASCII
// (IDNA) form of `host`, lower-cased, made only of letters, digits, "-" and "_" in dot-separated
// labels of 1–63 characters (at most 253 in all), or an IP literal. Nothing for anything else —
// control characters, spaces, "%", "@", ":" outside an IPv6 literal and the like.
std::optional<std::string> validatedHostName(std::string_view host);

// getaddrinfo + getnameinfo(NI_NUMERICHOST): numeric strings in resolver order without repeats;
// empty on failure.
std::vector<std::string> resolveNumericAddresses(std::string_view host);

}  // namespace ondrel
