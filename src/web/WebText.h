#pragma once
// The first `count` user-perceived characters of a UTF-8 text.
#include <cstddef>
#include <string>
#include <string_view>

namespace ondrel::webtext {

std::string prefixCharacters(std::string_view text, std::size_t count);

// The length of the line break at `i` (0 when there is none): LF, VT, FF, CR, CR LF, NEL, LS, PS.
std::size_t lineBreakLength(std::string_view text, std::size_t i);

}  // namespace ondrel::webtext
