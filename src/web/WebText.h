#pragma once
// Small text helpers of the web code (UTF-8 in and out).
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel::webtext {

// White space and line breaks removed at both ends (Unicode White_Space).
std::string trimmed(std::string_view text);
std::string lowercasedASCII(std::string_view text);
// The first `count` user-perceived characters.
std::string prefixCharacters(std::string_view text, std::size_t count);
std::size_t characterCount(std::string_view text);

}  // namespace ondrel::webtext
