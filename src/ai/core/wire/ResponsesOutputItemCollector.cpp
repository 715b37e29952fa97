/*
 * Runs a provider's event reader against an inner stream and passes on only part of what it
 * yields. One collector is shared with the reader, which feeds it through record while collecting
 * drains the inner stream. The flag and items are copied out only after that stream has ended, so
 * the result covers the whole pass.
 */
#include "ai/core/wire/ResponsesOutputItemCollector.h"

namespace ondrel {

// A string "type" in the payload wins over the server-sent event's name, which is used only when
// the type is absent or not a string. Parsing and building the item happen before the lock is
// taken, so the lock covers just the update.
void ResponsesOutputItemCollector::record(const SSEEvent& event) {
  auto parsed = parseJSON(event.data);
  if (!parsed) return;
  const auto* object = parsed->asObject();
  if (!object) return;
  std::string type;
  const auto* typeMember = parsed->member("type");
  if (!object->empty() && typeMember && typeMember->isString()) {
    type = *typeMember->asString();
  } else if (event.event) {
    type = *event.event;
  } else {
    return;
  }
  if (type == "response.completed") {
    std::lock_guard guard(mutex_);
    completedResponse_ = true;
    return;
  }
  if (type != "response.output_item.done") return;
  const auto* item = parsed->member("item");
  if (!item || !item->isObject()) return;
  auto responseItem = AIProviderResponseItem::make(provider_, item->serialized());
  if (!responseItem) return;
  std::lock_guard guard(mutex_);
  storedItems_.push_back(std::move(*responseItem));
}

bool ResponsesOutputItemCollector::completedResponse() const {
  std::lock_guard guard(mutex_);
  return completedResponse_;
}

std::vector<AIProviderResponseItem> ResponsesOutputItemCollector::storedItems() const {
  std::lock_guard guard(mutex_);
  return storedItems_;
}

platform::Task<ResponsesOutputItemCollector::Result> ResponsesOutputItemCollector::collecting(
    platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation continuation,
    AIProvider provider, bool holdsBackAssistantText, EventConsumer consumer) {
  auto collector = std::make_shared<ResponsesOutputItemCollector>(provider);
  // The shared pointer keeps the closure copyable without copying the byte stream. The body moves
  // the stream out, so the closure can serve only one run.
  auto inner = makeProviderStream(
      [bytes = std::make_shared<platform::AsyncThrowingStream<std::string>>(std::move(bytes)),
       consumer = std::move(consumer), provider,
       collector](AIEventContinuation innerContinuation) mutable -> platform::Task<void> {
        return consumer(std::move(*bytes), std::move(innerContinuation), provider, collector);
      });

  Result result;
  while (auto event = co_await inner.next()) {
    if (event->is<AIStreamEvent::AssistantMessage>() ||
        event->is<AIStreamEvent::AssistantMessageDelta>()) {
      result.hasAssistantText = true;
      if (holdsBackAssistantText) {
        result.heldBackEvents.push_back(std::move(*event));
        continue;
      }
    } else if (event->is<AIStreamEvent::Completed>()) {
      continue;
    } else if (const auto* items = event->as<AIStreamEvent::ProviderResponseItems>();
               items && items->provider == provider) {
      // Only items of this pass's provider are dropped here; those of another provider fall
      // through to the yield.
      continue;
    }
    continuation.yield(std::move(*event));
  }
  // An error from next() leaves the coroutine before this point, so a failed pass returns no
  // partial result, held-back text included.
  result.completed = collector->completedResponse();
  result.items = collector->storedItems();
  co_return result;
}

}  // namespace ondrel
