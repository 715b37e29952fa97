/*
 * Wraps a base provider's stream in a relay coroutine that checks the request's budget first and
 * then forwards events one by one. The relay holds its own shared pointers and request, so it does
 * not refer back to the provider object. A stream ends either with finish, once the base runs dry,
 * or with a mapped exception.
 */
#include "ai/core/BudgetedAIStreamProvider.h"

#include "platform/UserDefaults.h"

namespace ondrel {
namespace {

platform::Task<void> relayBudgeted(std::shared_ptr<AIStreamProvider> base,
                                   std::shared_ptr<platform::UserDefaults> defaults,
                                   AIStreamRequest request, AIEventContinuation continuation) {
  std::exception_ptr failure;
  try {
    co_await platform::checkCancellation();
    // A budget refusal is thrown into the same catch as a base failure, so both get mapped, and
    // base->stream is not reached.
    if (auto checked = AIRequestBudget::check(request, std::nullopt, defaults.get()); !checked) {
      throw checked.error();
    }
    auto events = base->stream(request);
    while (auto event = co_await events.next()) {
      co_await platform::checkCancellation();
      continuation.yield(std::move(*event));
    }
    continuation.finish();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) continuation.finishWithException(AIRequestBudget::mapProviderError(failure));
}

}  // namespace

AIEventStream BudgetedAIStreamProvider::stream(AIStreamRequest request) {
  return makeProviderStream([base = base_, defaults = defaults_,
                             request = std::move(request)](AIEventContinuation continuation) {
    return relayBudgeted(base, defaults, request, std::move(continuation));
  });
}

}  // namespace ondrel
