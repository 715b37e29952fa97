#pragma once
// The output-token limit the API providers send: the model's built-in output limit, lowered to
// what the context leaves after the prompt estimate (never below 1). None when the model has no
// known output limit; the output limit itself when the context or the estimate is unknown.
#include <cstdint>
#include <optional>

#include "ai/core/AIStreamRequest.h"
#include "ai/core/models/AIProvider.h"

namespace ondrel {

// `estimateProvider`: the provider whose rules count the prompt.
std::optional<std::int64_t> outputTokenLimit(const AIStreamRequest& request,
                                             AIProvider estimateProvider);

}  // namespace ondrel
