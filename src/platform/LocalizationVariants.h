#pragma once
// Every form a localized text takes across the registered languages.
#include <string>
#include <string_view>
#include <vector>

namespace ondrel::platform {

// The key itself and its translation in every registered language, without duplicates, sorted:
// the names a text may have been saved under in any language the user had.
std::vector<std::string> localizedVariants(std::string_view key);

}  // namespace ondrel::platform
