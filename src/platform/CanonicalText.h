#pragma once
// Text equality as the platform's strings define it: two UTF-8 texts are equal when they are
// canonically equivalent Unicode (the same after NFC normalization), so "é" precomposed equals
// "e" with a combining accent. Any thread.
#include <string_view>

namespace ondrel::platform {

bool canonicallyEqual(std::string_view a, std::string_view b);

}  // namespace ondrel::platform
