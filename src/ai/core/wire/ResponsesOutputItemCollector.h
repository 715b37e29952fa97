#pragma once
// One pass of a function-tool loop over a streamed Responses reply: the answer streams to the
// caller while the reply's output items are kept for the next round.
//
// `record` is called by the Responses event reader for every server-sent event (on the reader's
// task, any thread); the pass reads the collector on its own task. The completion flag and the
// items are touched only under the collector's lock, never held across a suspension.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ai/core/AIProviderResponseItem.h"
#include "ai/core/AIStreamProvider.h"
#include "ai/core/models/AIProvider.h"
#include "ai/core/wire/SSEParser.h"

namespace ondrel {

class ResponsesOutputItemCollector {
 public:
  struct Result {
    bool completed = false;
    std::vector<AIProviderResponseItem> items;
    std::vector<AIStreamEvent> heldBackEvents;  // assistant text not forwarded
    bool hasAssistantText = false;              // forwarded or held back
  };
  // The Responses event reader: reads `bytes`, yields stream events into `inner` (and finishes it
  // with `completed` on success), and hands every raw event to `collector`. Throws its errors.
  using EventConsumer = std::function<platform::Task<void>(
      platform::AsyncThrowingStream<std::string> bytes, AIEventContinuation inner,
      AIProvider provider, std::shared_ptr<ResponsesOutputItemCollector> collector)>;

  explicit ResponsesOutputItemCollector(AIProvider provider) : provider_(provider) {}
  ResponsesOutputItemCollector(const ResponsesOutputItemCollector&) = delete;
  ResponsesOutputItemCollector& operator=(const ResponsesOutputItemCollector&) = delete;

  // Notes "response.completed" and keeps the item of every "response.output_item.done". An event
  // it cannot read leaves the collector unchanged.
  void record(const SSEEvent& event);

  AIProvider provider() const { return provider_; }
  bool completedResponse() const;
  std::vector<AIProviderResponseItem> storedItems() const;

  // Runs one pass. Forwards every event except `completed`, the pass's own provider's
  // `providerResponseItems` (the loop replays the collected items itself; forwarding them would
  // store unmatched function calls on the answer) and, with `holdsBackAssistantText`, assistant
  // text. Fails with the reader's error; never finishes `continuation`.
  static platform::Task<Result> collecting(platform::AsyncThrowingStream<std::string> bytes,
                                           AIEventContinuation continuation, AIProvider provider,
                                           bool holdsBackAssistantText, EventConsumer consumer);

 private:
  const AIProvider provider_;
  mutable std::mutex mutex_;  // guards completedResponse_ and storedItems_
  bool completedResponse_ = false;
  std::vector<AIProviderResponseItem> storedItems_;
};

}  // namespace ondrel
