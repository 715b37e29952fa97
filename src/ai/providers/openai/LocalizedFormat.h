#pragma once
// Localized texts with values inserted: the key is the English text with "%@" for a string and
// "%lld" for a number, and the placeholders of the translation are filled in order.
#include <initializer_list>
#include <string>
#include <string_view>

namespace ondrel {

std::string localizedFormat(std::string_view key, std::initializer_list<std::string_view> values);

}  // namespace ondrel
