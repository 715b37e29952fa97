#pragma once
// The one set of text-trimming helpers of the system.
//
// "Trimmed" always means: white space and line breaks removed at both ends, Unicode-aware (the
// White_Space property: spaces of the Zs category, tabs, line and paragraph separators, NEL).
// Texts are UTF-8; an ill-formed sequence is never trimmed away.
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

// White_Space: spaces, tabs and line breaks.
bool isWhitespaceOrNewline(char32_t c);

std::string_view trimmedView(std::string_view text);
inline std::string trimmed(std::string_view text) { return std::string(trimmedView(text)); }
bool isBlank(std::string_view text);

// ASCII lower-casing; enough for the identifiers and raw values compared with it. Every other
// byte, UTF-8 included, is kept as it is.
constexpr char lowercasedASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lowercasedASCII(std::string_view text);
// Trimmed, then lower-cased: the form in which stored tokens are compared.
std::string normalizedToken(std::string_view text);

// Keeps, in order, the first entry of each trimmed form that is not blank; kept entries keep their
// own (untrimmed) text.
std::vector<std::string> uniqueNonBlankStrings(const std::vector<std::string>& strings);

}  // namespace ondrel::platform
