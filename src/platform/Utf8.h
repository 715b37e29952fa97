#pragma once
// UTF-8 checks shared by everything that takes text from outside (files, servers, the keychain).
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel::platform {

// Well-formed UTF-8: no overlong forms, surrogates or scalars above U+10FFFF.
bool isValidUTF8(std::string_view bytes);
// Each maximal invalid subsequence becomes one U+FFFD; valid text comes back unchanged.
std::string decodeUTF8Lossy(std::string_view bytes);
// At most `maximumBytes` of `text`, cut before a character that would not fit whole (for error
// texts from servers that are shown to the user).
std::string_view utf8Prefix(std::string_view text, std::size_t maximumBytes);

}  // namespace ondrel::platform
