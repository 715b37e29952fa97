#pragma once
// The two parsers behind `parseJSON`, apart for the test that holds them to each other.
#include <expected>
#include <optional>
#include <string_view>

#include "ai/core/wire/JSONValue.h"

namespace ondrel::detail {

// The common case straight from the text: well-formed JSON whose numbers are integers within 64
// bits. Nothing for anything else (an error, a fraction or exponent, a larger integer, a byte
// order mark, nesting deeper than a message ever is), which the general parser then reads.
std::optional<JSONValue> parseCommonJSON(std::string_view text);

// The JSON library's parser, events to values, with its own error text.
std::expected<JSONValue, JSONParseError> parseGeneralJSON(std::string_view text);

}  // namespace ondrel::detail
