#pragma once
// Passes a provider's stream on and records, once per stream, what it reported in the usage
// store: at the first `completed` (which is passed on only after the store has recorded), or when
// the stream ends without one — normally, with an error, or cancelled. `usageReported` events are
// consumed here and never reach the consumer.
#include <memory>

#include "ai/core/AIStreamProvider.h"
#include "ai/core/AIUsageStore.h"

namespace ondrel {

class UsageRecordingAIStreamProvider final
    : public AIStreamProvider,
      public std::enable_shared_from_this<UsageRecordingAIStreamProvider> {
 public:
  static std::shared_ptr<UsageRecordingAIStreamProvider> make(
      AIProvider provider, std::shared_ptr<AIStreamProvider> base,
      std::shared_ptr<AIUsageStore> store);
  UsageRecordingAIStreamProvider(const UsageRecordingAIStreamProvider&) = delete;
  UsageRecordingAIStreamProvider& operator=(const UsageRecordingAIStreamProvider&) = delete;

  AIEventStream stream(AIStreamRequest request) override;

  AIProvider provider() const { return provider_; }
  const std::shared_ptr<AIStreamProvider>& base() const { return base_; }

 private:
  UsageRecordingAIStreamProvider(AIProvider provider, std::shared_ptr<AIStreamProvider> base,
                                 std::shared_ptr<AIUsageStore> store)
      : provider_(provider), base_(std::move(base)), store_(std::move(store)) {}
  static platform::Task<void> run(std::shared_ptr<UsageRecordingAIStreamProvider> self,
                                  AIStreamRequest request, AIEventContinuation continuation);

  const AIProvider provider_;
  const std::shared_ptr<AIStreamProvider> base_;
  const std::shared_ptr<AIUsageStore> store_;
};

}  // namespace ondrel
