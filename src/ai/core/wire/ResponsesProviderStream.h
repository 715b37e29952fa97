#pragma once
// The event stream of every Responses provider (the OpenAI API, the ChatGPT account, xAI): one
// turn task produces it, a cancelled turn ends it quietly, and a consumer that stops reading
// cancels the turn.
#include <exception>
#include <functional>

#include "ai/core/AIStreamProvider.h"

namespace ondrel {

// Starts `turn` as the producer of a new stream: a cancellation ends the stream without an
// error, any other error ends it with that error (through `translateError` when given), and the
// stream's termination cancels the turn.
AIEventStream makeResponsesProviderStream(
    std::function<platform::Task<void>(AIEventContinuation)> turn,
    std::function<std::exception_ptr(std::exception_ptr)> translateError = nullptr);

}  // namespace ondrel
