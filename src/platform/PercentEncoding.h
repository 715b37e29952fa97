#pragma once
// The one percent-encoding and -decoding module of the system (URLs, query strings, form bodies).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

// Every byte except ASCII letters, digits, "-._~" and the bytes of `alsoAllowed` becomes "%XX"
// (upper-case hex). With no extra bytes the result is safe as any URL component.
std::string percentEncoded(std::string_view text, std::string_view alsoAllowed = {});

// Characters a query item's name or value may keep as they are: what a URL query allows except
// "&", "=", "+" and "#", which would change how the query splits.
inline constexpr std::string_view kQueryItemAllowed = "!$'()*,;:@/?";

// Characters a URL path keeps as they are (RFC 3986 pchar and "/"), and those of one path segment,
// where "/" is encoded so that the text stays one segment.
inline constexpr std::string_view kURLPathAllowed = "!$&'()*+,;=:@/";
inline constexpr std::string_view kURLPathSegmentAllowed = "!$&'()*+,;=:@";

// application/x-www-form-urlencoded: unreserved bytes kept, a space as "+", the rest "%XX".
std::string formURLEncoded(std::string_view text);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); nullopt for a "%" that is not
// followed by two hex digits. The result is bytes: callers that need text check it is UTF-8.
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace = false);

struct URLQueryItem {
  std::string name;
  std::optional<std::string> value;  // nullopt for an item without "="
  bool operator==(const URLQueryItem&) const = default;
};

// Splits a query (without the "?") at "&" and decodes each name and value; nullopt when an escape
// is malformed. An empty query has no items.
std::optional<std::vector<URLQueryItem>> decodedQueryItems(std::string_view query);
// The first item named `name`, or null.
const URLQueryItem* firstQueryItem(const std::vector<URLQueryItem>& items, std::string_view name);

}  // namespace ondrel::platform
