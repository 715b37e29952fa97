#include "web/PublicAddressPolicy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/TextTrimming.h"
#include "platform/Utf8.h"

namespace ondrel {

namespace {

// A network prefix: only the first `bits` bits of `bytes` count. Bytes left out of an initializer
// are zero, and six bytes are enough for the longest row, a /48.
struct PrefixRow {
  std::array<std::uint8_t, 6> bytes;
  int bits;
};

// Inside 2000::/3, the ranges that are not global unicast: protocol assignments (Teredo, ORCHID,
// benchmarking...), documentation, 6to4, AS112 and the second documentation prefix.
constexpr std::array<PrefixRow, 5> kNonPublicIPv6Prefixes{{
    {{0x20, 0x01, 0x00}, 23},
    {{0x20, 0x01, 0x0D, 0xB8}, 32},
    {{0x20, 0x02}, 16},
    {{0x26, 0x20, 0x00, 0x4F, 0x80, 0x00}, 48},
    {{0x3F, 0xFF, 0x00}, 20},
}};

bool endsWith(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

bool isLocalName(std::string_view host) {
  return host == "localhost" || endsWith(host, ".localhost") || endsWith(host, ".local");
}

}  // namespace

// Cuts the text at each dot and reads one decimal part per round. A trailing dot yields an empty
// last part, so "1.2.3.4." is refused.
std::optional<IPv4Octets> parseIPv4Literal(std::string_view host) {
  IPv4Octets result{};
  std::size_t index = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view piece =
        host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    // The index test comes before the write below, so a fifth part cannot run past the array.
    // Three digits at most keep the value under 1000, so it cannot overflow.
    if (index >= 4 || piece.empty() || piece.size() > 3) return std::nullopt;
    // A leading zero means octal to inet_aton: "010" would be 8 there and 10 here. Refusing it
    // leaves a single reading.
    if (piece.size() > 1 && piece.front() == '0') return std::nullopt;
    int value = 0;
    for (char c : piece) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    result[index++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Too few parts end here: "127.1" leaves the loop with index 2.
  if (index != 4) return std::nullopt;
  return result;
}

bool isInetAtonAddress(std::string_view host) {
  // c_str() would end at an embedded NUL, and only the part before it would be judged.
  if (host.find('\0') != std::string_view::npos) return false;
  std::string text(host);
  in_addr address{};
  return inet_aton(text.c_str(), &address) == 1;
}

std::optional<IPv6Bytes> parseIPv6Literal(std::string_view host) {
  if (host.find('%') != std::string_view::npos || host.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string text(host);
  IPv6Bytes result{};
  if (inet_pton(AF_INET6, text.c_str(), result.data()) != 1) return std::nullopt;
  return result;
}

std::optional<IPv6Bytes> parseScopedIPv6Literal(std::string_view host) {
  // Splitting at the last "%" and then refusing another one in the address part rejects text with
  // two zones. "fe80::1%en0" gives "fe80::1" and "en0"; the zone is checked but not returned.
  auto percent = host.rfind('%');
  if (percent == std::string_view::npos) return std::nullopt;
  std::string_view address = host.substr(0, percent);
  std::string_view zone = host.substr(percent + 1);
  if (address.find('%') != std::string_view::npos || zone.empty()) return std::nullopt;
  // unsigned char keeps bytes above 0x7F inside the range std::isalnum is defined for.
  for (unsigned char c : zone) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return std::nullopt;
  }
  return parseIPv6Literal(address);
}

bool isPublicIPv4(const IPv4Octets& a) {
  const int first = a[0];
  const int second = a[1];
  const int third = a[2];
  if (first == 0 || first == 10 || first == 127) return false;
  if (first == 100 && second >= 64 && second <= 127) return false;  // shared address space
  if (first == 169 && second == 254) return false;
  if (first == 172 && second >= 16 && second <= 31) return false;
  if (first == 192 && (second == 0 || second == 168)) return false;  // 192.0.0.0/16 whole
  if (first == 192 && second == 88 && third == 99) return false;     // former 6to4 relay anycast
  if (first == 198 && (second == 18 || second == 19)) return false;  // benchmarking
  if (first == 198 && second == 51 && third == 100) return false;    // TEST-NET-2
  if (first == 203 && second == 0 && third == 113) return false;     // TEST-NET-3
  if (first >= 224) return false;  // multicast, reserved, broadcast
  return true;
}

bool isLocalIPv4(const IPv4Octets& a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 169 && a[1] == 254) ||
         (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168);
}

std::optional<IPv4Octets> embeddedIPv4Octets(const IPv6Bytes& b) {
  bool zeroTo9 = std::all_of(b.begin(), b.begin() + 10, [](auto v) { return v == 0; });
  if (zeroTo9 && b[10] == 0xFF && b[11] == 0xFF) return IPv4Octets{b[12], b[13], b[14], b[15]};
  // All of bytes 4 to 11 must be zero. 64:ff9b:1::1 has a 1 in byte 5, so it is not unwrapped and
  // later fails the 2000::/3 test.
  bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B &&
               std::all_of(b.begin() + 4, b.begin() + 12, [](auto v) { return v == 0; });
  if (nat64) return IPv4Octets{b[12], b[13], b[14], b[15]};
  return std::nullopt;
}

bool isPublicIPv6(const IPv6Bytes& b) {
  // The top three bits must be 001, which means a first byte from 0x20 to 0x3F. Mapped and NAT64
  // addresses fail here too, so callers unwrap them first.
  if ((b[0] & 0xE0) != 0x20) return false;
  for (const auto& row : kNonPublicIPv6Prefixes) {
    int whole = row.bits / 8;
    int rest = row.bits % 8;
    bool matches = std::equal(b.begin(), b.begin() + whole, row.bytes.begin());
    // Compares the leftover bits of a prefix that ends inside a byte. For the /23 row, whole is 2
    // and rest is 7: third byte 0x01 shifts to 0 and matches, 0x02 shifts to 1 and does not.
    // Without the rest > 0 guard the /48 row would read bytes[6], past its end.
    if (matches && rest > 0) matches = ((b[whole] ^ row.bytes[whole]) >> (8 - rest)) == 0;
    if (matches) return false;
  }
  return true;
}

bool isLocalIPv6(const IPv6Bytes& b) {
  bool zeroTo9 = std::all_of(b.begin(), b.begin() + 10, [](auto v) { return v == 0; });
  if (zeroTo9 && b[10] == 0xFF && b[11] == 0xFF)
    return isLocalIPv4(IPv4Octets{b[12], b[13], b[14], b[15]});
  // With fifteen zero bytes only ::1 is local; the unspecified address :: is not.
  if (std::all_of(b.begin(), b.begin() + 15, [](auto v) { return v == 0; })) return b[15] == 1;
  // The mask drops the lowest bit, so 0xFC and 0xFD both match (fc00::/7).
  if ((b[0] & 0xFE) == 0xFC) return true;
  // fe80::/10 fixes the top two bits of the second byte, which leaves 0x80 to 0xBF.
  if (b[0] == 0xFE && b[1] >= 0x80 && b[1] <= 0xBF) return true;
  return false;
}

// Text that neither parser takes counts as not public, including a resolver result with a zone
// such as "fe80::1%eth0".
bool isPublicAddress(std::string_view numeric) {
  if (auto v4 = parseIPv4Literal(numeric)) return isPublicIPv4(*v4);
  if (auto v6 = parseIPv6Literal(numeric)) {
    if (auto embedded = embeddedIPv4Octets(*v6)) return isPublicIPv4(*embedded);
    return isPublicIPv6(*v6);
  }
  return false;
}

bool isPublicWebURL(const platform::URL& url) {
  std::string scheme = url.scheme();
  if (scheme != "http" && scheme != "https") return false;
  // A zone never belongs to a public address.
  if (url.zoneID()) return false;
  std::string host = platform::lowercasedASCII(url.hostName());
  if (isLocalName(host)) return false;
  if (auto v4 = parseIPv4Literal(host)) return isPublicIPv4(*v4);
  // Must follow the strict parser, because inet_aton accepts ordinary dotted quads as well. What
  // still matches here is a legacy spelling.
  if (isInetAtonAddress(host)) return false;
  if (auto v6 = parseIPv6Literal(host)) {
    if (auto embedded = embeddedIPv4Octets(*v6)) return isPublicIPv4(*embedded);
    return isPublicIPv6(*v6);
  }
  // A single-label name such as "intranet" is refused.
  return host.find('.') != std::string::npos;
}

bool isPublicWebURL(std::string_view text) {
  auto url = platform::URL::parse(text);
  return url && isPublicWebURL(*url);
}

bool isLocalHTTPURL(const platform::URL& url) {
  if (url.scheme() != "http") return false;
  std::string host = platform::lowercasedASCII(url.hostName());
  // With the zone put back, the plain IPv6 parser refuses the host and it falls through to the
  // scoped branch, which accepts fe80::/10 only. fd00::1 is therefore local without a zone and
  // refused with one.
  if (auto zone = url.zoneID()) host += "%" + *zone;
  if (!parseIPv4Literal(host) && isInetAtonAddress(host)) return false;
  if (host == "localhost" || endsWith(host, ".localhost") || endsWith(host, ".local") ||
      endsWith(host, ".home.arpa"))
    return true;
  if (auto v4 = parseIPv4Literal(host)) return isLocalIPv4(*v4);
  if (auto v6 = parseIPv6Literal(host)) return isLocalIPv6(*v6);
  if (auto scoped = parseScopedIPv6Literal(host))
    return (*scoped)[0] == 0xFE && (*scoped)[1] >= 0x80 && (*scoped)[1] <= 0xBF;
  return false;
}

std::optional<std::string> validatedHostName(std::string_view host) {
  if (host.empty() || host.size() > 1024) return std::nullopt;
  // Literals return before the label rules, which would refuse the colons of an IPv6 address.
  if (parseIPv4Literal(host) || parseIPv6Literal(host)) return platform::lowercasedASCII(host);
  if (!platform::isValidUTF8(host)) return std::nullopt;
  std::string ascii;
  bool isASCII = std::ranges::all_of(host, [](unsigned char c) { return c < 0x80; });
  if (isASCII) {
    ascii = platform::lowercasedASCII(host);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    // The deleter closes the ICU handle on each return path below.
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI, &status), &uidna_close);
    if (U_FAILURE(status)) return std::nullopt;
    char buffer[512];
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length =
        uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), buffer,
                               sizeof buffer, &info, &status);
    // ICU reports bad labels in info.errors while status can still read success, so both are
    // tested.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0 ||
        length >= static_cast<int32_t>(sizeof buffer))
      return std::nullopt;
    ascii = platform::lowercasedASCII(std::string_view(buffer, static_cast<std::size_t>(length)));
  }
  // Removes one dot only: "example.com." becomes "example.com", while "a.." keeps an empty label
  // and is refused below.
  if (ascii.ends_with('.')) ascii.pop_back();  // the root label
  if (ascii.empty() || ascii.size() > 253) return std::nullopt;
  std::size_t start = 0;
  // The bound is inclusive so that a remaining final dot produces an empty label instead of ending
  // the loop unnoticed.
  while (start <= ascii.size()) {
    std::size_t dot = ascii.find('.', start);
    std::size_t end = dot == std::string::npos ? ascii.size() : dot;
    std::string_view label(ascii.data() + start, end - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return std::nullopt;
    for (unsigned char c : label) {
      if (!(std::isalnum(c) || c == '-' || c == '_')) return std::nullopt;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return ascii;
}

std::vector<std::string> resolveNumericAddresses(std::string_view host) {
  std::vector<std::string> result;
  if (host.empty() || host.find('\0') != std::string_view::npos) return result;
  std::string name(host);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return result;
  for (addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (!entry->ai_addr) continue;
    char buffer[1025] = {};
    // An entry that cannot be written as a number is skipped, so the result can be shorter than
    // the resolver's list.
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, buffer, sizeof buffer, nullptr, 0,
                    NI_NUMERICHOST) != 0)
      continue;
    std::string text = platform::decodeUTF8Lossy(std::string_view(buffer));
    if (std::ranges::find(result, text) == result.end()) result.push_back(std::move(text));
  }
  freeaddrinfo(list);
  return result;
}

}  // namespace ondrel
