#pragma once
// The first `count` user-perceived characters of a UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel::webtext {

std::string prefixCharacters(std::string_view text, std::size_t count);

}  // namespace ondrel::webtext
