#pragma once
// The JSON body of a web service's successful answer. A body that does not decode, or decodes to
// the wrong shape, fails with the program's decoding error (`ProviderReplyDecodingError`, whose
// text the user may see), never with the parser's own text. Pure functions, any thread.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "ai/core/transport/ProviderServiceError.h"

namespace ondrel::websearch_internal {

inline nlohmann::json decodedJSONBody(std::string_view body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) throw ProviderReplyDecodingError("body");
  return json;
}

// The answer's shape is not the one the service defines; `detail` names what was wrong.
[[noreturn]] inline void malformedBody(std::string detail) {
  throw ProviderReplyDecodingError(std::move(detail));
}

}  // namespace ondrel::websearch_internal
