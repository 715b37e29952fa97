/*
 * Escapes bytes as `%XX` and reads them back, for URL text in general and for form fields, where a
 * space becomes `+`. The work is byte by byte, with no check that the text is valid UTF-8. A
 * malformed escape fails the whole decode, and a query list fails with any of its names or values.
 */
#include "platform/PercentEncoding.h"

namespace ondrel::platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Takes an unsigned byte so that the shift gives an index from 0 to 15: 0xE9 gives 14 and 9,
// written `%E9`.
void appendEscaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percentEncoded(std::string_view text, std::string_view alsoAllowed) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Bytes from 0x80 up are escaped even if `alsoAllowed` contains them.
    if (isUnreserved(c) ||
        (c < 0x80 && alsoAllowed.find(static_cast<char>(c)) != alsoAllowed.npos)) {
      out.push_back(static_cast<char>(c));
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string formURLEncoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+' && plusIsSpace) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must be in the text: in `a%4`, i is 1 and 3 >= 3 fails the decode.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::optional<std::vector<URLQueryItem>> decodedQueryItems(std::string_view query) {
  std::vector<URLQueryItem> items;
  // Without this, the loop would return one item with an empty name.
  if (query.empty()) return items;
  std::size_t start = 0;
  // `<=` keeps the empty item after a trailing `&`: `a&` gives two items.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    // Decoded only after the split, so an escaped `&` or `=` stays inside its name or value.
    auto name = percentDecoded(item.substr(0, equals));
    if (!name) return std::nullopt;
    URLQueryItem parsed{std::move(*name), std::nullopt};
    // `a` has no value, `a=` an empty one, and `a=b=c` the value `b=c`.
    if (equals != std::string_view::npos) {
      auto value = percentDecoded(item.substr(equals + 1));
      if (!value) return std::nullopt;
      parsed.value = std::move(*value);
    }
    items.push_back(std::move(parsed));
    start = end + 1;
  }
  return items;
}

// The first of duplicate names wins; the pointer is into `items` and lasts only as long as that
// element.
const URLQueryItem* firstQueryItem(const std::vector<URLQueryItem>& items, std::string_view name) {
  for (const auto& item : items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

}  // namespace ondrel::platform
